/*
 * Sets up a World with a camera on an image target, so UI code can run without an app or renderer.
 */
#include "quor_engine/ui/testing/ui_harness.hpp"

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_engine::ui::testing {

// world refers to the heap object behind owner, which is declared first and so initialised first.
// Moving the owner keeps the reference valid.
UiWorld::UiWorld(std::uint32_t width, std::uint32_t height) : owner(std::make_unique<ecs::World>()), world(*owner) {
  quor_engine::image::Image target;
  target.width = width;
  target.height = height;
  target.render_target = true;
  auto& images = world.insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>();
  const auto handle = images.add(std::move(target));
  camera = world.spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{handle}});
}

ecs::Entity UiWorld::node(node::Node n, std::optional<ecs::Entity> parent) {
  const ecs::Entity entity = world.spawn_with(n);
  if (parent) ecs::set_parent(world, entity, *parent);
  return entity;
}

// An entity without a ComputedNode yields a shared default one, so a test reads default values
// instead of following a null pointer.
const node::ComputedNode& UiWorld::computed(ecs::Entity entity) const {
  static const node::ComputedNode missing;
  const auto* found = world.get<node::ComputedNode>(entity);
  return found != nullptr ? *found : missing;
}

node::Node sized(float width, float height) {
  node::Node n;
  n.width = node::Val::px(width);
  n.height = node::Val::px(height);
  return n;
}

}  // namespace quor_engine::ui::testing
