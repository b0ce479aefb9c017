#include "quor_app/race/tick/field.hpp"
#include "quor_app/race/tick/driving.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include "quor_engine/testing/allocation_count.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/field_track.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/testing/race_lines.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_app {
namespace {

using quor_tools::car::Car;

Car car(std::string_view stem) { return *Car::make(stem); }

// A field of `cars` sample cars on the sample installation in `dir`, their bodies deforming with
// the sample's body contacts, as a race loads it.
std::expected<quor_tools::source_vehicle::multi::MultiRuntime, std::string> deforming_field(quor_fixtures::TempDir& dir,
                                                                                            std::size_t cars) {
  namespace multi = quor_tools::source_vehicle::multi;
  if (!quor_fixtures::sample_install::write(dir.path())) return std::unexpected(std::string("the sample was not written"));
  for (const auto& [path, bytes] : quor_fixtures::sample_install::field_files(cars)) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  multi::LoadRequest request;
  request.game_root = dir.path();
  for (std::size_t i = 0; i < cars; ++i) request.cars.push_back({car("lac"), "slot_0" + std::to_string(i)});
  const auto cd01 = quor_fixtures::car_collision::cd01();
  request.body_contacts.assign(cd01.begin(), cd01.end());
  return multi::MultiRuntime::load_deforming_on(request);
}

// A field of `cars` sample cars made deformable, with the sample's private deformation
// parameters as the demo passes them: their bodies dent in every contact.
std::expected<quor_tools::source_vehicle::multi::MultiRuntime, std::string> denting_field(quor_fixtures::TempDir& dir,
                                                                                          std::size_t cars) {
  namespace multi = quor_tools::source_vehicle::multi;
  namespace install = quor_fixtures::sample_install;
  if (!install::write(dir.path())) return std::unexpected(std::string("the sample was not written"));
  auto files = install::field_files(cars);
  for (auto& file : install::deforming_car_files()) files.push_back(std::move(file));
  for (const auto& [path, bytes] : files) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  multi::LoadRequest request;
  request.game_root = dir.path();
  for (std::size_t i = 0; i < cars; ++i) request.cars.push_back({Car::default_car(), slot_name(i)});
  const auto cd01 = quor_fixtures::car_collision::cd01();
  request.body_contacts.assign(cd01.begin(), cd01.end());
  std::ifstream file(dir.path() / install::deformation_file, std::ios::binary);
  std::vector<std::uint8_t> df01{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (df01.empty()) return std::unexpected(std::string("the sample's deformation parameters are missing"));
  request.deformation = std::move(df01);
  return multi::MultiRuntime::load_deforming_on(request);
}

// Full throttle, every other car steered left and the rest right: into each other's lanes and
// the walls.
std::vector<quor_tools::source_vehicle::Controls> into_each_other(std::size_t cars) {
  std::vector<quor_tools::source_vehicle::Controls> controls(cars);
  for (std::size_t i = 0; i < cars; ++i) controls[i] = {1.0f, 0.0f, i % 2 == 0 ? 0.35f : -0.35f, false};
  return controls;
}

// What the ticks `from` to `to` (not included) asked of the heap, on every thread, and the first
// of them that asked, for the message.
struct HeapAsked {
  std::size_t allocations = 0;
  int first = -1;
};
std::expected<HeapAsked, std::string> heap_asked(quor_tools::source_vehicle::multi::MultiRuntime& world,
                                                 const std::vector<quor_tools::source_vehicle::Controls>& controls,
                                                 int from, int to) {
  namespace count = quor_engine::testing::allocation_count;
  HeapAsked asked;
  for (int k = from; k < to; ++k) {
    count::begin(count::Scope::all_threads);
    const auto ticked = world.tick(controls);
    const std::size_t counted = count::end().allocations;
    if (!ticked) return std::unexpected("tick " + std::to_string(k) + ": " + ticked.error());
    if (counted != 0 && asked.allocations == 0) asked.first = k;
    asked.allocations += counted;
  }
  return asked;
}

std::vector<std::string> stems(const std::vector<Car>& cars) {
  std::vector<std::string> out;
  for (const auto& c : cars) out.push_back(c.stem());
  return out;
}

TEST(Field, SlotNamesPutThePlayerFirstAndTheRestAscending) {
  EXPECT_EQ(slot_name(0), "slot_00");
  EXPECT_EQ(slot_name(7), "slot_07");
  EXPECT_EQ(slot_name(12), "slot_12");
  EXPECT_EQ(slot_name(123), "slot_123");
  // Three opponents, "--grid-position 2".
  EXPECT_EQ(slot_names(3, 1), (std::vector<std::string>{"slot_01", "slot_00", "slot_02", "slot_03"}));
  EXPECT_EQ(slot_names(3, 0), (std::vector<std::string>{"slot_00", "slot_01", "slot_02", "slot_03"}));
  EXPECT_EQ(slot_names(2, 2), (std::vector<std::string>{"slot_02", "slot_00", "slot_01"}));
  EXPECT_EQ(slot_names(0, 0), (std::vector<std::string>{"slot_00"}));
}

TEST(Field, OpponentCarsCycleOverTheListOrRepeatThePlayersCar) {
  const std::vector<Car> list{car("lac"), car("bmw")};
  EXPECT_EQ(stems(field_cars(car("lac"), list, 5)),
            (std::vector<std::string>{"lac", "lac", "bmw", "lac", "bmw", "lac"}));
  EXPECT_EQ(stems(field_cars(car("mini"), std::nullopt, 2)), (std::vector<std::string>{"mini", "mini", "mini"}));

  const auto unique = unique_cars(field_cars(car("mini"), list, 3));
  EXPECT_EQ(stems(unique.cars), (std::vector<std::string>{"mini", "lac", "bmw"}));
  EXPECT_EQ(unique.index, (std::vector<std::size_t>{0, 1, 2, 1}));
}

TEST(Field, LiveriesCycleAndAChoiceAtOrAboveTheCountIsIgnored) {
  const std::vector<std::optional<std::size_t>> none;
  std::vector<std::size_t> got;
  for (std::size_t k = 1; k <= 5; ++k) got.push_back(livery_for(3, none, k));
  EXPECT_EQ(got, (std::vector<std::size_t>{1, 2, 0, 1, 2}));
  for (std::size_t k = 0; k <= 5; ++k) EXPECT_EQ(livery_for(0, none, k), 0u) << k;

  const std::vector<std::optional<std::size_t>> choices{2, 3, std::nullopt, 0};
  EXPECT_EQ(livery_for(3, choices, 0), 0u);
  EXPECT_EQ(livery_for(3, choices, 1), 2u);  // a usable choice
  EXPECT_EQ(livery_for(3, choices, 2), 2u);  // 3 is not below the count: 2 mod 3
  EXPECT_EQ(livery_for(3, choices, 3), 0u);  // no choice: 3 mod 3
  EXPECT_EQ(livery_for(3, choices, 4), 0u);  // choice 0
  EXPECT_EQ(livery_for(3, choices, 5), 2u);  // past the choices

  EXPECT_EQ(livery_label(car("lac"), 3), "lac_03");
  EXPECT_EQ(livery_label(car("lac"), 12), "lac_12");
}

TEST(Field, LiveryCountStopsAtTheFirstMissingFile) {
  quor_fixtures::TempDir root;
  const Car lac = car("lac");
  EXPECT_EQ(livery_count(root.path(), lac), 0u);
  root.write(lac.livery(0), "x");
  root.write(lac.livery(1), "x");
  root.write(lac.livery(3), "x");
  root.folder(lac.livery(2));  // a folder is not a livery file
  EXPECT_EQ(livery_count(root.path(), lac), 2u);
  const std::vector<std::optional<std::size_t>> choices{5};
  EXPECT_EQ(opponent_livery(root.path(), lac, choices, 1), 1u);
  EXPECT_EQ(opponent_livery(root.path(), lac, choices, 2), 0u);
  EXPECT_EQ(livery_count_warning(root.path(), lac),
            "the liveries of lac stop at 2: " + lac.livery(2) + ": " +
                std::make_error_code(std::errc::is_a_directory).message());
}

TEST(Field, ALiveryCountEndingAtAMissingFileSaysNothing) {
  quor_fixtures::TempDir root;
  const Car lac = car("lac");
  EXPECT_EQ(livery_count_warning(root.path(), lac), std::nullopt);
  root.write(lac.livery(0), "x");
  EXPECT_EQ(livery_count_warning(root.path(), lac), std::nullopt);
}

TEST(Field, CharacteristicsRowsAndNames) {
  EXPECT_EQ(characteristics_row(1, 2), 1u);
  EXPECT_EQ(characteristics_row(2, 2), 0u);
  EXPECT_EQ(characteristics_row(3, 2), 1u);
  EXPECT_EQ(characteristics_row(4, 1), 0u);
  EXPECT_EQ(characteristics_row(1, 0), std::nullopt);

  EXPECT_EQ(driver_names(3, std::vector<std::string>{"Ana", ""}),
            (std::vector<std::string>{"You", "Ana", "AI 2", "AI 3"}));
  EXPECT_EQ(driver_names(1, std::nullopt), (std::vector<std::string>{"You", "AI 1"}));
  EXPECT_EQ(ai_seed(0), 24302u);
  EXPECT_EQ(ai_seed(18), 24320u);
}

TEST(Field, ModelOffsetTakesTheTranslationFromTheParameterTable) {
  std::vector<float> p(1423, 0.0f);
  p[1369] = 0.25f;
  p[1420] = 1.0f;
  p[1421] = 2.0f;
  p[1422] = -3.0f;
  const auto m = model_offset(p);
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[0], 1.0f);
  EXPECT_EQ((*m)[5], 1.0f);
  EXPECT_EQ((*m)[10], 1.0f);
  EXPECT_EQ((*m)[15], 1.0f);
  EXPECT_EQ((*m)[12], 1.0f);
  EXPECT_EQ((*m)[13], 1.75f);
  EXPECT_EQ((*m)[14], -3.0f);
  EXPECT_FALSE(model_offset(std::span<const float>(p).first(1422)));
}

TEST(Field, PlanAndBuildOfTheOpponentField) {
  FieldRequest request;
  request.car = car("lac");
  request.player_slot = 1;
  request.opponents = 3;
  request.opponent_cars = std::vector<Car>{car("bmw")};
  const Opponents field = plan_field(request);
  EXPECT_EQ(field.slots, (std::vector<std::string>{"slot_01", "slot_00", "slot_02", "slot_03"}));
  EXPECT_EQ(stems(field.cars), (std::vector<std::string>{"lac", "bmw", "bmw", "bmw"}));
  EXPECT_EQ(field.names.size(), 4u);
  EXPECT_EQ(field.mistakes, (std::vector<float>{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(field.place_values, (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));

  EXPECT_EQ(build_opponents(request, BodyRecords{}).error(), "missing CD01");
  BodyRecords records;
  records.sampling = std::vector<std::uint8_t>(712);
  // A sampling record without its header is refused, by its source's name, before any car loads.
  records.sampling_source = "cd01.bin";
  EXPECT_EQ(build_opponents(request, records).error(), "cd01.bin: invalid source body geometry framing");
  for (std::size_t i = 0; i < 8; ++i) (*records.sampling)[i] = std::array<std::uint8_t, 8>{'C', 'D', '0', '1', 44, 0, 0, 0}[i];
  // Without an installation the cars' first file is missing.
  EXPECT_EQ(build_opponents(request, records).error(), "tracks/europe/donington/route_0/objects.ens: No such file or directory");
  // The parameter records given are checked before the field is built.
  records.events = std::vector<std::uint8_t>(28);
  EXPECT_EQ(build_opponents(request, records).error(), "invalid body impact parameter framing");
  records.events = std::vector<std::uint8_t>{'B', 'P', '0', '1'};
  records.events->resize(28);
  records.deformation = std::vector<std::uint8_t>(252);
  EXPECT_EQ(build_opponents(request, records).error(), "invalid deformation parameter framing");
  // A record read from a file is named by it.
  records.deformation_source = "df01.bin";
  EXPECT_EQ(build_opponents(request, records).error(), "df01.bin: invalid deformation parameter framing");
}

TEST(Field, TheOpponentFieldSharesOneWorldOnTheSample) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  for (const auto& [path, bytes] : quor_fixtures::sample_install::field_files(4)) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  FieldRequest request;
  request.game_root = dir.path();
  request.player_slot = 2;
  request.opponents = 3;
  auto aids =
      quor_tools::source_vehicle::assists::Assists::parse("tcs=off,braking=50,gearbox=manual,input=wheel,response=0.7");
  ASSERT_TRUE(aids) << aids.error();
  request.assists = *aids;
  BodyRecords records;
  const auto cd01 = quor_fixtures::car_collision::cd01();
  records.sampling = std::vector<std::uint8_t>(cd01.begin(), cd01.end());
  ::testing::internal::CaptureStdout();
  const auto field = build_opponents(request, records);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(field) << field.error();
  ASSERT_NE(field->world, nullptr);
  ASSERT_EQ(field->world->cars(), 4u);
  // The field's drivers, rules and pacing come with it, one entry per car or per opponent; the
  // player's aids were announced with the player's car, not again here.
  EXPECT_EQ(printed, opponents_line(3, request.ai.difficulty, false) + "\n" + pacing_line(request.ai) + "\n");
  // The player drives car 0 of the shared world: it takes the player's aids, into its car too.
  EXPECT_EQ(field->world->runtime(0).assists(), request.assists);
  namespace si = quor_world::standard_image;
  const si::ConstView image(field->world->runtime(0).world().outer.image);
  EXPECT_EQ(get(image, si::field::automatic_gearbox), 0u);
  EXPECT_EQ(get(image, si::field::traction_aid), quor_tools::source_vehicle::assists::Level{0}.code());
  EXPECT_EQ(get(image, si::field::braking_aid), quor_tools::source_vehicle::assists::Level{50}.code());
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(field->world->runtime(i).assists(), quor_tools::source_vehicle::assists::Assists{}) << i;
  }
  EXPECT_EQ(field->drivers.size(), 3u);
  EXPECT_EQ(field->ai_data.size(), 3u);
  EXPECT_EQ(field->drivers[2].rng_seed, 24304u);
  ASSERT_TRUE(field->standings);
  EXPECT_EQ(field->standings->cars.size(), 4u);
  EXPECT_TRUE(field->pacing);
  EXPECT_EQ(field->retirements.size(), 4u);
  EXPECT_FALSE(field->autopilot);
  // The player is car 0, on its own slot in the second row; car 1 takes pole.
  EXPECT_EQ(field->slots.front(), "slot_02");
  EXPECT_LT(field->world->runtime(0).pose()[3][0], field->world->runtime(1).pose()[3][0]);
  const std::vector<quor_tools::source_vehicle::Controls> idle(4);
  const auto ticked = field->world->tick(idle);
  EXPECT_TRUE(ticked) << ticked.error();

  // A scripted run with the autopilot switch: the player's driver, announced last.
  request.scripted = true;
  request.autopilot = true;
  ::testing::internal::CaptureStdout();
  const auto piloted = build_opponents(request, records);
  const auto lines = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(piloted) << piloted.error();
  ASSERT_TRUE(piloted->autopilot);
  EXPECT_EQ(piloted->autopilot->rng_seed, 24301u);
  EXPECT_TRUE(piloted->autopilot_data);
  EXPECT_TRUE(lines.ends_with("\n" + std::string(autopilot_line) + "\n")) << lines;
}

// A field that has raced once asks nothing more of the heap: started again from the grid and
// raced the same way, through the cars' contacts with the walls and each other, no tick allocates
// (on the calling thread: on the pool a restart may run more track queries at once than the
// first race did, and each needs a room of its own once).
TEST(Field, AFieldRacedAgainFromTheGridAsksNothingOfTheHeap) {
  constexpr std::size_t cars = 6;
  quor_fixtures::TempDir dir;
  auto world = deforming_field(dir, cars);
  ASSERT_TRUE(world) << world.error();
  world->set_parallel(false);
  // Full throttle, the cars steered into each other's lanes and the walls.
  const auto controls = into_each_other(cars);
  constexpr int ticks = 400;
  bool pairs = false;
  for (int k = 0; k < ticks; ++k) {
    ASSERT_TRUE(world->tick(controls)) << k;
    pairs = pairs || !world->contact_pairs().empty();
  }
  ASSERT_GT(world->total_contacts(), 0u);
  ASSERT_TRUE(pairs);
  ASSERT_TRUE(world->reset());
  const auto asked = heap_asked(*world, controls, 0, ticks);
  ASSERT_TRUE(asked) << asked.error();
  EXPECT_EQ(asked->allocations, 0u) << "first at tick " << asked->first;
}

// A new field asks nothing of the heap after its first tick: the islands its cars make with the
// track find the room that the world's first advance made for the largest island it can hold, and
// the world the first tick replaced takes the second tick's copy in its own buffers. The cars
// drive down the straight side by side, as in the allocation benchmark's field; cars that meet
// each other or the walls still grow their pairs' and their own contact rooms once. Started
// again from the grid, the same ticks on the pool ask nothing either.
TEST(Field, ANewFieldAsksNothingOfTheHeapAfterItsFirstTick) {
  constexpr std::size_t cars = 6;
  quor_fixtures::TempDir dir;
  auto world = deforming_field(dir, cars);
  ASSERT_TRUE(world) << world.error();
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "on the pool" : "on the calling thread");
    ASSERT_TRUE(world->reset());
    world->set_parallel(parallel);
    const std::vector<quor_tools::source_vehicle::Controls> controls(cars, {0.5f, 0.0f, 0.0f, false});
    // The first race's first tick is the world's first, which makes the room; the first on the
    // pool has the pool's threads take track rooms of their own.
    ASSERT_TRUE(world->tick(controls));
    const auto asked = heap_asked(*world, controls, 1, 240);
    ASSERT_TRUE(asked) << asked.error();
    ASSERT_GT(world->total_contacts(), 0u);
    EXPECT_EQ(asked->allocations, 0u) << "first at tick " << asked->first;
  }
}

