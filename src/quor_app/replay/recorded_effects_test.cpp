/*
 * Proves that a replay can feed the tyre sound and the tyre smoke exactly what the live race fed
 * them. One test packs a wheel's two surface entries into a float and unpacks them again. The
 * other drives a small race tick by tick, records it, decodes each new sample and builds the
 * effect inputs twice, once from the live cars and once from the decoded record. Both builds must
 * happen before the next tick, since the live cars move on.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_app/audio/tyre_sound.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/tyre_smoke/car_input.hpp"
#include "quor_tools/tyre_smoke/library.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::replay {
namespace {

namespace ts = quor_tools::tyre_smoke;
namespace ta = quor_tools::tyre_audio;

// An entry of 0 is a real surface and must stay apart from none, so {0, 0} and {} have to pack to
// different floats. An entry above the maximum is lost alone: its partner, 2 in the last case,
// survives.
TEST(RecordedSurfaces, PackBothEntriesAndReadAnythingElseAsNone) {
  struct Case {
    frame::Surfaces in;
    frame::Surfaces out;
  };
  const std::vector<Case> cases{
      {{}, {}},
      {{0, 0}, {0, 0}},
      {{3, std::nullopt}, {3, std::nullopt}},
      {{std::nullopt, 7}, {std::nullopt, 7}},
      {{frame::max_surface_entry, frame::max_surface_entry}, {frame::max_surface_entry, frame::max_surface_entry}},
      {{frame::max_surface_entry + 1, 2}, {std::nullopt, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(frame::unpack_surfaces(frame::pack_surfaces(c.in)), c.out)
        << (c.in.sound ? std::to_string(*c.in.sound) : "none") << " " << (c.in.contact ? std::to_string(*c.in.contact) : "none");
  }
  // No surfaces pack to zero, so a value left zeroed in a record reads back as none.
  EXPECT_EQ(frame::pack_surfaces({}), 0.0f);
  // A value no packing gives names no surface.
  for (const float v : {-1.0f, 0.5f, 4096.5f, 16'777'216.0f, std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(frame::unpack_surfaces(v), frame::Surfaces{}) << v;
  }
}

// Floats are compared with EXPECT_EQ and no tolerance: the record has to keep the values
// themselves, not rounded ones. A NaN on either side fails, since it equals nothing.
void expect_same(const ts::CarInput& live, const ts::CarInput& replayed, std::size_t car) {
  EXPECT_EQ(live.rotation, replayed.rotation) << car;
  EXPECT_EQ(live.position, replayed.position) << car;
  EXPECT_EQ(live.velocity, replayed.velocity) << car;
  EXPECT_EQ(live.speed, replayed.speed) << car;
  EXPECT_EQ(live.slip_scale, replayed.slip_scale) << car;
  EXPECT_EQ(live.heat, replayed.heat) << car;
  EXPECT_EQ(live.not_player, replayed.not_player) << car;
  for (std::size_t w = 0; w < 4; ++w) {
    const ts::WheelInput& a = live.wheels[w];
    const ts::WheelInput& b = replayed.wheels[w];
    EXPECT_EQ(a.ground, b.ground) << car << " " << w;
    EXPECT_EQ(a.surface, b.surface) << car << " " << w;
    EXPECT_EQ(a.contact, b.contact) << car << " " << w;
    EXPECT_EQ(a.rolling, b.rolling) << car << " " << w;
    EXPECT_EQ(a.load, b.load) << car << " " << w;
    EXPECT_EQ(a.slip, b.slip) << car << " " << w;
    EXPECT_EQ(a.side, b.side) << car << " " << w;
    EXPECT_EQ(a.front, b.front) << car << " " << w;
    EXPECT_EQ(a.left, b.left) << car << " " << w;
  }
}

// Same exact comparison for the sound's input. The car number is printed with a failure, and the
// wheel number too where one wheel differs.
void expect_same(const tyre_sound::CarInput& live, const tyre_sound::CarInput& replayed, std::size_t car) {
  const ta::TickInput& a = live.tick;
  const ta::TickInput& b = replayed.tick;
  EXPECT_EQ(a.velocity, b.velocity) << car;
  EXPECT_EQ(a.heading, b.heading) << car;
  EXPECT_EQ(a.load, b.load) << car;
  EXPECT_EQ(a.dt, b.dt) << car;
  EXPECT_EQ(live.materials, replayed.materials) << car;
  // The tick input only views the material names held beside it. The size is asserted first, then
  // the pointers, because equal names in some other storage would pass a comparison by value and
  // could dangle later.
  ASSERT_EQ(b.materials.size(), replayed.materials.size());
  EXPECT_EQ(b.materials.data(), replayed.materials.data()) << "the input names its own surfaces";
  for (std::size_t w = 0; w < 4; ++w) {
    const ta::WheelInput& x = a.wheels[w];
    const ta::WheelInput& y = b.wheels[w];
    EXPECT_EQ(x.material, y.material) << car << " " << w;
    EXPECT_EQ(x.angle, y.angle) << car << " " << w;
    EXPECT_EQ(x.ground_speed, y.ground_speed) << car << " " << w;
    EXPECT_EQ(x.rim_speed, y.rim_speed) << car << " " << w;
    EXPECT_EQ(x.slip_sign, y.slip_sign) << car << " " << w;
    EXPECT_EQ(x.load, y.load) << car << " " << w;
    EXPECT_EQ(x.axle_share, y.axle_share) << car << " " << w;
  }
}

// The sample race, recorded as the program records it: at every sample the tyre sound's and the
// smoke's inputs built from the decoded record are those the live cars give at that tick, and
// the wheels keep their tarmac.
TEST(ReplayRecordedEffects, AReplayedSampleGivesTheLiveTyreSoundAndSmokeInputs) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(test::write_field_install(dir, 6).has_value());
  ::testing::internal::CaptureStdout();
  auto made = test::race_field(dir.path(), 2, 400, 1.0f);
  auto library = ts::Library::load(dir.path());
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(library) << library.error();
  Driving& d = *made;
  const std::uint32_t tarmac = ts::surface_number(*library, "tarmac");
  ASSERT_GT(tarmac, 0u);

  Replay replay;
  // Given limits only and no spool path, unlike the stream the installed program makes.
  replay.stream.emplace(limits);
  input::Actions actions;
  input::ShiftQueue shifts;
  InputLog log;
  // These three keep the test from passing on nothing: without them a run with no samples, no
  // grounded wheels or wheels at rest would satisfy all the comparisons.
  std::size_t compared = 0;
  std::size_t on_tarmac = 0;
  float fastest_rim = 0.0f;
  for (int i = 0; i < 200 && !d.stop_message; ++i) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    tick(d, actions, shifts, log);
    (void)::testing::internal::GetCapturedStdout();
    (void)::testing::internal::GetCapturedStderr();
    // Only some ticks are due for a sample, so a grown stream is what tells that this tick was
    // recorded; the other ticks have nothing to compare.
    const std::size_t before = replay.stream->size();
    record(replay, d, nullptr);
    if (replay.stream->size() == before) continue;
    // The newest entry was made from the state the cars still have, so live and replayed inputs
    // describe the same tick.
    const auto snapshot = replay.snapshot(replay.stream->size() - 1);
    ASSERT_TRUE(snapshot) << d.ticks();
    ASSERT_EQ(snapshot->cars.size(), d.cars());
    const auto& table = d.car().surface_table();

    // The live side reads the cars directly, while the replayed side gets the snapshot and the
    // surface table that turns recorded entries back into surfaces.
    const auto live_smoke = tyre_smoke::car_inputs(d, *library);
    const auto replayed_smoke = tyre_smoke::replayed_input(*snapshot, *library, table);
    ASSERT_EQ(replayed_smoke.size(), live_smoke.size());
    for (std::size_t c = 0; c < live_smoke.size(); ++c) {
      expect_same(live_smoke[c], replayed_smoke[c], c);
      for (const auto& w : replayed_smoke[c].wheels) on_tarmac += w.surface == tarmac ? 1 : 0;
    }

    for (std::size_t c = 0; c < d.cars(); ++c) {
      // Fresh inputs for each car, so nothing left from the car before can hide a field that was
      // not filled.
      tyre_sound::CarInput live;
      tyre_sound::CarInput replayed;
      tyre_sound::car_input(d.opponents->world->runtime(c), live);
      tyre_sound::replayed_input(snapshot->cars[c], table, replayed);
      expect_same(live, replayed, c);
      // The size of the speed counts, not its sign, so a wheel turning backwards counts as well.
      for (const auto& w : replayed.tick.wheels) fastest_rim = std::max(fastest_rim, std::fabs(w.rim_speed));
      EXPECT_EQ(replayed.materials[1], "tarmac") << c;
    }
    ++compared;
  }
  // Twelve of every 25 ticks are sampled, so 200 ticks give about 96 samples; 50 leaves room for a
  // race that stops early.
  EXPECT_GT(compared, 50u);
  EXPECT_GT(on_tarmac, 0u) << "grounded wheels find the tarmac in the replay too";
  EXPECT_GT(fastest_rim, 1.0f) << "the wheels turn";
}

}  // namespace
}  // namespace quor_app::replay
