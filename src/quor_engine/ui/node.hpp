#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"

// The UI as component data. A node is an entity with `Node`; nodes form trees through the ECS
// hierarchy, and a tree's root names the camera it is drawn for. Layout writes each node's
// `ComputedNode`; the renderer and the pointer read only that.
namespace quor_engine::ui::node {

// A length: pixels, per cent of the containing box, or automatic (sized by the content).
struct Val {
  enum class Kind : std::uint8_t { automatic, px, percent };
  Kind kind = Kind::automatic;
  float value = 0.0f;

  static constexpr Val px(float v) noexcept { return {Kind::px, v}; }
  static constexpr Val percent(float v) noexcept { return {Kind::percent, v}; }
  static constexpr Val automatic() noexcept { return {}; }
  constexpr bool is_auto() const noexcept { return kind == Kind::automatic; }
  friend constexpr bool operator==(Val, Val) = default;
};

// Four lengths around a box (padding, margin, the offsets of an absolutely placed node).
struct Edges {
  Val left;
  Val right;
  Val top;
  Val bottom;

  static constexpr Edges all(Val v) noexcept { return {v, v, v, v}; }
  static constexpr Edges px(float v) noexcept { return all(Val::px(v)); }
  friend constexpr bool operator==(const Edges&, const Edges&) = default;
};

enum class Display : std::uint8_t { flex, none };  // none: not laid out and not drawn, nor its subtree
enum class Position : std::uint8_t { relative, absolute };
enum class Direction : std::uint8_t { row, column };
// Where the children sit on an axis. Along the main axis `stretch` packs them at the start, as
// nothing grows.
enum class Align : std::uint8_t { start, centre, end, stretch };

struct Node {
  Display display = Display::flex;
  Position position = Position::relative;
  Direction direction = Direction::row;
  Align justify = Align::start;  // children along the main axis
  Align align = Align::stretch;  // children across it
  Val width;
  Val height;
  Val min_width;
  Val min_height;
  Val max_width;
  Val max_height;
  Edges padding;
  Edges margin;
  Edges offsets;  // for absolute placement: left/top from those edges, else right/bottom
  Val row_gap;     // between the rows of a column
  Val column_gap;  // between the columns of a row
  friend bool operator==(const Node&, const Node&) = default;
};

// Drawn or not. Hidden nodes are laid out but not drawn; `inherited` takes the parent's state
// (a root's parent counts as visible).
enum class Visibility : std::uint8_t { inherited, hidden, visible };

// Colours are sRGB with a straight alpha, stored as linear values for the renderer.
struct Colour {
  std::array<float, 4> linear{0.0f, 0.0f, 0.0f, 0.0f};

  static Colour srgb(float r, float g, float b, float a = 1.0f) noexcept;
  static constexpr Colour from_linear(float r, float g, float b, float a = 1.0f) noexcept { return {{r, g, b, a}}; }
  static constexpr Colour white() noexcept { return {{1.0f, 1.0f, 1.0f, 1.0f}}; }
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};
float srgb_to_linear(float c) noexcept;

struct BackgroundColour {
  Colour colour;
  friend bool operator==(const BackgroundColour&, const BackgroundColour&) = default;
};

// An outline drawn just inside the node's box, over its background: `width` logical pixels on
// every side (the UI scale applies). It takes no room in the layout.
struct Border {
  float width = 0.0f;
  Colour colour;
  friend bool operator==(const Border&, const Border&) = default;
};

// Order among siblings; higher is drawn later (on top).
struct ZIndex {
  std::int32_t value = 0;
  friend constexpr bool operator==(ZIndex, ZIndex) = default;
};
// Order over the whole UI: the node and its subtree are drawn as a unit at this level, above
// every node of a lower level wherever it stands in the trees. Nodes without one are at 0.
struct GlobalZIndex {
  std::int32_t value = 0;
  friend constexpr bool operator==(GlobalZIndex, GlobalZIndex) = default;
};

// Whether the pointer stops at the node. Without this component a node stops the pointer only
// when it has an `interaction::Interaction`.
struct Pickable {
  bool pickable = true;
  friend constexpr bool operator==(Pickable, Pickable) = default;
};

// On a root: the camera whose view the tree is drawn into. A root without one uses the camera
// marked `DefaultUiCamera`, or else the active camera of the highest order.
struct TargetCamera {
  ecs::Entity camera;
  friend constexpr bool operator==(TargetCamera, TargetCamera) = default;
};
struct DefaultUiCamera {};

// Logical pixels to the target's pixels (a resource; 1 without it).
struct UiScale {
  float scale = 1.0f;
};

// A node showing an image over its box, multiplied by the tint.
struct ImageNode {
  assets::Handle<quor_engine::image::Image> image;
  Colour tint = Colour::white();
  friend bool operator==(const ImageNode&, const ImageNode&) = default;
};

// A node drawn by a UI material: a fragment shader registered in the render world's shader
// store under `shader`. It takes `vec2 uv` at location 0 (0 to 1 from the node's top left) and
// the push constants `{ vec2 target_size; vec2 unused; vec4 parameters[4]; }`, whose
// parameters are these, and reads `image` (a white texel without one) through set 0: binding 0
// the texture, binding 1 its sampler. A node whose image is not on the GPU yet is not drawn.
struct MaterialNode {
  std::uint64_t shader = 0;
  std::array<float, 16> parameters{};
  std::optional<assets::Handle<quor_engine::image::Image>> image;
  friend bool operator==(const MaterialNode&, const MaterialNode&) = default;
};

// What layout found, in the target's pixels from its top-left corner. Written only when it
// changes, so its change ticks say which nodes moved.
struct ComputedNode {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  // The position in drawing order over every node of the target (0 is drawn first).
  std::uint32_t stack_index = 0;
  // Laid out, shown and not under a node that is hidden or not displayed.
  bool visible = false;
  // The camera the node is drawn for; null when its root names none that exists.
  ecs::Entity camera;
  friend bool operator==(const ComputedNode&, const ComputedNode&) = default;

  bool contains(float px, float py) const noexcept {
    return px >= x && py >= y && px < x + width && py < y + height;
  }
};

inline constexpr std::int32_t lowest_z = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int32_t highest_z = std::numeric_limits<std::int32_t>::max();

}  // namespace quor_engine::ui::node