// A restart leaves each deforming car's registration holding a copy of its image, which the car's
// stage used to copy once more in the restart's first tick: a deforming field started again from
// the grid asks nothing of the heap from that first tick on, on the calling thread and on the pool.
TEST(Field, ADeformingFieldStartedAgainAsksNothingOfTheHeapFromItsFirstTick) {
  constexpr std::size_t cars = 6;
  quor_fixtures::TempDir dir;
  auto world = denting_field(dir, cars);
  ASSERT_TRUE(world) << world.error();
  for (std::size_t i = 0; i < cars; ++i) ASSERT_TRUE(world->runtime(i).deformation_enabled()) << i;
  const std::vector<quor_tools::source_vehicle::Controls> controls(cars, {0.5f, 0.0f, 0.0f, false});
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "on the pool" : "on the calling thread");
    world->set_parallel(parallel);
    ASSERT_TRUE(world->reset());
    for (int k = 0; k < 30; ++k) ASSERT_TRUE(world->tick(controls)) << k;
    ASSERT_TRUE(world->reset());
    const auto asked = heap_asked(*world, controls, 0, 30);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(asked->allocations, 0u) << "first at tick " << asked->first;
  }
}

// A rough race, six cars at full throttle steered into each other's lanes and the walls, grows
// the rooms its first race finds too small (the pairs' contacts as cars first meet, the lanes of
// islands side by side): started again from the grid, the same race asks nothing of the heap, on
// the calling thread and on the pool.
TEST(Field, ARoughRaceAsksNothingOfTheHeapAfterItsFirstRace) {
  constexpr std::size_t cars = 6;
  quor_fixtures::TempDir dir;
  auto world = deforming_field(dir, cars);
  ASSERT_TRUE(world) << world.error();
  const auto controls = into_each_other(cars);
  constexpr int ticks = 400;
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "on the pool" : "on the calling thread");
    world->set_parallel(parallel);
    ASSERT_TRUE(world->reset());
    for (int k = 0; k < ticks; ++k) ASSERT_TRUE(world->tick(controls)) << k;
    ASSERT_TRUE(world->reset());
    const auto asked = heap_asked(*world, controls, 0, ticks);
    ASSERT_TRUE(asked) << asked.error();
    ASSERT_GT(world->total_contacts(), 0u);
    EXPECT_EQ(asked->allocations, 0u) << "first at tick " << asked->first;
  }
}

