/*
 * Reduces an interior's node tree to its animated nodes and poses them from weighted clip plays.
 * `Interior::build` keeps the nodes targeted by the first animation set and folds the still nodes
 * between them into fixed matrices; `register_part` then ties a part's name to a kept node. `pose`
 * goes through the nodes in stored order and returns their matrices under the same slots the
 * registered parts carry. Parents must therefore stay ahead of their children, and clip indices
 * must agree between `clips` and a node's `keyed`.
 */
#include "quor_app/cockpit/interior_anim.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::interior_anim {

namespace {

namespace scene = quor_formats::scene;

bool same_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

Result<Matrix4> world(const quor_formats::pssg::Tree& tree, std::size_t node) {
  return reader(scene::node_matrix(tree, node));
}

Result<Matrix4> inverse_world(const quor_formats::pssg::Tree& tree, std::size_t node) {
  QUOR_TRY(const Matrix4 m, world(tree, node));
  const auto inverse = matrix4::inverse(m);
  if (!inverse) return fail("keyed interior node matrix cannot be inverted");
  return *inverse;
}

// The last entry of `nodes` whose tree index lies on the chain from `from` up.
std::optional<std::size_t> nearest(const std::vector<Node>& nodes, const quor_formats::pssg::Tree& tree,
                                   std::size_t from) {
  // Tries the entries from the last back, with `from` itself counted as part of the chain. `build`
  // appends in rising tree index, so of several ancestors the one with the highest index wins.
  for (std::size_t k = nodes.size(); k-- > 0;) {
    for (std::optional<std::size_t> at = from; at; at = tree.nodes[*at].parent()) {
      if (*at == nodes[k].node) return k;
    }
  }
  return std::nullopt;
}

using Quat = std::array<float, 4>;  // x, y, z, w

Quat rotation_of(const Matrix4& m) {
  // The rotation of the normalised axes.
  std::array<std::array<float, 3>, 3> r{};
  for (int c = 0; c < 3; ++c) {
    // Dividing by the column's length takes the scale out; a zero column stays zero instead of
    // dividing by 0.
    const float length = std::hypot(m[c * 4], m[c * 4 + 1], m[c * 4 + 2]);
    for (int i = 0; i < 3; ++i) r[c][i] = length > 0 ? m[c * 4 + i] / length : 0.0f;
  }
  // r[column][row]
  const float trace = r[0][0] + r[1][1] + r[2][2];
  Quat q{};
  // The branch is chosen to keep `s` clear of 0. Identity: trace 3, s = 4, result (0, 0, 0, 1). A
  // half turn about x has the diagonal (1, -1, -1) and trace -1, where the first form would divide
  // by 0; the second gives s = 4 and (1, 0, 0, 0).
  if (trace > 0) {
    const float s = std::sqrt(trace + 1.0f) * 2.0f;
    q = {(r[1][2] - r[2][1]) / s, (r[2][0] - r[0][2]) / s, (r[0][1] - r[1][0]) / s, 0.25f * s};
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const float s = std::sqrt(1.0f + r[0][0] - r[1][1] - r[2][2]) * 2.0f;
    q = {0.25f * s, (r[1][0] + r[0][1]) / s, (r[2][0] + r[0][2]) / s, (r[1][2] - r[2][1]) / s};
  } else if (r[1][1] > r[2][2]) {
    const float s = std::sqrt(1.0f + r[1][1] - r[0][0] - r[2][2]) * 2.0f;
    q = {(r[1][0] + r[0][1]) / s, 0.25f * s, (r[2][1] + r[1][2]) / s, (r[2][0] - r[0][2]) / s};
  } else {
    const float s = std::sqrt(1.0f + r[2][2] - r[0][0] - r[1][1]) * 2.0f;
    q = {(r[2][0] + r[0][2]) / s, (r[2][1] + r[1][2]) / s, 0.25f * s, (r[0][1] - r[1][0]) / s};
  }
  return q;
}

// Column-major, with the translation in 12 to 14. `q` must have length 1, or the upper 3x3 is no
// longer a pure rotation.
Matrix4 matrix_of(const Quat& q, const std::array<float, 3>& t) {
  const auto [x, y, z, w] = q;
  return {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
          2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
          2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
          t[0],                    t[1],                    t[2],                    1};
}

}  // namespace

