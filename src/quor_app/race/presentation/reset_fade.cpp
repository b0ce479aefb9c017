/*
 * Darkens the screen through one full-screen black node that is drawn just below the topmost
 * layer. Two systems run in order on each update: the first creates the node for the first viewer
 * camera it finds, the second reads the drive's reset darkness and hands it to apply. They share
 * no variable and meet only through the ResetFade marker on the node.
 */
#include "quor_app/race/presentation/reset_fade.hpp"

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::reset_fade {

namespace {

namespace ui = quor_engine::ui::node;

ui::Colour black(float alpha) { return ui::Colour::from_linear(0.0f, 0.0f, 0.0f, alpha); }

quor_engine::SystemFn spawn() {
  return [spawned = false](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    // The flag lives in the closure and is set only once a camera is found, so earlier frames keep
    // trying and later ones do nothing.
    if (spawned) return {};
    for (const auto camera : world.query<const ViewerCamera>().entities()) {
      spawned = true;
      ui::Node n;
      n.position = ui::Position::absolute;
      n.width = ui::Val::percent(100.0f);
      n.height = ui::Val::percent(100.0f);
      // Above the race interface.
      world.spawn_with(n, ResetFade{}, ui::BackgroundColour{black(0.0f)}, ui::Visibility::hidden,
                       ui::TargetCamera{camera}, ui::GlobalZIndex{ui::highest_z - 1});
      break;
    }
    return {};
  };
}

}  // namespace

void update(quor_engine::ecs::World& world) {
  const auto* driving = world.resource<Driving>();
  apply(world, driving != nullptr ? driving->reset.darkness() : 0.0f);
}

void apply(quor_engine::ecs::World& world, float darkness) {
  const ui::Visibility wanted = darkness > 0.0f ? ui::Visibility::visible : ui::Visibility::hidden;
  for (const auto e : world.query<const ResetFade>().entities()) {
    // Compared first, since inserting an equal value would still count as a write.
    if (const auto* current = world.get<ui::Visibility>(e); current == nullptr || *current != wanted) {
      world.insert(e, wanted);
    }
    world.set_if_neq(e, ui::BackgroundColour{black(darkness)});
  }
}

void install(quor_engine::App& app) {
  app.add_chain(quor_engine::Stage::update,
                {{"quor_app::reset_fade::spawn", spawn()},
                 {"quor_app::reset_fade::update", quor_engine::system_fn([](quor_engine::ecs::World& w) { update(w); })}});
}

}  // namespace quor_app::reset_fade
