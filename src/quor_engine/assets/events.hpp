#pragma once

#include <string>
#include <string_view>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"

// Asset events as messages: once a frame, in the post-update stage, the events of a store
// (a world resource `Assets<T>`) become `AssetEvent<T>` messages, so that every reader (the
// texture upload, the renderer's extraction, ...) sees each event once with its own cursor.
namespace quor_engine::assets {

inline constexpr std::string_view events_label = "asset_events";

template <class T>
struct EventsRegistered {};

// Adds the store (if absent) and the system that turns its events into messages; a second call
// for the same type adds nothing.
template <class T>
void add_asset_events(App& app) {
  ecs::World& world = app.world();
  world.insert_resource_if_absent<Assets<T>>();
  if (world.contains_resource<EventsRegistered<T>>()) return;
  world.insert_resource(EventsRegistered<T>{});
  app.add_system(Stage::post_update, std::string(events_label), [](ecs::World& w) {
    // Only a store with news is touched, so its change tick keeps meaning something.
    const auto* seen = w.resource<Assets<T>>();
    if (seen == nullptr || !seen->has_events()) return;
    auto* store = w.resource_mut<Assets<T>>();
    for (AssetEvent<T>& event : store->take_events()) w.send(std::move(event));
  });
}

}  // namespace quor_engine::assets