// Cars that dent each other run their deformation callbacks in the work areas their
// registrations lend, and the deforming frames, a body alone or an island of several deforming
// cars, gather their contacts, selections and strength copies in the same and solve in the working
// arrays and output the grouped frame keeps, its group lists beside them. Every one of those lists
// takes its room when the world loads or at its first tick, up to what bounds it there (the
// lattice, a callback's contact limit, the world's bodies and contact records): the first race
// asks nothing of the heap after its first tick, and started again from the grid, the same denting
// race asks nothing either, in the ticks where cars touch as in those where they do not. On the
// calling thread and on the pool, each from a world just loaded.
TEST(Field, ADentingRaceAsksNothingOfTheHeapAfterItsFirstTick) {
  namespace count = quor_engine::testing::allocation_count;
  constexpr std::size_t cars = 6;
  constexpr int ticks = 400;
  const auto controls = into_each_other(cars);
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "on the pool" : "on the calling thread");
    quor_fixtures::TempDir dir;
    auto world = denting_field(dir, cars);
    ASSERT_TRUE(world) << world.error();
    world->set_parallel(parallel);
    const auto dented = [&] {
      std::uint64_t frames = 0;
      for (std::size_t i = 0; i < cars; ++i) {
        const auto counters = world->runtime(i).deformation_counters();
        if (counters) frames += counters->deformed_frames;
      }
      return frames;
    };
    // The race from the world's first tick on, then again from the grid, whose first tick is left
    // out: there the car stage asks once for each deforming car (outside the callback chain and
    // its frames).
    for (const bool again : {false, true}) {
      SCOPED_TRACE(again ? "the race started again" : "the first race");
      if (again) {
        ASSERT_TRUE(world->reset());
      }
      ASSERT_TRUE(world->tick(controls));
      const std::uint64_t before = dented();
      std::size_t asked = 0;
      std::size_t touching = 0;
      int first = -1;
      for (int k = 1; k < ticks; ++k) {
        count::begin(count::Scope::all_threads);
        const auto ticked = world->tick(controls);
        const std::size_t counted = count::end().allocations;
        ASSERT_TRUE(ticked) << k << ": " << ticked.error();
        if (!world->contact_pairs().empty()) ++touching;
        if (counted != 0 && first < 0) first = k;
        asked += counted;
      }
      // The race dents, and its cars meet.
      ASSERT_GT(dented(), before);
      ASSERT_GT(touching, 0u);
      EXPECT_EQ(asked, 0u) << "first at tick " << first;
    }
  }
}

