/*
 * Pins the name-to-slot mapping twice: literal pairs fix the layout, then a walk over the name
 * tables shows that the slots are filled without gap or overlap. The literals catch a shifted
 * layout that the walk, whose expected numbers come from `ai_slot` and `key_slot`, could miss.
 */
#include "quor_tools/speech/slots.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quor_tools::speech {
namespace {

TEST(SpeechSlots, KnownNamesTheirSlots) {
  const struct {
    std::string_view name;
    // Numbered names lie kind by kind: AI slots start at 139, twenty to a kind, so AI07Spun is 139
    // + 6 * 20 + 6 = 265.
    Slot slot;
  } cases[] = {
      {"inRace", 0},
      {"playerPos", 5},
      {"raceTime", 23},
      {"1_2Finish", 99},
      {"teammateEngBlown", 138},
      {"AI1Collision", 139},
      {"AI07Spun", 265},
      {"AI20ForcedRetire", 318},
      {"Key1Collision", 319},
      {"Key24TermDam", 390},
      {"AI0001CollisionDam", 159},
      {"Key3CollisionDam", 345},
      // Nothing matches: slot 0.
      {"AI0Collision", 0},
      {"AI21Collision", 0},
      {"Key25TermDam", 0},
      {"", 0},
      {"AI1", 0},
      {"AICollision", 0},
      {"AI1collision", 0},
      {"ai1Collision", 0},
      {"AI1Collision ", 0},
      {"Key1Spun", 0},
      {"AI+1Collision", 0},
      {"inrace", 0},
      {"AI99999999999999999999999Collision", 0},
  };
  // The quotes make an empty name or a trailing space visible in a failure.
  for (const auto& c : cases) EXPECT_EQ(known(c.name), c.slot) << '"' << c.name << '"';
}

TEST(SpeechSlots, EveryNameAddressesItsOwnSlot) {
  for (std::size_t i = 0; i < fixed_names.size(); ++i) EXPECT_EQ(known(fixed_names[i]), i) << fixed_names[i];
  std::vector<bool> seen(slot_count, false);
  // Marked first, so that a numbered name landing on a fixed slot fails below.
  for (std::size_t i = 0; i < fixed_names.size(); ++i) seen[i] = true;
  // Each numbered name once, in its own slot.
  const auto numbered = [&](std::string_view prefix, const auto& kinds, std::size_t count, auto slot_of) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      for (std::size_t n = 1; n <= count; ++n) {
        const std::string name = std::string(prefix) + std::to_string(n) + std::string(kinds[k]);
        const Slot s = slot_of(k, n);
        EXPECT_EQ(known(name), s) << name;
        EXPECT_FALSE(seen[s]) << name;
        seen[s] = true;
      }
    }
  };
  numbered("AI", ai_kind_names, ai_cars,
           [](std::size_t k, std::size_t n) { return ai_slot(static_cast<AiKind>(k), n); });
  numbered("Key", key_kind_names, key_drivers,
           [](std::size_t k, std::size_t n) { return key_slot(static_cast<KeyKind>(k), n); });
  // No slot was taken twice, so a full count means one name per slot.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<std::ptrdiff_t>(slot_count));
  // Needs `slot` to stay usable in constant expressions.
  static_assert(slot("inRace") == 0 && slot("teammateEngBlown") == 138);
}

}  // namespace
}  // namespace quor_tools::speech
