#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/loading/front_end_art.hpp"
#include "quor_app/loading/loading_stats.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// The statistics panel of the loading screen: three text lines of the front-end display scene
// that slide in, show one career fact for a while, slide out and come back with the next one,
// lit by the front-end lights whose glow pulses.
namespace quor_app::loading_stats {

// Show and hide ranges of the five animation variants (animation seconds, from and to).
struct Span {
  float from = 0.0f;
  float to = 0.0f;
};
inline constexpr std::array<Span, 5> show_spans{{{6.0f, 7.333333f}, {3.0f, 4.333333f}, {6.0f, 7.333333f},
                                                 {9.0f, 10.333333f}, {12.0f, 13.333333f}}};
inline constexpr std::array<Span, 5> hide_spans{{{4.333333f, 5.666667f}, {7.333333f, 8.666667f}, {10.333333f, 11.666666f},
                                                 {7.333333f, 8.666667f}, {13.333333f, 14.666666f}}};
inline constexpr float show_seconds = 1.3f;
inline constexpr float hide_seconds = 0.8f;

struct Live {
  std::vector<Line> lines;  // by slot
  std::vector<quor_engine::ecs::Entity> entities;
  std::vector<osd_scene::text::Font> fonts;  // one per line
  std::vector<MaterialId> materials;         // one per line
  std::vector<Fact> facts;
  std::uint32_t choice = 1;
  bool running = false;
  float from = 0.0f;
  float to = 0.0f;
  float duration = 0.0f;
  float elapsed = 0.0f;
  std::uint32_t animations = 0;
  float on = 0.0f;
  float off = 0.0f;
  float shown = 0.0f;
  float hidden = 0.0f;
  float time = 0.0f;
  bool choose = true;
  bool showing = false;
  std::optional<quor_engine::ecs::Entity> camera;
  std::size_t fact_index = 0;  // starts at the number of facts, so the first advance wraps to 0
  Lights lights;
  float phase = 0.0f;
  std::uint32_t seed = 0;
  Art art;  // the services the lines are drawn with
};

// The glow's blend at `phase`: rising over the first `peak` of the cycle, falling over the rest.
float pulse(float phase, float peak) noexcept;

// What install builds before anything goes into the application.
struct Parts {
  std::vector<Line> lines;
  std::vector<osd_scene::text::Font> fonts;
  Timing timing;
  Lights lights;
  quor_engine::image::Image reflection;
  std::map<std::string, quor_engine::image::Image, std::less<>> textures;  // by name
  std::vector<Fact> facts;
  std::uint32_t seed = 0;
};

// Where install takes what is not in the installation.
struct Sources {
  Art art;
  std::filesystem::path data_dir;  // for "career.save"
  std::uint32_t seed = 1;          // the fact shuffle's
};

// Reads the panel's files under the game root and prints its "loading_stats lines=..." record.
[[nodiscard]] Result<Parts> assemble(const std::filesystem::path& game_root, const Sources& sources);

// The panel with the program's own sources (the data folder, the clock's seed); nothing is
// added to the application when it fails.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               std::optional<quor_engine::ecs::Entity> camera);
[[nodiscard]] Result<> install_with(quor_engine::App& app, const std::filesystem::path& game_root,
                                    std::optional<quor_engine::ecs::Entity> camera, const Sources& sources);

// Registers the material plug-in, adds the images and materials, spawns the line entities,
// inserts `Live` and adds `update`.
[[nodiscard]] Result<> spawn(quor_engine::App& app, Parts parts, std::optional<quor_engine::ecs::Entity> camera, Art art);

// One frame of `dt` seconds (nothing without `Live` or without facts).
void update(quor_engine::ecs::World& world, float dt);

}  // namespace quor_app::loading_stats