// A rough race with the route's breakable props, as the demo races: the cars break the props,
// scatter their pieces and lose wheels, each launched into the shared world as a loose wheel.
// Enabling the props takes the room their contacts, depths and the new bodies need, up to the
// route's props and pieces, the cars' wheels and panels and the world's contact limits, and makes
// each wheel's piece: the first race asks nothing of the heap after its first tick, and started
// again from the grid, the same race, its wheels launched again, asks nothing. On the calling
// thread and on the pool, each from a world just loaded, where whichever thread takes a shape's
// contacts finds the room that shape needs.
TEST(Field, APropsRaceWithLooseWheelsAsksNothingOfTheHeapAfterItsFirstTick) {
  constexpr std::size_t cars = 6;
  constexpr int ticks = 400;
  const auto controls = into_each_other(cars);
  for (const bool parallel : {false, true}) {
    SCOPED_TRACE(parallel ? "on the pool" : "on the calling thread");
    quor_fixtures::TempDir dir;
    auto world = deforming_field(dir, cars);
    ASSERT_TRUE(world) << world.error();
    ASSERT_TRUE(world->enable_dynamic_props(dir.path()));
    world->set_parallel(parallel);
    // The pieces of every wheel the cars may lose are made as the props are enabled: the
    // race's launches make none.
    const std::size_t pieces = world->prop_world()->wheel_shapes.pieces();
    ASSERT_GT(pieces, 0u);
    // And the room for every part the race may spawn and their shapes.
    const auto bounds = world->prop_world()->kept_room();
    ASSERT_TRUE(bounds);
    ASSERT_EQ(bounds->cars, cars);
    ASSERT_GE(bounds->loose, 4 * cars);
    ASSERT_GE(bounds->shapes, bounds->parts);
    const auto wheels = [&] {
      const auto& loose = world->prop_world()->loose;
      return std::count_if(loose.begin(), loose.end(),
                           [](const auto& l) { return l.wheel != quor_tools::dynamic_props::no_wheel; });
    };
    ASSERT_TRUE(world->tick(controls));
    const auto first = heap_asked(*world, controls, 1, ticks);
    ASSERT_TRUE(first) << first.error();
    const auto launched = wheels();
    ASSERT_GT(launched, 0);
    EXPECT_EQ(world->prop_world()->wheel_shapes.pieces(), pieces);
    EXPECT_LE(world->prop_world()->pieces.size(), bounds->pieces);
    EXPECT_LE(world->prop_world()->loose.size(), bounds->loose);
    EXPECT_EQ(first->allocations, 0u) << "the first race, first at tick " << first->first;
    ASSERT_TRUE(world->reset());
    ASSERT_EQ(wheels(), 0);
    const auto again = heap_asked(*world, controls, 0, ticks);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(wheels(), launched);
    EXPECT_EQ(again->allocations, 0u) << "the race started again, first at tick " << again->first;
  }
}

