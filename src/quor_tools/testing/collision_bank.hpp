#pragma once

// Test support for the collision sound: the standard collision set of the fixtures parsed into a
// bank, as the listener and the damage sounds' tests share it.
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "quor_fixtures/audio/collision_sound_writer.hpp"
#include "quor_tools/audio/collision_audio.hpp"

namespace quor_tools::test {

inline std::shared_ptr<const collision_audio::Bank> standard_collision_bank() {
  namespace fx = quor_fixtures;
  namespace cs = quor_fixtures::collision_sound;
  using collision_audio::Bank;
  const cs::Set set = cs::standard();
  const auto dictionary = fx::audio_dictionary::write({cs::banks(set)});
  const auto collisions = fx::sound_mix::wip_bank_file(set.collisions);
  const auto genmec = fx::sound_mix::wip_bank_file(set.genmec);
  const std::array<Bank::BankFile, 2> banks = {Bank::BankFile{"car_collisions", collisions},
                                               Bank::BankFile{"car_genmec", genmec}};
  auto bank = Bank::parse(dictionary, banks, fx::binxml::write(set.varieties), fx::binxml::write(set.infos),
                          fx::binxml::write(set.impacts), fx::binxml::write(set.materials));
  EXPECT_TRUE(bank) << bank.error();
  return std::make_shared<const Bank>(std::move(*bank));
}

}  // namespace quor_tools::test
