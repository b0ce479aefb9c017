/*
 * Builds a skinned actor from a package file under the game root, and can bend one forearm away
 * from the neutral pose. prepare_actor() drives the work: it reads the package into a tree, checks
 * mesh and skin against fixed counts and names, skins the neutral pose, then makes the requested
 * posed copy. That pose comes either from an authored 20 degree turn or from a quaternion key that
 * stored_forearm_row() takes out of a second file. On request a SweepData record is filled too, so
 * that sample() can later pose the forearm between two stored keys without reading files again.
 * Palette entries, inverse binds and joint names share one index order throughout, and failures
 * come back as text in a Result.
 */
#include "quor_app/crowd/crowd_rig.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/anim_packet.hpp"
#include "quor_formats/render/mesh.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::crowd_rig {

namespace {

namespace cp = crowd_pose;
using quor_formats::pssg::Tree;

// Turns a format reader's error into the text error used here. The bare std::unexpected converts
// to whichever Result type the caller returns.
std::unexpected<std::string> reader_error(const quor_formats::Error& error) { return std::unexpected(error.text()); }

// False as soon as one element is NaN or infinite.
template <std::size_t N>
bool finite(const std::array<float, N>& values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

std::string plain(float v) { return quor_base::text::plain(v); }
// Gives the exact IEEE pattern, so two values that print alike in decimal can still be told apart:
// 1.0f becomes 0x3f800000, and -0.0f differs from 0.0f.
std::string bits(float v) { return fmt::format("0x{:08x}", std::bit_cast<std::uint32_t>(v)); }
template <std::size_t N>
std::string plain_list(const std::array<float, N>& values) {
  return quor_base::text::list(values, [](float v) { return plain(v); });
}
std::string bits_list(const std::array<float, 4>& values) {
  return quor_base::text::list(values, [](float v) { return bits(v); });
}

// The squares are taken in float, so a difference of about 1e20 on one axis overflows to infinity.
// pose_vertices() tests the result for that.
float distance(const Vec3& a, const Vec3& b) {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// The whole file, refused before it is read when it is larger than `bound`.
Result<std::vector<std::uint8_t>> read_bounded(const std::filesystem::path& path, std::uint64_t bound,
                                               std::string_view exceeds, std::string_view grew) {
  namespace file = quor_base::file;
  // Only a regular file has a size to check first; anything else is for the read to refuse.
  std::error_code error;
  // When the size can't be had, nothing is refused here and the read below reports the problem.
  if (std::filesystem::is_regular_file(path, error)) {
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > bound) return fail(file::refusal(path.string(), file::Error::too_large(bound), exceeds));
  }
  // The bound is passed again because the file can grow between the size check and the read.
  auto bytes = file::read(path, bound);
  if (!bytes) return fail(file::refusal(path.string(), bytes.error(), grew));
  return std::move(*bytes);
}

Result<Tree> read_tree(std::span<const std::uint8_t> bytes) {
  auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return reader_error(tree.error());
  return std::move(*tree);
}

// Returns the first node with this name. A later node of the same name is never reached.
std::optional<std::size_t> node_named(std::span<const cp::Node> nodes, std::string_view name) {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].name == name) return i;
  }
  return std::nullopt;
}

// The node indices from `index` up to its top.
Result<std::vector<std::size_t>> chain_of(std::span<const cp::Node> nodes, std::size_t index) {
  std::vector<std::size_t> chain;
  // A chain without a repeated node holds at most nodes.size() entries. With three nodes, a fourth
  // step means the parents form a cycle, so the walk ends with an error instead of looping
  // forever. The range test must come first, since the loop step indexes nodes with the same
  // value.
  for (std::optional<std::size_t> at = index; at; at = nodes[*at].parent) {
    if (*at >= nodes.size() || chain.size() >= nodes.size()) return fail("authored descendant ancestry invalid");
    chain.push_back(*at);
  }
  return chain;
}

// Multiplies the locals from the chain's first node up to its top, so the child is always the left
// operand of compose() and its parent the right. For a chain of finger, forearm, root this gives
// ((finger * forearm) * root). `local` stands in for the node at index `replaced`, which lets a
// caller try a new pose without copying the nodes; if that index isn't in the chain, the saved
// pose results.
Matrix compose_chain(std::span<const cp::Node> nodes, std::span<const std::size_t> chain, std::size_t replaced,
                     const Matrix& local) {
  Matrix m = cp::identity;
  for (const std::size_t i : chain) m = quor_formats::scene::compose(m, i == replaced ? local : nodes[i].local);
  return m;
}

// The palette entries whose joint node lies in `subtree`.
std::vector<bool> influenced_entries(const Rig& rig, std::span<const std::size_t> subtree) {
  // Sized to the palette rather than to the nodes, so it is indexed by k like joint_names and
  // inverse_binds. Joints are matched to nodes by name.
  std::vector<bool> out(rig.joint_names.size(), false);
  for (std::size_t k = 0; k < rig.joint_names.size(); ++k) {
    for (const std::size_t node : subtree) {
      if (rig.nodes[node].name == rig.joint_names[k]) out[k] = true;
    }
  }
  return out;
}

