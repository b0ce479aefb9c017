#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_app/osd/front_end_art/lights.hpp"
#include "quor_app/osd/livery_carousel/loading.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_tools::career::data {
struct LiveryChoices;
}

// The carousel once it is loaded: an off-screen camera on render layer 25 drawing the pills into
// an image that a full-window interface node lays under the rest of the interface, 25 instances
// of every pill item turning on a drum, and the choice the career screen asks it to show.
namespace quor_app::livery_carousel {

inline constexpr std::uint32_t layer = 25;
inline constexpr std::int32_t camera_order = -18;
inline constexpr std::int32_t first_slot = -12;
inline constexpr std::int32_t last_slot = 12;
inline constexpr float angle_per_value = 0.0145f;  // radians
inline constexpr float ease_seconds = 0.2f;

using MaterialHandle = quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>;
using MeshHandle = quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>;
using ImageHandle = quor_engine::assets::Handle<Image>;

// One value of a choice.
struct Colour {
  std::array<std::uint8_t, 3> rgb{};
  friend auto operator<=>(const Colour&, const Colour&) = default;
};
struct Pattern {
  std::string name;
  friend auto operator<=>(const Pattern&, const Pattern&) = default;
};
struct Number {
  std::string text;
  friend auto operator<=>(const Number&, const Number&) = default;
};
using Content = std::variant<Colour, Pattern, Number>;

// What the carousel is asked to show: the values of one choice list and the current one.
struct View {
  std::vector<Content> contents;
  std::size_t index = 0;
  Kind kind = Kind::Colour;
  friend bool operator==(const View&, const View&) = default;

  // The list of `kind` of the career's choices, at the first entry whose identifier is
  // `current` (the first entry when none is).
  static View of(Kind kind, const quor_tools::career::data::LiveryChoices& choices, std::int32_t current);
};

// Written by the career screen; nothing shown by default.
struct Shown {
  std::optional<View> view;
};

// The carousel's off-screen camera.
struct CarouselCamera {};
// The full-window node showing the camera's image.
struct CarouselDisplay {};

// One spawned instance of an item.
struct Pill {
  std::optional<std::int32_t> slot;  // from the drum's position; none for an arrow
  std::size_t item = 0;
};

// e = u + u² − u³ of u = elapsed / 0.2 s, clamped to 0..1.
float ease(float elapsed);
// The nearest whole value, halves away from zero.
std::int32_t base_of(float position);

// The drum: eases from one value to the next over 0.2 s, jumps when the list changes.
struct Drum {
  float from = 0.0f;
  float to = 0.0f;
  float elapsed = ease_seconds;
  std::optional<Kind> kind;  // none: the next view starts without animation
  std::size_t count = 0;

  // One frame of `dt` seconds showing `index` of a list of `count` values of `kind`.
  void step(Kind kind, std::size_t count, std::size_t index, float dt);
  float position() const;
};

// The transform of a pill whose value is `value`, at drum position `position`: its world
// matrix turned about the anchor's vertical.
quor_formats::osd::Matrix turned(const quor_formats::osd::Matrix& anchor, const quor_formats::osd::Matrix& world,
                                 float value, float position);

struct Live {
  quor_engine::transform::Transform camera_world;
  std::vector<Item> items;
  std::map<Kind, quor_formats::osd::Matrix> anchors;
  std::vector<MaterialHandle> materials;  // per definition
  std::vector<fe3d::Images> images;       // per definition, for the derived materials
  std::vector<fe3d::Values> values;       // per definition
  std::map<std::string, ImageHandle, std::less<>> pictures;
  std::map<std::pair<std::size_t, Content>, MaterialHandle> content_materials;
  std::map<std::pair<std::size_t, std::string>, MeshHandle> number_meshes;
  std::optional<osd_scene::text::Font> font;
  quor_engine::ecs::Entity camera;
  quor_engine::ecs::Entity display;
  ImageHandle target;
  std::array<std::uint32_t, 2> size{0, 0};
  Drum drum;
  std::optional<std::pair<Kind, std::size_t>> traced;  // kind and index last reported
  fe3d::Lights lights;
  fe3d::Pulse pulse;
  fe3d::Constants constants;
};

// The records the spawn and the update print.
std::string failed_record(std::string_view error);
std::string loaded_record(const Prepared& prepared);
std::string shown_record(const View& view);

// Takes the loader's outcome once a main view camera exists, reports it and builds the
// carousel.
void spawn(quor_engine::ecs::World& world);
// Builds the carousel from the loader's value under the main view camera `main`.
void build(quor_engine::ecs::World& world, Prepared&& prepared, quor_engine::ecs::Entity main);
// Shows, turns and dresses the pills for the view the career screen asks for.
void update(quor_engine::ecs::World& world);
// Keeps the target image at the main view's size.
void resize(quor_engine::ecs::World& world);
// Keeps the sun's shadow cascades off the carousel camera.
void drop_sun_cascades(quor_engine::ecs::World& world);

}  // namespace quor_app::livery_carousel
