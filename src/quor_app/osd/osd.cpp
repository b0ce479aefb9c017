/*
 * Carries out the name-based operations on a display scene's records. Node operations turn a name
 * into an entity through `node_index` and store the wish in a map keyed by that entity; material
 * overrides also need an entry in `node_materials`. Animation operations go through
 * `animation_index` and change only `time` and `stop`. Nothing here moves time forward or touches
 * a drawn asset.
 */
#include "quor_app/osd/osd.hpp"

#include <algorithm>

namespace quor_app::osd_scene {

// A range [2, 4] gives {2, 4}. A range [1, 1] in an animation of six seconds gives {1, 6}. An
// unknown range name gives nothing.
std::optional<std::pair<float, float>> Anim::span(std::string_view range) const {
  const quor_formats::osd::Range* r = animation.range(range);
  if (r == nullptr) return std::nullopt;
  return std::pair{r->start, r->end > r->start ? r->end : animation.duration()};
}

void Osd::add_animation(quor_formats::osd::Animation animation) {
  // The key is copied out first, because the next line moves the animation away.
  std::string key(animation.owner());
  animations.push_back(Anim{std::move(animation)});
  // An earlier animation of the same key stays in the vector, so existing indices keep their
  // meaning; only the name now leads to the new one. Pointers from anim() do not outlive an
  // addition, since the vector may grow.
  animation_index.insert_or_assign(std::move(key), animations.size() - 1);
}

const Anim* Osd::anim(std::string_view animation) const {
  const auto found = animation_index.find(animation);
  return found == animation_index.end() ? nullptr : &animations[found->second];
}

Anim* Osd::anim(std::string_view animation) {
  const auto found = animation_index.find(animation);
  return found == animation_index.end() ? nullptr : &animations[found->second];
}

std::optional<std::string> Osd::find(std::string_view root, std::string_view child) const {
  const auto start = std::ranges::find_if(nodes, [&](const NodeRecord& n) { return n.name == root; });
  if (start == nodes.end()) return std::nullopt;
  const auto root_index = static_cast<std::size_t>(start - nodes.begin());
  std::vector<std::size_t> stack{root_index};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    if (at != root_index) {
      const std::string_view name = nodes[at].name;
      // Without a "!" the search gives npos and substr keeps the whole name. "lap_record!7"
      // therefore answers to both "lap_record!7" and "lap_record".
      if (name == child || name.substr(0, name.find('!')) == child) return std::string(name);
    }
    // Pushed from the end of the list so that the child of the lowest index comes off first.
    for (std::size_t i = nodes.size(); i-- > 0;) {
      if (nodes[i].parent == at) stack.push_back(i);
    }
  }
  return std::nullopt;
}

void Osd::show(std::string_view node, bool shown) {
  const auto found = node_index.find(node);
  if (found != node_index.end()) visibility.insert_or_assign(found->second, shown);
}

void Osd::offset(std::string_view node, quor_engine::math::Vec3 value) {
  const auto found = node_index.find(node);
  if (found == node_index.end()) return;
  // Only the wanted half is written. The applied half must stay, as it records what the drawn node
  // already carries.
  offsets[found->second].first = value;
}

// Gives the node's override, creating it on first use with the node's scene material as base.
// Nodes without a mesh material get null, which the setters take as nothing to do. Later
// insertions into the map leave the pointer valid.
Scroll* Osd::scroll_for(std::string_view node) {
  const auto found = node_index.find(node);
  if (found == node_index.end()) return nullptr;
  const auto material = node_materials.find(found->second);
  if (material == node_materials.end()) return nullptr;
  auto [at, added] = overrides.try_emplace(found->second);
  if (added) at->second.base = material->second;
  return &at->second;
}

namespace {

void set_override(Scroll* scroll, std::optional<float> Scroll::*field, float value) {
  if (scroll == nullptr) return;
  // Setting the same value every frame does not mark the copy dirty again. A first value always
  // counts as a change, because the field is still empty.
  if ((scroll->*field).has_value() && *(scroll->*field) == value) return;
  scroll->*field = value;
  scroll->dirty = true;
}

}  // namespace