// True if at least one joint with a nonzero weight is an influenced palette entry. Lanes of zero
// weight are skipped, because their joint index has no effect on the vertex: weights {1, 0, 0, 0}
// with joints {3, 15, 0, 0} depend on entry 3 alone.
bool vertex_influenced(const std::array<float, 4>& weights, const std::array<std::uint8_t, 4>& joints,
                       const std::vector<bool>& influenced) {
  for (std::size_t k = 0; k < 4; ++k) {
    if (weights[k] != 0.0f && joints[k] < influenced.size() && influenced[joints[k]]) return true;
  }
  return false;
}

// Parallel arrays: element i of positions, normals, uvs, weights and joints belongs to vertex i,
// and contract_mesh() checks that the five lengths agree. The indices have their own length.
struct Mesh {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;
  std::vector<std::array<float, 4>> weights;
  std::vector<std::array<std::uint8_t, 4>> joints;
};

// Accepts one exact mesh shape: fixed vertex and index counts, four-weight skinning rather than a
// rigid skin, and a single uv set. Later code indexes the vertex arrays in step on the strength of
// these checks.
Result<Mesh> contract_mesh(const Tree& tree) {
  auto read = quor_formats::mesh::read_four_weight_mesh(tree, "!C");
  if (!read) return reader_error(read.error());
  // These names refer to the parts inside `read`, so the moves at the end empty `read` itself.
  auto& [mesh, influences] = *read;
  const auto all_finite = [](const auto& values) {
    return std::all_of(values.begin(), values.end(), [](const auto& v) { return finite(v); });
  };
  if (mesh.positions.size() != contract_vertices || mesh.normals.size() != contract_vertices ||
      mesh.uvs.size() != contract_vertices || influences.weights.size() != contract_vertices ||
      influences.joints.size() != contract_vertices || mesh.indices.size() != contract_indices || mesh.rigid_skin ||
      !mesh.extra_uvs.empty() || !all_finite(mesh.positions) || !all_finite(mesh.normals) || !all_finite(mesh.uvs)) {
    return fail("female !C geometry contract differs");
  }
  return Mesh{std::move(mesh.positions), std::move(mesh.normals),      std::move(mesh.uvs),
              std::move(mesh.indices),   std::move(influences.weights), std::move(influences.joints)};
}

// Picks the texture by id. The first match decides: if it isn't DXT5 the call fails at once and
// doesn't search on, and `absent` is the error text when no id matches.
Result<Texture> near_texture(std::span<const quor_formats::texture::Texture> textures, std::string_view id,
                             std::string_view absent) {
  for (const auto& t : textures) {
    if (t.id != id) continue;
    if (t.format != quor_formats::texture::Format::Dxt5) return fail("near texture format differs");
    auto dds = t.validated_dds();
    return Texture{std::move(dds.bytes), dds.levels};
  }
  return fail(absent);
}

// The axis-aligned box of the neutral vertices, with the translation that would centre it in x and
// z and put its lowest point at y = 0.
struct Bounds {
  Vec3 min{};
  Vec3 max{};
  Vec3 foot_offset{};
};

// Needs at least one position, since the box starts from the first one. In prepare_actor() the
// count has already been fixed by contract_mesh().
Result<Bounds> neutral_bounds(std::span<const Vec3> positions) {
  Bounds b{positions.front(), positions.front(), {}};
  for (const Vec3& p : positions) {
    for (std::size_t a = 0; a < 3; ++a) {
      b.min[a] = std::min(b.min[a], p[a]);
      b.max[a] = std::max(b.max[a], p[a]);
    }
  }
  // With x from -1 to 3 the x offset is -0.5 * (-1 + 3) = -1, which moves the middle to 0. With
  // the lowest y at 0.5 the y offset is -0.5, which brings that point down to 0.
  b.foot_offset = {-0.5f * (b.min[0] + b.max[0]), -b.min[1], -0.5f * (b.min[2] + b.max[2])};
  for (std::size_t a = 0; a < 3; ++a) {
    // The extent must be positive on each axis, so a flat or single-point mesh is refused. Writing
    // the test as !(max > min) refuses NaN as well. The offset gets its own test because adding
    // two finite extremes can overflow.
    if (!std::isfinite(b.min[a]) || !std::isfinite(b.max[a]) || !(b.max[a] > b.min[a]) || !std::isfinite(b.foot_offset[a])) {
      return fail("unsupported neutral bounds/foot alignment");
    }
  }
  return b;
}

}  // namespace

// Text form for the trace, such as "Mid" or "Step(7)".
std::string StoredCoordinate::debug() const {
  switch (kind) {
    case Kind::Left:
      return "Left";
    case Kind::Mid:
      return "Mid";
    case Kind::Right:
      return "Right";
    case Kind::Step:
      return "Step(" + std::to_string(step) + ")";
  }
  return "Left";
}

// Largest absolute difference over the nine rotation and scale elements; the translation in 12 to
// 14 and the fourth column are left out. A 20 degree turn about Z against the identity gives about
// 0.342, its sine, because the diagonal differs by just 0.060.
float basis_error(const Matrix& a, const Matrix& b) {
  float e = 0.0f;
  for (const std::size_t i : {0, 1, 2, 4, 5, 6, 8, 9, 10}) e = std::max(e, std::fabs(a[i] - b[i]));
  return e;
}

