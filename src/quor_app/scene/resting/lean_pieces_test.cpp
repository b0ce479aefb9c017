/*
 * Drives `rest` and `wake` by hand, frame by frame, in a bare world and checks them by three
 * signs: the printed records, the `Disabled` marks and the number of pieces an ordinary query
 * still finds. The `frames` helper stands in for the schedule and applies the queued commands
 * after each pair of calls. The last test runs `install` under several values of the environment
 * switch.
 */
#include "quor_app/scene/resting/lean_pieces.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::lean_pieces {
namespace {

using quor_engine::ecs::Disabled;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace view = quor_engine::render::view;

Entity piece(World& world, std::size_t prop, view::Visibility visibility = view::Visibility::hidden) {
  dynamic_props::PropPiece p;
  p.breakable = prop;
  return world.spawn_with(p, visibility);
}

// An ordinary query passes over `Disabled` entities, so this number falls as pieces rest and rises
// as they wake.
std::size_t awake(World& world) { return world.query<const dynamic_props::PropPiece>().count(); }

// Runs `frames` frames of rest and wake; the records printed on the way.
std::string frames(World& world, Dormant& dormant, const std::vector<bool>* broken, int frames) {
  // Takes standard output only; the warning of a failed wake goes to standard error, which a test
  // has to capture for itself.
  testing::internal::CaptureStdout();
  for (int i = 0; i < frames; ++i) {
    rest(world, dormant, broken);
    wake(world, dormant, broken);
    // Without this the queued `Disabled` changes would not reach the world, and the next count
    // would still see the old state.
    world.apply_commands();
  }
  return testing::internal::GetCapturedStdout();
}

TEST(LeanPieces, HiddenPiecesOfUnbrokenPropsRestOnTheSettleFrameAndEverySixtiethAfter) {
  World world;
  Dormant dormant;
  std::vector<bool> broken = {false, true, false};
  const Entity a = piece(world, 0);
  const Entity b = piece(world, 0);
  piece(world, 1);                              // broken before the settle frame: never rests
  piece(world, 2, view::Visibility::visible);   // in sight: never rests
  piece(world, 2, view::Visibility::inherited);
  const Entity past = piece(world, 7);          // an index past the flags counts as unbroken
  // Stops at frame 29, one short of the settle frame.
  EXPECT_EQ(frames(world, dormant, &broken, 29), "");
  EXPECT_EQ(awake(world), 6u);
  EXPECT_EQ(frames(world, dormant, &broken, 1), "lean_pieces version=1 event=rest frame=30 disabled=3 dormant=3\n");
  EXPECT_EQ(awake(world), 3u);
  EXPECT_TRUE(world.has<Disabled>(a) && world.has<Disabled>(b) && world.has<Disabled>(past));
  EXPECT_EQ(dormant.by_prop.at(0), (std::vector<Entity>{a, b}));
  EXPECT_EQ(dormant.by_prop.at(7), (std::vector<Entity>{past}));

  // A piece hidden later rests at frame 90, not before; frame 150 finds nothing new and says
  // nothing.
  piece(world, 2);
  // 30 frames have run, so 59 more end at frame 89, one short of the next resting frame.
  EXPECT_EQ(frames(world, dormant, &broken, 59), "");
  EXPECT_EQ(frames(world, dormant, &broken, 1), "lean_pieces version=1 event=rest frame=90 disabled=1 dormant=4\n");
  EXPECT_EQ(frames(world, dormant, &broken, 60), "");
  // 29 + 1 + 59 + 1 + 60 = 150.
  EXPECT_EQ(dormant.frame, 150u);

  // Prop 0 breaks: both its pieces wake at once and the ordinary queries see them again; the
  // others stay at rest.
  broken[0] = true;
  EXPECT_EQ(frames(world, dormant, &broken, 1), "");
  EXPECT_FALSE(world.has<Disabled>(a) || world.has<Disabled>(b));
  EXPECT_TRUE(world.has<Disabled>(past));
  EXPECT_EQ(dormant.by_prop.count(0), 0u);
  // Seven pieces were spawned; the one of prop 7 and the later one of prop 2 still rest, which
  // leaves five.
  EXPECT_EQ(awake(world), 5u);
  EXPECT_TRUE(world.query<const dynamic_props::PropPiece>().get(a).has_value());
}

TEST(LeanPieces, WithoutAPropWorldFramesAreCountedAndNothingRests) {
  World world;
  Dormant dormant;
  piece(world, 0);
  // 90 frames take in two resting frames, 30 and 90, so a missing prop world is met on both.
  EXPECT_EQ(frames(world, dormant, nullptr, 90), "");
  EXPECT_EQ(dormant.frame, 90u);
  EXPECT_TRUE(dormant.by_prop.empty());
  EXPECT_EQ(awake(world), 1u);
}

TEST(LeanPieces, APieceGoneBeforeItsPropBreaksIsLeftOut) {
  World world;
  Dormant dormant;
  std::vector<bool> broken = {false};
  const Entity gone = piece(world, 0);
  const Entity kept = piece(world, 0);
  frames(world, dormant, &broken, 30);
  // The list of prop 0 still holds this entity. The empty standard error below shows that `wake`
  // skipped it before queueing a removal that would have failed with a warning.
  world.despawn(gone);
  broken[0] = true;
  testing::internal::CaptureStderr();
  frames(world, dormant, &broken, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(world.has<Disabled>(kept));
  EXPECT_TRUE(dormant.by_prop.empty());
}

// The switch: exactly "0" installs nothing; anything else installs the resource, the systems
// and the record.
TEST(LeanPieces, InstallUnlessTheSwitchIsExactlyZero) {
  const char* saved = std::getenv("QUOR_LAZY_PIECES");
  // Copied into a string because `setenv` and `unsetenv` may invalidate the pointer `getenv` gave.
  const std::optional<std::string> before = saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> value;
    bool installed;
  };
  // "00" shows that the whole value is compared, not its first character or its number; the empty
  // optional stands for an unset variable.
  for (const Case& c : {Case{"0", false}, Case{"00", true}, Case{"1", true}, Case{std::nullopt, true}}) {
    if (c.value) {
      setenv("QUOR_LAZY_PIECES", c.value->c_str(), 1);
    } else {
      unsetenv("QUOR_LAZY_PIECES");
    }
    quor_engine::App app;
    testing::internal::CaptureStdout();
    install(app);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(app.world().resource<Dormant>() != nullptr, c.installed) << c.value.value_or("unset");
    EXPECT_EQ(out, c.installed ? "lean_pieces version=1 settle_frames=30 rest_every=60\n" : "") << c.value.value_or("unset");
  }
  // Puts the environment back, so later tests in the same process see what they would have seen
  // without this one.
  if (before) {
    setenv("QUOR_LAZY_PIECES", before->c_str(), 1);
  } else {
    unsetenv("QUOR_LAZY_PIECES");
  }
}

}  // namespace
}  // namespace quor_app::lean_pieces
