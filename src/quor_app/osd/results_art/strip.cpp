/*
 * Lays a row of nodes out at the measured widths of its texts, and reads colours and material
 * values from a scene's animations. Strip::prepare turns the member list into a tree once and
 * records gaps and lead from the stored geometry; flow then walks that tree with the current texts
 * and writes new transforms into a table the caller owns. Because flow changes nothing in the
 * strip, one prepared strip serves many sets of texts. The animation half does not use the strip:
 * it picks channels by the "material#parameter" form of their targets and samples their curves.
 */
#include "quor_app/osd/results_art/strip.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "quor_base/text/parse.hpp"

namespace quor_app::results_art {

namespace osd = quor_formats::osd;

std::optional<Extent> unite(const std::optional<Extent>& a, const std::optional<Extent>& b) {
  if (!a) return b;
  if (!b) return a;
  return Extent{std::min(a->min, b->min), std::max(a->max, b->max)};
}

// A negative scale swaps the ends: 0 to 2 at x = 5 with scale -1 gives 5 and 3, returned as 3 to
// 5.
Extent placed(const Extent& extent, float x, float scale) {
  const float lo = x + extent.min * scale;
  const float hi = x + extent.max * scale;
  return {std::min(lo, hi), std::max(lo, hi)};
}

FlowKind flow_kind(std::string_view name) {
  if (name.starts_with("stacker_left=")) return FlowKind::stacker;
  if (name.starts_with("scaler_x=")) return FlowKind::scaler;
  if (name.starts_with("scalee=")) return FlowKind::scalee;
  return FlowKind::group;
}

std::optional<std::uint64_t> trailing_number(std::string_view name) {
  // The last "=" counts: "text=line=12" yields 12, and a name without one has no number.
  const auto equals = name.rfind('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view number = name.substr(equals + 1);
  // The parser takes a "+" but no "-" for an unsigned type; empty text, a lone sign and overflow fail.
  const auto value = quor_base::parse::integer<std::uint64_t>(number);
  if (!value) return std::nullopt;
  return *value;
}

namespace {

// The placed extent of a child in its parent's space, none without an extent.
std::optional<Extent> placed_of(const FlowNode& node, const std::optional<Extent>& extent) {
  if (!extent) return std::nullopt;
  return placed(*extent, node.x(), node.scale());
}

osd::Matrix moved(const FlowNode& node, float x) {
  osd::Matrix m = node.local;
  m[12] = x;
  return m;
}

}  // namespace

// Node indexes equal member indexes, since each member adds exactly one node; parent, children,
// by_placed and lines rely on that.
Strip Strip::prepare(const osd::Matrix& base, const std::vector<Member>& members) {
  Strip strip;
  strip.base = base;
  strip.nodes.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const Member& m = members[i];
    FlowNode node;
    // A parent must come before its child in placed order; anything else is no parent here.
    if (m.parent && *m.parent < i) node.parent = m.parent;
    node.kind = flow_kind(m.name);
    node.local = m.local;
    node.own = m.own;
    node.text = m.text;
    node.name = m.name;
    // When two members share a placed index, the later one is kept.
    strip.by_placed[m.placed] = i;
    strip.nodes.push_back(std::move(node));
  }
  for (std::size_t i = 0; i < strip.nodes.size(); ++i) {
    if (strip.nodes[i].parent) strip.nodes[*strip.nodes[i].parent].children.push_back(i);
  }

  // Extents bottom up: children always follow their parents.
  std::vector<std::optional<Extent>> extents(strip.nodes.size());
  // The test runs before the decrement, so the body sees size - 1 down to 0 and an empty strip
  // does not wrap around.
  for (std::size_t i = strip.nodes.size(); i-- > 0;) {
    const FlowNode& node = strip.nodes[i];
    std::optional<Extent> extent = node.own;
    for (const std::size_t c : node.children) extent = unite(extent, placed_of(strip.nodes[c], extents[c]));
    extents[i] = extent;
  }

  // These spans come from the stored geometry, not from current texts: they fix the spacing that
  // flow later reproduces with other widths.
  for (std::size_t i = 0; i < strip.nodes.size(); ++i) {
    FlowNode& node = strip.nodes[i];
    if (node.kind != FlowKind::stacker) continue;
    const auto key = [&](std::size_t c) {
      const auto p = placed_of(strip.nodes[c], extents[c]);
      return p ? p->min : std::numeric_limits<float>::max();
    };
    // strong_order is a total order on floats, so -0 and 0 differ and even a NaN cannot break the
    // sort.
    std::ranges::stable_sort(node.children,
                             [&](std::size_t a, std::size_t b) { return std::strong_order(key(a), key(b)) < 0; });
    node.gaps.assign(node.children.size(), 0.0f);
    std::optional<std::size_t> previous;  // position of the last child with an extent
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      const auto p = placed_of(strip.nodes[node.children[k]], extents[node.children[k]]);
      if (!p) continue;
      if (previous) {
        const auto q = placed_of(strip.nodes[node.children[*previous]], extents[node.children[*previous]]);
        // Spans 2 to 2.5 and 2.6 to 3.1 give 0.1; overlapping spans give a negative gap, which
        // flow keeps as an overlap.
        node.gaps[*previous] = p->min - q->max;
      } else {
        node.lead = p->min;
      }
      previous = k;
    }
  }