// Searches the whole tree, not one parent's children, for an element of this type and id. Finding
// none and finding a second are both errors with the same text, so a returned index is the sole
// match.
Result<std::size_t> named(const Tree& tree, std::string_view element, std::string_view id) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.name(i) != element) continue;
    const auto value = tree.string(i, "id");
    if (!value || *value != id) continue;
    if (found) return fail("selected bank ID absent/duplicate");
    found = i;
  }
  if (!found) return fail("selected bank ID absent/duplicate");
  return *found;
}

Result<Matrix> rotated_local(std::span<const cp::Node> nodes, std::size_t index) {
  if (index >= nodes.size()) return fail("selected forearm absent");
  // The angle is worked out in double and narrowed once, giving about 0.940 for the cosine and
  // 0.342 for the sine.
  const double radians = 20.0 * std::numbers::pi / 180.0;
  const float c = static_cast<float>(std::cos(radians)), s = static_cast<float>(std::sin(radians));
  const Matrix r = {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The rotation is the left operand, the child's side as in compose_chain(), so it turns the
  // forearm about its own Z axis before the saved local applies.
  return quor_formats::scene::compose(r, nodes[index].local);
}

// Overwrites the nine basis elements and keeps the others, so the node stays at its saved offset
// from its parent. The whole basis is replaced, not multiplied: a rotation or scale saved there is
// lost.
Result<Matrix> replaced_local(std::span<const cp::Node> nodes, std::size_t index, const Matrix& matrix) {
  if (index >= nodes.size()) return fail("selected forearm absent");
  Matrix out = nodes[index].local;
  for (const std::size_t e : {0, 1, 2, 4, 5, 6, 8, 9, 10}) out[e] = matrix[e];
  return out;
}

// Lists `index` itself and the nodes below it, in ascending order, by looking for `index` in each
// node's chain to the top. The node must have a parent. Since the chains of all nodes are walked,
// a cycle or bad parent fails the call even outside the subtree.
Result<std::vector<std::size_t>> descendants(std::span<const cp::Node> nodes, std::size_t index) {
  if (index >= nodes.size()) return fail("authored descendant ancestry invalid");
  if (!nodes[index].parent) return fail("authored forearm cannot be a root");
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    QUOR_TRY(const auto chain, chain_of(nodes, i));
    if (std::find(chain.begin(), chain.end(), index) != chain.end()) out.push_back(i);
  }
  return out;
}

// Skins the vertices with `palette` and measures how far each lands from `neutral`. The vertex
// arrays must match in length, or nothing is skinned. The neutral positions serve the measurement;
// the skinning starts from the mesh's own positions and normals.
Result<Posed> pose_vertices(std::span<const Vec3> positions, std::span<const Vec3> normals,
                            std::span<const std::array<float, 4>> weights, std::span<const std::array<std::uint8_t, 4>> joints,
                            std::span<const Matrix> palette, const cp::VertexBuffers& neutral) {
  const std::size_t n = positions.size();
  if (normals.size() != n || weights.size() != n || joints.size() != n || neutral.positions.size() != n ||
      neutral.normals.size() != n) {
    return fail("authored pose vertex lengths differ");
  }
  Posed out;
  out.buffers.positions.reserve(n);
  out.buffers.normals.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // All four indices must be in range, even those with zero weight, because skin_vertex()
    // receives the full set.
    for (const std::uint8_t j : joints[i]) {
      if (j >= palette.size()) return fail("authored palette index outside bounds");
    }
    QUOR_TRY(const cp::SkinnedVertex v, cp::skin_vertex(positions[i], normals[i], weights[i], joints[i], palette));
    const float d = distance(v.position, neutral.positions[i]);
    if (!std::isfinite(d)) return fail("nonfinite authored displacement");
    // Counts any inexact match, however small, so `moved` can be larger than the number of visibly
    // displaced vertices. Here -0.0 equals 0.0, unlike in the bit comparison that sample() makes.
    if (v.position != neutral.positions[i]) ++out.moved;
    out.max_displacement = std::max(out.max_displacement, d);
    out.buffers.positions.push_back(v.position);
    out.buffers.normals.push_back(v.normal);
  }
  return out;
}

