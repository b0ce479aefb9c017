/*
 * Builds a CPU skinning source from a parsed tree and deforms its mesh with a set of local
 * matrices. `Source::read` gathers the nodes, inverse binds, joint names and four-weight mesh,
 * then hands them to `checked`, which fills the normals used for skinning and runs one trial
 * deformation. From there `sample` writes channels over a copy of the caller's locals and passes
 * them to `deform_with_locals`, which composes world matrices, forms the palette and blends the
 * vertices through it. The first failure ends an operation, so no partly filled buffers reach a
 * caller. Posing leaves the source unchanged, so poses do not accumulate between calls.
 */
#include "quor_app/crowd/crowd_pose.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::crowd_pose {

namespace {

using quor_formats::pssg::Tree;

// Keeps only the text of a reader's error, so callers handle one error type whichever layer
// refused.
std::unexpected<std::string> reader_error(const quor_formats::Error& error) { return std::unexpected(error.text()); }

// Limit checks rely on this running first: a NaN compares false with every limit, so a test such
// as `deviation > 1e-4f` would let it through.
template <std::size_t N>
bool finite(const std::array<float, N>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// `a` applies first and `b` second, so a child's matrix goes on the left and its parent's on the
// right.
Matrix multiply(const Matrix& a, const Matrix& b) { return quor_formats::scene::compose(a, b); }

Vec3 point(const Matrix& m, const Vec3& p) { return quor_formats::scene::transform_point(m, p); }

// Measures how far the fourth column is from (0, 0, 0, 1). The result is the largest single
// difference, not a sum: a column of (0, 0.01, 0, 1.002) gives 0.01.
float affine_deviation(const Matrix& m) {
  return std::max({std::fabs(m[3]), std::fabs(m[7]), std::fabs(m[11]), std::fabs(m[15] - 1.0f)});
}

// This set decides the node count and order that `hierarchy` produces, and with them the length
// and layout of the locals a caller must pass.
bool listed(std::string_view element) {
  return element == "NODE" || element == "JOINTNODE" || element == "SKINNODE" || element == "ROOTNODE";
}

constexpr std::string_view cardinality = "geometry/influence/index cardinality or finite-domain failure";

}  // namespace

// The translation row is left out, so moving a joint cannot bend a normal. The result is not
// normalised; `skin_vertex` does that once, after blending.
Vec3 transform_direction(const Matrix& m, const Vec3& n) {
  return {n[0] * m[0] + n[1] * m[4] + n[2] * m[8], n[0] * m[1] + n[1] * m[5] + n[2] * m[9],
          n[0] * m[2] + n[1] * m[6] + n[2] * m[10]};
}

// Scans the whole tree instead of stopping at the first match, because a second match has to be an
// error.
Result<std::size_t> unique(const Tree& tree, std::string_view element_name, std::string_view id) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.name(i) != element_name) continue;
    const auto value = tree.string(i, "id");
    // A node without a readable "id" is passed over, not reported: it can neither match nor make
    // the binding ambiguous.
    if (!value || *value != id) continue;
    if (found) return fail("source binding ambiguous");
    found = i;
  }
  if (!found) return fail("source binding absent");
  return *found;
}

Result<Inverse> inverse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != 64) return fail("neutral inverse matrix bytes differ");
  Inverse out;
  // The size check leaves four bytes at each offset from 0 to 60, so these loads stay in range.
  for (std::size_t i = 0; i < 16; ++i) out.matrix[i] = quor_base::must(quor_formats::load_f32_be(bytes, 4 * i));
  if (!finite(out.matrix)) return fail("nonfinite neutral inverse");
  out.deviation = affine_deviation(out.matrix);
  // A tolerance rather than equality: an m15 of 1.00009 passes and 1.00011 does not. The matrix is
  // returned as stored, with the small deviation still in it.
  if (out.deviation > 1e-4f) return fail("unsupported inverse affine column");
  return out;
}

