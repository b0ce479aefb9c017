#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/osd/fe_world/world.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"

// The loading screen as an application of its own: the front-end loading scene seen through its
// camera, the statistics panel over it and the loading row with its spinning ring, faded in from
// black over its first half second. It plays no sound and has no end of its own: the one-window
// front end runs it while it builds the next screen.
namespace quor_app::loading_screen {

// The text of the loading row.
struct Text2Show {
  std::string text;
};

// The loading scene's camera; none without a 3-D world.
struct WorldCamera {
  std::optional<quor_engine::ecs::Entity> camera;
};

// Marks the black cover that fades out at the start (not the transition's fade).
struct Fade {};

// What the front-end world is built from.
using WorldDescription = fe_world::Description;

// The loading scene's world as this screen asks for it.
WorldDescription loading_world();

// The cover's opacity `seconds` into the run: black at the start, clear from half a second on.
float cover_alpha(double seconds) noexcept;

// The start-up and per-frame systems.
quor_engine::SystemFn spawn_system();
quor_engine::SystemFn animate_system();

// What the screen builds with beside the installation: the front-end world
// (`quor_app::fe_world::install`) and the statistics panel (`quor_app::loading_stats::install`).
struct Builders {
  std::function<Result<std::optional<quor_engine::ecs::Entity>>(quor_engine::App&, const std::filesystem::path&,
                                                                const WorldDescription&)>
      world;
  std::function<Result<>(quor_engine::App&, const std::filesystem::path&, std::optional<quor_engine::ecs::Entity>)> panel;
};
// The program's own: the front-end world is not built yet.
Builders builders();

// The application for the process arguments `args`: settings, game root, controller preset and
// input settings errors end it; a missing world or panel is reported and the screen runs on.
// `hosted`: inside the one-window front end, in its window and on its kept device.
[[nodiscard]] Result<std::unique_ptr<quor_engine::App>> app(const std::vector<std::string>& args = {},
                                                            bool hosted = false);
[[nodiscard]] Result<std::unique_ptr<quor_engine::App>> app_with(const std::vector<std::string>& args,
                                                                 const Builders& builders, bool hosted = false);

}  // namespace quor_app::loading_screen
