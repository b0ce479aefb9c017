#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/package/race_cars.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/vehicle/car.hpp"

// The resources the scene spawn reads and leaves that belong to no module of their own.
namespace quor_app {

// The race as the scene spawn and the presentation read it: the player's car and the route (for
// the driving text), and the opponents to show, in field order, with their liveries.
struct Field {
  quor_tools::car::Car player;
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  FieldPresentation presentation;
};

// The start-light entities of the track ("objects/start_lights") with the sequence they run.
// `images` are the stage images, the dark state first and the "go" state last; the presentation
// switches `material`'s base colour image to the stage it shows (`shown`).
struct StartLights {
  std::vector<quor_engine::ecs::Entity> lights;
  std::size_t stages = 0;
  float sequence_seconds = 0.0f;
  std::vector<quor_engine::assets::Handle<quor_engine::image::Image>> images;
  std::optional<quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>> material;
  std::size_t shown = 0;
};

// Marks the driving text entity.
struct DrivingHud {};

}  // namespace quor_app

namespace quor_app::ornament_lod {

// The spawned ornaments whose level of detail the ornament module switches.
struct Lods {
  std::vector<quor_engine::ecs::Entity> ornaments;
};

}  // namespace quor_app::ornament_lod

namespace quor_app::texture_overrides {

// Override images by texture key; the scene spawn uses them in place of package textures.
struct Active {
  std::map<std::string, quor_engine::image::Image> images;
};

}  // namespace quor_app::texture_overrides