Result<QuaternionRow> diagnostic_quaternion_row(const std::array<float, 4>& q) {
  if (!finite(q)) return fail("nonfinite stored quaternion");
  // Summed from left to right in single precision; regrouping could change the last bit and so the
  // side of the limit on which a borderline quaternion falls.
  const float s = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
  // Finite lanes can still overflow here, since 1e30 squared is infinite in a float. The limit
  // applies to the squared length, so the length itself may be off by only about 0.0005.
  if (!std::isfinite(s) || std::fabs(s - 1.0f) > 0.001f) return fail("stored quaternion outside near-unit diagnostic domain");
  const float r = 1.0f / std::sqrt(s);
  const float x = q[0] * r, y = q[1] * r, z = q[2] * r, w = q[3] * r;
  QuaternionRow out;
  out.norm_squared = s;
  // The rows are the images of the X, Y and Z axes. For a quarter turn about Z, z = w = 0.7071, so
  // row 0 is (0, 1, 0) and row 1 is (-1, 0, 0). Transposing the block would reverse the rotation.
  out.matrix = {1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + z * w), 2.0f * (x * z - y * w), 0.0f,
                2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + x * w), 0.0f,
                2.0f * (x * z + y * w), 2.0f * (y * z - x * w), 1.0f - 2.0f * (x * x + y * y), 0.0f,
                0.0f, 0.0f, 0.0f, 1.0f};
  if (!finite(out.matrix)) return fail("nonfinite quaternion row");
  return out;
}

// Walks from the node up to its top ancestor and multiplies each local on the right. With locals
// that translate up by 1, 1 and 0.5, the deepest node ends at y = 2.5. Parents may stand anywhere
// in the span.
Result<Matrix> world(std::span<const Node> nodes, std::size_t index) {
  Matrix m = identity;
  std::vector<std::size_t> chain;
  std::optional<std::size_t> current = index;
  while (current) {
    // The range test comes first because the other uses of the index depend on it. `chain` holds
    // the nodes already met, so a loop 0, 3, 2, 1, 0 stops at the second visit to 0. A chain of
    // 128 nodes passes and a 129th fails.
    if (*current >= nodes.size() || std::find(chain.begin(), chain.end(), *current) != chain.end() ||
        chain.size() >= max_rig_nodes) {
      return fail("neutral hierarchy cycle/range/depth");
    }
    chain.push_back(*current);
    m = multiply(m, nodes[*current].local);
    current = nodes[*current].parent;
  }
  // Finite locals can still overflow once composed, for example two translations of 3e38 along one
  // chain.
  if (!finite(m)) return fail("nonfinite neutral world");
  return m;
}

// `joint_names[k]` and `inverse_binds[k]` belong together by position, while a joint finds its
// node by name. The output keeps joint order because the vertex influences index it.
Result<Palette> palette_values(std::span<const Node> nodes, std::span<const std::string> joint_names,
                               std::span<const Matrix> inverse_binds, bool check_cancellation) {
  if (joint_names.size() != inverse_binds.size() || joint_names.empty() || joint_names.size() > max_rig_nodes ||
      nodes.empty() || nodes.size() > max_rig_nodes) {
    return fail("neutral rig counts invalid");
  }
  // Names must be unique over all nodes, not only those used as joints, since the name is the only
  // link. The keys are views into `nodes`, so the map must not outlive them.
  std::map<std::string_view, std::size_t> by_name;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (!by_name.emplace(nodes[i].name, i).second || !finite(nodes[i].local)) {
      return fail("duplicate/nonfinite neutral transform");
    }
  }
  std::vector<Matrix> worlds;
  worlds.reserve(nodes.size());
  // Covers nodes that no joint uses as well, so a broken chain anywhere in the hierarchy refuses
  // the rig.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    QUOR_TRY(const Matrix w, world(nodes, i));
    worlds.push_back(w);
  }
  Palette out;
  std::set<std::string_view> seen;
  for (std::size_t k = 0; k < joint_names.size(); ++k) {
    if (!seen.insert(joint_names[k]).second) return fail("duplicate neutral palette joint");
    const auto node = by_name.find(joint_names[k]);
    if (node == by_name.end()) return fail("neutral joint name missing");
    // The inverse bind applies first, then the node's world. In the bind pose they cancel: a
    // translation of -2.5 followed by +2.5 leaves the identity.
    const Matrix p = multiply(inverse_binds[k], worlds[node->second]);
    if (!finite(p)) return fail("nonfinite palette");
    for (std::size_t e = 0; e < 16; ++e) out.error = std::max(out.error, std::fabs(p[e] - identity[e]));
    out.matrices.push_back(p);
  }
  // Cancellation holds only for a rig in its bind pose. Posing calls pass false, because a moved
  // joint gives a large error that is no fault.
  if (check_cancellation && out.error > 1e-5f) {
    return fail("neutral inverse/world cancellation error " + quor_base::text::plain(out.error));
  }
  return out;
}

