/*
 * Takes hidden pieces of unbroken props out of the ordinary queries and puts them back when their
 * prop breaks. `rest_system` and `wake_system` share the `Dormant` resource: the first adds
 * disabled entities to its per-prop lists, the second empties the list of a broken prop. Both read
 * the broken flags of the current drive and change entities through queued commands, so a change
 * shows once the world applies them.
 */
#include "quor_app/scene/resting/lean_pieces.hpp"

#include <string>

#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"

namespace quor_app::lean_pieces {

namespace {

using quor_engine::ecs::Disabled;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace view = quor_engine::render::view;

// The size test comes first, so index 7 against three flags gives false without reading past the
// vector.
bool broken_at(const std::vector<bool>& broken, std::size_t prop) { return prop < broken.size() && broken[prop]; }

// Points at the prop world's own flags instead of copying them, so it is looked up again on each
// run and not kept.
const std::vector<bool>* flags(const World& world) {
  const Driving* d = world.resource<Driving>();
  if (d == nullptr) return nullptr;
  const auto* props = d->prop_world();
  return props == nullptr ? nullptr : &props->broken;
}

}  // namespace

void install(quor_engine::App& app) {
  // An unset variable compares unequal to "0", so the default is to install.
  if (quor_base::env::var("QUOR_LAZY_PIECES") == "0") return;
  app.world().insert_resource(Dormant{});
  app.add_system_fn(quor_engine::Stage::update, std::string(rest_label), rest_system).before(dynamic_props::present_label);
  app.add_system_fn(quor_engine::Stage::update, std::string(wake_label), wake_system).after(dynamic_props::present_label);
  quor_base::trace::line("lean_pieces version=1 settle_frames=" + std::to_string(settle_frames) +
                         " rest_every=" + std::to_string(rest_every));
}

void rest(World& world, Dormant& dormant, const std::vector<bool>* broken) {
  // Counted before the null test, so frames without a prop world still move the schedule on.
  ++dormant.frame;
  // The settle test must come first: the counter is unsigned, and `frame - settle_frames` would
  // wrap below 30. Frames 30, 90 and 150 get through.
  if (dormant.frame < settle_frames || (dormant.frame - settle_frames) % rest_every != 0 || broken == nullptr) return;
  std::size_t disabled = 0;
  // Pieces already at rest are not in the query, so each is listed once.
  world.query<const dynamic_props::PropPiece, quor_engine::ecs::Opt<const view::Visibility>>().for_each(
      [&](Entity e, const dynamic_props::PropPiece& piece, const view::Visibility* visibility) {
        // A piece without a visibility component stays awake, as does one that merely inherits it.
        if (visibility == nullptr || *visibility != view::Visibility::hidden) return;
        if (broken_at(*broken, piece.breakable)) return;
        // Queued, so the entity does not leave the query while the query is being walked.
        world.commands().entity(e).insert(Disabled{});
        dormant.by_prop[piece.breakable].push_back(e);
        ++disabled;
      });
  if (disabled == 0) return;
  std::size_t total = 0;
  // Counts list entries, so a piece despawned since it was listed is included until its prop
  // breaks.
  for (const auto& [prop, pieces] : dormant.by_prop) total += pieces.size();
  quor_base::trace::line("lean_pieces version=1 event=rest frame=" + std::to_string(dormant.frame) +
                         " disabled=" + std::to_string(disabled) + " dormant=" + std::to_string(total));
}

void wake(World& world, Dormant& dormant, const std::vector<bool>* broken) {
  if (broken == nullptr) return;
  for (auto it = dormant.by_prop.begin(); it != dormant.by_prop.end();) {
    if (!broken_at(*broken, it->first)) {
      ++it;
      continue;
    }
    for (const Entity e : it->second) {
      if (!world.alive(e)) continue;
      // The entity is captured by value because its list is erased below, before the command runs.
      world.commands().queue([e](World& w) {
        if (!w.remove<Disabled>(e)) {
          quor_base::trace::error_line("warning: lean_pieces could not wake piece entity " + std::to_string(e.bits()));
        }
      });
    }
    // `erase` gives the next entry, so the loop goes on without `++it`.
    it = dormant.by_prop.erase(it);
  }
}

quor_engine::SystemResult rest_system(World& world) {
  Dormant* dormant = world.resource_mut<Dormant>();
  if (dormant != nullptr) rest(world, *dormant, flags(world));
  return {};
}

quor_engine::SystemResult wake_system(World& world) {
  Dormant* dormant = world.resource_mut<Dormant>();
  if (dormant != nullptr) wake(world, *dormant, flags(world));
  return {};
}

}  // namespace quor_app::lean_pieces
