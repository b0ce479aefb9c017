#pragma once

#include <cstdint>
#include <vector>

#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/world_test_util.hpp"

// The world benchmarks' scene: boxes on a 2 m grid on the ground plane, never falling asleep so
// every advance solves them. Resting ones sit settled 1 cm into it; falling ones start at rest
// height sliding at 3 m/s along x and dropping at 0.5 m/s onto it.
namespace quor_bench {

inline quor_world::physical_world::World box_world(std::int64_t count, bool falling) {
  using namespace quor_world;
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::int64_t i = 0; i < count; ++i) {
    test::BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    const float x = 2.0f * static_cast<float>(i % 20);
    const float z = 2.0f * static_cast<float>(i / 20);
    s.position = Vec4{x, falling ? 0.5f : 0.49f, z, 1.0f};
    if (falling) s.linear_velocity = Vec4{3.0f, -0.5f, 0.0f, 0.0f};
    bodies.push_back(test::box_record(s, static_cast<std::uint32_t>(i)));
  }
  return test::world_of(std::move(bodies), static_cast<std::size_t>(4 * count + 4));
}

// Puts a world advanced in place back to its start, as a peer's scene puts its boxes back: its
// bodies, chain heads and per-body solver state. The pool, the row table and the working arrays
// keep what the last advance left, as they would in a race.
inline void put_back(quor_world::physical_world::World& world, const quor_world::physical_world::World& start) {
  world.groups.bodies.assign(start.groups.bodies.begin(), start.groups.bodies.end());
  world.groups.header = start.groups.header;
  world.frame_records = start.frame_records;
  auto& m = world.manager;
  m.effective.assign(start.manager.effective.begin(), start.manager.effective.end());
  m.pairs.assign(start.manager.pairs.begin(), start.manager.pairs.end());
  m.segments = start.manager.segments;
  m.material_pair = start.manager.material_pair;
  m.mixed_material = start.manager.mixed_material;
  m.candidate_head = start.manager.candidate_head;
}

}  // namespace quor_bench