Result<SkinnedVertex> skin_vertex(const Vec3& position, const Vec3& normal, const std::array<float, 4>& weights,
                                  const std::array<std::uint8_t, 4>& joints, std::span<const Matrix> palette) {
  for (std::size_t k = 0; k < 4; ++k) {
    // All four slots are checked, even those of weight zero, because the loop below reads the
    // palette for each. With two matrices, joint number 2 is refused whatever its weight.
    if (!std::isfinite(weights[k]) || joints[k] >= palette.size()) return fail("invalid retained influence");
  }
  SkinnedVertex out;
  Vec3 n{};
  for (std::size_t k = 0; k < 4; ++k) {
    const Matrix& m = palette[joints[k]];
    const Vec3 p = point(m, position);
    const Vec3 d = transform_direction(m, normal);
    for (std::size_t a = 0; a < 3; ++a) {
      out.position[a] += weights[k] * p[a];
      n[a] += weights[k] * d[a];
    }
  }
  const float length_squared = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // An exact comparison: a tiny but nonzero normal does not count as zero and must survive the
  // length test below.
  const bool zero_input = normal[0] == 0.0f && normal[1] == 0.0f && normal[2] == 0.0f;
  // Blended normals can cancel each other or vanish through zero weights. A squared length under
  // 1e-12, a length under 1e-6, gives no usable direction.
  if (!finite(out.position) || !finite(n) || !std::isfinite(length_squared) ||
      (length_squared < 1e-12f && !zero_input)) {
    return fail("unsupported neutral vertex/normal");
  }
  // For a zero normal this is infinite, so the test below skips the scaling and `out.normal` keeps
  // its initial (0, 0, 0).
  const float r = 1.0f / std::sqrt(length_squared);
  if (std::isfinite(r) && r > 0.0f) out.normal = {n[0] * r, n[1] * r, n[2] * r};
  return out;
}

