/*
 * Flattens a scene node and what lies below it into a list of placed nodes with world matrices. A
 * childless node whose id names a glyph is followed into that glyph's definition, which may lie in
 * another scene. expand supplies stored transforms to expand_with, which checks the start, pushes
 * it on the walker's stack, walks and takes the list.
 */
#include "quor_formats/display/osd_glyph.hpp"

#include <algorithm>
#include <string>

namespace quor_formats::osd_glyph {

// For "x/ab=3!7" the part before "!" is "x/ab=3" and the result is "ab". An empty part before the
// slash, or between slash and "=", gives none. The result is a view into id.
std::optional<std::string_view> instance_glyph(std::string_view id) {
  const std::string_view head = id.substr(0, id.find('!'));
  const std::size_t equals = head.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::size_t slash = head.substr(0, equals).find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == equals) return std::nullopt;
  return head.substr(slash + 1, equals - slash - 1);
}

Walker::Walker(Scenes scenes, const LocalTransform& local) : scenes_(scenes), local_(local) {
  children_.resize(scenes.size());
  for (std::size_t s = 0; s < scenes.size(); ++s) {
    const auto& nodes = scenes[s]->nodes;
    children_[s].resize(nodes.size());
    // A parent always comes before its children, which also keeps the walk from looping.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].parent && *nodes[i].parent < i) children_[s][*nodes[i].parent].push_back(i);
    }
  }
}

// Glyph "ab" is sought as node "ab_root", in the asking scene first and then in the others in
// order.
std::optional<std::pair<std::size_t, std::size_t>> Walker::definition(std::size_t scene, std::string_view name) const {
  const std::string wanted = std::string(name) + "_root";
  const auto in = [&](std::size_t s) { return scenes_[s]->node(wanted); };
  if (const auto found = in(scene)) return std::pair{scene, *found};
  for (std::size_t s = 0; s < scenes_.size(); ++s) {
    if (s == scene) continue;
    if (const auto found = in(s)) return std::pair{s, *found};
  }
  return std::nullopt;
}

void Walker::walk(std::size_t scene, std::size_t node, const osd::Matrix& parent_world, std::optional<std::size_t> parent) {
  // Caps the list: once it is full, further nodes are left out without an error.
  if (placed_.size() >= max_placed) return;
  const osd::Matrix world = osd::compose(parent_world, local_(scene, node, parent_world, parent));
  // Taken before the push, so that it is this node's own place, which its children record as their
  // parent.
  const std::size_t index = placed_.size();
  placed_.push_back({parent, scene, node, world, stack_.empty() ? 0 : stack_.size() - 1});
  const auto& children = children_[scene][node];
  for (const std::size_t child : children) walk(scene, child, world, index);
  if (!children.empty() || stack_.size() > max_instance_depth) return;
  const auto name = instance_glyph(scenes_[scene]->nodes[node].id);
  if (!name) return;
  const auto found = definition(scene, *name);
  // A definition still open on the stack is not entered again, which stops a glyph that contains
  // itself. After the pop below it can be used again.
  if (!found || std::find(stack_.begin(), stack_.end(), *found) != stack_.end()) return;
  stack_.push_back(*found);
  // The definition's children are placed directly under the instance; its root node is neither
  // listed nor its transform applied.
  for (const std::size_t child : children_[found->first][found->second]) walk(found->first, child, world, index);
  stack_.pop_back();
}

std::vector<Placed> expand_with(Scenes scenes, std::size_t s, std::size_t n, const osd::Matrix& parent_world,
                                const LocalTransform& local) {
  if (s >= scenes.size() || n >= scenes[s]->nodes.size()) return {};
  Walker walker(scenes, local);
  walker.push(s, n);
  walker.walk(s, n, parent_world, std::nullopt);
  return std::move(walker).take();
}

std::vector<Placed> expand(Scenes scenes, std::size_t s, std::size_t n) {
  // Checked here as well, because the node is read below before expand_with makes its own check.
  if (s >= scenes.size() || n >= scenes[s]->nodes.size()) return {};
  const osd::Scene& scene = *scenes[s];
  const auto parent = scene.nodes[n].parent;
  // Leaves out the start's own transform, which walk applies itself.
  const osd::Matrix parent_world = parent ? scene.world(*parent) : osd::identity;
  return expand_with(scenes, s, n, parent_world,
                     [&scenes](std::size_t a, std::size_t i, const osd::Matrix&, std::optional<std::size_t>) {
                       return scenes[a]->nodes[i].local;
                     });
}

}  // namespace quor_formats::osd_glyph
