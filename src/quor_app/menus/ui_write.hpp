#pragma once

#include <string>

#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/text.hpp"

// How the menus write their interface: a component only when it differs, so an idle menu costs
// no re-layout.
namespace quor_app::menus {

template <class T>
void put(quor_engine::ecs::World& world, quor_engine::ecs::Entity e, const T& value) {
  if (const T* current = world.get<T>(e); current == nullptr || !(*current == value)) world.insert(e, value);
}

// The text of every entity marked `Marker`.
template <class Marker>
void put_text(quor_engine::ecs::World& world, const std::string& value) {
  for (const auto e : world.query<const Marker>().entities()) put(world, e, quor_engine::ui::text::Text{value});
}

}  // namespace quor_app::menus