// Reads the skeleton side of the package: joint names, inverse bind matrices and the node
// hierarchy. Names and inverses are collected in child order and paired by position, so entry k of
// one belongs to entry k of the other. The order must be kept, since the vertices' joint indices
// point into it.
Result<Rig> rig(const Tree& tree) {
  std::vector<std::size_t> skins;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (tree.name(i) == "SKINNODE") skins.push_back(i);
  }
  if (skins.size() != 1) return fail("expected one USA skin");
  const std::size_t skin = skins.front();
  const auto skeleton_reference = tree.string(skin, "skeleton");
  // References carry a leading '#' before the id: "#!A" names the node whose id is "!A".
  if (!skeleton_reference || *skeleton_reference != "#!A") return fail("expected selected skeleton !A");
  const auto skeleton = cp::unique(tree, "SKELETON", "!A");
  if (!skeleton) return fail("expected selected skeleton !A");

  std::vector<std::size_t> envelopes, skin_joints;
  for (const std::size_t child : tree.children(skin)) {
    if (tree.name(child) == "MODIFIERNETWORKINSTANCE") envelopes.push_back(child);
    if (tree.name(child) == "SKINJOINT") skin_joints.push_back(child);
  }
  if (envelopes.size() != 1) return fail("selected USA skin envelope differs");
  const auto indices = tree.string(envelopes.front(), "indices");
  if (!indices || *indices != "#!C") return fail("selected USA skin envelope differs");
  const auto joint_count = tree.integer(skin, "jointCount");
  if (!joint_count) return reader_error(joint_count.error());
  // The declared count, the SKINJOINT children, the skeleton's matrixCount and its inverse
  // matrices must agree before the lists are paired by position. The fixed joint count is tested
  // last.
  if (*joint_count != skin_joints.size()) return fail("selected USA transform count differs");
  std::vector<std::size_t> inverse_nodes;
  for (const std::size_t child : tree.children(*skeleton)) {
    if (tree.name(child) == "INVERSEBINDMATRIX") inverse_nodes.push_back(child);
  }
  const auto matrix_count = tree.integer(*skeleton, "matrixCount");
  if (!matrix_count) return reader_error(matrix_count.error());
  if (*matrix_count != skin_joints.size() || inverse_nodes.size() != skin_joints.size()) return fail("USA inverse count differs");
  if (skin_joints.size() != contract_joints) return fail("USA ordered palette count differs");

  Rig out;
  for (const std::size_t joint : skin_joints) {
    const auto reference = tree.string(joint, "joint");
    if (!reference || !reference->starts_with("#")) return fail("nonlocal joint");
    // The name after '#' must resolve to a JOINTNODE in this same tree, so a joint reference into
    // another file is refused.
    const auto node = cp::unique(tree, "JOINTNODE", reference->substr(1));
    if (!node) return fail("nonlocal joint");
    out.joint_names.emplace_back(reference->substr(1));
  }
  for (const std::size_t node : inverse_nodes) {
    const auto payload = tree.data(node);
    if (!payload) return fail("inverse raw absent");
    QUOR_TRY(const cp::Inverse inverse, cp::inverse(*payload));
    out.inverse_binds.push_back(inverse.matrix);
  }
  auto nodes = cp::hierarchy(tree);
  // One error text of hierarchy() is reworded here, matched by its exact string. If that text
  // changes, the original wording passes through unchanged.
  if (!nodes) return fail(nodes.error() == "source ancestry cycle/range" ? std::string("tree ancestry cycle") : nodes.error());
  out.nodes = std::move(*nodes);
  return out;
}

// Takes the forearm's first key from one packet of one clip and turns its quaternion into a matrix
// row. `rig` must come from rig(), because the channel is checked against its joint names. The
// second key is kept as well when there is one, for the sweep.
Result<StoredRow> stored_forearm_row(const std::filesystem::path& game_root, const Rig& rig) {
  const std::filesystem::path path = game_root / bank_file;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return fail(path.string() + ": " + error.message());
  if (size == 0 || size > max_package_bytes) return fail("selected crowd bank size differs");
  auto bytes = quor_base::file::read(path, max_package_bytes);
  if (!bytes) {
    if (bytes.error().kind() == quor_base::file::Error::Kind::too_large) return fail("selected crowd bank changed size");
    return fail(path.string() + ": " + bytes.error().message());
  }
  // The size was taken before the read, so a different byte count means the file changed in
  // between.
  if (bytes->size() != size) return fail("selected crowd bank changed size");
  QUOR_TRY(const Tree tree, read_tree(*bytes));

  QUOR_TRY(const std::size_t clip, named(tree, "NeAnimClip", clip_id));
  const auto declared = tree.integer(clip, "packetCount");
  if (!declared) return reader_error(declared.error());
  std::size_t refs = 0, wanted = 0;
  const std::string wanted_reference = "#" + std::string(packet_id);
  for (const std::size_t child : tree.children(clip)) {
    if (tree.name(child) != "NeAnimClipPacketRef") continue;
    ++refs;
    const auto packet = tree.string(child, "packet");
    if (!packet) return reader_error(packet.error());
    if (*packet == wanted_reference) ++wanted;
  }
  // The clip must list as many packets as it declares and refer to the wanted one exactly once.
  // With a declared count of 3, two references fail, and so do three of which two name the same
  // wanted packet.
  if (refs != *declared || wanted != 1) return fail("selected bank ID absent/duplicate");
  QUOR_TRY(const std::size_t packet, named(tree, "NeAnimPacket_S4", packet_id));
  std::optional<std::size_t> leaf;
  for (const std::size_t child : tree.children(packet)) {
    if (tree.name(child) != "NeAnimPacketData_S4") continue;
    // A packet must hold exactly one data child; a second one would leave it unclear which to
    // decode.
    if (leaf) return fail("selected bank ID absent/duplicate");
    leaf = child;
  }
  if (!leaf || !tree.data(*leaf)) return fail("selected bank ID absent/duplicate");
  const auto alignment = tree.integer(packet, "alignment");
  if (!alignment) return reader_error(alignment.error());
  const auto native_size = tree.integer(packet, "size");
  if (!native_size) return reader_error(native_size.error());
  const auto decoded =
      quor_formats::anim_packet::read(*tree.data(*leaf), {"NeAnimPacket_S4", "NeAnimPacketData_S4", *native_size, *alignment});
  if (!decoded) return fail(decoded.error().text());

  // Channel 0 drives the biped's root; channel k + 1 palette joint k.
  if (decoded->channels.size() <= forearm_channel || rig.joint_names.size() <= forearm_palette ||
      decoded->channels[forearm_channel].name != rig.joint_names[forearm_palette] ||
      decoded->channels[forearm_channel].keys.empty()) {
    return fail("selected forearm channel differs");
  }
  const auto& keys = decoded->channels[forearm_channel].keys;
  StoredRow out;
  out.key = {keys[0].value, keys[0].time};
  QUOR_TRY(out.row, cp::diagnostic_quaternion_row(out.key.q));
  // With a single key `interval` stays empty. That is enough for the fixed pose, but
  // prepare_actor() refuses a sweep.
  if (keys.size() >= 2) out.interval = std::array<Key, 2>{Key{keys[0].value, keys[0].time}, Key{keys[1].value, keys[1].time}};

  // The finger control holds one pose all clip long; how far it is from the saved local tells
  // whether the keys are absolute locals.
  const quor_formats::anim_packet::Channel4* finger = nullptr;
  for (const auto& c : decoded->channels) {
    // There is no early exit, so if several channels carry this name the last one that has keys is
    // used.
    if (c.name == finger_name && !c.keys.empty()) finger = &c;
  }
  const auto finger_node = node_named(rig.nodes, finger_name);
  if (finger == nullptr || !finger_node) return fail("selected finger control absent");
  QUOR_TRY(const cp::QuaternionRow finger_row, cp::diagnostic_quaternion_row(finger->keys[0].value));
  const Matrix& finger_saved = rig.nodes[*finger_node].local;

  // The finger's basis error is reported for a reader to judge and doesn't decide the result. The
  // packet, channel and palette numbers are fixed text in this message, so they must be edited by
  // hand if the constants behind the lookup change.
  quor_base::trace::line(
      "crowd_key_hypothesis clip=" + std::string(clip_id) + " cache_declared_delta=Yes reference_delta=UNRESOLVED packet=235 "
      "target_channel=16 target_palette=15 key_index=0 stored_coordinate=" + StoredCoordinate::left().debug() +
      " raw_XYZW_bits=" + bits_list(out.key.q) + " raw_norm_squared=" + plain(out.row.norm_squared) +
      " normalization=authored-unit-not-native-policy quaternion_lanes=XYZW "
      "interpretation=HYPOTHESIS-absolute-local-3x3-replacement finger_first_basis_error=" +
      plain(basis_error(finger_row.matrix, finger_saved)) +
      " finger_saved_nonidentity=" + quor_base::text::plain(basis_error(finger_saved, cp::identity) > 0.0f) +
      " finger_raw_norm_squared=" + plain(finger_row.norm_squared) +
      " root_L4_values=not-decoded-or-applied root=saved-neutral clock=NONE source_pose_parity=false");
  return out;
}

