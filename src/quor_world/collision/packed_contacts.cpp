/*
 * Turns the triangles of a packed mesh near a convex body into a bounded list of contacts. A mesh
 * is checked once into a report, which then lets a caller rule out distant meshes or generate
 * contacts without repeating those checks. Generation validates the controls, gathers candidate
 * triangles from the body's box, runs a contact query on each and passes the result to the
 * manifold builder for the hull's kind. The query context and the last normal carry over from
 * triangle to triangle, so the candidates' order is part of the result.
 */
#include "quor_world/collision/packed_contacts.hpp"

#include <array>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/collision/round_contacts.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::packed_contacts {

namespace {

using contact_manifold::Contact;
using convex_distance::Hull;
using convex_distance::HullKind;

// Compares bit patterns, so a limit passes only when it is exactly the largest float.
bool reserved_ok(const std::array<float, 4>& limit) {
  for (const float v : limit) {
    if (bits(v) != bits(f32_max)) return false;
  }
  return true;
}

bool controls_usable(const PackedContactControls& c) {
  return c.max_contacts <= contact_manifold::max_contacts && c.triangle_budget <= packed_candidates::max_budget &&
         reserved_ok(c.reserved_limit);
}

// One code per triangle, each below 16. Generation relies on both: it indexes the codes by
// triangle number and shifts a 32-bit mask by the code.
bool codes_ok(const packed_query::Mesh& mesh, std::span<const std::uint8_t> codes) {
  if (codes.size() != mesh.triangles.size()) return false;
  for (const std::uint8_t code : codes) {
    if (code >= code_count) return false;
  }
  return true;
}

// Walks the whole quadtree without any culling; false when the walk fails.
bool reach(const packed_query::Mesh& mesh, PackedMeshReport& report) {
  struct Pending {
    std::size_t node;
    std::size_t depth;
  };
  // Depth first, so the stack holds at most three waiting siblings a level above the node being
  // opened and that node's four children: a fixed array, and the walk asks nothing of the heap.
  std::array<Pending, 3 * packed_query::max_depth + 4> stack{};
  std::size_t pending = 0;
  stack[pending++] = {0, 0};
  std::size_t processed = 0;
  while (pending > 0) {
    const Pending n = stack[--pending];
    // A child index may lead back up the tree. The depth limit and the node count turn such a loop
    // into a failed walk, and the depth limit also keeps the fixed stack from overflowing.
    if (n.node >= mesh.nodes.size() || n.depth > packed_query::max_depth || processed >= packed_query::max_nodes) {
      return false;
    }
    ++processed;
    const std::uint16_t entry = mesh.nodes[n.node];
    // The empty marker is tested before the leaf bit, so it is not taken for a leaf or a child
    // index.
    if (entry == packed_query::empty_node) continue;
    if ((entry & packed_query::leaf_bit) == 0) {
      const std::size_t c = entry;
      // The four children sit side by side, so one range check covers the block before they are
      // pushed.
      if (c + 4 > mesh.nodes.size()) return false;
      for (std::size_t k = 0; k < 4; ++k) stack[pending++] = {c + k, n.depth + 1};
      continue;
    }
    const auto* list = mesh.leaf(static_cast<std::uint16_t>(entry & 0x7FFFu));
    if (list == nullptr) return false;
    for (const std::uint16_t t : *list) {
      if (t >= mesh.triangles.size()) return false;
      for (const std::uint16_t v : mesh.triangles[t]) {
        if (v >= mesh.vertices.size()) return false;
        for (std::size_t k = 0; k < 3; ++k) {
          // The bounds grow only from vertices that some leaf reaches; a vertex outside the
          // quadtree does not count. If the leaves list no triangles, the minimum stays at the
          // float maximum and the maximum at its negative, which the miss tests read as far away.
          report.reachable_min[k] = std::fmin(report.reachable_min[k], mesh.vertices[v][k]);
          report.reachable_max[k] = std::fmax(report.reachable_max[k], mesh.vertices[v][k]);
        }
      }
    }
  }
  return true;
}

}  // namespace

PackedMeshReport check(const packed_query::Mesh& mesh, std::span<const std::uint8_t> codes) {
  PackedMeshReport report;
  report.structure_valid = packed_candidates::structure_valid(mesh) ? 1 : 0;
  report.codes_valid = codes_ok(mesh, codes) ? 1 : 0;
  report.fits = mesh.vertices.size() <= packed_query::max_vertices ? 1 : 0;
  if (report.structure_valid == 1) {
    // The walk fills a copy, so a walk that fails halfway leaves the default bounds and reachable
    // = 0 in the report.
    PackedMeshReport walked = report;
    if (reach(mesh, walked)) {
      report = walked;
      report.reachable = 1;
    }
  }
  return report;
}