// The race's start-up loads each car once: the player's only as car 0 of the shared world, which
// is then the car the player drives and the scene places. A drive alone loads its one car.
TEST(Field, TheRacesStartUpLoadsThePlayersCarOnce) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  for (const auto& [path, bytes] : quor_fixtures::sample_install::field_files(3)) {
    dir.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  const auto cd01 = quor_fixtures::car_collision::cd01();
  dir.write("cd01.bin", std::string_view(reinterpret_cast<const char*>(cd01.data()), cd01.size()));
  namespace sv = quor_tools::source_vehicle;
  std::vector<std::string> loads;
  FieldRequest request;
  request.game_root = dir.path();
  request.player_slot = 1;
  request.opponents = 2;
  request.body_contacts = settings::Private::file(dir.path() / "cd01.bin");
  request.load_car = [&](const std::filesystem::path& root, const quor_tools::route::Route& route, const Car& c,
                         std::string_view slot, std::uint32_t identity) {
    loads.push_back(c.stem() + " " + std::string(slot) + " " + std::to_string(identity));
    return sv::Runtime::load(root, route, c, slot, identity);
  };
  ::testing::internal::CaptureStdout();
  const auto race = build_player(request);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(race) << race.error();
  EXPECT_EQ(loads, (std::vector<std::string>{"lac slot_01 200679", "lac slot_00 200680", "lac slot_02 200681"}));
  ASSERT_TRUE(race->opponents && race->opponents->world);
  EXPECT_EQ(race->world, race->opponents->world);
  EXPECT_EQ(&race->car(), &race->opponents->world->runtime(0));
  EXPECT_TRUE(race->geometry);
  // The car's start-up lines come once, as a car alone prints them.
  EXPECT_TRUE(printed.starts_with(drive_car_line(request.car) + "\ndrive_assists ")) << printed;
  EXPECT_EQ(printed.find(drive_car_line(request.car), 1), std::string::npos) << printed;

  loads.clear();
  request.opponents = 0;
  request.player_slot = 0;
  ::testing::internal::CaptureStdout();
  const auto alone = build_player(request);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(loads, std::vector<std::string>{"lac slot_00 200679"});
  // Alone, the car is the only car of a shared world of its own.
  ASSERT_TRUE(alone->world);
  EXPECT_FALSE(alone->opponents);
  EXPECT_EQ(alone->world->cars(), 1u);
  EXPECT_EQ(&alone->car(), &alone->world->runtime(0));
}

// A drive alone loads its one car once too, with or without body contacts, and drives it as the
// only car of a shared world: the drive holds that world and the player's place in it.
TEST(Field, ASoloDriveLoadsThePlayersCarOnce) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  const auto cd01 = quor_fixtures::car_collision::cd01();
  dir.write("cd01.bin", std::string_view(reinterpret_cast<const char*>(cd01.data()), cd01.size()));
  namespace sv = quor_tools::source_vehicle;
  for (const bool contacts : {false, true}) {
    SCOPED_TRACE(contacts ? "with body contacts" : "without body contacts");
    std::vector<std::string> loads;
    FieldRequest request;
    request.game_root = dir.path();
    if (contacts) request.body_contacts = settings::Private::file(dir.path() / "cd01.bin");
    request.load_car = [&](const std::filesystem::path& root, const quor_tools::route::Route& route, const Car& c,
                           std::string_view slot, std::uint32_t identity) {
      loads.push_back(c.stem() + " " + std::string(slot) + " " + std::to_string(identity));
      return sv::Runtime::load(root, route, c, slot, identity);
    };
    ::testing::internal::CaptureStdout();
    auto alone = build_player(request);
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(alone) << alone.error();
    EXPECT_EQ(loads, std::vector<std::string>{"lac slot_00 200679"});
    ASSERT_TRUE(alone->world);
    EXPECT_EQ(alone->world->cars(), 1u);
    EXPECT_EQ(alone->world->has_body_geometry(), contacts);
    EXPECT_EQ(alone->geometry.has_value(), contacts);
    const Driving d(std::move(*alone));
    EXPECT_FALSE(d.opponents);
    EXPECT_EQ(d.player_index, 0u);
    EXPECT_EQ(d.cars(), 1u);
    EXPECT_EQ(&d.car(), &d.world->runtime(0));
    EXPECT_EQ(d.prop_world() != nullptr, contacts);
  }
}

// The whole field on the sample's own course: the drivers, the race they drive and, in a
// scripted run with the switch, the player's autopilot, with their start-up lines in order.
TEST(Field, TheOpponentFieldDrivesARaceOnTheSample) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  FieldRequest request;
  request.game_root = dir.path();
  request.opponents = 2;
  request.scripted = true;
  request.autopilot = true;
  BodyRecords records;
  const auto cd01 = quor_fixtures::car_collision::cd01();
  records.sampling = std::vector<std::uint8_t>(cd01.begin(), cd01.end());
  testing::internal::CaptureStdout();
  const auto field = build_opponents(request, records);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(field) << field.error();
  EXPECT_EQ(field->drivers.size(), 2u);
  EXPECT_EQ(field->ai_data.size(), 2u);
  EXPECT_TRUE(field->autopilot);
  EXPECT_TRUE(field->world->has_prop_world());  // the cone beside the start straight breaks
  ASSERT_TRUE(field->standings);
  EXPECT_EQ(field->standings->cars.size(), 3u);
  EXPECT_EQ(field->standings->race_laps, 1u);
  EXPECT_FALSE(field->standings->over());
  // The grid stands behind the start line.
  for (const auto& car : field->standings->cars) EXPECT_LT(car.distance, 0.0) << car.distance;
  EXPECT_TRUE(field->flags);
  EXPECT_TRUE(field->pacing);
  EXPECT_EQ(field->retirements.size(), 3u);
  const auto opponents_at = out.find("drive_opponents enabled=true count=2 ");
  const auto pacing_at = out.find("drive_ai_pacing ");
  const auto autopilot_at = out.find("drive_autopilot enabled=true scope=scripted-validation\n");
  ASSERT_NE(opponents_at, std::string::npos) << out;
  EXPECT_LT(opponents_at, pacing_at);
  EXPECT_LT(pacing_at, autopilot_at);
  EXPECT_NE(autopilot_at, std::string::npos);
}

