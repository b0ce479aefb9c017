#include "quor_engine/render/view.hpp"

#include <fmt/format.h>

#include "quor_engine/render/app.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_engine::render::view {

void install(App&, app::RenderApp& render) {
  render.add_system(app::Stage::extract, "extract_views", [](ecs::World& world) -> SystemResult {
    const auto* main = world.resource<app::MainWorld>();
    auto* entities = world.resource_mut<app::RenderEntities>();
    if (main == nullptr || entities == nullptr) return resource_missing();
    main->query<const camera::Camera, ecs::Opt<const RenderTarget>, ecs::Opt<const ClearColour>>().for_each(
        [&](ecs::Entity entity, const camera::Camera& camera, const RenderTarget* target, const ClearColour* clear) {
          if (!camera.active) return;
          const ecs::Entity view = entities->sync(world, entity);
          ExtractedView extracted;
          extracted.main = entity;
          extracted.order = camera.order;
          extracted.target = target != nullptr ? target->target : Target{WindowTarget{}};
          if (clear != nullptr) extracted.clear = clear->linear;
          extracted.label = fmt::format("camera{}", camera.order);
          world.insert(view, std::move(extracted));
        });
    return {};
  });
}

}  // namespace quor_engine::render::view