// The limit of 2 on each component comes first and keeps the squares small, so the sum cannot
// overflow. The two bit patterns are the ends of the accepted range of squared length.
bool directions_valid(const convex_distance::ContactDirections& table) {
  const float low = from_bits(0x3F7D70A4u);
  const float high = from_bits(0x3F8147AEu);
  for (const Vec4& n : table.directions) {
    const auto small = [](float v) { return finite(v) && std::fabs(v) <= 2.0f; };
    if (n.w != 0.0f || !small(n.x) || !small(n.y) || !small(n.z)) return false;
    const float q = (n.x * n.x + n.y * n.y) + n.z * n.z;
    if (!(q >= low && q <= high)) return false;
  }
  return true;
}

// The widened box is filled in even when valid is 0, so it means nothing until valid has been
// read, as misses does.
MissTest MissTest::make(const PackedContactControls& controls, bool usable, const packed_candidates::QueryBox& box) {
  MissTest test;
  test.valid = controls.triangle_budget <= packed_candidates::max_budget && usable &&
                       controls.max_contacts <= contact_manifold::max_contacts &&
                       reserved_ok(controls.reserved_limit) && packed_candidates::bounds_valid(box)
                   ? 1
                   : 0;
  for (std::size_t k = 0; k < 3; ++k) {
    test.widened_min[k] = box.min[k] - 4.0f;
    test.widened_max[k] = box.max[k] + 4.0f;
  }
  return test;
}

// False means only that a miss is not proven, so the caller must go on to generate. The
// comparisons are strict: with a box maximum of 10 on x, a mesh starting at 14 is no miss and one
// starting at 14.5 is.
bool MissTest::misses(const PackedMeshReport& report, bool allow_large) const {
  if (report.reachable != 1 || valid != 1 || report.codes_valid != 1 || report.structure_valid != 1 ||
      (report.fits != 1 && !allow_large)) {
    return false;
  }
  const auto& lo = report.reachable_min;
  const auto& hi = report.reachable_max;
  return lo[0] > widened_max[0] || lo[1] > widened_max[1] || lo[2] > widened_max[2] || widened_min[0] > hi[0] ||
         hi[1] < widened_min[1] || hi[2] < widened_min[2];
}

// The same separation test made straight from the stored box, with the controls and the direction
// flag checked on each call. The margin of 4 must match the one in MissTest::make if both are to
// give the same answer.
bool Known::misses(const PackedContactControls& controls, bool allow_large) const {
  if (report.reachable != 1 || report.codes_valid != 1 || report.structure_valid != 1 ||
      (report.fits != 1 && !allow_large) || !controls_usable(controls) || directions_valid != 1 ||
      !packed_candidates::bounds_valid(box)) {
    return false;
  }
  const auto& lo = report.reachable_min;
  const auto& hi = report.reachable_max;
  return lo[2] > box.max.z + 4.0f || hi[2] < box.min.z - 4.0f || lo[1] > box.max.y + 4.0f ||
         lo[0] > box.max.x + 4.0f || hi[1] < box.min.y - 4.0f || hi[0] < box.min.x - 4.0f;
}

Result<std::optional<Generated>> generate(const Hull& body, const Pose& pose, const packed_query::Mesh& mesh,
                                          std::span<const std::uint8_t> codes, const PackedContactControls& controls,
                                          bool allow_large, const Known* known) {
  Room room;
  QUOR_TRY(const bool answered, generate_into(body, pose, mesh, codes, controls, allow_large, known, room));
  if (!answered) return std::optional<Generated>{};
  return std::optional<Generated>{Generated{std::move(room.contacts), std::move(room.candidates)}};
}

