/*
 * Sends a store's events through an app to two readers in the last stage, one of them registered
 * later, and checks that both collect the same list.
 */
#include "quor_engine/assets/events.hpp"

#include <gtest/gtest.h>

#include "quor_engine/assets/image.hpp"

namespace {

using namespace quor_engine;
using quor_engine::image::Image;

// Two readers of the same store each see every event once, whatever their order.
TEST(AssetEvents, EachReaderHasItsOwnQueue) {
  App app;
  assets::add_asset_events<Image>(app);
  assets::add_asset_events<Image>(app);  // a second registration adds nothing
  std::vector<assets::EventKind> first;
  std::vector<assets::EventKind> second;
  // The cursor lives in the returned closure, so each reader keeps its own position between
  // updates.
  const auto reader = [](std::vector<assets::EventKind>& seen) {
    return [&seen, cursor = ecs::MessageCursor{}](ecs::World& world) mutable {
      world.messages<assets::AssetEvent<Image>>().read(cursor, [&](const auto& e) { seen.push_back(e.kind); });
    };
  };
  app.add_system(Stage::last, "first_reader", reader(first));
  app.update();
  auto& store = *app.world().resource_mut<assets::Assets<Image>>();
  const auto handle = store.add(Image{});
  app.update();
  // The added event went out during the previous update; this reader's fresh cursor must still
  // find it in the next one.
  app.add_system(Stage::last, "second_reader", reader(second));
  (void)app.world().resource_mut<assets::Assets<Image>>()->get_mut(handle);
  app.update();
  // Updates without new events show that nothing is read twice.
  app.update();
  app.update();
  using K = assets::EventKind;
  EXPECT_EQ(first, (std::vector<K>{K::added, K::modified}));
  EXPECT_EQ(second, (std::vector<K>{K::added, K::modified}));
  EXPECT_FALSE(app.world().resource<assets::Assets<Image>>()->has_events());
}

}  // namespace