TEST(Field, PrivateRecordsMustHaveTheirExactSize) {
  quor_fixtures::TempDir dir;
  FieldRequest request;
  request.game_root = dir.path();
  for (std::size_t size : {711u, 713u}) {
    request.body_contacts = settings::Private::file(dir.write("cd01.bin", std::string(size, '\0')));
    EXPECT_EQ(body_records(request).error(), (dir.path() / "cd01.bin").string() + ": invalid private body sampling extent")
        << size;
  }
  request.body_contacts = settings::Private::file(dir.write("cd01.bin", std::string(712, '\0')));
  request.body_events = settings::Private::file(dir.write("bp01.bin", std::string(27, '\0')));
  EXPECT_EQ(body_records(request).error(), (dir.path() / "bp01.bin").string() + ": invalid private body event parameter extent");
  request.body_events = settings::Private::file(dir.write("bp01.bin", std::string(28, '\0')));
  request.deformation = settings::Private::file(dir.write("df01.bin", std::string(251, '\0')));
  EXPECT_EQ(body_records(request).error(),
            (dir.path() / "df01.bin").string() + ": invalid private deformation parameter extent");
  request.deformation = settings::Private::file(dir.write("df01.bin", std::string(252, '\0')));
  const auto records = body_records(request);
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(records->sampling->size(), 712u);
  EXPECT_EQ(records->events->size(), 28u);
  EXPECT_EQ(records->deformation->size(), 252u);
}

using quor_tools::ai_driver::Line;
using quor_tools::ai_driver::Vec3;

