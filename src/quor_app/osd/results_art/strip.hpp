#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_formats/display/osd.hpp"

// What the results screens' layout and runtime share: the stacked row that lays texts and
// panels left to right at their measured widths, the two state colours of a material taken from
// the scene's colour animations, and a material's values at the end of an event.
namespace quor_app::results_art {

// A (minimum, maximum) along a node's local x axis.
struct Extent {
  float min = 0.0f;
  float max = 0.0f;
  friend bool operator==(const Extent&, const Extent&) = default;
};
// The smaller minimum and the larger maximum; an absent one leaves the other.
std::optional<Extent> unite(const std::optional<Extent>& a, const std::optional<Extent>& b);
// An extent seen from the parent: x + extent times the horizontal scale, smaller end first.
Extent placed(const Extent& extent, float x, float scale);

enum class FlowKind : std::uint8_t {
  group = 0,    // flows its children where they stand
  stacker = 1,  // "stacker_left=": its children left to right
  scaler = 2,   // "scaler_x=": stretches its "scalee=" child over the others
  scalee = 3,
};
FlowKind flow_kind(std::string_view display_name);

// The text item whose current text gives a flow node its width.
struct TextKey {
  std::size_t item = 0;
  std::string font;
  osd_scene::text::Layout layout;
};

// One member of the stacked row as the layout finds it, in placed order (the stacker first).
struct Member {
  std::optional<std::size_t> parent;  // member index
  std::size_t placed = 0;             // the member's placed index
  std::string name;                   // display name
  quor_formats::osd::Matrix local = quor_formats::osd::identity;
  std::optional<Extent> own;          // from the node's geometry
  std::optional<TextKey> text;
};

struct FlowNode {
  std::optional<std::size_t> parent;
  std::vector<std::size_t> children;  // sorted by placed extent for a stacker
  FlowKind kind = FlowKind::group;
  quor_formats::osd::Matrix local = quor_formats::osd::identity;
  std::optional<Extent> own;
  std::optional<TextKey> text;
  std::vector<float> gaps;  // a stacker's, one per child in sorted order
  float lead = 0.0f;        // where a stacker's first child starts
  std::string name;

  float scale() const { return local[0]; }
  float x() const { return local[12]; }
};

using Texts = std::map<std::size_t, std::string>;  // by text item
using Fonts = std::map<std::string, osd_scene::text::Font, std::less<>>;
// Per flow node, the replacement local transform the flow gives it.
using Flowed = std::vector<std::optional<quor_formats::osd::Matrix>>;

struct Strip {
  quor_formats::osd::Matrix base = quor_formats::osd::identity;  // the stacker's parent's world transform
  std::vector<FlowNode> nodes;
  std::map<std::size_t, std::size_t> by_placed;  // placed index -> flow node
  // The board lines: the stacker's children in the order of their names' trailing numbers, with
  // the gap after each and the stacker's lead as the first line's start.
  std::vector<std::size_t> lines;
  std::vector<float> line_gaps;
  float start = 0.0f;

  // The row from its members: extents united bottom up, each stacker's children sorted by the
  // minimum of their placed extents (none sorts last, -0 before 0), their gaps and its lead.
  static Strip prepare(const quor_formats::osd::Matrix& base, const std::vector<Member>& members);

  // Lays node `n` out against the current texts: writes the replacement transforms of its
  // descendants into `out` (sized to the nodes) and returns its extent.
  std::optional<Extent> flow(std::size_t n, const Texts& texts, const Fonts& fonts, Flowed& out) const;

 private:
  std::optional<Extent> own_extent(std::size_t n, const Texts& texts, const Fonts& fonts) const;
};

// The number after a display name's last "=": an optional "+" and decimal digits that fit.
std::optional<std::uint64_t> trailing_number(std::string_view display_name);

// Two optional RGB colours of a material: the held colour of the second hold (0) and of the first (1).
using Rgb = std::array<float, 3>;
struct StateColours {
  std::optional<Rgb> first;   // state colour 0
  std::optional<Rgb> second;  // state colour 1
  friend bool operator==(const StateColours&, const StateColours&) = default;
};
std::map<std::string, StateColours, std::less<>> state_colours(const quor_formats::osd::Scene& scene);

// A material's values at the end of an event of `animation`: its parameter channels (targets
// "{material}#{parameter}") sampled where the event's steps end.
fe3d::Values event_values(const fe3d::Values& values, std::string_view material,
                          const quor_formats::osd::Animation& animation, const quor_formats::osd::Event& event);

// Where an event's steps end when it starts at the animation's default time.
float event_end(const quor_formats::osd::Animation& animation, const quor_formats::osd::Event& event);

}  // namespace quor_app::results_art