  // The board lines: the stacker's children by the number their names end in.
  if (!strip.nodes.empty()) {
    // Node 0 has to be a stacker if it has children, because gaps is filled for that kind only and
    // is read here by child position.
    const FlowNode& stacker = strip.nodes[0];
    std::vector<std::pair<std::uint64_t, std::size_t>> numbered;  // number, position among sorted children
    for (std::size_t k = 0; k < stacker.children.size(); ++k) {
      if (const auto n = trailing_number(strip.nodes[stacker.children[k]].name)) numbered.emplace_back(*n, k);
    }
    // Sorting positions instead of nodes keeps each line paired with its own gap, so lines and
    // line_gaps stay parallel.
    std::ranges::stable_sort(numbered, {}, &std::pair<std::uint64_t, std::size_t>::first);
    for (const auto& [number, k] : numbered) {
      strip.lines.push_back(stacker.children[k]);
      strip.line_gaps.push_back(stacker.gaps[k]);
    }
    strip.start = stacker.lead;
  }
  return strip;
}

// Measures the current text if both its string and its font are found; otherwise the width from
// the geometry stands in.
std::optional<Extent> Strip::own_extent(std::size_t n, const Texts& texts, const Fonts& fonts) const {
  const FlowNode& node = nodes[n];
  if (node.text) {
    const auto text = texts.find(node.text->item);
    const auto font = fonts.find(node.text->font);
    if (text != texts.end() && font != fonts.end()) {
      const auto line = osd_scene::text::line(font->second, text->second, node.text->layout, 0.0f, 0.0f);
      return Extent{line.start_x, line.start_x + line.width};
    }
  }
  return node.own;
}