Result<std::optional<Interior>> Interior::build(const quor_formats::pssg::Tree& tree,
                                                std::span<const quor_formats::neanim::AnimSet> sets,
                                                const Matrix4& anchor) {
  // No animation is a success with an empty result, not a failure. Sets after the first are not
  // read.
  if (sets.empty()) return std::optional<Interior>();
  const auto& set = sets.front();
  Interior out;
  for (const auto& clip : set.clips) out.clips.push_back({clip.id, clip.duration()});

  std::set<std::string_view> targets;
  for (const auto& clip : set.clips) {
    for (const auto& channel : clip.channels) targets.insert(channel.target);
  }
  std::vector<std::size_t> indices;
  for (std::size_t n = 0; n < tree.nodes.size(); ++n) {
    if (tree.name(n) != "NODE") continue;
    const auto id = tree.string(n, "id");
    if (id && targets.contains(*id)) indices.push_back(n);
  }

  for (const std::size_t index : indices) {
    const auto parent = tree.nodes[index].parent();
    if (!parent) return fail("keyed interior node without a parent");
    Node node;
    node.node = index;
    // Just the nodes already appended can be found, so a parent's slot is lower than its child's,
    // as `pose` needs when it looks up `poses[*node.parent]`.
    node.parent = nearest(out.nodes, tree, *parent);
    QUOR_TRY(const Matrix4 parent_world, world(tree, *parent));
    if (node.parent) {
      QUOR_TRY(const Matrix4 inverse, inverse_world(tree, out.nodes[*node.parent].node));
      // The rest transform of the unkeyed nodes in between, seen from the keyed parent. If that is
      // the direct parent, the product comes to the identity.
      node.to_parent = matrix4::multiply(inverse, parent_world);
    } else {
      node.to_parent = matrix4::multiply(anchor, parent_world);
    }
    QUOR_TRY(node.local, reader(scene::matrix(tree, index)));
    QUOR_TRY(const std::string_view id, reader(tree.string(index, "id")));
    node.name = quor_base::utf8::lossy(id);
    for (const auto& clip : set.clips) {
      Keyed keyed;
      bool any = false;
      for (const auto& channel : clip.channels) {
        if (channel.target != id) continue;
        // The first rotation channel counts and later ones are dropped, while translation channels
        // are gathered and summed by `pose`.
        if (channel.name == "rotation_quaternion" && !keyed.rotation) {
          keyed.rotation = channel.keys;
          any = true;
        } else if (channel.name == "translation") {
          keyed.translations.push_back(channel.keys);
          any = true;
        }
      }
      // The empty entry for a clip that does not touch this node keeps the clip indices in step.
      node.keyed.push_back(any ? std::optional<Keyed>(std::move(keyed)) : std::nullopt);
    }
    out.nodes.push_back(std::move(node));
  }
  return std::optional<Interior>(std::move(out));
}

std::optional<std::size_t> Interior::clip(std::string_view name) const {
  for (std::size_t k = 0; k < clips.size(); ++k) {
    if (same_ascii(clips[k].name, name)) return k;
  }
  return std::nullopt;
}

Result<std::optional<std::pair<std::size_t, Matrix4>>> Interior::below(const quor_formats::pssg::Tree& tree,
                                                                       std::size_t index, const Matrix4& m) const {
  const auto slot = nearest(nodes, tree, index);
  if (!slot) return std::optional<std::pair<std::size_t, Matrix4>>();
  QUOR_TRY(const Matrix4 inverse, inverse_world(tree, nodes[*slot].node));
  // Re-expresses `m` in the keyed node's space: a node at x = 2 and a part at x = 2.5, both
  // unrotated, give x = 0.5, which then follows the node's pose.
  return std::optional(std::pair(*slot, matrix4::multiply(inverse, m)));
}

Result<> Interior::register_part(const quor_formats::pssg::Tree& tree, const std::string& name, std::size_t index,
                                 const Matrix4& m) {
  QUOR_TRY(const auto found, below(tree, index, m));
  // A part under no keyed node is not an error and gets no entry. A repeated name takes the later
  // value.
  if (found) keyed.insert_or_assign(name, *found);
  return {};
}

std::vector<Matrix4> pose(const Interior& interior, std::span<const Play> plays,
                          const std::optional<std::pair<std::size_t, Matrix4>>& moved_node) {
  std::vector<Matrix4> poses;
  poses.reserve(interior.nodes.size());
  for (const Node& node : interior.nodes) {
    Quat rotation_sum{};
    std::array<float, 3> translation_sum{};
    bool rotated = false;
    bool moved = false;
    for (const Play& play : plays) {
      if (play.clip >= node.keyed.size() || !node.keyed[play.clip]) continue;
      const Keyed& keys = *node.keyed[play.clip];
      if (keys.rotation) {
        const auto q = keys.rotation->sample(play.time);
        for (int i = 0; i < 4; ++i) rotation_sum[i] += q[i] * play.weight;
        rotated = true;
      }
      for (const auto& channel : keys.translations) {
        const auto t = channel.sample(play.time);
        // The weights are not normalised here: x = 0.2 and x = 0.4 give 0.3 at weight 0.5 each,
        // but 0.6 at weight 1 each. The sum replaces the rest translation.
        for (int i = 0; i < 3; ++i) translation_sum[i] += t[i] * play.weight;
        moved = true;
      }
    }
    Quat rotation = rotation_of(node.local);
    if (rotated) {
      const float length = std::sqrt(rotation_sum[0] * rotation_sum[0] + rotation_sum[1] * rotation_sum[1] +
                                     rotation_sum[2] * rotation_sum[2] + rotation_sum[3] * rotation_sum[3]);
      // Two opposite quaternions of equal weight cancel to length 0; then, as for a length that is
      // not finite, the rest rotation stays.
      if (length > 0 && std::isfinite(length)) {
        for (int i = 0; i < 4; ++i) rotation[i] = rotation_sum[i] / length;
      }
    }
    const std::array<float, 3> translation =
        moved ? translation_sum : std::array<float, 3>{node.local[12], node.local[13], node.local[14]};
    Matrix4 local = matrix_of(rotation, translation);
    // `poses.size()` is the slot of the node being posed. Multiplying from the left applies the
    // move after the local matrix, and child nodes inherit it through `above`.
    if (moved_node && moved_node->first == poses.size()) local = matrix4::multiply(moved_node->second, local);
    const Matrix4 above = node.parent ? poses[*node.parent] : quor_formats::scene::identity;
    poses.push_back(matrix4::multiply(matrix4::multiply(above, node.to_parent), local));
  }
  return poses;
}

}  // namespace quor_app::interior_anim