// Contacts are cleared before any check, so a refusal of the controls or an empty answer leaves
// none from the previous call. The candidates are not cleared here: after a false answer they may
// still be those of an earlier call.
Result<bool> generate_into(const Hull& body, const Pose& pose, const packed_query::Mesh& mesh,
                           std::span<const std::uint8_t> codes, const PackedContactControls& controls, bool allow_large,
                           const Known* known, Room& room) {
  std::vector<Contact>& list = room.contacts;
  list.clear();
  const float margin = controls.margin;
  // The finite test is needed for NaN, which would pass both range comparisons.
  if (!controls_usable(controls) || !finite(margin) || margin < 0.0f || margin > 1.0f) {
    return fail("unsupported packed contact controls");
  }
  packed_candidates::QueryBox box;
  std::uint8_t structure = 0;
  if (known != nullptr) {
    // The report vouches for the codes, but a code list of another length would still be read out
    // of range below: it must match the mesh in any case.
    if (known->report.codes_valid != 1 || known->directions_valid != 1 || codes.size() != mesh.triangles.size()) {
      return fail("unsupported packed contact controls");
    }
    // The stored box is used as it is, so it must have been made for this pose, margin and
    // direction radius; a box from an older pose would gather the wrong triangles.
    box = known->box;
    structure = known->report.structure_valid;
  } else {
    if (!codes_ok(mesh, codes) || !directions_valid(controls.directions)) {
      return fail("unsupported packed contact controls");
    }
    // The box is widened by the margin and the direction radius, so triangles the body does not
    // touch yet but that lie within reach are gathered too.
    QUOR_TRY(const auto bounds, body.world_bounds(pose, margin + controls.directions.radius));
    box = {bounds.first, bounds.second};
    structure = static_cast<std::uint8_t>(packed_candidates::Structure::validate);
  }
  // Placed after the checks, so bad controls are reported even when contacts are switched off. The
  // switch is read once: turning it off during the loop does not stop this call.
  if (controls.max_contacts == 0 || !controls.is_enabled()) return false;

  QUOR_TRY(packed_candidates::collect_into(mesh, box, controls.triangle_budget, structure, allow_large, room.candidates));
  convex_distance::Context context = convex_distance::Context::make();
  // Zero for the first triangle, for which the contact query picks its own start direction. After
  // that each normal, even one from a triangle with no contact, starts the next query.
  Vec4 running{};
  list.reserve(contact_manifold::max_contacts);

  for (const std::uint64_t t : room.candidates.overlapping) {
    const auto& tri = mesh.triangles[t];
    const std::array<Vec4, 3> points{leaf_query::point(mesh.vertices[tri[0]]), leaf_query::point(mesh.vertices[tri[1]]),
                                     leaf_query::point(mesh.vertices[tri[2]])};
    QUOR_TRY(const auto contact, context.contact_triangle(body, pose, points, running, controls.directions, margin));
    running = contact.normal;
    if (contact.tag == 0) continue;

    // The static point has been pushed towards the hull by the margin, so this length measures how
    // far the pair is inside the margin. A gap of 0.5 with a margin of 1 gives 0.5; a gap equal to
    // the margin gives zero and no contact.
    const Vec4 d = contact.static_point - contact.hull_point;
    const float s = length_squared(d);
    if (s == 0.0f) continue;
    // Square root by estimate and one refining step, where r approximates 1 / sqrt(s). With s =
    // 0.25 and r = 1.9, l is 0.475 and the step adds 0.475 × 0.0975 / 2, giving about 0.498
    // against the true 0.5. A zero s has to be skipped first, as it has no reciprocal root.
    const float r = spawn::reference_seed(0, s);
    const float l = s * r;
    const float dist = l + (l * (1.0f - r * l)) * 0.5f;
    if (dist <= 0.001f) continue;

    // Bit k of the mask selects code k: a mask of 4 gives face normals to triangles of code 2.
    // Other triangles use d scaled to unit length, pointing from the hull point to the pushed
    // static point.
    const bool face = ((controls.face_normal_mask >> codes[t]) & 1u) != 0;
    const Vec4 normal = face ? packed_candidates::face_normal(points[0], points[1], points[2]) : d * (1.0f / dist);
    // The remaining budget cannot wrap below zero: max_contacts is at least 1 here, and the loop
    // ends as soon as the list reaches it.
    const contact_manifold::SelectedManifold seed{normal,      contact.hull_point, controls.max_contacts - list.size(),
                                                  controls.directions.radius, margin, dist};
    if (body.kind == HullKind::mesh) {
      QUOR_TRY(contact_manifold::calculate_oriented_append_in_place(context, body, pose, points, seed, list,
                                                                    contact.static_point));
    } else {
      QUOR_TRY(auto appended, round_contacts::round_triangle_append(body, pose, points, seed, list, contact.static_point));
      // The returned vector replaces the whole list, so it has to contain the contacts of earlier
      // triangles as well.
      list = std::move(appended);
    }
    // Triangles after this point are not queried, so when the budget is tight the candidates'
    // order decides which ones give contacts.
    if (list.size() >= controls.max_contacts) break;
  }
  return true;
}

// Generation with allow_large off. Switched-off controls and a body that touches nothing both come
// back as an empty list, so a caller that must tell them apart needs generate.
Result<std::vector<Contact>> calculate_known(const Hull& body, const Pose& pose, const packed_query::Mesh& mesh,
                                             std::span<const std::uint8_t> codes,
                                             const PackedContactControls& controls, const Known* known) {
  QUOR_TRY(auto generated, generate(body, pose, mesh, codes, controls, false, known));
  if (!generated) return std::vector<Contact>{};
  return std::move(generated->contacts);
}

}  // namespace quor_world::packed_contacts