// Interpolates between two quaternion keys along the arc, at an end, the middle or one of the
// steps 0 to 30. Input outside a narrow range is refused rather than repaired: nothing is
// normalised and no sign is flipped.
Result<Spherical> stored_spherical(const Key& left, const Key& right, StoredCoordinate coordinate) {
  const float t0 = left.time, t1 = right.time;
  const float d = t1 - t0;
  // The form !(d > 0) refuses equal times, reversed times and NaN together, so the later division
  // by d is defined.
  if (!std::isfinite(d) || !(d > 0.0f)) return fail("selected S4 interval is not finite strictly increasing");
  const auto near_unit = [](const std::array<float, 4>& q) {
    const float s = ((q[0] * q[0] + q[1] * q[1]) + q[2] * q[2]) + q[3] * q[3];
    // The tolerance applies to the squared length, so lengths from about 0.9995 to 1.0005 pass. A
    // length of 1.001 squares to about 1.002 and fails.
    return finite(q) && std::isfinite(s) && std::fabs(s - 1.0f) <= 0.001f;
  };
  if (!near_unit(left.q) || !near_unit(right.q)) return fail("selected S4 endpoints outside near-unit diagnostic domain");
  const float dot = ((left.q[0] * right.q[0] + left.q[1] * right.q[1]) + left.q[2] * right.q[2]) + left.q[3] * right.q[3];
  // A positive dot means the keys already lie on the shorter arc, so neither needs negating.
  // Staying below 0.99 keeps the angle above about 8 degrees and its sine above about 0.14, which
  // avoids dividing by a value near zero.
  if (!std::isfinite(dot) || !(dot > 0.0f) || !(dot < 0.99f)) {
    return fail("selected S4 interval outside positive safely spherical diagnostic domain");
  }

  using Kind = StoredCoordinate::Kind;
  float time = t0;
  bool interior = false;
  switch (coordinate.kind) {
    case Kind::Left:
      time = t0;
      break;
    case Kind::Mid:
      time = t0 + 0.5f * d;
      interior = true;
      break;
    case Kind::Right:
      time = t1;
      break;
    case Kind::Step:
      if (coordinate.step > sweep_steps) return fail("finite sweep step outside0..30");
      // With keys at times 10 and 16, step 15 gives 10 + 0.5 * 6 = 13 and so a fraction of 0.5.
      time = t0 + (static_cast<float>(coordinate.step) / 30.0f) * d;
      interior = coordinate.step >= 1 && coordinate.step <= 29;
      break;
  }
  // If the two times are neighbouring floats, a point between them rounds onto one of them. An
  // interior request is then refused instead of silently becoming an endpoint.
  if (!std::isfinite(time) || (interior && !(time > t0 && time < t1))) {
    return fail("selected S4 coordinate is not a finite interior midpoint");
  }
  const float fraction = (time - t0) / d;
  if (!std::isfinite(fraction) || fraction < 0.0f || fraction > 1.0f) return fail("selected S4 interval fraction invalid");

  Spherical out;
  out.time = time;
  out.fraction = fraction;
  out.dot = dot;
  // Step 0 and the last step count as the ends. Their quaternions are copied, not computed, so
  // they keep the exact stored bits free of rounding from the sines.
  const bool at_left = coordinate.kind == Kind::Left || (coordinate.kind == Kind::Step && coordinate.step == 0);
  const bool at_right = coordinate.kind == Kind::Right || (coordinate.kind == Kind::Step && coordinate.step == sweep_steps);
  if (at_left) {
    out.q = left.q;
    out.weights = {1.0f, 0.0f};
  } else if (at_right) {
    out.q = right.q;
    out.weights = {0.0f, 1.0f};
  } else {
    // For a dot of 0.5 the angle is 60 degrees; at fraction 0.5 both weights are sin 30 / sin 60,
    // about 0.577. They add up to more than 1, which is what keeps the blended quaternion at unit
    // length where a linear blend would shorten it.
    const double theta = std::acos(static_cast<double>(dot));
    const float s = static_cast<float>(std::sin(theta));
    const float w0 = static_cast<float>(std::sin((1.0 - static_cast<double>(fraction)) * theta) / std::sin(theta));
    const float w1 = static_cast<float>(std::sin(static_cast<double>(fraction) * theta) / std::sin(theta));
    if (!std::isfinite(theta) || !std::isfinite(s) || !std::isfinite(w0) || !std::isfinite(w1) ||
        !(static_cast<double>(s) > std::ldexp(1.0, -150))) {
      return fail("selected S4 spherical intermediates invalid");
    }
    for (std::size_t k = 0; k < 4; ++k) out.q[k] = w0 * left.q[k] + w1 * right.q[k];
    out.weights = {w0, w1};
  }
  out.norm_squared = ((out.q[0] * out.q[0] + out.q[1] * out.q[1]) + out.q[2] * out.q[2]) + out.q[3] * out.q[3];
  if (!finite(out.q) || !std::isfinite(out.norm_squared) || std::fabs(out.norm_squared - 1.0f) > 0.001f) {
    return fail("selected S4 output outside near-unit diagnostic domain");
  }
  return out;
}

