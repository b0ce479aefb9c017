/*
 * Builds the player car's damage panel and keeps it current. Each update `indicators` copies the
 * damage levels out of the running car's image, and `present` turns them into the panel's
 * visibility and the text colour of its lines. The marker components `DamagePanel` and
 * `DamageIcon` are the only link between the spawned entities and `present`, which finds both by
 * query. The install chain puts the spawn step ahead of the update step, and until a viewer camera
 * has led to a spawn the queries simply match nothing.
 */
#include "quor_app/race/presentation/damage_hud.hpp"

#include <cctype>
#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_world/damage/mechanical_damage.hpp"

namespace quor_app::damage_hud {

namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using quor_engine::ecs::World;

// The indicators' values from which the eight levels follow.
constexpr std::size_t first_level = 8;

}  // namespace

// The thresholds are tested from the top down, so no range needs an upper bound: 0.85 fails the
// first test and stops at the second. A negative level or a NaN fails all three comparisons and
// takes the grey.
ui::Colour colour(float level) {
  if (level >= 1.0f) return ui::Colour::srgb(0.95f, 0.18f, 0.12f, 1.0f);
  if (level >= 0.7f) return ui::Colour::srgb(1.0f, 0.55f, 0.1f, 1.0f);
  if (level > 0.0f) return ui::Colour::srgb(1.0f, 0.88f, 0.2f, 1.0f);
  return ui::Colour::srgb(0.6f, 0.65f, 0.7f, 0.35f);
}

std::optional<Indicators> indicators(const World& world) {
  const auto* driving = world.resource<Driving>();
  if (driving == nullptr) return std::nullopt;
  const auto found = quor_world::mechanical_damage::indicators(driving->car().world().outer.image);
  if (!found) return std::nullopt;
  Indicators out;
  for (std::size_t k = 0; k < out.levels.size(); ++k) out.levels[k] = found->values[first_level + k];
  out.visible = found->damaged;
  return out;
}

void present(World& world, const std::optional<Indicators>& indicators) {
  // The live car's damage means nothing over a replay of the race.
  const auto* replay = world.resource<replay::Replay>();
  const bool replaying = replay != nullptr && replay->playback == replay::Playback::playing;
  // Missing indicators end the call here only when no replay plays. With a replay playing the call
  // goes on to hide the panel and stops before the colours, which keep their last values.
  if (!indicators && !replaying) return;
  const bool shown = indicators && indicators->visible && !replaying;
  const ui::Visibility wanted = shown ? ui::Visibility::visible : ui::Visibility::hidden;
  for (const auto e : world.query<const DamagePanel>().entities()) {
    if (const auto* current = world.get<ui::Visibility>(e); current == nullptr || *current != wanted) {
      world.insert(e, wanted);
    }
  }
  if (!indicators) return;
  for (const auto e : world.query<const DamageIcon>().entities()) {
    const std::size_t index = world.get<DamageIcon>(e)->index;
    // An icon whose index lies past the levels is left as it is rather than read out of bounds.
    if (index < indicators->levels.size()) world.set_if_neq(e, text::TextColour{colour(indicators->levels[index])});
  }
}

void spawn(World& world, quor_engine::ecs::Entity camera) {
  ui::Node n;
  n.position = ui::Position::absolute;
  // The top right corner: the speed panel holds the bottom right, and the position panel above
  // it shows only in a timed race.
  n.offsets = {ui::Val::automatic(), ui::Val::px(18.0f), ui::Val::px(18.0f), ui::Val::automatic()};
  n.width = ui::Val::px(200.0f);
  n.direction = ui::Direction::column;
  n.padding = ui::Edges::px(10.0f);
  n.row_gap = ui::Val::px(2.0f);
  const auto panel = world.spawn_with(n, DamagePanel{}, ui::BackgroundColour{ui::Colour::srgb(0.0f, 0.0f, 0.0f, 0.55f)},
                                      ui::Visibility::hidden, ui::TargetCamera{camera});
  for (std::size_t k = 0; k < words.size(); ++k) {
    std::string word(words[k]);
    // The cast to unsigned char is needed because toupper is undefined for a negative char other
    // than EOF.
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto line = world.spawn_with(ui::Node{}, DamageIcon{k}, text::Text{word},
                                       text::TextFont{text::default_font(), 18.0f}, text::TextColour{colour(0.0f)});
    quor_engine::ecs::set_parent(world, line, panel);
  }
}

void install(quor_engine::App& app) {
  app.add_chain(quor_engine::Stage::update,
                {{"quor_app::damage_hud::spawn",
                  [spawned = false](World& world) mutable -> quor_engine::SystemResult {
                    // The flag lives in the closure, so the panel is spawned once per installed
                    // chain. It is set only after a camera was found, so a frame without one tries
                    // again on the next.
                    if (spawned) return {};
                    for (const auto camera : world.query<const ViewerCamera>().entities()) {
                      spawn(world, camera);
                      spawned = true;
                      break;
                    }
                    return {};
                  }},
                 {"quor_app::damage_hud::update",
                  quor_engine::system_fn([](World& world) { present(world, indicators(world)); })}});
}

}  // namespace quor_app::damage_hud
