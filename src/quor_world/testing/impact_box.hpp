#pragma once

// The impact frame's test body: a free 1 kg unit box with the step settings of one island, and
// the four bottom corners it may stand on.
#include <cstddef>

#include "quor_world/core/vector.hpp"
#include "quor_world/step/impact_frame.hpp"
#include "quor_world/testing/world_test_util.hpp"

namespace quor_world::test {

inline Mat4 diagonal(float value) {
  Mat4 m;
  for (std::size_t i = 0; i < 4; ++i) m[i][i] = value;
  return m;
}

// A free 1 kg unit box at the origin height 0.5 on the ground material, its effective masses its
// inverse masses, with no contacts unless a test adds them: one island of 16 iterations and
// rows, 1/60 s, every scale 1, under gravity.
inline impact_frame::Input free_impact_box() {
  impact_frame::Input in;
  impact_frame::Body b;
  b.pose = Mat4::identity();
  b.pose[3] = Vec4{0.0f, 0.5f, 0.0f, 1.0f};
  b.inertia = diagonal(1.0f / 6.0f);
  b.inverse_inertia = diagonal(6.0f);
  b.sleep_linear = 0.0025f;
  b.sleep_angular = 0.0025f;
  b.sleep_force = 1e6f;
  b.sleep_torque = 1e6f;
  b.sleep_time = 0.5f;
  b.mass = 1.0f;
  b.gravity_scale = 1.0f;
  in.bodies = {b};
  impact_step::Body s;
  s.inverse_inertia = diagonal(6.0f);
  s.effective_inverse_inertia = diagonal(6.0f);
  s.inverse_mass = 1.0f;
  s.effective_inverse_mass = 1.0f;
  s.position = b.pose[3];
  impact_step::Input& st = in.step;
  st.bodies = {s};
  st.materials = {ground_material()};
  st.rows.assign(16, impact_step::CompactRow{});
  st.pairs.resize(1);
  st.row_capacity = 16;
  st.iterations = 16;
  st.delta = 1.0f / 60.0f;
  st.time_scale = 1.0f;
  st.bias_rate = 1.0f;
  st.mass_scale = 1.0f;
  st.inverse_mass_scale = 1.0f;
  st.default_bias_factor = 0.2f;
  st.penetration_allowance = 0.01f;
  st.response_normaliser = 1.0f;
  st.torque_scale = 1.0f;
  in.gravity = Vec4{0.0f, -9.81f, 0.0f, 0.0f};
  return in;
}

// Contacts at the box's four bottom corners, normals up, in the order (+x +z), (+x -z), (-x +z),
// (-x -z); depth and materials as a contact leaves them.
inline void add_corners(impact_frame::Input& in) {
  for (const float x : {0.5f, -0.5f}) {
    for (const float z : {0.5f, -0.5f}) {
      contact_rows::Contact c;
      c.point = Vec4{x, 0.0f, z, 1.0f};
      c.normal = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
      in.step.contacts.push_back(c);
    }
  }
}

}  // namespace quor_world::test