void Osd::fade(std::string_view node, float factor) { set_override(scroll_for(node), &Scroll::fade, factor); }
void Osd::scroll_x(std::string_view node, float value) { set_override(scroll_for(node), &Scroll::scroll_x, value); }
void Osd::scroll_y(std::string_view node, float value) { set_override(scroll_for(node), &Scroll::scroll_y, value); }

// Reports the vertical scroll only, and looks it up without scroll_for so that asking does not
// create an override.
std::optional<float> Osd::scroll_of(std::string_view node) const {
  const auto found = node_index.find(node);
  if (found == node_index.end()) return std::nullopt;
  const auto scroll = overrides.find(found->second);
  return scroll == overrides.end() ? std::nullopt : scroll->second.scroll_y;
}

void Osd::set_text(std::string_view node, std::string_view text) {
  const auto found = text_nodes.find(node);
  if (found != text_nodes.end() && found->second.wanted != text) found->second.wanted = std::string(text);
}

void Osd::play(std::string_view animation, std::string_view range) {
  Anim* a = anim(animation);
  if (a == nullptr) return;
  const auto span = a->span(range);
  if (!span) return;
  a->time = span->first;
  a->stop = span->second;
}

void Osd::play_once(std::string_view animation, std::string_view range) {
  Anim* a = anim(animation);
  if (a == nullptr) return;
  const auto span = a->span(range);
  if (!span) return;
  // The same stop, with the time inside the range, means it is running or resting at its end. For
  // [2, 4], time 3 with stop 4 is left alone, while time 0 with stop 0 starts it. Another range
  // with the same end also counts as running if the time lies inside it.
  if (span->second == a->stop && span->first <= a->time && a->time <= a->stop) return;
  a->time = span->first;
  a->stop = span->second;
}

void Osd::play_part_once(std::string_view animation, std::string_view range, float from_fraction, float to_fraction) {
  Anim* a = anim(animation);
  if (a == nullptr) return;
  const auto span = a->span(range);
  if (!span) return;
  const float length = span->second - span->first;
  const float from = span->first + length * from_fraction;
  const float to = span->first + length * to_fraction;
  // The exact comparison works because the same arguments give the same `to` on each call.
  // Fractions 0.5 and 1 of [2, 4] give 3 and 4.
  if (a->stop == to && std::min(from, to) <= a->time && a->time <= to) return;
  a->time = from;
  a->stop = to;
}

void Osd::hold(std::string_view animation, std::string_view range) {
  Anim* a = anim(animation);
  if (a == nullptr) return;
  const auto span = a->span(range);
  if (!span) return;
  // Time equal to stop means there is nowhere left to go, so finished() is true at once.
  a->time = a->stop = span->first;
}

void Osd::seek(std::string_view animation, float seconds) {
  if (Anim* a = anim(animation)) a->time = a->stop = seconds;
}

float Osd::duration(std::string_view animation) const {
  const Anim* a = anim(animation);
  return a == nullptr ? 0.0f : a->animation.duration();
}

// An unknown animation counts as finished, so a caller waiting for it goes on.
bool Osd::finished(std::string_view animation) const {
  const Anim* a = anim(animation);
  return a == nullptr || a->time >= a->stop;
}

bool Osd::has_range(std::string_view animation, std::string_view range) const {
  const Anim* a = anim(animation);
  return a != nullptr && a->animation.range(range) != nullptr;
}

std::optional<float> Osd::range_start(std::string_view animation, std::string_view range) const {
  const Anim* a = anim(animation);
  if (a == nullptr) return std::nullopt;
  const auto span = a->span(range);
  return span ? std::optional(span->first) : std::nullopt;
}

std::optional<float> Osd::range_end(std::string_view animation, std::string_view range) const {
  const Anim* a = anim(animation);
  if (a == nullptr) return std::nullopt;
  const auto span = a->span(range);
  return span ? std::optional(span->second) : std::nullopt;
}

}  // namespace quor_app::osd_scene