TEST(Field, PositionsPutThePlayersPoseFirst) {
  Matrix4 pose{};
  pose[12] = 1.0f;
  pose[13] = 2.0f;
  pose[14] = 3.0f;
  const std::vector<Vec3> opponents{{4.0f, 5.0f, 6.0f}, {7.0f, 8.0f, 9.0f}};
  EXPECT_EQ(field_positions(pose, opponents),
            (std::vector<Vec3>{{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, {7.0f, 8.0f, 9.0f}}));
  EXPECT_EQ(field_positions(pose, {}).size(), 1u);
}

// Stands in for the route's estimator and flags, recording what the field build asks of them.
struct Doubles {
  int estimators = 0;
  std::vector<std::size_t> flag_cars;
  std::optional<std::string> estimator_error;
  std::optional<std::string> flags_error;

  RuleSources sources() {
    RuleSources s;
    s.estimator = [this]() -> std::expected<quor_tools::virtual_race::LapEstimator, std::string> {
      ++estimators;
      if (estimator_error) return std::unexpected(*estimator_error);
      return quor_tools::virtual_race::LapEstimator(50'000'000, 3, 7);
    };
    s.flags = [this](const Line& line, std::size_t cars) -> std::expected<quor_tools::race_flags::RaceFlags, std::string> {
      flag_cars.push_back(cars);
      if (flags_error) return std::unexpected(*flags_error);
      return quor_tools::race_flags::RaceFlags::on_line({}, line.open(), cars, line.length());
    };
    return s;
  }
};

TEST(Field, StandingsAndFlagsOfACircuit) {
  const Line line = *Line::make(quor_tools::test::square_loop(250.0f, 25));
  const std::vector<Vec3> positions{{50.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 10.0f}, {100.0f, 0.0f, 0.0f}};
  Doubles doubles;
  const auto rules = race_rules(line, RaceEnds{{0.0f, 0.0f, 0.0f}, std::nullopt}, positions, std::nullopt, 720.0,
                                doubles.sources());
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(rules->standings.race_laps, 1u);
  EXPECT_EQ(rules->standings.cars.size(), 3u);
  EXPECT_EQ(rules->standings.cars[1].distance, -10.0);
  ASSERT_TRUE(rules->standings.estimator);
  EXPECT_EQ(rules->standings.estimator->base_lap_time(), 50'000'000);
  EXPECT_EQ(rules->standings.time_limit, 720.0);
  ASSERT_TRUE(rules->flags);
  EXPECT_EQ(rules->flags->watches().size(), 3u);
  EXPECT_EQ(doubles.estimators, 1);
  EXPECT_EQ(doubles.flag_cars, (std::vector<std::size_t>{3}));

  // A race duration counts only when positive and finite.
  for (double duration : {0.0, -5.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    const auto laps = race_rules(line, RaceEnds{}, positions, 5u, duration, doubles.sources());
    ASSERT_TRUE(laps);
    EXPECT_FALSE(laps->standings.time_limit) << duration;
    EXPECT_EQ(laps->standings.race_laps, 5u);
  }

  doubles.estimator_error = "the estimator failed";
  EXPECT_EQ(race_rules(line, RaceEnds{}, positions, 2u, std::nullopt, doubles.sources()).error(), "the estimator failed");
  doubles.estimator_error.reset();
  doubles.flags_error = "rules.xml has no competition format single_race";
  EXPECT_EQ(race_rules(line, RaceEnds{}, positions, 2u, std::nullopt, doubles.sources()).error(),
            "rules.xml has no competition format single_race");
}

TEST(Field, APointToPointRunHasNoFlagsAndNoEstimator) {
  const Line line = *Line::make(quor_tools::test::straight_chain({0.0f, 100.0f, 200.0f, 300.0f}));
  const std::vector<Vec3> positions{{20.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 0.0f}};
  Doubles doubles;
  const auto rules = race_rules(line, RaceEnds{{20.0f, 0.0f, 0.0f}, Vec3{270.0f, 0.0f, 0.0f}}, positions, 3u, 600.0,
                                doubles.sources());
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(rules->standings.race_laps, 1u);
  EXPECT_EQ(rules->standings.lap_length, 250.0);
  EXPECT_FALSE(rules->standings.estimator);
  EXPECT_FALSE(rules->standings.time_limit);
  EXPECT_FALSE(rules->flags);
  EXPECT_EQ(doubles.estimators, 0);
  EXPECT_TRUE(doubles.flag_cars.empty());
}

TEST(Field, TheRoutesRulesFromTheSampleInstallation) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  const auto route = quor_tools::route::Route::default_route();
  const auto line = Line::load_route(dir.path(), route);
  ASSERT_TRUE(line) << line.error();
  const std::vector<Vec3> positions{line->at(10.0f).position, line->at(0.0f).position};
  const auto rules = race_rules(*line, RaceEnds{line->at(15.0f).position, std::nullopt}, positions, 3u, std::nullopt,
                                route_rules(dir.path(), route, 0.606f, false));
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(rules->standings.estimator->base_lap_time(),
            quor_tools::virtual_race::base_lap_time(line->length(), 0.606f));
  ASSERT_TRUE(rules->flags);
  EXPECT_EQ(rules->flags->rules().flags.size(), 3u);
  // The derby has a competition format of its own in the sample.
  const auto derby =
      race_rules(*line, RaceEnds{}, positions, 3u, std::nullopt, route_rules(dir.path(), route, 0.606f, true));
  EXPECT_TRUE(derby) << derby.error();
}

TEST(Field, TheRaceStartsAndEndsAtTheMiddleOfTheLapProgressGates) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  const auto route = quor_tools::route::Route::default_route();
  const auto progress = quor_tools::lap_progress::load_route(dir.path(), route);
  ASSERT_TRUE(progress) << progress.error();
  const RaceEnds circuit = race_ends(*progress);
  EXPECT_EQ(circuit.start, (Vec3{300.0f, 0.0f, 0.0f}));  // the oval's gate 0
  EXPECT_EQ(circuit.finish, std::nullopt);
  const auto line = Line::load_route(dir.path(), route);
  ASSERT_TRUE(line) << line.error();
  const std::vector<Vec3> positions{line->at(10.0f).position, line->at(0.0f).position};
  EXPECT_TRUE(race_rules(*line, circuit, positions, 3u, std::nullopt, route_rules(dir.path(), route, 0.5f, false)));

  quor_tools::lap_progress::Prepared run = *progress;
  run.run = true;
  run.progress.gates = {{0.0f, {0.0f, 0.0f, -4.0f}, {0.0f, 2.0f, 4.0f}},
                        {90.0f, {90.0f, 0.0f, -6.0f}, {92.0f, 0.0f, 6.0f}}};
  const RaceEnds ends = race_ends(run);
  EXPECT_EQ(ends.start, (Vec3{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(ends.finish, (Vec3{91.0f, 0.0f, 0.0f}));
}

TEST(Field, TraceLines) {
  EXPECT_EQ(opponents_line(3, 0.606f, false),
            "drive_opponents enabled=true count=3 world=shared car_contacts=two-body driver=original-ai-port "
            "difficulty=0.606 deformation=disabled");
  EXPECT_EQ(opponents_line(1, 1.0f, true).substr(opponents_line(1, 1.0f, true).rfind(' ')),
            " deformation=per-car-static-peers");
  EXPECT_EQ(characteristics_line(2), "drive_ai_characteristics drivers=2 source=private-table");
}

// The sample car's AI data, read once.
const quor_tools::ai_driver::AiData& sample_data() {
  static const quor_tools::ai_driver::AiData data = [] {
    quor_fixtures::TempDir dir;
    EXPECT_TRUE(quor_fixtures::sample_install::write(dir.path()));
    auto read = quor_tools::ai_driver::AiData::load_route(dir.path(), quor_tools::route::Route::default_route(),
                                                          Car::default_car(), std::nullopt);
    EXPECT_TRUE(read) << read.error();
    return read ? std::move(*read) : quor_tools::ai_driver::AiData{};
  }();
  return data;
}

// Stands in for the installation's AI files, recording what the field build asks of them.
struct AiDoubles {
  std::vector<std::string> cars;
  std::vector<std::filesystem::path> texts;
  std::vector<std::string> disciplines;
  std::string table = "driver\tpace\tmistakes\nanna\t0.25\t0.5\nbert\t0.5\t0.75\ncarl\t0.75\t1\n";
  std::optional<std::string> data_error;

  AiSources sources() {
    AiSources s;
    s.data = [this](const Car& car) -> std::expected<quor_tools::ai_driver::AiData, std::string> {
      cars.push_back(car.stem());
      if (data_error) return std::unexpected(*data_error);
      // Steering follows the driver's pace characteristic, whatever the difficulty.
      auto data = sample_data();
      data.mappings.at("steering_speed") = {"pace", {{0, 0, 0}, {0, 1, 1}, {1, 0, 0}, {1, 1, 1}}, 9.0f};
      if (car.stem() == "bmw") data.vehicle["racingGripMultiplier"] = 1.25f;
      return data;
    };
    s.text = [this](const std::filesystem::path& path) -> std::expected<std::string, std::string> {
      texts.push_back(path);
      return table;
    };
    s.pacing = [this](std::string_view discipline) -> std::expected<quor_tools::ai_pacing::Data, std::string> {
      disciplines.emplace_back(discipline);
      quor_tools::ai_pacing::Data data;
      data.settings = *quor_tools::ai_pacing::Settings::parse("catchup=off");
      return data;
    };
    return s;
  }
};

FieldRequest ai_request() {
  FieldRequest request;
  request.car = car("lac");
  request.opponents = 4;
  request.opponent_cars = std::vector<Car>{car("bmw"), car("lac")};
  request.characteristics = std::filesystem::path("private/characteristics.tsv");
  return request;
}

TEST(Field, TheAiDriversOfTheField) {
  AiDoubles doubles;
  const FieldRequest request = ai_request();
  const auto field = ai_field(request, plan_field(request), false, doubles.sources());
  ASSERT_TRUE(field) << field.error();
  // Each distinct car once, in field order.
  EXPECT_EQ(doubles.cars, (std::vector<std::string>{"lac", "bmw"}));
  EXPECT_EQ(doubles.texts, (std::vector<std::filesystem::path>{"private/characteristics.tsv"}));
  EXPECT_EQ(field->data.size(), 2u);
  ASSERT_EQ(field->opponent_data.size(), 4u);
  EXPECT_EQ(field->opponent_data[0].vehicle.at("racingGripMultiplier"), 1.25f);
  EXPECT_EQ(field->opponent_data[1].vehicle.at("racingGripMultiplier"), 1.05f);

  // Three rows: AI cars 0 to 3 drive with rows 1, 2, 0, 1.
  ASSERT_EQ(field->drivers.size(), 4u);
  const std::vector<float> paces{0.5f, 0.75f, 0.25f, 0.5f};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(field->drivers[i].parameters.steering_speed, paces[i]) << i;
    EXPECT_EQ(field->drivers[i].rng_seed, 24302u + i) << i;
  }
  EXPECT_EQ(field->drivers[0].parameters.racingGripMultiplier, 1.25f);
  EXPECT_EQ(field->mistakes, (std::vector<float>{0.75f, 1.0f, 0.5f, 0.75f}));
  // The player's parameters read 1 for every characteristic.
  EXPECT_EQ(field->player_parameters.steering_speed, 1.0f);
  EXPECT_FALSE(field->autopilot);
  EXPECT_EQ(field->trace, (std::vector<std::string>{
                              "drive_ai_characteristics drivers=3 source=private-table",
                              "drive_opponents enabled=true count=4 world=shared car_contacts=two-body "
                              "driver=original-ai-port difficulty=0.606 deformation=disabled",
                              "drive_ai_pacing difficulty=0.606,catchup=rd_2_star,choreographer=on,mistakes=on",
                          }));
}

TEST(Field, WithoutATableAndWithTheAutopilot) {
  AiDoubles doubles;
  FieldRequest request = ai_request();
  request.characteristics.reset();
  request.scripted = true;
  const auto plan = plan_field(request);
  auto field = ai_field(request, plan, true, doubles.sources());
  ASSERT_TRUE(field) << field.error();
  EXPECT_TRUE(doubles.texts.empty());
  EXPECT_EQ(field->mistakes, (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(field->drivers[2].parameters.steering_speed, 1.0f);
  EXPECT_EQ(field->trace.size(), 2u);
  EXPECT_TRUE(field->trace[0].ends_with("deformation=per-car-static-peers"));
  EXPECT_FALSE(field->autopilot);  // scripted, but the switch is off

  request.autopilot = true;
  field = ai_field(request, plan, false, doubles.sources());
  ASSERT_TRUE(field && field->autopilot);
  EXPECT_EQ(field->autopilot->rng_seed, 24301u);
  EXPECT_EQ(field->autopilot->parameters, field->player_parameters);
  EXPECT_EQ(field->trace.back(), "drive_autopilot enabled=true scope=scripted-validation");
  request.scripted = false;
  EXPECT_FALSE(ai_field(request, plan, false, doubles.sources())->autopilot);
}

TEST(Field, TheAiFieldsFailures) {
  FieldRequest request = ai_request();
  const auto plan = plan_field(request);
  AiDoubles doubles;
  doubles.data_error = "no database vehicle row for cars/lac";
  EXPECT_EQ(ai_field(request, plan, false, doubles.sources()).error(), "no database vehicle row for cars/lac");
  EXPECT_EQ(doubles.cars.size(), 1u);

  AiDoubles bad_table;
  bad_table.table = "driver\tpace\nanna\t1.5\n";
  EXPECT_EQ(ai_field(request, plan, false, bad_table.sources()).error(), "characteristic value outside 0..1");

  AiDoubles missing_key;
  AiSources sources = missing_key.sources();
  const auto inner = sources.data;
  sources.data = [inner](const Car& c) {
    auto data = inner(c);
    if (data && c.stem() == "bmw") data->driver.erase("rtRetirementSpeed");
    return data;
  };
  EXPECT_EQ(ai_field(request, plan, false, sources).error(), "AI driver config rtRetirementSpeed absent");

  // The installation's own sources: a table that cannot be read names its file.
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  request.characteristics = dir.path() / "absent.tsv";
  request.opponent_cars.reset();  // the sample has one car
  const auto unread = ai_field(request, plan_field(request), false, route_ai(dir.path(), request.route, request.ai));
  ASSERT_FALSE(unread);
  EXPECT_TRUE(unread.error().starts_with((dir.path() / "absent.tsv").string() + ": ")) << unread.error();
}

TEST(Field, ThePacingFieldOfTheRace) {
  AiDoubles doubles;
  FieldRequest request = ai_request();
  const Line line = *Line::make(quor_tools::test::square_loop(250.0f, 25));
  const std::vector<Vec3> positions{{50.0f, 0.0f, 0.0f}, {40.0f, 0.0f, 0.0f}, {30.0f, 0.0f, 0.0f}};
  auto pacing = pacing_field(request, line, {0.0f, 0.0f, 0.0f}, positions, doubles.sources());
  ASSERT_TRUE(pacing) << pacing.error();
  EXPECT_EQ(pacing->seed(), 24301u);
  EXPECT_EQ(pacing->cars().size(), 3u);
  EXPECT_EQ(pacing->cars()[2].race_distance, 30.0);
  request.drift_battle = true;
  EXPECT_TRUE(pacing_field(request, line, {}, positions, doubles.sources()));
  EXPECT_EQ(doubles.disciplines, (std::vector<std::string>{"circuit", "drift_battle"}));
  EXPECT_EQ(pacing_field(request, line, {}, {}, doubles.sources()).error(), "pacing field needs at least one car");
}

TEST(Field, TheAiOfTheSampleInstallation) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path()));
  FieldRequest request;
  request.game_root = dir.path();
  request.opponents = 2;
  const AiSources sources = route_ai(dir.path(), request.route, request.ai);
  const auto field = ai_field(request, plan_field(request), false, sources);
  ASSERT_TRUE(field) << field.error();
  EXPECT_EQ(field->drivers.size(), 2u);
  EXPECT_EQ(field->drivers[1].parameters, field->drivers[0].parameters);
  EXPECT_EQ(field->drivers[1].rng_seed, 24303u);
  const auto line = Line::load_route(dir.path(), request.route);
  ASSERT_TRUE(line) << line.error();
  const std::vector<Vec3> positions{line->at(10.0f).position, line->at(0.0f).position, line->at(5.0f).position};
  const auto pacing = pacing_field(request, *line, line->at(0.0f).position, positions, sources);
  ASSERT_TRUE(pacing) << pacing.error();
  EXPECT_EQ(pacing->cars().size(), 3u);
}

}  // namespace
}  // namespace quor_app
