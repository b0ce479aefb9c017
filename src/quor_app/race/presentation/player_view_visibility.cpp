/*
 * Takes the player's car out of the viewer cameras' visible lists while own_car answers bumper.
 * Each pass gathers the player's parts into a set, adds the hulls that follow them, then drops
 * list entries that are in the set or hang below a member. The lists are the only thing written in
 * the world, so the cut lasts until they are filled again.
 */
#include "quor_app/race/presentation/player_view_visibility.hpp"

#include <algorithm>

#include "quor_app/camera/install.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/wheel_exposure.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::player_view_visibility {

using quor_engine::ecs::Entity;

bool player_source(std::string_view name) noexcept { return name.size() > 4 && name.starts_with("car0/"); }

namespace {

// Tests e itself first and then each parent, so only the roots of the car need to be in the set.
// With body in it, a lens under a lamp under body is found on the third step.
bool hidden_or_below(const quor_engine::ecs::World& world, const std::unordered_set<Entity>& hidden, Entity e) {
  // A parent chain is finite (the hierarchy refuses cycles); the bound only guards the walk.
  for (int depth = 0; depth < 1024; ++depth) {
    if (hidden.contains(e)) return true;
    const auto* parent = world.get<quor_engine::ecs::Parent>(e);
    if (parent == nullptr) return false;
    e = parent->entity;
  }
  return false;
}

}  // namespace

void filter(quor_engine::ecs::World& world, std::unordered_set<Entity>& hidden) {
  const auto* cameras = world.resource<camera::Cameras>();
  if (cameras == nullptr) return;
  if (camera::own_car(cameras, world.resource<replay::Replay>(), false) != camera::OwnCar::bumper) return;
  // Cleared only past the early returns: in other views the set keeps old entries, which nothing
  // reads.
  hidden.clear();
  // The player's parts: named under its package, or, spawned without a source name, marked as
  // the player's moving parts. An opponent's part is never the player's, whatever its name.
  world.query<const track_surface::SourcePart>().for_each([&](Entity e, const track_surface::SourcePart& part) {
    if (!world.has<OpponentPart>(e) && player_source(part.name)) hidden.insert(e);
  });
  world.query<const MovingPart>().for_each([&](Entity e, const MovingPart&) {
    if (!world.has<OpponentPart>(e)) hidden.insert(e);
  });
  if (hidden.empty()) return;
  // Hulls follow their part without being its children.
  std::vector<Entity> hulls;
  // The hulls wait in a vector so that the set doesn't grow while it is being tested; otherwise
  // the result could depend on the visiting order.
  world.query<const wheel_exposure::Hull>().for_each([&](Entity e, const wheel_exposure::Hull& hull) {
    if (hidden.contains(hull.source)) hulls.push_back(e);
  });
  hidden.insert(hulls.begin(), hulls.end());
  world.query<const ViewerCamera, quor_engine::render::view::VisibleEntities>().for_each(
      [&](Entity, const ViewerCamera&, quor_engine::render::view::VisibleEntities& visible) {
        // Compacts in place and keeps the order. kept never passes i, so no unread entry is
        // overwritten: of body, kerb, lamp, the kerb moves to slot 0 and the size becomes 1. The
        // fades may be shorter than the entities, hence the bounds checks.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < visible.entities.size(); ++i) {
          if (hidden_or_below(world, hidden, visible.entities[i])) continue;
          visible.entities[kept] = visible.entities[i];
          if (i < visible.fades.size() && kept < visible.fades.size()) visible.fades[kept] = visible.fades[i];
          ++kept;
        }
        visible.entities.resize(kept);
        if (visible.fades.size() > kept) visible.fades.resize(kept);
      });
}

void install(quor_engine::App& app) {
  // Shared ownership keeps one set alive with the system, even if the lambda is copied.
  auto hidden = std::make_shared<std::unordered_set<Entity>>();
  app.add_system_fn(quor_engine::Stage::post_update, "quor_app::player_view_visibility::filter_player_model",
                    [hidden](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
                      filter(world, *hidden);
                      return {};
                    })
      .after(quor_engine::render::view::labels::check_visibility);
}

}  // namespace quor_app::player_view_visibility
