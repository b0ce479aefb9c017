#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/cockpit/dash/dash.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"

// The dash's frame systems: `attach` binds the prepared displays to the spawned interior parts
// once, `feed` drives them from the player's car, `backlight` lights the dials at night.
namespace quor_app::dash {

using ImageHandle = quor_engine::render::material::ImageHandle;
using MaterialHandle = quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>;

// One display bound to its part entities.
struct Live {
  std::vector<quor_engine::ecs::Entity> entities;
  std::vector<Matrix4> matrices;  // per entity: a needle part's placement relative to the needle
  std::optional<MaterialHandle> material;  // none for a needle
  std::optional<ImageHandle> image;
  std::size_t display = 0;
  std::optional<std::int32_t> shown = 0;  // the number drawn into a readout
  std::int32_t pending = 0;               // the number read on the previous frame
  float clock = 0.0f;                     // a dummy needle's running time, seconds
  std::optional<std::uint8_t> level;      // the last mask level drawn
  std::uint8_t state = never_drawn;       // a lamp's last state (0 or 1), or 1 once a bar is drawn

  static constexpr std::uint8_t never_drawn = 2;
};

// Inserted by `attach` once, with a `Live` for every display that found a part.
struct Running {
  std::vector<Live> live;
};

// The backlight's own state between frames.
struct Backlighting {
  std::optional<bool> decision;  // none before the first run
  std::vector<ImageHandle> images;
};

inline constexpr float lit_emissive = 2.7f;
inline constexpr float miles_per_km = 0.6213712f;

// What the dash reads of the player's car in a frame.
struct Readings {
  float speed_kmh = 0.0f;
  float engine_speed = 0.0f;
  std::int32_t gear = 0;
};

void attach(quor_engine::ecs::World& world);
// Drives every bound display from `readings`: `feed` calls it while the seat's view is shown.
void drive(quor_engine::ecs::World& world, const Readings& readings, float delta_seconds);
void feed(quor_engine::ecs::World& world);
void backlight(quor_engine::ecs::World& world, Backlighting& state);

// The bar display's pixels at `level`: the unlit face with every texel whose mask byte is at
// most the level taken from the lit face (none below 0). Lit texels beyond a smaller lit face
// stay unlit.
std::vector<std::uint8_t> motec_pixels(const Display& display, int level);
// The mask level of a bar display at value `v`: -1 (all unlit) to 255; -1 without a span.
int motec_level(const quor_formats::interior::Display& source, float v);
// A needle's angle at value `v`; 0 without a span.
float needle_angle(const Display& display, float v);
// A lamp's image under a horizontal texture shift of `shift` (a fraction of its width): each
// row turned left by the nearest whole number of texels, as a repeating texture sampled at u +
// shift shows it.
std::vector<std::uint8_t> lamp_pixels(const Pixels& image, float shift);
// Whether a lamp is lit at value `v`.
bool lamp_on(const quor_formats::interior::Display& source, float v);

// Schedules `attach`, `feed` and `backlight`, in that order, before the frame's presentation.
void install(quor_engine::App& app);

}  // namespace quor_app::dash
