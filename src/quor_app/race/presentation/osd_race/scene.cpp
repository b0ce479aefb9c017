/*
 * Serves the scene interface from the live player: calls pass straight through the stored pointer,
 * and their results come back unchanged. The exception is the child listing, which is worked out
 * here from the player's node records. The object keeps nothing but that pointer and does not own
 * the player, so the player must outlive it.
 */
#include "quor_app/race/presentation/osd_race/scene.hpp"

#include <algorithm>

#include "quor_app/osd/osd.hpp"

namespace quor_app::race_osd {

namespace {

bool named(std::string_view name, std::string_view wanted) {
  // A node called "row!2" answers to "row!2" and to "row", but not to "row!". Without a "!" the
  // cut leaves the whole name, so both tests agree.
  return name == wanted || name.substr(0, name.find('!')) == wanted;
}

}  // namespace

std::array<std::uint32_t, 2> OsdScene::target_size() const { return osd_->target_size; }

std::vector<Child> OsdScene::children(std::string_view node) const {
  const auto& nodes = osd_->nodes;
  const auto parent = std::ranges::find_if(nodes, [&](const osd_scene::NodeRecord& n) { return named(n.name, node); });
  if (parent == nodes.end()) return {};
  // Records refer to their parent by its place in this same list, so the iterator is turned into
  // an index before the children are matched.
  const auto index = static_cast<std::size_t>(parent - nodes.begin());
  std::vector<Child> out;
  for (const auto& n : nodes) {
    // The full name is handed back, with any "!" part, so siblings that share the part before it
    // stay distinguishable.
    if (n.parent == index && osd_->node_index.contains(n.name)) out.push_back({n.name, n.base.y});
  }
  return out;
}

std::optional<std::string> OsdScene::find(std::string_view node, std::string_view child) const {
  return osd_->find(node, child);
}
void OsdScene::show(std::string_view node, bool shown) { osd_->show(node, shown); }
void OsdScene::offset(std::string_view node, float x, float y, float z) { osd_->offset(node, {x, y, z}); }
void OsdScene::set_text(std::string_view node, std::string_view text) { osd_->set_text(node, text); }
void OsdScene::play(std::string_view animation, std::string_view range) { osd_->play(animation, range); }
void OsdScene::play_once(std::string_view animation, std::string_view range) { osd_->play_once(animation, range); }
void OsdScene::play_part_once(std::string_view animation, std::string_view range, float from, float to) {
  osd_->play_part_once(animation, range, from, to);
}
void OsdScene::hold(std::string_view animation, std::string_view range) { osd_->hold(animation, range); }
void OsdScene::seek(std::string_view animation, float seconds) { osd_->seek(animation, seconds); }
float OsdScene::duration(std::string_view animation) const { return osd_->duration(animation); }
bool OsdScene::finished(std::string_view animation) const { return osd_->finished(animation); }
bool OsdScene::has_range(std::string_view animation, std::string_view range) const {
  return osd_->has_range(animation, range);
}
std::optional<float> OsdScene::range_start(std::string_view animation, std::string_view range) const {
  return osd_->range_start(animation, range);
}
std::optional<float> OsdScene::range_end(std::string_view animation, std::string_view range) const {
  return osd_->range_end(animation, range);
}

}  // namespace quor_app::race_osd