Result<std::vector<Vec3>> render_normals(std::span<const Vec3> positions, std::span<const Vec3> normals,
                                         std::span<const std::uint16_t> indices) {
  // Checked before any return, so bad indices are refused even when the authored normals need no
  // repair.
  const bool indices_fit =
      std::all_of(indices.begin(), indices.end(), [&](std::uint16_t i) { return i < positions.size(); });
  if (positions.empty() || (!normals.empty() && normals.size() != positions.size()) ||
      !std::all_of(positions.begin(), positions.end(), [](const Vec3& p) { return finite(p); }) || !indices_fit) {
    return fail("normal repair geometry/cardinality failure");
  }
  const std::size_t nonfinite =
      static_cast<std::size_t>(std::count_if(normals.begin(), normals.end(), [](const Vec3& n) { return !finite(n); }));
  // One non-finite entry gives up the whole authored set, so authored and computed normals are
  // never mixed in one mesh. An empty set also goes on to the repair.
  if (!normals.empty() && nonfinite == 0) return std::vector<Vec3>(normals.begin(), normals.end());
  if (indices.size() % 3 != 0) return fail("normal repair requires triangle indices");

  namespace em = quor_engine::render::mesh;
  em::Mesh mesh;
  std::vector<quor_engine::math::Vec3> engine_positions;
  engine_positions.reserve(positions.size());
  for (const Vec3& p : positions) engine_positions.push_back({p[0], p[1], p[2]});
  mesh.set_f32x3(em::attribute::position, engine_positions);
  mesh.indices = std::vector<std::uint16_t>(indices.begin(), indices.end());
  QUOR_TRY(mesh.compute_smooth_normals());
  // The computation leaves its result as an attribute of the mesh. Presence, format and count are
  // checked before the loop below takes 12 bytes per vertex from it.
  const em::Attribute* attribute = mesh.get(em::attribute::normal);
  if (attribute == nullptr || attribute->format != quor_engine::gpu::VertexFormat::f32x3) {
    return fail("smooth normal repair output absent");
  }
  if (attribute->count() != positions.size()) return fail("smooth normal repair output invalid");
  std::vector<Vec3> out(positions.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (std::size_t a = 0; a < 3; ++a) {
      // Packed x, y, z: component 1 of vertex 2 starts at byte 12 · 2 + 4 = 28. These bytes are
      // little-endian, unlike the payload that `inverse` reads.
      out[i][a] = quor_base::must(quor_formats::load_f32_le(attribute->bytes, 12 * i + 4 * a));
    }
    if (!finite(out[i])) return fail("smooth normal repair output invalid");
  }
  // Zero normals are counted, not refused: a vertex that no triangle uses can have one, and
  // `skin_vertex` accepts an exact zero.
  const std::size_t zero = static_cast<std::size_t>(std::count_if(
      out.begin(), out.end(), [](const Vec3& n) { return n[0] == 0.0f && n[1] == 0.0f && n[2] == 0.0f; }));
  quor_base::trace::line("crowd_pose_normal_repair vertices=" + std::to_string(positions.size()) +
                         " saved_count=" + std::to_string(normals.size()) + " saved_nonfinite=" + std::to_string(nonfinite) +
                         " repaired_zero=" + std::to_string(zero) + " policy=" + std::string(normal_repair_policy) +
                         " raw_saved=retained");
  return out;
}

Result<std::vector<Node>> hierarchy(const Tree& tree) {
  // The listed nodes and, for each, its nearest listed ancestor.
  std::vector<std::optional<std::size_t>> position_of(tree.nodes.size());
  // All listed nodes are numbered before any parent is looked up, so a parent's position is known
  // wherever it stands. `Node::parent` holds a position in this list, not a tree index.
  std::vector<std::size_t> listed_nodes;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (!listed(tree.name(i))) continue;
    position_of[i] = listed_nodes.size();
    listed_nodes.push_back(i);
  }
  std::vector<Node> out;
  for (const std::size_t i : listed_nodes) {
    Node node;
    // Starts with the node itself, so a path that returns to it counts as a cycle.
    std::vector<bool> met(tree.nodes.size(), false);
    met[i] = true;
    for (auto up = tree.nodes[i].parent(); up; up = tree.nodes[*up].parent()) {
      if (*up >= tree.nodes.size() || met[*up]) return fail("source ancestry cycle/range");
      met[*up] = true;
      // Elements that are not listed are stepped over. A node that reaches the top without a
      // listed ancestor keeps an empty `parent`.
      if (position_of[*up]) {
        node.parent = position_of[*up];
        break;
      }
    }
    const auto id = tree.string(i, "id");
    if (!id) return reader_error(id.error());
    node.name = std::string(*id);
    const auto local = quor_formats::scene::matrix(tree, i);
    if (!local) return reader_error(local.error());
    node.local = *local;
    out.push_back(std::move(node));
  }
  return out;
}

