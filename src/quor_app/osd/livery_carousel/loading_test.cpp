/*
 * Exercises the livery carousel against a sample front end written to a temporary directory. The
 * prepare tests build a `Root`, change one thing about its carousel or leave a package out, and
 * check the layout, pictures, cubes and camera that `prepare` returns, or its exact error text.
 * The install tests pass their own starter in place of a real thread, so the loader runs when the
 * test says or not at all, and then look at which resources the world holds after `spawn`. The
 * last test covers the environment switch alone.
 */
#include "quor_app/osd/livery_carousel/loading.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/livery_carousel/live.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"

namespace lc = quor_app::livery_carousel;
namespace fe = quor_fixtures::sample_front_end;

namespace {

// The result views the vector's own bytes, so it must not outlive them. The calls below pass
// temporaries, which live until the `write` they are an argument of has returned.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The sample holds a picture for this pattern, so one found picture is the expected result
// wherever the garage package is read.
const std::vector<std::string> patterns{"stripes"};

// The sample's front end with the carousel as `carousel` describes it (none: no carousel),
// without the files `skip` names, and the display packages.
struct Root {
  quor_fixtures::TempDir dir;
  explicit Root(std::optional<quor_fixtures::sample_carousel::Carousel> carousel = quor_fixtures::sample_carousel::Carousel{},
                std::vector<std::filesystem::path> skip = {}) {
    for (const auto& [path, bytes] : fe::files()) {
      // `skip` is matched against the whole relative path and applies to this loop alone. Naming a
      // display package such as "Osd/dial2.pssg" there would not keep it out, which is why the
      // cube test below fills a bare directory by hand.
      if (std::ranges::find(skip, path) == skip.end()) dir.write(path, chars(bytes));
    }
    for (const auto& [path, bytes] : quor_fixtures::osd_dial::files()) dir.write(path, chars(bytes));
    fe::Panel panel;
    panel.carousel = std::move(carousel);
    // The database is built for this panel, so the carousel's switches reach `prepare` through a
    // real package on disk. With no carousel the scenes have no livery root.
    dir.write("frontend/fePersistentDatabase.pssg", chars(fe::database(panel)));
  }
};

// An empty `kind` is not a wildcard: it matches items that have no kind themselves, which is how
// the arrow is counted.
std::size_t count(const lc::Layout& layout, lc::Role role, std::optional<lc::Kind> kind) {
  return static_cast<std::size_t>(
      std::ranges::count_if(layout.items, [&](const lc::Item& i) { return i.role == role && i.kind == kind; }));
}

}  // namespace

TEST(LiveryCarouselPrepare, TheSampleGivesEveryGroupItsPillsAndTheBoarderItsArrow) {
  Root root;
  std::vector<std::string> reads;
  // The paths are copied into strings, since the view is handed over for the length of the
  // callback.
  const auto prepared = lc::prepare(root.dir.path(), patterns, [&](std::string_view p) { reads.emplace_back(p); });
  ASSERT_TRUE(prepared) << prepared.error();
  const lc::Layout& l = prepared->layout;
  EXPECT_EQ(count(l, lc::Role::pill, lc::Kind::Colour), 1u);
  EXPECT_EQ(count(l, lc::Role::pill, lc::Kind::Pattern), 1u);
  EXPECT_EQ(count(l, lc::Role::pill, lc::Kind::Number), 1u);
  EXPECT_EQ(count(l, lc::Role::picture, lc::Kind::Pattern), 1u);
  EXPECT_EQ(count(l, lc::Role::number, lc::Kind::Number), 1u);
  EXPECT_EQ(count(l, lc::Role::arrow, std::nullopt), 1u);
  // The three pills share one material; the picture, the text and the arrow have their own.
  EXPECT_EQ(l.materials.size(), 4u);
  // The projection compares each item's role, so this is the first pill in walk order.
  const auto pill = std::ranges::find(l.items, lc::Role::pill, &lc::Item::role);
  EXPECT_TRUE(l.materials[pill->material].sharp);
  EXPECT_EQ(l.materials[pill->material].dirt, "fe_dirt.dds");

  // Each group turns about its own component node, 40 units behind the pills.
  ASSERT_EQ(l.anchors.size(), 3u);
  // Elements 12, 13 and 14 of a matrix are its x, y and z translation: [13] tells the groups apart
  // by height and [14] gives the depth.
  EXPECT_FLOAT_EQ(l.anchors.at(lc::Kind::Colour)[13], 1.2f);
  EXPECT_FLOAT_EQ(l.anchors.at(lc::Kind::Number)[13], -1.2f);
  EXPECT_FLOAT_EQ(l.anchors.at(lc::Kind::Pattern)[14], -40.0f);
  EXPECT_FLOAT_EQ(pill->world[14], 0.0f);

  // The boarder is placed where its animation has it at one second.
  const auto arrow = std::ranges::find(l.items, lc::Role::arrow, &lc::Item::role);
  // The height has been through the animation's arithmetic, so it is compared with a tolerance
  // instead of as an exact float.
  EXPECT_NEAR(arrow->world[13], -0.45f, 1e-5f);

  EXPECT_EQ(l.null_pattern, "liv_null");
  ASSERT_EQ(prepared->patterns.size(), 1u);
  EXPECT_TRUE(prepared->patterns.contains("stripes"));
  EXPECT_EQ(prepared->cube_source, "frontend/b_garage_01.pssg");
  EXPECT_TRUE(prepared->font.has_value());
  EXPECT_EQ(prepared->textures.size(), 2u);  // the dirt and the picture's diffuse
  // Zone 22 of the garage group overrides its group.
  EXPECT_FLOAT_EQ(prepared->lights.g_swing, 0.5f);
  EXPECT_FLOAT_EQ(prepared->lights.ambient[0], 32.0f);
  EXPECT_NE(std::ranges::find(reads, std::string("frontend/b_garage.pssg")), reads.end());

  // The near plane of 0.01 is raised to 0.1.
  EXPECT_FLOAT_EQ(l.camera.fov, 40.0f);
  EXPECT_FLOAT_EQ(l.camera.near, 0.1f);
  EXPECT_FLOAT_EQ(l.camera.far, 200.0f);
  EXPECT_FLOAT_EQ(l.camera.eye[2], 10.0f);
  // The six items are the sum of the role counts: 3 pills, 1 picture, 1 number and 1 arrow. The
  // eye is printed with one decimal and the field of view with two.
  EXPECT_EQ(lc::loaded_record(*prepared),
            "livery_carousel version=1 loaded=true items=6 pills=3 pictures=1 numbers=1 arrows=1 materials=4 patterns=1 "
            "cubes=frontend/b_garage_01.pssg eye=0.0,0.0,10.0 fov=40.00");
}

