/*
 * Checks placement by itself, then runs the "append_car" and "load_livery" assembly steps over a
 * sample install written to disk. Sample supplies a fresh assembly with an empty scene, so the
 * part counts afterwards come from the steps alone. Each step is also run with something it needs
 * taken away, to check the message it returns.
 */
#include "quor_app/package/race_cars.hpp"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>

#include "quor_app/assembly.hpp"
#include "quor_app/testing/car_packages.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app {
namespace {

namespace pssg = quor_fixtures::pssg;
using testing::Contains;
using testing::HasSubstr;

// The return type is a reference, so something must be returned even when the name is unknown. The
// failure is recorded first, and the first step then stands in for the missing one.
const assembly::Step& step(std::string_view name) {
  for (const auto& s : assembly::steps()) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no step " << name;
  return assembly::steps().front();
}

struct Sample {
  // Must stay above `root`, whose initialiser reads it: members are initialised in the order they
  // are declared.
  quor_fixtures::TempDir dir;
  std::filesystem::path root = dir.path() / "sample";
  Sample() { EXPECT_TRUE(quor_fixtures::sample_install::write(root)); }

  // An assembly over the sample with an empty scene package, driving or showing the track.
  std::unique_ptr<assembly::Assembly> assembly(bool drive, bool track) const {
    auto a = std::make_unique<assembly::Assembly>();
    a->game_root = root;
    a->options.drive = drive;
    a->options.track_scene = track;
    a->scene = std::make_shared<Car>();
    return a;
  }
};

TEST(RaceCars, APlacementTakesTheModelOffsetFirst) {
  // Sends X to Y, so the offset (1, 0, 0) ends up as (0, 1, 0) in elements 12 to 14. Composed the
  // other way round, it would stay at (1, 0, 0).
  const Matrix4 turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const Matrix4 at = placement(turn, pssg::translation(1, 0, 0));
  EXPECT_EQ(at[12], 0.0f);
  EXPECT_EQ(at[13], 1.0f) << "the offset is turned with the car";
}

TEST(RaceCars, TheAppendCarStepPutsThePlayersCarInTheTrackScene) {
  const Sample sample;
  auto owned = sample.assembly(false, true);
  assembly::Assembly& a = *owned;
  Result<> done;
  const auto lines = test::printed([&] { done = step("append_car").install(a); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(a.scene->parts.size(), 17u);
  EXPECT_EQ(a.scene->parts[0].shader, "car0/Car Body Paint");
  EXPECT_THAT(lines, Contains(HasSubstr("grid marker slot_00")));
  EXPECT_THAT(lines, Contains("car_lod model=0 low_file=cars/lac/lac_lowLOD.pssg shadow_triangles=0 parts=5"));

  // The car scene's package is the car: nothing is appended.
  const auto viewer = sample.assembly(false, false);
  ASSERT_TRUE(step("append_car").install(*viewer));
  EXPECT_TRUE(viewer->scene->parts.empty());

  // This assembly drives but was given no runtime for the player's car, so the step has no pose to
  // place it by.
  const auto owned_driving = sample.assembly(true, false);
  assembly::Assembly& driving = *owned_driving;
  EXPECT_EQ(step("append_car").install(driving).error(), "the player's car runtime has no pose");
  // With the scene gone as well, the message changes, which shows that the step looks for the
  // scene before the pose.
  driving.scene.reset();
  EXPECT_EQ(step("append_car").install(driving).error(), "the race package (scene_package) is not loaded");
}

TEST(RaceCars, TheLoadLiveryStepShowsEveryOpponentInItsLivery) {
  const Sample sample;
  auto owned = sample.assembly(true, false);
  assembly::Assembly& a = *owned;
  a.field = std::make_shared<FieldPresentation>();
  const auto lac = quor_tools::car::Car::default_car();
  // The places 1 and 3 leave a gap on purpose, so that a place in the field cannot be mistaken for
  // a position in the list.
  a.field->opponents = {{lac, 1, pssg::translation(0, 0, 6), 0}, {lac, 3, pssg::translation(0, 0, 12), 0}};
  Result<> done;
  const auto lines = test::printed([&] { done = step("load_livery").install(a); });
  ASSERT_TRUE(done) << done.error();
  EXPECT_THAT(lines, Contains("drive_opponent_liveries count=2 models=[1, 3]"));
  ASSERT_EQ(a.field->liveries.size(), 2u);
  // The second livery's keys start with "car3/", from the opponent's index and not from its
  // position 1.
  EXPECT_TRUE(a.field->liveries[1].contains("car3/lac_main.tga"));
  // Two cars of 17 parts each, so the second car's parts begin at 17.
  EXPECT_EQ(a.scene->parts.size(), 34u);
  // low_lods is addressed by field index: index 3 needs slots 0 to 3, and slots 0 and 2 stay empty
  // because no car was appended for them.
  EXPECT_EQ(a.scene->low_lods.size(), 4u);
  EXPECT_TRUE(a.scene->low_lods[0].parts.empty() && a.scene->low_lods[2].parts.empty());
  EXPECT_EQ(a.scene->parts[17].shader, "car3/Car Body Paint");

  // The first opponent still has livery 0, so the call fails only at the second one. The number is
  // padded to two digits in the path: 4 becomes "livery_04".
  a.field->opponents[1].livery = 4;
  const auto missing = [&] {
    Result<> r;
    test::printed([&] { r = step("load_livery").install(a); });
    return r;
  }();
  EXPECT_THAT(missing.error(), HasSubstr("cars/lac/livery_04/textures_high/lac_tex_high_04.pssg: No such file or directory"));
  // An absent field must give an error, not a null dereference.
  a.field.reset();
  EXPECT_EQ(step("load_livery").install(a).error(), "the opponent field (drive) is not built");
}

}  // namespace
}  // namespace quor_app