Result<Source> Source::read(const Tree& tree, std::string_view skin_id, std::string_view modifier_id) {
  QUOR_TRY(const std::size_t skin_node, unique(tree, "SKINNODE", skin_id));
  auto meshes = quor_formats::mesh::read_object_meshes(tree);
  if (!meshes) return reader_error(meshes.error());
  const auto skin = quor_formats::scene::read_skin(tree, *meshes, skin_id);
  if (!skin) return reader_error(skin.error());
  // The loop runs through all draws so that a second one with the same id is noticed.
  const quor_formats::scene::SkinDraw* chosen = nullptr;
  for (const auto& draw : skin->draws) {
    if (draw.id != modifier_id) continue;
    if (chosen != nullptr) return fail("selected skin modifier absent/ambiguous");
    chosen = &draw;
  }
  if (chosen == nullptr || chosen->mesh >= meshes->size()) return fail("selected skin modifier absent/ambiguous");
  Source out;
  out.modifier_shader = std::string(chosen->shader);
  auto four = quor_formats::mesh::read_four_weight_mesh(tree, (*meshes)[chosen->mesh].id);
  if (!four) return reader_error(four.error());

  const auto skeleton_reference = tree.string(skin_node, "skeleton");
  if (!skeleton_reference) return reader_error(skeleton_reference.error());
  // Only a reference within this tree is followed. The "#" is cut off before the lookup because
  // `unique` compares bare ids.
  if (skeleton_reference->empty() || !skeleton_reference->starts_with("#")) return fail("external skeleton unsupported");
  QUOR_TRY(const std::size_t skeleton, unique(tree, "SKELETON", skeleton_reference->substr(1)));
  // The order of the children is kept as palette order: matrix k belongs to joint k of the skin.
  std::vector<std::size_t> inverse_nodes;
  for (const std::size_t child : tree.children(skeleton)) {
    if (tree.name(child) == "INVERSEBINDMATRIX") inverse_nodes.push_back(child);
  }
  const auto matrix_count = tree.integer(skeleton, "matrixCount");
  if (!matrix_count) return reader_error(matrix_count.error());
  // The matrices found, the count the skeleton states and the skin's joints must all agree, or a
  // matrix could be paired with the wrong joint.
  if (inverse_nodes.size() != skin->joints.size() || *matrix_count != skin->joints.size()) {
    return fail("actual ordered inverse/joint counts disagree");
  }
  for (const std::size_t node : inverse_nodes) {
    const auto payload = tree.data(node);
    if (!payload) return fail("inverse payload absent");
    QUOR_TRY(const Inverse inv, inverse(*payload));
    out.inverse_binds.push_back(inv.matrix);
  }
  // Joints are kept by name because `hierarchy` renumbers the nodes, so these tree indices would
  // not fit `out.nodes`.
  for (const std::size_t joint : skin->joints) {
    const auto id = tree.string(joint, "id");
    if (!id) return reader_error(id.error());
    out.joint_names.emplace_back(*id);
  }

  QUOR_TRY(out.nodes, hierarchy(tree));

  // Bound by reference, so the moves below take the vectors out of `four` instead of copying them.
  auto& [mesh, influences] = *four;
  out.positions = std::move(mesh.positions);
  out.normals = std::move(mesh.normals);
  out.uvs = std::move(mesh.uvs);
  out.indices = std::move(mesh.indices);
  out.weights = std::move(influences.weights);
  out.joints = std::move(influences.joints);
  return checked(std::move(out));
}

Result<Source> Source::checked(Source source) {
  const std::size_t n = source.positions.size();
  // Normals are not tested for finite values here because `render_normals` replaces a set that
  // holds a bad one. With six vertices, indices 0 to 5 pass and 6 is refused.
  if (n == 0 || (!source.normals.empty() && source.normals.size() != n) || source.weights.size() != n ||
      source.joints.size() != n || source.uvs.size() != n ||
      !std::all_of(source.positions.begin(), source.positions.end(), [](const Vec3& p) { return finite(p); }) ||
      !std::all_of(source.uvs.begin(), source.uvs.end(), [](const std::array<float, 2>& t) { return finite(t); }) ||
      !std::all_of(source.indices.begin(), source.indices.end(), [&](std::uint16_t i) { return i < n; })) {
    return fail(cardinality);
  }
  QUOR_TRY(source.repaired_normals, render_normals(source.positions, source.normals, source.indices));
  // The result is dropped; only success counts. This must follow the repair, whose normals it
  // uses, and it catches a joint number past the palette or weights that erase a normal.
  QUOR_TRY(source.deform_with_locals(source.saved_locals()));
  return source;
}

std::vector<Matrix> Source::saved_locals() const {
  std::vector<Matrix> out;
  out.reserve(nodes.size());
  for (const Node& n : nodes) out.push_back(n.local);
  return out;
}