// Returns the span in the node's own space, so the caller still has to place it. No entry is
// written for n itself, and a descendant without an entry keeps its stored transform.
std::optional<Extent> Strip::flow(std::size_t n, const Texts& texts, const Fonts& fonts, Flowed& out) const {
  // An already sized table is not cleared, so entries of an earlier layout remain where this one
  // writes none.
  if (out.size() < nodes.size()) out.resize(nodes.size());
  const FlowNode& node = nodes[n];
  std::optional<Extent> extent = own_extent(n, texts, fonts);
  switch (node.kind) {
    case FlowKind::stacker: {
      float cursor = node.lead;
      for (std::size_t k = 0; k < node.children.size(); ++k) {
        const std::size_t c = node.children[k];
        const FlowNode& child = nodes[c];
        const auto inner = flow(c, texts, fonts, out);
        if (!inner) continue;  // keeps its place
        const Extent at = placed(*inner, child.x(), child.scale());
        // Moves the child by the distance from its left edge to the cursor. With x and left edge
        // at 2.6 and the cursor at 3.1, x becomes 3.1; an extent that does not start at 0 keeps
        // its offset.
        const float x = child.x() + (cursor - at.min);
        const Extent now = placed(*inner, x, child.scale());
        cursor = node.gaps[k] + now.max;
        extent = unite(extent, now);
        out[c] = moved(child, x);
      }
      break;
    }
    case FlowKind::scaler: {
      std::optional<std::size_t> stretched;
      std::optional<Extent> others;
      for (const std::size_t c : node.children) {
        // The first scalee is set aside until the span of the others is complete; a further scalee
        // counts as one of the others.
        if (!stretched && nodes[c].kind == FlowKind::scalee) {
          stretched = c;
          continue;
        }
        others = unite(others, placed_of(nodes[c], flow(c, texts, fonts, out)));
      }
      extent = unite(extent, others);
      if (stretched) {
        const FlowNode& child = nodes[*stretched];
        const auto inner = flow(*stretched, texts, fonts, out);
        // Guards the division below; a scalee this narrow keeps its own transform.
        if (inner && others && inner->max - inner->min > 0.000001f) {
          // Others at 1 to 5 and a scalee at 1 to 3 give scale 4 / 2 = 2 and x = 1 - 1 * 2 = -1,
          // which puts the ends at -1 + 2 = 1 and -1 + 6 = 5.
          const float scale = (others->max - others->min) / (inner->max - inner->min);
          osd::Matrix m = child.local;
          m[0] = scale;
          m[12] = others->min - inner->min * scale;
          out[*stretched] = m;
          extent = unite(extent, placed(*inner, m[12], scale));
        } else {
          extent = unite(extent, placed_of(child, inner));
        }
      }
      break;
    }
    case FlowKind::group:
    case FlowKind::scalee:
      for (const std::size_t c : node.children) extent = unite(extent, placed_of(nodes[c], flow(c, texts, fonts, out)));
      break;
  }
  return extent;
}

namespace {

constexpr std::string_view diffuse_suffix = "#DiffuseColour";

bool constant(const osd::Curve& curve) {
  if (curve.keys.empty()) return true;
  return std::ranges::all_of(curve.keys, [&](const osd::Key& k) { return std::fabs(k.value - curve.keys[0].value) <= 0.0001f; });
}

// The ends of the merged hold intervals of an animation's colour channels, in order.
std::vector<float> hold_ends(const osd::Animation& animation) {
  std::vector<std::pair<float, float>> holds;
  for (const osd::Channel& channel : animation.channels) {
    if (channel.semantic != osd::Semantic::Parameter || !channel.target.ends_with(diffuse_suffix)) continue;
    for (const osd::Curve& curve : channel.curves) {
      // A flat curve would be one hold over its whole length and would merge the real holds of the
      // other curves into it.
      if (constant(curve)) continue;
      for (std::size_t k = 1; k < curve.keys.size(); ++k) {
        const osd::Key& a = curve.keys[k - 1];
        const osd::Key& b = curve.keys[k];
        if (b.time > a.time && std::fabs(b.value - a.value) <= 0.0001f) holds.emplace_back(a.time, b.time);
      }
    }
  }
  // Sorted by start, so each hold needs comparing with the last merged one only. Holds 0 to 1, 0.5
  // to 1.5 and 2 to 3 end at 1.5 and 3.
  std::ranges::stable_sort(holds, {}, &std::pair<float, float>::first);
  std::vector<std::pair<float, float>> merged;
  for (const auto& hold : holds) {
    if (!merged.empty() && hold.first <= merged.back().second + 0.001f) {
      merged.back().second = std::max(merged.back().second, hold.second);
    } else {
      merged.push_back(hold);
    }
  }
  std::vector<float> ends;
  for (const auto& m : merged) ends.push_back(m.second);
  return ends;
}

// Needs at least three curves; both callers check that first.
Rgb rgb_at(const osd::Channel& channel, float t) {
  return {channel.curves[0].sample(t), channel.curves[1].sample(t), channel.curves[2].sample(t)};
}

}  // namespace