TEST(LiveryCarouselPrepare, WhatTheScenesLackIsNamed) {
  using Carousel = quor_fixtures::sample_carousel::Carousel;
  struct Case {
    const char* what;
    std::optional<Carousel> carousel;
    const char* error;
  };
  Carousel no_target;
  no_target.target = false;
  Carousel no_pattern_pill;
  // A picture alone does not make up a group: the pattern kind needs a pill, or the whole layout
  // fails.
  no_pattern_pill.pattern_pill = false;  // its picture is still there
  const Case cases[] = {{"no carousel", std::nullopt, "no livery_editor_root"},
                        {"no target", no_target, "no target=carousel_cam_1"},
                        {"no pattern pill", no_pattern_pill, "no pattern_pills carousel"}};
  // A fresh root per case keeps one database from leaking into the next. A failed ASSERT leaves
  // the whole test, so `what` tells which case stopped it.
  for (const Case& c : cases) {
    Root root(c.carousel);
    const auto prepared = lc::prepare(root.dir.path(), patterns);
    ASSERT_FALSE(prepared) << c.what;
    EXPECT_EQ(prepared.error(), c.error) << c.what;
  }
}

// The expected values are the initialisers of `Camera`. The near plane is 0.1 with the record as
// well, so it is the field of view (60, not 40) and the far plane (10000, not 200) that show the
// defaults were used.
TEST(LiveryCarouselPrepare, ACameraWithoutItsRecordTakesTheDefaults) {
  quor_fixtures::sample_carousel::Carousel carousel;
  carousel.camera_record = false;
  Root root(carousel);
  const auto prepared = lc::prepare(root.dir.path(), patterns);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_FLOAT_EQ(prepared->layout.camera.fov, 60.0f);
  EXPECT_FLOAT_EQ(prepared->layout.camera.near, 0.1f);
  EXPECT_FLOAT_EQ(prepared->layout.camera.far, 10000.0f);
}

TEST(LiveryCarouselPrepare, TheNullPatternNamesEachPatternsPicture) {
  struct Case {
    const char* library;
    std::optional<std::string> null;
  };
  // Without "=" the whole rest is the name; with one, the text before it.
  const Case cases[] = {{"library/liv_null", "liv_null"}, {"library/liv_null=blank", "liv_null"}};
  for (const Case& c : cases) {
    quor_fixtures::sample_carousel::Carousel carousel;
    carousel.null_library = c.library;
    Root root(carousel);
    const auto prepared = lc::prepare(root.dir.path(), patterns);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->layout.null_pattern, c.null) << c.library;
    // "liv_null_stripes" is kept under the plain pattern name; an unknown pattern has none.
    EXPECT_EQ(prepared->patterns.size(), 1u) << c.library;
    EXPECT_TRUE(prepared->patterns.contains("stripes")) << c.library;
  }
  Root root;
  // "checks" has no picture in the sample. Two names go in and one picture comes out, and
  // `prepare` still succeeds.
  const std::vector<std::string> more{"stripes", "checks"};
  const auto prepared = lc::prepare(root.dir.path(), more);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->patterns.size(), 1u);
}

