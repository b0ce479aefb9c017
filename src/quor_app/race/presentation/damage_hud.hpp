#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ui/node.hpp"

// The damage panel: the player car's eight mechanical systems, each name coloured by its damage
// level, shown while the mechanical-damage model reports its indicators as visible.
namespace quor_app::damage_hud {

struct DamagePanel {};
struct DamageIcon {
  std::size_t index = 0;  // into the eight levels
};

inline constexpr std::array<std::string_view, 8> words{"engine",   "gears",    "steering", "suspension",
                                                       "wheel RL", "wheel RR", "wheel FL", "wheel FR"};

// Eight levels (0 intact, 1 failed) in the order of `words`, and whether the panel shows.
struct Indicators {
  std::array<float, 8> levels{};
  bool visible = false;
};

// The colour of a level: red from 1.0, orange from 0.7, yellow above 0, else a faint grey.
quor_engine::ui::node::Colour colour(float level);

// The player car's indicators; none without a drive or when its image holds none.
std::optional<Indicators> indicators(const quor_engine::ecs::World& world);

// Shows or hides the panel and colours its lines; with no indicators nothing changes. While a
// replay plays the panel hides whatever the indicators say. Each component is written only when
// its value changes.
void present(quor_engine::ecs::World& world, const std::optional<Indicators>& indicators);
// Spawns the panel and its lines for `camera`.
void spawn(quor_engine::ecs::World& world, quor_engine::ecs::Entity camera);

// The chain spawn (once a viewer camera exists), update in the update stage.
void install(quor_engine::App& app);

}  // namespace quor_app::damage_hud
