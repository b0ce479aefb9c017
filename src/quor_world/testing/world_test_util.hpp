#pragma once

// Small worlds for the tests of the islands, the frame and the advance: unit boxes built through
// the body constructor and placed in a world record, and a ground plane that answers as a
// geometry provider.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "quor_world/step/grouped_physical_frame.hpp"
#include "quor_world/body/physical_constructor.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::test {

namespace gw = grouped_physical_frame;
namespace body_word = contact_groups::body;
namespace record_word = contact_groups::record;

struct BoxSettings {
  Vec4 position{0.0f, 1.0f, 0.0f, 1.0f};
  Vec4 linear_velocity{};
  float sleep_time = 0.5f;
  float wake_distance = 3.4028235e38f;
  bool awake = true;
};

// A 1 m box of 1 kg.
inline contact_groups::BodyRecord box_record(const BoxSettings& s, std::uint32_t index) {
  physical_constructor::Settings in{};
  auto put = [&](std::size_t w, float v) { in[w] = bits(v); };
  put(0, 1.0f);
  const float inertia = 1.0f / 6.0f;
  put(4, inertia);
  put(9, inertia);
  put(14, inertia);
  put(19, 1.0f);
  in[24] = 1;
  put(36, 1000.0f);  // force and torque thresholds above which the box may not rest
  put(37, 1000.0f);
  put(38, 0.05f);  // rest speeds
  put(39, 0.05f);
  put(40, s.sleep_time);
  for (std::size_t w = 41; w <= 44; ++w) put(w, 3.4028235e38f);
  put(55, 1.0f);  // gravity scale
  put(59, s.wake_distance);
  put(60, 1.0f);
  put(65, 1.0f);
  put(70, 1.0f);
  put(72, s.position.x);
  put(73, s.position.y);
  put(74, s.position.z);
  in[76] = s.awake ? 0x0101u : 0x0001u;
  put(84, s.linear_velocity.x);
  put(85, s.linear_velocity.y);
  put(86, s.linear_velocity.z);
  auto state = physical_constructor::initialize(in, 0, 0);
  QUOR_ASSERT(state.has_value());
  contact_groups::BodyRecord b{};
  std::copy(state->words.begin(), state->words.begin() + 265, b.begin());
  // Placed in the world as body `index` alone in its island.
  b[2] = b[3] = b[6] = index + 1;
  b[8] = 1;
  for (std::size_t w = 200; w <= 208; ++w) b[w] = 0;
  b[205] = 448;
  return b;
}

inline contact_rows::Material ground_material() {
  contact_rows::Material m{};
  m[2] = 0.8f;   // friction
  m[4] = 10.0f;  // bias cap of rigid contacts
  m[5] = -1.0f;  // no restitution
  return m;
}

// A world of the given bodies with a pool of `pool` contact records; awake bodies form the active
// chain in body order.
inline gw::Output world_of(std::vector<contact_groups::BodyRecord> bodies, std::size_t pool = 64) {
  gw::Output w;
  gw::Manager& m = w.manager;
  // Materials are indexed by shape kind; contacts without shapes use material 2.
  m.materials = {ground_material(), ground_material(), ground_material()};
  m.rows.assign(4 * pool, impact_step::CompactRow{});
  m.effective.resize(bodies.size());
  m.pairs.resize(bodies.size());
  m.gravity = Vec4{0.0f, -9.81f, 0.0f, 0.0f};
  m.row_capacity = 4 * pool;
  m.iterations = 16;
  m.delta = 1.0f / 60.0f;
  m.default_bias_factor = 0.2f;
  m.penetration_allowance = 0.01f;
  m.correction = impact_frame::Correction{8, 0.0f, 0.2f, 0.01f, 1.0f};
  std::uint32_t previous = 0;
  auto& h = w.groups.header;
  for (std::uint32_t i = 0; i < bodies.size(); ++i) {
    if (bodies[i][body_word::chain] != 0) continue;
    bodies[i][body_word::active_previous] = previous;
    if (previous != 0) {
      bodies[previous - 1][body_word::active_next] = i + 1;
    } else {
      h.heads[0] = i + 1;
    }
    previous = i + 1;
  }
  h.tails[0] = previous;
  w.groups.island_joints.resize(bodies.size());
  w.groups.bodies = std::move(bodies);
  w.groups.records.assign(pool, contact_groups::ContactRecord{});
  return w;
}

inline contact_groups::ContactRecord ground_contact(std::uint32_t body, Vec4 point, float depth) {
  contact_groups::ContactRecord r{};
  r[record_word::body_a] = body;
  r[record_word::flags] = 0x01000001u;  // side B is the fixed world; record tag 1
  r[record_word::depth] = bits(depth);
  r[record_word::limit] = bits(3.4028235e38f);
  store_vec(r, record_word::point, point);
  store_vec(r, record_word::normal, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  return r;
}

// The plane y = 0 under unit boxes: a contact at every bottom corner of an awake box that is
// within 5 mm of the plane or below it.
class GroundPlane final : public gw::GeometryProvider {
 public:
  std::size_t calls = 0;
  std::vector<std::uint64_t> remaining;

  [[nodiscard]] Result<void> contacts(std::span<const contact_groups::BodyRecord> bodies, std::uint64_t free,
                                      std::vector<contact_groups::ContactRecord>& out) override {
    ++calls;
    remaining.push_back(free);
    const std::size_t end = out.size() + static_cast<std::size_t>(std::min<std::uint64_t>(free, 4 * bodies.size()));
    for (std::uint32_t i = 0; i < bodies.size(); ++i) {
      const auto& b = bodies[i];
      if (b[body_word::chain] == contact_groups::none) continue;
      const Mat4 pose = load_mat(b, 116);
      for (float x : {-0.5f, 0.5f}) {
        for (float z : {-0.5f, 0.5f}) {
          const Vec4 corner = (pose[0] * x + pose[1] * -0.5f) + (pose[2] * z + pose[3]);
          if (corner.y < 0.005f && out.size() < end) out.push_back(ground_contact(i + 1, corner, -corner.y));
        }
      }
    }
    return {};
  }
};

}  // namespace quor_world::test