TEST(LiveryCarouselPrepare, WithoutANullPatternTheGarageIsNotRead) {
  quor_fixtures::sample_carousel::Carousel carousel;
  carousel.picture = false;
  // The package is missing from the directory too, so success here shows that it is not needed
  // when no null pattern is named.
  Root root(carousel, {"frontend/b_garage.pssg"});
  std::vector<std::string> reads;
  const auto prepared = lc::prepare(root.dir.path(), patterns, [&](std::string_view p) { reads.emplace_back(p); });
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_FALSE(prepared->layout.null_pattern);
  EXPECT_TRUE(prepared->patterns.empty());
  EXPECT_EQ(std::ranges::find(reads, std::string("frontend/b_garage.pssg")), reads.end());
}

TEST(LiveryCarouselPrepare, WithoutTheGaragesCubesTheDialsAreTaken) {
  // "frontend/b_garage.pssg" stays in place, so the pattern pictures still load and the cubes are
  // what changes.
  Root root(quor_fixtures::sample_carousel::Carousel{}, {"frontend/b_garage_01.pssg"});
  const auto prepared = lc::prepare(root.dir.path(), patterns);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->cube_source, "Osd/dial2.pssg");

  // With neither, both failures are given.
  quor_fixtures::TempDir bare;
  // `Root` writes the display packages whatever it is told to skip, so this directory is filled
  // without them.
  for (const auto& [path, bytes] : fe::files()) {
    if (path != "frontend/b_garage_01.pssg") bare.write(path, chars(bytes));
  }
  const auto failed = lc::prepare(bare.path(), patterns);
  ASSERT_FALSE(failed);
  // The wording of the system error differs between platforms and is therefore asked for, not
  // spelled out.
  const std::string missing = std::make_error_code(std::errc::no_such_file_or_directory).message();
  // The failures stand in the order the packages are tried, the garage before the dials.
  EXPECT_EQ(failed.error(), "frontend/b_garage_01.pssg: " + missing + "; Osd/dial2.pssg: " + missing);
}

TEST(LiveryCarouselInstall, SwitchedOffOnlyShownIsThere) {
  quor_engine::App app;
  bool started = false;
  // The assignment is also the return value: a starter that was called would report success and
  // leave its mark in `started`.
  lc::install(app, "/nowhere", patterns, true, [&](std::function<void()>) { return started = true; });
  EXPECT_FALSE(started);
  EXPECT_NE(app.world().resource<lc::Shown>(), nullptr);
  EXPECT_EQ(app.world().resource<lc::Loading>(), nullptr);
}

TEST(LiveryCarouselInstall, ARefusedThreadIsAFailedLoadAndNothingElse) {
  quor_engine::App app;
  // A starter that returns false stands for a thread that could not be started. The job is
  // dropped, so the path is not read.
  lc::install(app, "/nowhere", patterns, false, [](std::function<void()>) { return false; });
  // `spawn` waits for a viewer camera, so without this one the failure would not be reported yet.
  app.world().spawn_with(quor_app::ViewerCamera{});
  testing::internal::CaptureStdout();
  lc::spawn(app.world());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "livery_carousel version=1 loaded=false error=\"failed to spawn thread\"\n");
  // The failed load has been consumed: `Loading` is gone, no `Live` was made, and `Shown` stays
  // for the rest of the career screen.
  EXPECT_EQ(app.world().resource<lc::Loading>(), nullptr);
  EXPECT_EQ(app.world().resource<lc::Live>(), nullptr);
  EXPECT_NE(app.world().resource<lc::Shown>(), nullptr);
}

TEST(LiveryCarouselInstall, TheSpawnWaitsForAViewerCameraAndTheLoader) {
  Root root;
  quor_engine::App app;
  // The starter keeps the job here for the test to run later. Sharing the pointer lets the copied
  // lambda and the test reach the same function, and running it on the test's thread leaves no
  // timing to chance.
  auto job = std::make_shared<std::function<void()>>();
  lc::install(app, root.dir.path(), patterns, false, [job](std::function<void()> j) {
    *job = std::move(j);
    return true;
  });
  lc::spawn(app.world());  // no camera yet
  app.world().spawn_with(quor_app::ViewerCamera{});
  lc::spawn(app.world());  // the loader has not run
  // Neither early call may use up the hand-over, or the finished load would have nowhere to
  // arrive.
  EXPECT_NE(app.world().resource<lc::Loading>(), nullptr);
  (*job)();
  // Capturing starts after the two waiting calls, so the text checked belongs to the spawn that
  // takes the result.
  testing::internal::CaptureStdout();
  lc::spawn(app.world());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(printed.starts_with("livery_carousel version=1 loaded=true items=6")) << printed;
  EXPECT_NE(app.world().resource<lc::Live>(), nullptr);
}

TEST(LiveryCarouselInstall, OnlyTheSwitchExactlyOneTurnsItOff) {
  // "01" rules out a numeric reading and "true" a word; a variable that is set but empty counts as
  // not switched off.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {"true", false}, {"01", false}, {"", false}};
  for (const auto& [value, off] : cases) {
    ::setenv("QUOR_LIVERY_CAROUSEL_OFF", value, 1);
    // The environment is read again for each value, after `setenv` has overwritten the one before.
    EXPECT_EQ(quor_app::settings::Diagnostics::from_env().livery_carousel_off, off) << value;
  }
  ::unsetenv("QUOR_LIVERY_CAROUSEL_OFF");
}
