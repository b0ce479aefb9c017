#pragma once

#include <utility>
#include <vector>

#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/scene/camera.hpp"

// The render world's copy of a camera's post-pass settings.
namespace quor_app::view_extract {

// An extract system: copies each main-world camera's `C` to the camera's render view. The views'
// copies of the frame before go first, so a view whose camera lost its `C` goes without it (and
// so without the pass that reads it).
template <class C>
void copy_to_views(quor_engine::ecs::World& w) {
  using quor_engine::ecs::Entity;
  const auto* main = w.resource<quor_engine::render::app::MainWorld>();
  const auto* entities = w.resource<quor_engine::render::app::RenderEntities>();
  if (main == nullptr || entities == nullptr) return;
  std::vector<Entity> stale;
  w.query<const C>().for_each([&](Entity e, const C&) { stale.push_back(e); });
  for (Entity e : stale) w.remove<C>(e);
  std::vector<std::pair<Entity, C>> found;
  main->query<const quor_engine::camera::Camera, const C>().for_each(
      [&](Entity e, const quor_engine::camera::Camera&, const C& c) {
        if (auto view = entities->find(e)) found.emplace_back(*view, c);
      });
  for (const auto& [view, c] : found) w.insert(view, c);
}

}  // namespace quor_app::view_extract
