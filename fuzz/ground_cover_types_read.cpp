/*
 * Parses arbitrary bytes as a PSSG tree, reads the ground cover types from it and traps if the
 * list is out of order or holds a number that is not finite. A failed parse or a refused list ends
 * the run normally. The seed has types 1 and 4, which shows that type numbers may have gaps.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/scene/ground_cover_writer.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/scene/ground_cover.hpp"
#include "seeds.hpp"

namespace {

namespace gw = quor_fixtures::ground_cover;

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace pw = quor_fixtures::pssg;
  return {pw::write({"PSSGDATABASE",
                     {},
                     {gw::cover_type(1, {gw::sprite(15), gw::sprite(3, 0.5f, 1.5f)}), gw::cover_type(4, {gw::sprite(1)}, 2)},
                     std::nullopt})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::ground_cover_types_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a package: the cover type reader never crashes, and every list it returns is
// sorted by distinct type numbers 1..12, each type with 1..65,536 sprites of finite numbers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace gc = quor_formats::ground_cover;
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  const auto types = gc::read_types(*tree);
  if (!types) return 0;
  // Zero is below the first valid number, so the single `<=` test refuses type 0, duplicates and
  // wrong order at once. Types 1, 4 pass; 1, 4, 4 trap at the third.
  std::uint32_t last = 0;
  for (const gc::CoverType& t : *types) {
    if (t.number <= last || t.number > 12) __builtin_trap();
    last = t.number;
    // A type without sprites must never be returned, and exactly `max_sprites` is still allowed.
    if (t.sprites.empty() || t.sprites.size() > gc::max_sprites) __builtin_trap();
    for (const gc::Sprite& s : t.sprites) {
      for (const float v : s.user) {
        if (!std::isfinite(v)) __builtin_trap();
      }
      for (std::size_t c = 0; c < 4; ++c) {
        // A sprite has four corners, and each has a position pair and a texture pair, so sixteen
        // floats are checked here besides those in `user`.
        for (const float v : {s.corners[c][0], s.corners[c][1], s.texture[c][0], s.texture[c][1]}) {
          if (!std::isfinite(v)) __builtin_trap();
        }
      }
    }
  }
  return 0;
}