std::map<std::string, StateColours, std::less<>> state_colours(const osd::Scene& scene) {
  struct Entry {
    StateColours colours;
    float duration = 0.0f;
  };
  std::map<std::string, Entry, std::less<>> entries;
  for (const osd::Animation& animation : scene.animations) {
    // The holds are pooled over all colour channels of the animation, so every material in it is
    // sampled at the same times.
    const std::vector<float> ends = hold_ends(animation);
    const float duration = animation.duration();
    for (const osd::Channel& channel : animation.channels) {
      if (channel.semantic != osd::Semantic::Parameter || channel.curves.size() < 3) continue;
      if (!channel.target.ends_with(diffuse_suffix)) continue;
      const std::string_view material =
          std::string_view(channel.target).substr(0, channel.target.size() - diffuse_suffix.size());
      if (std::ranges::none_of(scene.materials, [&](const osd::Material& m) { return m.id == material; })) continue;
      Entry entry;
      entry.duration = duration;
      // At its end a hold still has its colour. With one hold only the second colour is set.
      if (ends.size() >= 2) entry.colours.first = rgb_at(channel, ends[1]);
      if (!ends.empty()) entry.colours.second = rgb_at(channel, ends[0]);
      const auto found = entries.find(material);
      if (found == entries.end()) {
        entries.emplace(std::string(material), entry);
        continue;
      }
      Entry& old = found->second;
      const bool both_or_neither = old.colours.first.has_value() == entry.colours.first.has_value();
      // The whole entry is replaced, so the two colours come from one animation. An entry with a
      // first colour beats one without, whatever the lengths; otherwise the shorter animation wins
      // and a tie keeps the earlier one.
      if ((entry.colours.first && !old.colours.first) || (both_or_neither && entry.duration < old.duration)) old = entry;
    }
  }
  std::map<std::string, StateColours, std::less<>> out;
  for (auto& [name, entry] : entries) out.emplace(name, entry.colours);
  return out;
}

float event_end(const osd::Animation& animation, const osd::Event& event) {
  const float start = animation.default_frame;
  return event.at(start, event.seconds(start)).position;
}

fe3d::Values event_values(const fe3d::Values& values, std::string_view material, const osd::Animation& animation,
                          const osd::Event& event) {
  const float t = event_end(animation, event);
  // Parameters without a matching channel keep the value passed in; if two channels name the same
  // one, the later wins.
  fe3d::Values out = values;
  for (const osd::Channel& channel : animation.channels) {
    if (channel.semantic != osd::Semantic::Parameter || channel.curves.empty()) continue;
    const std::string_view target = channel.target;
    // The "#" must follow directly, or "paint" would also match "paint2#Alpha"; the size test
    // keeps the index in range.
    if (!target.starts_with(material) || target.size() <= material.size() || target[material.size()] != '#') continue;
    const std::string_view parameter = target.substr(material.size() + 1);
    const float v = channel.curves[0].sample(t);
    if (parameter == "DiffuseColour") {
      if (channel.curves.size() >= 3) {
        const Rgb c = rgb_at(channel, t);
        out.colour = {c[0], c[1], c[2], out.colour[3]};
      }
    } else if (parameter == "Alpha") {
      out.colour[3] = v;
    } else if (parameter == "GlowAmount") {
      // Names are matched letter for letter with the channel targets, "Emmisive" included; an
      // unknown name changes nothing.
      out.a[0] = v;
    } else if (parameter == "Emmisive") {
      out.a[2] = v;
    } else if (parameter == "SpecularLevel") {
      out.a[3] = v;
    } else if (parameter == "FresnelMin") {
      out.b[0] = v;
    } else if (parameter == "FresnelMax") {
      out.b[1] = v;
    } else if (parameter == "FresnelPower") {
      out.b[2] = v;
    } else if (parameter == "SpecularPow") {
      out.b[3] = v;
    } else if (parameter == "DirtScale") {
      out.c[0] = v;
    } else if (parameter == "DirtBlend") {
      out.c[1] = v;
    } else if (parameter == "DirtGlowBlend") {
      out.c[2] = v;
    } else if (parameter == "PatternScale") {
      out.c[3] = v;
    } else if (parameter == "PatternBlend") {
      out.d[0] = v;
    }
  }
  return out;
}

}  // namespace quor_app::results_art
