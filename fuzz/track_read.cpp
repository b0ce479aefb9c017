#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/collision/collision_tree.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_tools/track/track.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace ta = quor_fixtures::track_archive;
  return {ta::write(ta::flat(0, 0, 32, 1, 2, 0.0f, 0x44414F52)),
          ta::write({{"qt_01.vcqtc", quor_fixtures::collision_tree::minimal_vcqtc()}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // Past the triangle limit at 16 bytes a triangle; the archive's byte limit is a single check.
  quor_fuzz::bound_input(argc, argv, 16 * (quor_tools::track::max_triangles + 1) + 64 * quor_fuzz::kib);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a collision archive: no crash; a track read stays within its bounds and answers a
// segment query with a candidate inside its chunk list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto track = quor_tools::track::Track::read(std::span(data, size));
  if (!track) return 0;
  if (track->chunks().empty() || track->chunks().size() > quor_tools::track::max_entries) __builtin_trap();
  if (track->triangle_count() > quor_tools::track::max_triangles) __builtin_trap();
  const auto [min, max] = track->bounds();
  quor_world::rectangle_cull::Cache cache;
  const float x = (min[0] + max[0]) * 0.5f, z = (min[2] + max[2]) * 0.5f;
  const auto hit = track->query({x, max[1] + 1.0f, z, 1.0f}, {x, min[1] - 1.0f, z, 1.0f}, cache);
  if (hit && hit->found && (hit->shape == 0 || hit->shape > track->chunks().size())) __builtin_trap();
  return 0;
}