// Poses the mesh for one sweep step from the record alone and leaves the record unchanged. It
// starts from the neutral palette, recomputes the influenced entries, skins the mesh, then checks
// that the rest of the mesh didn't change.
Result<cp::VertexBuffers> SweepData::sample(std::uint8_t step) const {
  // The record is plain data: its parts must still agree before they are indexed.
  const std::size_t entries = base_palette.size();
  if (influenced.size() != entries || chains.size() != entries || inverse_binds.size() != entries || forearm >= nodes.size() ||
      std::any_of(chains.begin(), chains.end(), [&](const std::vector<std::size_t>& chain) {
        return chain.size() > nodes.size() ||
               std::any_of(chain.begin(), chain.end(), [&](std::size_t node) { return node >= nodes.size(); });
      })) {
    return fail("sweep palette node absent");
  }
  QUOR_TRY(const Spherical spherical, stored_spherical(interval[0], interval[1], StoredCoordinate::at(step)));
  QUOR_TRY(const cp::QuaternionRow row, cp::diagnostic_quaternion_row(spherical.q));
  QUOR_TRY(const Matrix local, replaced_local(nodes, forearm, row.matrix));
  std::vector<Matrix> palette = base_palette;
  for (std::size_t k = 0; k < palette.size(); ++k) {
    if (!influenced[k]) continue;
    const Matrix world = compose_chain(nodes, chains[k], forearm, local);
    // Inverse bind first, then the new world matrix, the same operand order as in compose_chain().
    // Entries that aren't influenced keep their neutral matrices bit for bit, which the vertex
    // check below relies on.
    palette[k] = quor_formats::scene::compose(inverse_binds[k], world);
    if (!finite(palette[k])) return fail("nonfinite sweep palette");
  }
  QUOR_TRY(const Posed posed, pose_vertices(positions, normals, weights, joints, palette, neutral));
  // pose_vertices() has already confirmed that the vertex arrays have equal lengths, so one index
  // serves them all from here on.
  std::size_t cohort = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    if (vertex_influenced(weights[i], joints[i], influenced)) {
      ++cohort;
      continue;
    }
    const auto same = [](const Vec3& a, const Vec3& b) {
      return std::bit_cast<std::array<std::uint32_t, 3>>(a) == std::bit_cast<std::array<std::uint32_t, 3>>(b);
    };
    // A vertex without influence goes through the same matrices as in the neutral pass, so its
    // result must match to the bit. A mismatch means the forearm's change reached beyond its
    // subtree.
    if (!same(posed.buffers.positions[i], neutral.positions[i]) || !same(posed.buffers.normals[i], neutral.normals[i])) {
      return fail("sweep changed uninfluenced vertex");
    }
  }
  // The number of influenced vertices must equal a fixed count, so a different mesh, weighting or
  // hierarchy stops the sweep instead of giving a plausible wrong pose.
  if (cohort != sweep_influenced) return fail("sweep influence cohort differs");
  quor_base::trace::line(
      "crowd_sweep_pose step=" + std::to_string(step) + " authored_phase=" + plain(static_cast<float>(step) / 30.0f) +
      " coordinate_bits=" + bits(spherical.time) + " raw_dot=" + plain(spherical.dot) + " fraction=" + plain(spherical.fraction) +
      " weights=" + plain_list(spherical.weights) + " raw_XYZW_bits=" + bits_list(spherical.q) +
      " raw_norm_squared=" + plain(spherical.norm_squared) + " influenced=" + std::to_string(cohort) +
      " moved=" + std::to_string(posed.moved) + " max_displacement=" + plain(posed.max_displacement) +
      " source_guided_S4_spherical=true endpoint_copy=authored-not-native-bit-parity downstream_normalization=authored "
      "receiver=HYPOTHESIS-absolute-local reference_delta=UNRESOLVED root_L4_values=not-decoded-or-applied "
      "root_neutral_foot_yaw=unchanged native_clock=false seconds=false");
  return posed.buffers;
}

