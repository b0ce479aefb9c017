#pragma once

#include <cstdint>
#include <span>

#include "quor_world/body/joint.hpp"
#include "quor_world/solver/main_contact_response.hpp"
#include "quor_world/core/vector.hpp"

// A prepared joint's solver rows: written into the island's row table before the velocity solve,
// read back afterwards into the joint's accumulated impulses (deciding whether it slides or
// breaks), and given correction targets for the position correction.
namespace quor_world::joint_rows {

using CompactRow = main_contact_response::CompactRow;

// Shared by all joints of one step. Cursors are row indices into the lists.
struct Context {
  bool one_body_open = false;
  std::uint64_t one_body_first = 0;
  bool two_body_open = false;
  std::uint64_t two_body_first = 0;
  std::uint64_t next_one_body = 0;
  std::uint64_t next_two_body = 0;
  float k = 0.0f;             // time scale over the effective delta
  float bias_factor = 0.0f;
  float mass_scale = 0.0f;    // Q
  float inverse_mass_scale = 0.0f;
  std::uint32_t two_body_count = 0;  // rows of the open two-body batch
  std::uint32_t one_body_count = 0;
  std::uint32_t total = 0;
};

// The two row lists: two-body joint rows and one-body joint rows (they may be the same table).
struct Lists {
  std::span<CompactRow> two_body;
  std::span<CompactRow> one_body;
};

struct Jacobian {
  Vec4 linear_a;
  Vec4 linear_b;
  Vec4 angular_a;
  Vec4 angular_b;
};

// Writes the joint's rows. `bodies.a` and, for two-body joints, `bodies.b` give the centres of mass.
void write(const joint::Joint& joint, const joint::Bodies& bodies, bool two_body, Context& context, Lists lists);
void dof_rows(const joint::Joint& joint, std::size_t slot, const Jacobian& jacobian, bool two_body, Context& context,
              Lists lists, float cap);

// Reads the solved rows back, in the order `write` wrote them.
void write_back(joint::Joint& joint, bool two_body, Context& context, Lists solved);
void dof_back(joint::Joint& joint, std::size_t slot, bool two_body, Context& context, Lists solved,
              float break_impulse);
void accumulate(joint::Joint& joint, const CompactRow& row, bool two_body);

// Gives the joint's correction rows, which start at `cursor`, their targets; advances the cursor by
// the joint's correction row count. True when the joint asks for a correction solve.
bool correct(const joint::Joint& joint, bool two_body, std::span<CompactRow> rows, std::uint64_t& cursor, float rate,
             float slop);

}  // namespace quor_world::joint_rows