Result<VertexBuffers> Source::deform_with_locals(std::span<const Matrix> locals) const {
  if (locals.size() != nodes.size()) return fail("prior-local count changed");
  // Only the locals change in this copy; names and parents stay, so `locals` must be in node
  // order.
  std::vector<Node> posed = nodes;
  for (std::size_t i = 0; i < posed.size(); ++i) posed[i].local = locals[i];
  QUOR_TRY(const Palette palette, palette_values(posed, joint_names, inverse_binds, false));
  // `checked` leaves these equal in length; a source built by hand may not.
  if (repaired_normals.size() != positions.size() || weights.size() != positions.size() ||
      joints.size() != positions.size()) {
    return fail(cardinality);
  }
  VertexBuffers out;
  out.positions.reserve(positions.size());
  out.normals.reserve(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    QUOR_TRY(const SkinnedVertex v, skin_vertex(positions[i], repaired_normals[i], weights[i], joints[i], palette.matrices));
    out.positions.push_back(v.position);
    out.normals.push_back(v.normal);
  }
  return out;
}

Result<VertexBuffers> Source::sample(std::span<const Matrix> prior_locals, std::span<const PoseChannel> channels,
                                     bool mirror) const {
  if (mirror) return fail("diagnostic mirror transform is unresolved");
  if (prior_locals.size() != nodes.size() ||
      !std::all_of(prior_locals.begin(), prior_locals.end(), [](const Matrix& m) { return finite(m); })) {
    return fail("caller prior-local cardinality/nonfinite");
  }
  // Starts from the caller's locals, not the saved ones, so a part that no channel drives keeps
  // the caller's value.
  std::vector<Matrix> locals(prior_locals.begin(), prior_locals.end());
  // Keyed on kind and target: one rotation and one translation may drive the same node, two of a
  // kind may not. As the two kinds write different elements, channel order does not change the
  // pose.
  std::set<std::pair<bool, std::string_view>> seen;
  for (const PoseChannel& channel : channels) {
    if (!seen.emplace(channel.rotation, channel.target).second) return fail("duplicate pose target semantic");
    std::optional<std::size_t> target;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].name != channel.target) continue;
      if (target) return fail("sampled channel target ambiguous");
      target = i;
    }
    if (!target) return fail("sampled channel target absent");
    Matrix& local = locals[*target];
    if (channel.rotation) {
      QUOR_TRY(const QuaternionRow row, diagnostic_quaternion_row(channel.value));
      // Elements 3, 7, 11 and the translation row keep their prior values. Any scale in the prior
      // 3 x 3 is lost, since the row holds a pure rotation.
      for (const std::size_t e : {0, 1, 2, 4, 5, 6, 8, 9, 10}) local[e] = row.matrix[e];
    } else {
      // The fourth lane must be finite too, although it is not used.
      if (!finite(channel.value)) return fail("nonfinite diagnostic translation");
      local[12] = channel.value[0];
      local[13] = channel.value[1];
      local[14] = channel.value[2];
    }
  }
  return deform_with_locals(locals);
}

Result<Diagnostics> Source::diagnostics() const {
  QUOR_TRY(const Palette palette, palette_values(nodes, joint_names, inverse_binds, false));
  if (repaired_normals.size() != positions.size() || weights.size() != positions.size() ||
      joints.size() != positions.size()) {
    return fail(cardinality);
  }
  Diagnostics out;
  out.palette_error = palette.error;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    QUOR_TRY(const SkinnedVertex v, skin_vertex(positions[i], repaired_normals[i], weights[i], joints[i], palette.matrices));
    for (std::size_t a = 0; a < 3; ++a) {
      // The largest difference along one axis, not a distance: a vertex moved by (3, 4, 0) reports
      // 4.
      out.displacement = std::max(out.displacement, std::fabs(v.position[a] - positions[i][a]));
    }
  }
  // Measured again from the stored matrices, because `read` keeps only the matrix of each
  // `Inverse`.
  for (const Matrix& m : inverse_binds) out.inverse_affine_error = std::max(out.inverse_affine_error, affine_deviation(m));
  return out;
}

}  // namespace quor_app::crowd_pose