// Loads the actor, always fills its neutral buffers, and adds the posed buffers and sweep record
// that `selection` asks for. The order matters: mesh and rig are checked before skinning, and the
// neutral result must exist before a pose can be measured against it.
Result<Actor> prepare_actor(const std::filesystem::path& game_root, const PoseSelection& selection) {
  QUOR_TRY(const auto bytes, read_bounded(game_root / package_file, max_package_bytes, "near actor package exceeds bound",
                                          "near actor package grew beyond bound"));
  QUOR_TRY(const Tree tree, read_tree(bytes));
  QUOR_TRY(Mesh mesh, contract_mesh(tree));
  QUOR_TRY(const Rig r, rig(tree));
  QUOR_TRY(const cp::Palette palette, cp::palette_values(r.nodes, r.joint_names, r.inverse_binds, true));

  Actor actor;
  float position_error = 0.0f;
  for (std::size_t i = 0; i < mesh.positions.size(); ++i) {
    QUOR_TRY(const cp::SkinnedVertex v,
             cp::skin_vertex(mesh.positions[i], mesh.normals[i], mesh.weights[i], mesh.joints[i], palette.matrices));
    // In the saved pose, inverse bind and world matrix should cancel, so skinning should return
    // the mesh's own positions. The largest deviation on one axis is kept, and above 1e-5 the load
    // fails.
    for (std::size_t a = 0; a < 3; ++a) position_error = std::max(position_error, std::fabs(v.position[a] - mesh.positions[i][a]));
    actor.neutral.positions.push_back(v.position);
    actor.neutral.normals.push_back(v.normal);
  }
  if (position_error > 1e-5f) return fail("neutral weighted position error " + plain(position_error));
  QUOR_TRY(const Bounds bounds, neutral_bounds(actor.neutral.positions));
  float inverse_error = 0.0f;
  for (const Matrix& m : r.inverse_binds) {
    // Elements 3, 7, 11 and 15 of an affine matrix are 0, 0, 0 and 1. The largest departure from
    // that goes into the actor's errors and the trace, and isn't compared with a limit here.
    inverse_error = std::max({inverse_error, std::fabs(m[3]), std::fabs(m[7]), std::fabs(m[11]), std::fabs(m[15] - 1.0f)});
  }
  actor.errors = {position_error, palette.error, inverse_error};
  const std::string foot = plain_list(bounds.foot_offset);
  quor_base::trace::line("crowd_neutral_cpu source=female-USA/!C vertices=" + std::to_string(mesh.positions.size()) +
                         " indices=" + std::to_string(mesh.indices.size()) + " joints=" + std::to_string(r.joint_names.size()) +
                         " position_error=" + plain(position_error) + " palette_error=" + plain(palette.error) +
                         " inverse_affine_error=" + plain(inverse_error) + " neutral_bounds=" + plain_list(bounds.min) + "/" +
                         plain_list(bounds.max) + " foot_offset=" + foot +
                         " hierarchy=saved-neutral weights=preserved pose_clock_parity=false");

  const auto forearm = node_named(r.nodes, forearm_name);
  if (!forearm) return fail("selected forearm absent");
  // The hierarchy and the palette must agree on which joint is the forearm, because the node is
  // found by name and the palette entry by fixed position.
  if (r.joint_names[forearm_palette] != forearm_name) return fail("selected forearm palette15 differs");

  const std::array<std::string_view, 2> texture_ids = {"cr_female_usa_d.tga", "cr_female_usa_m.tga"};
  const auto textures = quor_formats::texture::read_named(tree, texture_ids);
  if (!textures) return reader_error(textures.error());
  QUOR_TRY(actor.diffuse, near_texture(*textures, texture_ids[0], "near diffuse absent"));
  QUOR_TRY(actor.tint, near_texture(*textures, texture_ids[1], "near tint absent"));

  // The forearm and what hangs below it.
  QUOR_TRY(const auto subtree, descendants(r.nodes, *forearm));
  const std::vector<bool> influenced = influenced_entries(r, subtree);
  std::optional<StoredRow> stored;
  // The second file is read just for these two choices, so a neutral or authored pose without a
  // sweep doesn't need it to exist. A sweep needs it whatever the pose.
  if (selection.pose == Pose::KeyHypothesis || selection.sweep) {
    QUOR_TRY(stored, stored_forearm_row(game_root, r));
  }

  // Without a requested pose, the posed buffers are simply the neutral ones.
  actor.posed = actor.neutral;
  if (selection.pose != Pose::Neutral) {
    Matrix local = cp::identity;
    if (selection.pose == Pose::Authored) {
      QUOR_TRY(local, rotated_local(r.nodes, *forearm));
    } else {
      // Relies on `stored` having been filled above for the key pose.
      QUOR_TRY(local, replaced_local(r.nodes, *forearm, stored->row.matrix));
    }
    std::vector<cp::Node> posed_nodes = r.nodes;
    posed_nodes[*forearm].local = local;
    QUOR_TRY(const cp::Palette posed_palette, cp::palette_values(posed_nodes, r.joint_names, r.inverse_binds, false));
    PoseStats stats;
    stats.affected_nodes = subtree.size();
    for (std::size_t k = 0; k < influenced.size(); ++k) {
      // Exact comparison with the neutral palette. An entry may change only if its joint is in the
      // forearm's subtree, while an influenced entry that stays equal is allowed. That is why
      // affected_palette counts real changes and affected_bones counts subtree entries, and the
      // two can differ.
      const bool changed = posed_palette.matrices[k] != palette.matrices[k];
      if (changed) ++stats.affected_palette;
      if (influenced[k]) ++stats.affected_bones;
      if (changed && !influenced[k]) return fail("selected forearm descendant palette differs");
    }
    for (std::size_t i = 0; i < mesh.weights.size(); ++i) {
      if (vertex_influenced(mesh.weights[i], mesh.joints[i], influenced)) ++stats.influenced_vertices;
    }
    QUOR_TRY(const Posed posed,
             pose_vertices(mesh.positions, mesh.normals, mesh.weights, mesh.joints, posed_palette.matrices, actor.neutral));
    // A pose that moves nothing by more than a millionth of a unit is treated as a failure, since
    // it would look the same as the neutral one.
    if (!(posed.max_displacement > 1e-6f)) return fail("authored arm pose produced no observable vertex displacement");
    stats.moved_vertices = posed.moved;
    stats.max_displacement = posed.max_displacement;
    actor.posed = posed.buffers;
    actor.stats = stats;
    const std::string common = "affected_palette=" + std::to_string(stats.affected_palette) +
                               " affected_bones=" + std::to_string(stats.affected_bones);
    const std::string counts = " influenced_vertices=" + std::to_string(stats.influenced_vertices) +
                               " moved_vertices=" + std::to_string(stats.moved_vertices) +
                               " max_displacement=" + plain(stats.max_displacement) +
                               " neutral_position_error=" + plain(position_error) +
                               " neutral_palette_error=" + plain(palette.error) + " baseline_foot_offset=" + foot;
    if (selection.pose == Pose::Authored) {
      quor_base::trace::line("crowd_authored_pose local_axis=Z degrees=20 target=left-forearm palette15=true " + common +
                             " affected_nodes=" + std::to_string(stats.affected_nodes) + counts +
                             " root=saved-neutral clock=none source_pose_parity=false");
    } else {
      quor_base::trace::line("crowd_key_hypothesis_skin " + common + counts +
                             " reference_delta=UNRESOLVED root=saved-neutral source_pose_parity=false");
    }
  }

  if (selection.sweep) {
    // The interval is missing when the forearm channel has a single key, as there is then nothing
    // to interpolate between.
    if (!stored || !stored->interval) return fail("sweep interval was not retained");
    auto sweep = std::make_shared<SweepData>();
    sweep->nodes = r.nodes;
    sweep->interval = *stored->interval;
    sweep->forearm = *forearm;
    sweep->base_palette = palette.matrices;
    sweep->influenced = influenced;
    // One chain per palette entry, so that k indexes chains like the other lists. Entries without
    // influence keep an empty chain, which sample() skips.
    sweep->chains.resize(influenced.size());
    for (std::size_t k = 0; k < influenced.size(); ++k) {
      if (!influenced[k]) continue;
      const auto node = node_named(r.nodes, r.joint_names[k]);
      if (!node) return fail("sweep palette node absent");
      // Working out the ancestry once here spares sample() the name lookups and parent walks at
      // every step.
      QUOR_TRY(sweep->chains[k], chain_of(r.nodes, *node));
    }
    sweep->inverse_binds = r.inverse_binds;
    sweep->positions = mesh.positions;
    sweep->normals = mesh.normals;
    sweep->neutral = actor.neutral;
    sweep->weights = mesh.weights;
    sweep->joints = mesh.joints;
    actor.sweep = std::move(sweep);
  }
  // Moved out last, after the traces that read mesh.indices; `mesh` must not be used for these two
  // arrays from here on.
  actor.uvs = std::move(mesh.uvs);
  actor.indices = std::move(mesh.indices);
  return actor;
}

}  // namespace quor_app::crowd_rig
