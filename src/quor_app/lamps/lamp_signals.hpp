#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quor_app/lamps/lamp_association.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

namespace quor_engine::ecs {
class World;
}

// The lamp signals' prepared atlas and its uploaded form, and what proves a spawned car part to
// be a lamp: its receipt among the car packages and the receiver it carries (docs/LAMPS.md).
namespace quor_app::lamp_signals {

// Prepared before the application exists when lamp signals are on.
struct Prepared {
  std::optional<quor_engine::image::Image> atlas;
};

// The signal atlas in the image store; empty when no signals were prepared.
struct Atlas {
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> image;
};

inline Atlas upload(quor_engine::assets::Assets<quor_engine::image::Image>& images, const Prepared* prepared) {
  Atlas atlas;
  if (prepared != nullptr && prepared->atlas) atlas.image = images.add(*prepared->atlas);
  return atlas;
}

// The receipt of a part among the race's lamp packages: the first package that admits the part
// or says why it cannot, in package order; nothing when none knows it as a lamp.
[[nodiscard]] lamp_association::Lookup<lamp_association::Receipt> receipt_in(
    std::span<const lamp_association::Package> packages, const lamp_association::PartView& part);

namespace runtime {

// On a spawned lamp part: which lamp it is and the emissive image it glows with.
struct Receiver {
  lamp_association::BankKey key;
  std::string texture_key;
  std::uint16_t lamp = 0;
  lamp_sections::Role role = lamp_sections::Role::Head;
  std::uint8_t slot = 0;

  static Receiver from_receipt(const lamp_association::Receipt& receipt);
  bool operator==(const Receiver&) const = default;
};

}  // namespace runtime

namespace audit {

// How many receivers the car spawn gave out.
struct Audit {
  std::size_t spawned = 0;
};

// Counts one spawned receiver in the world's audit (inserted on first use); the count so far.
std::size_t spawned(quor_engine::ecs::World& world);

}  // namespace audit

}  // namespace quor_app::lamp_signals
