#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/core/error.hpp"
#include "quor_world/solver/main_contact_response.hpp"
#include "quor_world/solver/material_record.hpp"
#include "quor_world/core/vector.hpp"

// Turns an island's contacts into solver rows: one normal row per contact and, per manifold, a
// twist row and two tangent rows at the manifold's centroid whose bounds the response scales by the
// manifold's normal impulses. The two contact materials are mixed, the contact's softness follows
// from a speed-dependent stiffness and damping, and the row target holds the penetration bias or
// the restitution bounce.
namespace quor_world::contact_rows {

inline constexpr std::size_t max_contacts = 10000;
inline constexpr std::size_t max_bodies = 1000;
inline constexpr std::size_t max_materials = 8;
inline constexpr float unbounded = 3.4028235e38f;

using CompactRow = main_contact_response::CompactRow;

struct Contact {
  std::uint64_t body_a = 0;
  std::uint64_t body_b = 0;
  std::uint64_t material_a = 0;
  std::uint64_t material_b = 0;
  Vec4 point;
  Vec4 normal;  // unit, from B towards A
  float depth = 0.0f;
  float limit = unbounded;  // maximum normal impulse; after a step the applied normal impulse
  std::uint8_t torque_scaled_a = 0;
  std::uint8_t torque_scaled_b = 0;
  std::uint8_t two_body = 0;  // 0: B is fixed world geometry
  std::uint8_t rigid = 0;     // no softness; bias capped by the material
  std::uint8_t group_end = 0; // last contact of its manifold
  std::uint8_t no_correction = 0;
};

struct Body {
  Vec4 position;
  Vec4 angular_velocity;
  Vec4 linear_velocity;
  std::uint32_t flags = 0;  // byte 0: torque_scaled, byte 1: wall_guard

  bool torque_scaled() const noexcept { return (flags & 0xFFu) == 1; }
  bool wall_guard() const noexcept { return ((flags >> 8) & 0xFFu) == 1; }
};

// m0 to m12 (quor_world/solver/material_record.hpp).
using Material = material_record::Record;
using MaterialPair = std::pair<std::uint64_t, std::uint64_t>;

// Category order of the row lists and batches.
enum Category : std::size_t { one_body_normal = 0, one_body_friction = 1, two_body_normal = 2, two_body_friction = 3 };

struct Input {
  std::optional<MaterialPair> material_pair;  // the pair whose mixture is `mixed_material`
  std::vector<Body> bodies;
  std::vector<Material> materials;
  std::vector<Contact> contacts;  // two-body contacts first
  // n, 3n, n and 3n rows (n = max(contacts, 1)) in category order, pre-filled from the row table.
  std::array<std::vector<CompactRow>, 4> rows;
  float k = 0.0f;  // time scale over the effective delta
  float default_bias_factor = 0.0f;
  float penetration_allowance = 0.0f;
  float mass_scale = 0.0f;
  float torque_scale = 0.0f;
  float torque_normal_limit = 0.0f;
  // Read only for rows written whole (see Operands): the compliance of a row whose material has
  // none.
  float default_compliance = 0.0f;
  Material mixed_material{};
};

// The bodies, materials and contacts the rows are made from, where the caller keeps them.
// `order`, when not empty, gives the contacts in the order their rows are made (two-body contacts
// first), one index per contact.
// With `references` given, the lists lie in one table and their rows are written whole, none of
// their words read: `first` gives the table index of each list's first row (category order), and
// `references`, indexed like the table, gets each friction row's bounding normal row. Every word
// the rows would otherwise keep from the table is written as a row starts (the bias and
// compliance of a friction row, 0 and the default compliance; the reference of a normal row, 0;
// body B of a one-body row, none; the batch length, 0, then that of each batch on its first row,
// the open ones' too), and each friction row's reference is resolved to the table index of its
// normal row. The rows then say all the output's `written` and `batches` would, and those are left
// as they were: the output is the caller's, kept from island to island, and cold by then.
struct Operands {
  std::span<const Body> bodies;
  std::span<const Material> materials;
  std::span<const Contact> contacts;
  std::span<const std::size_t> order;
  std::array<std::uint64_t, 4> first{};
  std::span<std::optional<std::uint64_t>> references{};
  // When given, the carried mixture, read here in place of the settings' `mixed_material`; the
  // output's mixture is then written only when a contact mixes a pair (`mixed`), and is left as it
  // was otherwise, when it would only repeat this one.
  const Material* mixture = nullptr;
};

struct Batch {
  bool open = false;
  std::uint64_t start = 0;
  std::uint64_t count = 0;
};

struct Output {
  std::array<std::vector<CompactRow>, 4> rows;
  // Not set for rows written whole (see Operands).
  std::array<std::uint64_t, 4> written{};
  std::array<Batch, 4> batches;  // still open at the end
  std::optional<MaterialPair> material_pair;
  std::uint8_t mixed = 0;  // some contact mixed a pair, so that `mixed_material` is its mixture
  Material mixed_material{};
};

// The packed reference of a friction row to its manifold's last normal row: byte position of the
// batch-sum word of row i of its list, with the category tag (1 one-body, 3 two-body) on top.
constexpr std::uint32_t packed_reference(std::uint32_t i, bool two_body) noexcept {
  return (compact_row::row_bytes * i + compact_row::batch_sum_byte) | ((two_body ? 3u : 1u) << 24);
}

// The mixture of two distinct materials; `carried` supplies m0 and, when neither side has one, m12.
[[nodiscard]] Result<Material> mix(const Material& a, const Material& b, const Material& carried);

// |v| from the table estimate with one refinement; "unsupported contact vector length" for a
// squared length that is not finite or is subnormal.
[[nodiscard]] Result<float> length(Vec4 v);

// What the caller of `calculate_into` has found valid already, as the impact step checks its
// island before it writes any row.
enum class Checked : std::uint8_t {
  nothing,
  // The bodies' values, the materials, the material pair and the contacts' indices and values;
  // the settings are checked here.
  operands,
  // Those and every setting but `k`, `default_compliance` among them. The lists and `order` are
  // the caller's own, made for these contacts: each list holds the rows its category gets,
  // `order` names each contact once, and `first` and `references`, when given, place the lists in
  // the caller's table.
  all_but_k,
};

[[nodiscard]] Result<Output> calculate(const Input& input);
// The same, taking over the input's row lists instead of copying them.
[[nodiscard]] Result<Output> calculate(Input&& input);
// The same, writing into `rows` (in category order) in place of the input's lists; the output's
// lists stay empty. Each span starts with the rows its category gets.
[[nodiscard]] Result<Output> calculate_into(const Input& input, const std::array<std::span<CompactRow>, 4>& rows,
                                            Checked checked = Checked::nothing);
// The same on `ops` in place of the input's bodies, materials and contacts, which are not read
// (`settings` gives the rest), into `out`, whose lists are left alone: a caller may keep one
// output from island to island.
[[nodiscard]] Result<void> calculate_into(const Input& settings, const Operands& ops,
                                          const std::array<std::span<CompactRow>, 4>& rows, Output& out,
                                          Checked checked = Checked::nothing);

}  // namespace quor_world::contact_rows
