#include "quor_engine/ecs/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"

namespace {

using quor_engine::ecs::Children;
using quor_engine::ecs::Entity;
using quor_engine::ecs::MessageCursor;
using quor_engine::ecs::Name;
using quor_engine::ecs::Opt;
using quor_engine::ecs::Parent;
using quor_engine::ecs::SingleError;
using quor_engine::ecs::World;

struct Position {
  float x = 0;
  bool operator==(const Position&) const = default;
};
struct Speed {
  float v = 0;
};
struct Marker {};
struct Score {
  int points = 0;
};

TEST(World, DespawnedIdNeverReachesTheSlotsNextOccupant) {
  World world;
  const Entity a = world.spawn_with(Position{1});
  ASSERT_TRUE(world.despawn(a));
  const Entity b = world.spawn_with(Position{2});
  EXPECT_EQ(a.index, b.index);
  EXPECT_NE(a.generation, b.generation);
  EXPECT_FALSE(world.alive(a));
  EXPECT_EQ(world.get<Position>(a), nullptr);
  EXPECT_FALSE(world.insert(a, Speed{3}) != nullptr);
  EXPECT_FALSE(world.has<Speed>(b));
  EXPECT_FALSE(world.despawn(a));
  EXPECT_EQ(world.entity_count(), 1u);
  EXPECT_EQ(world.get<Position>(b)->x, 2);
}

TEST(World, QueriesMatchRequiredComponentsAndFilters) {
  World world;
  const Entity a = world.spawn_with(Position{1}, Speed{1});
  const Entity b = world.spawn_with(Position{2}, Speed{2}, Marker{});
  const Entity c = world.spawn_with(Position{3});
  std::vector<Entity> both;
  world.query<Position, const Speed>().for_each([&](Entity e, Position& p, const Speed& s) {
    p.x += s.v;
    both.push_back(e);
  });
  EXPECT_EQ(both, (std::vector<Entity>{a, b}));
  EXPECT_EQ(world.get<Position>(b)->x, 4);

  EXPECT_EQ(world.query<const Position>().with<Marker>().entities(), std::vector<Entity>{b});
  EXPECT_EQ(world.query<const Position>().without<Marker>().entities(), (std::vector<Entity>{a, c}));
  // The loop over the components passes the filters too, on the same entities.
  for (const bool with : {true, false}) {
    std::vector<Entity> visited;
    auto query = world.query<const Position>();
    if (with) {
      query.with<Marker>();
    } else {
      query.without<Marker>();
    }
    query.for_each([&](Entity e, const Position&) { visited.push_back(e); });
    EXPECT_EQ(visited, with ? std::vector<Entity>{b} : (std::vector<Entity>{a, c}));
  }

  std::vector<bool> has_speed;
  world.query<const Position, Opt<const Speed>>().for_each(
      [&](Entity, const Position&, const Speed* s) { has_speed.push_back(s != nullptr); });
  EXPECT_EQ(has_speed, (std::vector<bool>{true, true, false}));

  // A type no entity ever carried matches nothing, and no filter on it crashes.
  EXPECT_EQ(world.query<const Score>().count(), 0u);
  EXPECT_EQ(world.query<const Position>().with<Score>().count(), 0u);
  EXPECT_EQ(world.query<const Position>().without<Score>().count(), 3u);

  auto got = world.query<const Position, const Speed>().get(c);
  EXPECT_FALSE(got.has_value());
  auto got_a = world.query<const Position, const Speed>().get(a);
  ASSERT_TRUE(got_a.has_value());
  EXPECT_EQ(std::get<0>(*got_a).x, 2);
}

// The loop reads long runs of entities whose components sit in the same order as plain arrays
// and looks the others up one by one; both must visit the same entities, in the driver's
// order, with the right values, and mark exactly the visited ones changed.
TEST(World, QueriesAgreeWhetherStoresShareTheirOrderOrNot) {
  World world;
  world.begin_system(0);
  std::vector<Entity> spawned;
  for (int i = 0; i < 50'000; ++i) {
    spawned.push_back(i >= 34'000 && i % 7 == 3 ? world.spawn_with(Position{static_cast<float>(i)})
                                 : world.spawn_with(Position{static_cast<float>(i)}, Speed{static_cast<float>(i % 5)}));
  }
  // The first entities, more than a block of the loop's, share their order in both stores. Removing moves the last element into
  // the hole, so after that the Speed store's order differs from Position's in places, as it
  // does past the entities without Speed; the Speed store is the smaller one.
  for (int i = 20'000; i < 20'400; i += 3) world.remove<Speed>(spawned[static_cast<std::size_t>(i)]);
  world.remove<Position>(spawned[40'000]);

  for (int round = 0; round < 2; ++round) {
    const auto before = world.change_tick();
    world.begin_system(before);
    // What the per-entity path (entities(), get) says the query matches.
    const std::vector<Entity> expected = world.query<const Position, const Speed>().entities();
    std::vector<Entity> visited;
    float sum = 0.0f;
    float expected_sum = 0.0f;
    for (const Entity e : expected) expected_sum += world.get<Speed>(e)->v;
    world.query<Position, const Speed>().for_each([&](Entity e, Position& p, const Speed& s) {
      // Entity i was spawned at x = i, and the first round added its speed once.
      const float spawned_at = static_cast<float>(e.index);
      EXPECT_EQ(p.x, round == 0 ? spawned_at : spawned_at + s.v);
      p.x += s.v;
      sum += s.v;
      visited.push_back(e);
    });
    EXPECT_EQ(visited, expected);
    EXPECT_EQ(sum, expected_sum);
    world.begin_system(before);
    const auto by_index = [](Entity a, Entity b) { return a.index < b.index; };
    std::vector<Entity> changed = world.query<const Position>().changed<Position>().entities();
    std::vector<Entity> sorted = expected;
    std::sort(changed.begin(), changed.end(), by_index);
    std::sort(sorted.begin(), sorted.end(), by_index);
    EXPECT_EQ(changed, sorted);

    std::size_t with_speed = 0;
    std::size_t without_speed = 0;
    world.query<const Position, Opt<const Speed>>().for_each([&](Entity e, const Position&, const Speed* s) {
      EXPECT_EQ(s, world.get<Speed>(e));
      ++(s != nullptr ? with_speed : without_speed);
    });
    EXPECT_EQ(with_speed, expected.size());
    EXPECT_EQ(with_speed + without_speed, world.query<const Position>().count());
  }
}

// Which blocks of two stores share their order is kept from one query to the next; any change
// to either store's order between two queries must be seen, even one that leaves both stores'
// sizes as they were, or the second query would pair an entity with another's component.
TEST(World, QueriesSeeOrderChangedSinceTheLastQuery) {
  struct Change {
    const char* what;
    void (*apply)(World&, const std::vector<Entity>&);
  };
  const Change changes[] = {
      {"the other store's entity moves to its end",
       [](World& w, const std::vector<Entity>& e) {
         w.remove<Speed>(e[5]);
         w.insert(e[5], Speed{0.5f});
       }},
      {"the driving store's entity moves to its end",
       [](World& w, const std::vector<Entity>& e) {
         w.remove<Position>(e[17'000]);
         w.insert(e[17'000], Position{17'000});
       }},
      {"an entity dies and its slot is taken again",
       [](World& w, const std::vector<Entity>& e) {
         w.despawn(e[3]);
         w.spawn_with(Speed{0.25f}, Position{3});
       }},
      {"values replaced in place",
       [](World& w, const std::vector<Entity>& e) {
         w.insert(e[9], Speed{0.75f});
         w.insert(e[20'000], Position{20'000});
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    World world;
    std::vector<Entity> spawned;
    for (int i = 0; i < 40'000; ++i) spawned.push_back(world.spawn_with(Position{static_cast<float>(i)}, Speed{1}));
    std::size_t first_round = 0;
    world.query<Position, const Speed>().for_each([&](Entity, Position&, const Speed&) { ++first_round; });
    ASSERT_EQ(first_round, spawned.size());

    change.apply(world, spawned);
    std::vector<Entity> visited;
    world.query<Position, const Speed>().for_each([&](Entity e, Position& p, const Speed& s) {
      // Each entity's own components, nobody else's.
      EXPECT_EQ(&p, world.get<Position>(e));
      EXPECT_EQ(&s, world.get<Speed>(e));
      visited.push_back(e);
    });
    EXPECT_EQ(visited, (world.query<const Position, const Speed>().entities()));
    EXPECT_EQ(visited.size(), spawned.size());
  }
}

// Runs of entities that two stores hold in the same order need not lie at the same place in
// both: here the Speed store holds the second half of the Position store's order first.
TEST(World, QueriesPairRunsThatLieElsewhereInTheOtherStore) {
  World world;
  std::vector<Entity> first_half;
  for (int i = 0; i < 1'024; ++i) first_half.push_back(world.spawn_with(Position{static_cast<float>(i)}));
  for (int i = 1'024; i < 2'048; ++i) world.spawn_with(Position{static_cast<float>(i)}, Speed{1});
  for (const Entity e : first_half) world.insert(e, Speed{2});
  std::vector<Entity> visited;
  world.query<const Position, const Speed>().for_each([&](Entity e, const Position& p, const Speed& s) {
    EXPECT_EQ(&p, world.get<Position>(e));
    EXPECT_EQ(&s, world.get<Speed>(e));
    visited.push_back(e);
  });
  EXPECT_EQ(visited, (world.query<const Position, const Speed>().entities()));
  EXPECT_EQ(visited.size(), 2'048u);
}

// A disabled entity drops out of every query form (loops, lists, lookups by entity, single) and
// comes back once the marker goes; the query that asks for disabled entities sees it throughout.
TEST(World, DisabledEntitiesLeaveOrdinaryQueriesUntilTheMarkerGoes) {
  using quor_engine::ecs::Disabled;
  World world;
  std::vector<Entity> es;
  for (int i = 0; i < 4; ++i) es.push_back(world.spawn_with(Position{static_cast<float>(i)}, Speed{1}));
  const auto seen = [&] {
    std::vector<float> xs;
    world.query<const Position, const Speed>().for_each([&](Entity, const Position& p, const Speed&) { xs.push_back(p.x); });
    return xs;
  };
  EXPECT_EQ(seen(), (std::vector<float>{0, 1, 2, 3}));
  world.insert(es[1], Disabled{});
  world.insert(es[3], Disabled{});
  EXPECT_EQ(seen(), (std::vector<float>{0, 2}));
  EXPECT_EQ(world.query<const Position>().entities(), (std::vector<Entity>{es[0], es[2]}));
  EXPECT_FALSE(world.query<const Position>().get(es[1]).has_value());
  EXPECT_EQ(world.query<const Position>().including_disabled().count(), 4u);
  EXPECT_TRUE(world.query<const Position>().including_disabled().get(es[3]).has_value());
  // A lookup by entity still finds the components.
  EXPECT_EQ(world.get<Position>(es[1])->x, 1.0f);
  // With only one awake entity left, single finds it.
  world.insert(es[2], Disabled{});
  const auto only = world.query<const Position>().single();
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(std::get<0>(*only), es[0]);
  // A query over a component the entity lacks (driven by the whole world) skips it too.
  EXPECT_EQ(world.query<Opt<const Speed>>().count(), 1u);
  for (const Entity e : es) world.remove<Disabled>(e);
  EXPECT_EQ(seen(), (std::vector<float>{0, 1, 2, 3}));
}

TEST(World, SingleSaysNotExactlyOne) {
  World world;
  auto none = world.query<const Marker>().single();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, SingleError::Kind::none);
  EXPECT_EQ(none.error().message(), "query matched no entity, not exactly one");

  const Entity one = world.spawn_with(Marker{}, Score{7});
  auto found = world.query<const Marker, Score>().single();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(std::get<0>(*found), one);
  EXPECT_EQ(std::get<2>(*found).points, 7);

  world.spawn_with(Marker{});
  auto two = world.query<const Marker>().single();
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().kind, SingleError::Kind::several);
}

TEST(World, ChangeTicksTellAddedFromChanged) {
  World world;
  world.begin_system(0);
  const Entity e = world.spawn_with(Position{1});
  const auto after_insert = world.begin_system(world.change_tick());
  (void)after_insert;
  // A system that last ran after the insert sees it neither added nor changed.
  EXPECT_FALSE(world.is_added<Position>(e));
  EXPECT_FALSE(world.is_changed<Position>(e));
  // Writing the same value leaves it unchanged; a different value changes it.
  EXPECT_FALSE(world.set_if_neq(e, Position{1}));
  const auto last = world.change_tick();
  world.begin_system(last);
  EXPECT_FALSE(world.is_changed<Position>(e));
  EXPECT_TRUE(world.set_if_neq(e, Position{2}));
  world.begin_system(last);
  EXPECT_TRUE(world.is_changed<Position>(e));
  EXPECT_FALSE(world.is_added<Position>(e));
  EXPECT_EQ(world.query<const Position>().changed<Position>().count(), 1u);
  EXPECT_EQ(world.query<const Position>().added<Position>().count(), 0u);
  world.begin_system(world.change_tick());
  const auto before_mark = world.change_tick();
  world.begin_system(before_mark);
  world.mark_changed<Position>(e);
  world.begin_system(before_mark);
  EXPECT_TRUE(world.is_changed<Position>(e));
  // A system that never ran sees everything as added.
  world.begin_system(0);
  EXPECT_TRUE(world.is_added<Position>(e));
}

TEST(World, RemovedListsLastUntilTheNextFrame) {
  World world;
  const Entity a = world.spawn_with(Position{1}, Speed{});
  const Entity b = world.spawn_with(Position{2});
  world.remove<Speed>(a);
  world.despawn(b);
  EXPECT_EQ(world.removed<Speed>(), std::vector<Entity>{a});
  EXPECT_EQ(world.removed<Position>(), std::vector<Entity>{b});
  world.update_messages();
  EXPECT_TRUE(world.removed<Speed>().empty());
  EXPECT_TRUE(world.removed<Marker>().empty());
}

TEST(World, ResourcesByType) {
  World world;
  EXPECT_FALSE(world.contains_resource<Score>());
  EXPECT_EQ(world.resource<Score>(), nullptr);
  world.insert_resource(Score{3});
  EXPECT_EQ(world.insert_resource_if_absent<Score>(Score{9}).points, 3);
  EXPECT_EQ(world.insert_resource_if_absent<Speed>(Speed{4}).v, 4);
  world.resource_mut<Score>()->points += 1;
  EXPECT_EQ(world.resource<Score>()->points, 4);
  auto removed = world.remove_resource<Score>();
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->points, 4);
  EXPECT_FALSE(world.contains_resource<Score>());
  EXPECT_FALSE(world.remove_resource<Score>().has_value());
}

TEST(World, MessagesLiveForTheFrameSentAndTheNext) {
  World world;
  MessageCursor early;  // reads before the sender each frame
  MessageCursor late;   // reads after it
  std::vector<int> seen_early;
  std::vector<int> seen_late;
  auto read = [&](MessageCursor& cursor, std::vector<int>& out) {
    world.messages<Score>().read(cursor, [&](const Score& s) { out.push_back(s.points); });
  };
  // Frame 1: sent after the early reader.
  world.update_messages();
  read(early, seen_early);
  world.send(Score{1});
  read(late, seen_late);
  // Frame 2: the early reader sees it now; each reader sees it once.
  world.update_messages();
  read(early, seen_early);
  read(late, seen_late);
  EXPECT_EQ(world.messages<Score>().size(), 1u);
  // Frame 3: gone.
  world.update_messages();
  EXPECT_TRUE(world.messages<Score>().empty());
  read(early, seen_early);
  EXPECT_EQ(seen_early, std::vector<int>{1});
  EXPECT_EQ(seen_late, std::vector<int>{1});
  // A reader that starts late still sees what is held.
  MessageCursor fresh;
  world.send(Score{2});
  std::vector<int> seen_fresh;
  read(fresh, seen_fresh);
  EXPECT_EQ(seen_fresh, std::vector<int>{2});
}

TEST(World, CommandsWaitForApplyAndSkipDeadEntities) {
  World world;
  auto& commands = world.commands();
  const Entity spawned = commands.spawn(Position{5}, Name{"car"}).id();
  EXPECT_TRUE(world.alive(spawned));
  EXPECT_FALSE(world.has<Position>(spawned));

  const Entity doomed = world.spawn();
  int custom_runs = 0;
  commands.entity(doomed).despawn();
  commands.entity(doomed).insert(Score{1}).queue([&](World&, Entity) { ++custom_runs; });
  commands.entity(spawned).queue([&](World& w, Entity e) {
    ++custom_runs;
    w.get_mut<Position>(e)->x = 6;
  });
  // Commands queued while applying run in the same pass.
  commands.queue([](World& w) { w.commands().insert_resource(Score{11}); });
  world.apply_commands();

  EXPECT_EQ(world.get<Position>(spawned)->x, 6);
  EXPECT_EQ(world.get<Name>(spawned)->value, "car");
  EXPECT_FALSE(world.alive(doomed));
  EXPECT_EQ(custom_runs, 1);
  EXPECT_EQ(world.resource<Score>()->points, 11);
  EXPECT_TRUE(world.commands().empty());
}

TEST(Hierarchy, ParentsChildrenAndRecursiveDespawn) {
  World world;
  const Entity root = world.spawn();
  const Entity child = world.spawn();
  const Entity grandchild = world.spawn();
  ASSERT_TRUE(quor_engine::ecs::set_parent(world, child, root));
  ASSERT_TRUE(quor_engine::ecs::set_parent(world, grandchild, child));
  // A cycle and a self-parent are refused.
  EXPECT_FALSE(quor_engine::ecs::set_parent(world, root, grandchild));
  EXPECT_FALSE(quor_engine::ecs::set_parent(world, root, root));
  EXPECT_EQ(world.get<Children>(root)->entities, std::vector<Entity>{child});
  EXPECT_EQ(world.get<Parent>(grandchild)->entity, child);

  // Moving a child leaves the old parent's list, and an empty list goes away.
  ASSERT_TRUE(quor_engine::ecs::set_parent(world, grandchild, root));
  EXPECT_FALSE(world.has<Children>(child));
  EXPECT_EQ(world.get<Children>(root)->entities, (std::vector<Entity>{child, grandchild}));

  // Despawning one entity detaches it; its children stay alive without a parent.
  ASSERT_TRUE(quor_engine::ecs::set_parent(world, grandchild, child));
  world.despawn(child);
  EXPECT_TRUE(world.alive(grandchild));
  EXPECT_FALSE(world.has<Parent>(grandchild));
  EXPECT_FALSE(world.has<Children>(root));

  const Entity a = world.commands().spawn().id();
  const Entity b = world.commands().entity(a).spawn_child().id();
  world.apply_commands();
  EXPECT_EQ(world.get<Parent>(b)->entity, a);
  world.commands().entity(a).despawn_recursive();
  world.apply_commands();
  EXPECT_FALSE(world.alive(a));
  EXPECT_FALSE(world.alive(b));
  EXPECT_TRUE(world.alive(root));
}

}  // namespace
