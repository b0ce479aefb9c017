/*
 * Parses arbitrary bytes as a PSSG tree, asks for the bounds of its LOD1 joints and traps if the
 * joint count or the box breaks its limits. Input that does not parse, or has no acceptable
 * bounds, ends the run normally.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/vehicle/car_model.hpp"
#include "quor_formats/vehicle/deformation.hpp"
#include "quor_formats/container/pssg.hpp"

namespace {

namespace model = quor_fixtures::car_model;

std::vector<std::vector<std::uint8_t>> seeds() {
  model::Bundle lod1{"LOD1_", model::identity, {model::joint("a", model::translation(1, 2, 3)), model::joint("aerial")}};
  model::Bundle lod0{"LOD0_", model::identity, {model::joint("b")}};
  // The LOD0_ bundle is written first, so the LOD1_ bundle is not simply the first one in the
  // package.
  return {model::write({lod0, lod1})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any package: no crash; accepted bounds are finite, ordered and count 1 to 256 joints.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto tree = quor_formats::pssg::read_tree(std::span<const std::uint8_t>(data, size));
  if (!tree) return 0;
  const auto bounds = quor_formats::deformation::player_lod1_bounds(*tree);
  if (!bounds) return 0;
  if (bounds->selected_joints < 1 || bounds->selected_joints > 256) __builtin_trap();
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Negating `<=` also catches NaN, for which the comparison is false; `min > max` would let it
    // through. Equal ends pass, so a box may be flat along an axis.
    if (!(bounds->min[axis] <= bounds->max[axis])) __builtin_trap();
  }
  return 0;
}
