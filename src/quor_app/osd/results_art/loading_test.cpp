/*
 * Checks how the results art is read, handed over and reported, with most cases built around a
 * load that fails. `HeldStart` stands in for the thread starter, so a test decides whether the job
 * runs, when it runs, or whether the start is refused, and then looks at the slot, the resources
 * and the printed text. One test uses the real detached starter and therefore locks and polls the
 * slot. The failures come from paths that do not exist or from temporary folders with a file left
 * out or replaced.
 */
#include "quor_app/osd/results_art/loading.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"

namespace ra = quor_app::results_art;

namespace {

std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The expected wording is taken from the standard library, since the system's text for a missing
// file differs between platforms.
std::string not_found() { return std::make_error_code(std::errc::no_such_file_or_directory).message(); }

// Each name becomes one text item with just its font name set, which is all that `load_fonts`
// looks at.
ra::Layout texts_in(std::vector<std::string> fonts) {
  ra::Layout layout;
  for (auto& font : fonts) {
    ra::Item item;
    item.shape = ra::TextShape{quor_formats::osd::TextLayout{std::move(font)}};
    layout.items.push_back(std::move(item));
  }
  layout.items.push_back(ra::Item{});  // a mesh item names no font
  return layout;
}

// A starter that keeps the job for the test to run (or never run).
struct HeldStart {
  // The job sits behind a shared pointer so that the starter's copy writes to the same place the
  // test reads. `starts` is copied by value instead, so it has to be set before `starter()` is
  // called.
  std::shared_ptr<std::function<void()>> job = std::make_shared<std::function<void()>>();
  bool starts = true;
  ra::Starter starter() const {
    return [job = job, starts = starts](std::function<void()> j) {
      if (!starts) return false;
      *job = std::move(j);
      return true;
    };
  }
};

}  // namespace

TEST(ResultsArtPrepare, AMissingDatabaseNamesItAndQuotesTheSystem) {
  quor_fixtures::TempDir dir;
  for (const auto& [path, bytes] : quor_fixtures::sample_front_end::files()) {
    // All the other sample files are in place, so the error can only come from the one database
    // left out.
    if (path != "frontend/fe_DLC_0.pssg") dir.write(path, chars(bytes));
  }
  const auto prepared = ra::prepare(dir.path());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), "frontend/fe_DLC_0.pssg: " + not_found());
}

TEST(ResultsArtPrepare, FontsAreFoundUnderEitherExtensionAndReadOnce) {
  quor_fixtures::TempDir dir;
  dir.write("frontend/fonts/fe_lower.pssg", chars(quor_fixtures::sample_front_end::font()));
  std::vector<std::string> reads;
  const auto record = [&](std::string_view path) { reads.emplace_back(path); };

  // The same font is named by two layouts, not twice in one, to show that the single read holds
  // across layouts.
  const std::vector<ra::Layout> two = {texts_in({"fe_lower"}), texts_in({"fe_lower"})};
  const auto fonts = ra::load_fonts(dir.path(), two, record);
  ASSERT_TRUE(fonts) << fonts.error();
  EXPECT_TRUE(fonts->contains("fe_lower"));
  EXPECT_EQ(reads, (std::vector<std::string>{"frontend/fonts/fe_lower.pssg"}));

  // "fe_lower" loads before "fe_gone" fails; the result is still an error, with no partial set of
  // fonts.
  const std::vector<ra::Layout> missing = {texts_in({"fe_lower", "fe_gone"})};
  const auto refused = ra::load_fonts(dir.path(), missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "font fe_gone missing");
}

TEST(ResultsArtInstall, OnlyAOneSwitchesTheArtOff) {
  struct Case {
    const char* value;
    bool off;
  };
  for (const Case& c : {Case{"1", true}, Case{"true", false}, Case{"01", false}}) {
    SCOPED_TRACE(c.value);
    ::setenv("QUOR_RESULTS_ART_OFF", c.value, 1);
    // The variable is parsed here alone. `install` below gets the parsed expectation through
    // `Switches`, so it does not depend on the environment, which has been cleared by then.
    EXPECT_EQ(quor_app::settings::Diagnostics::from_env().results_art_off, c.off);
    ::unsetenv("QUOR_RESULTS_ART_OFF");

    quor_engine::App app;
    HeldStart start;
    ra::install(app, "/nonexistent", ra::Switches{c.off, std::nullopt}, start.starter());
    auto& world = app.world();
    EXPECT_TRUE(world.contains_resource<ra::Shown>());
    EXPECT_EQ(world.contains_resource<ra::Loading>(), !c.off);
    EXPECT_EQ(world.contains_resource<ra::Ready>(), !c.off);
    // With the art off, `install` returns before it starts a job, so the held function stays
    // empty.
    EXPECT_EQ(static_cast<bool>(*start.job), !c.off);
  }
}

TEST(ResultsArtInstall, AFailedLoadIsOneRecordAndTheArtStaysAbsent) {
  struct Case {
    const char* name;
    bool starts;
    std::string error;
  };
  // The first case fails inside `prepare` at the first database; in the second the starter returns
  // false and the job is dropped, so the error comes from the refused start.
  for (const Case& c : {Case{"read", true, "frontend/fePersistentDatabase.pssg: " + not_found()},
                        Case{"no thread", false, "failed to spawn thread"}}) {
    SCOPED_TRACE(c.name);
    quor_engine::App app;
    HeldStart start;
    start.starts = c.starts;
    ra::install(app, "/nonexistent/game", ra::Switches{}, start.starter());
    auto& world = app.world();
    // A refused start leaves the function empty, and calling an empty std::function throws.
    if (*start.job) (*start.job)();

    // Without a main view camera the slot is left alone.
    ra::spawn(world);
    ASSERT_TRUE(world.contains_resource<ra::Loading>());
    // The outcome is there in both cases: the job stored the read error, or the refused start
    // stored its own.
    EXPECT_TRUE(world.resource_mut<ra::Loading>()->slot->outcome.has_value());

    world.spawn_with(quor_app::ViewerCamera{});
    testing::internal::CaptureStdout();
    ra::spawn(world);
    world.apply_commands();
    // The second call must print nothing, because the first one took the outcome; the comparison
    // below allows exactly one record.
    ra::spawn(world);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, ra::failed_record(c.error) + "\n");
    EXPECT_EQ(out, "results_art version=1 loaded=false error=\"" + c.error + "\"\n");
    EXPECT_FALSE(world.contains_resource<ra::Loading>());
    // `Ready` is present from `install` on and stays false, which tells a failed load from art
    // that is switched off, where the resource does not exist.
    EXPECT_FALSE(world.resource_mut<ra::Ready>()->ready);
  }
}

TEST(ResultsArtInstall, ALoadThatOutlivesTheAppEndsWithoutIt) {
  HeldStart start;
  std::shared_ptr<ra::Slot> slot;
  {
    quor_engine::App app;
    ra::install(app, "/nonexistent/game", ra::Switches{}, start.starter());
    // This reference keeps the slot reachable once the app and its `Loading` are destroyed at the
    // end of the block.
    slot = app.world().resource_mut<ra::Loading>()->slot;
  }
  ASSERT_TRUE(*start.job);
  (*start.job)();
  ASSERT_TRUE(slot->outcome.has_value());
  EXPECT_FALSE(*slot->outcome);
  // The app's share has gone with it, and `load` takes the slot by reference, so running the job
  // adds no owner.
  EXPECT_EQ(slot.use_count(), 2);  // the test's and the job's own
}

TEST(ResultsArtInstall, TheDetachedStarterRunsTheJob) {
  auto slot = std::make_shared<ra::Slot>();
  ASSERT_TRUE(ra::start_detached([slot]() { ra::load("/nonexistent/game", slot); }));
  // The main thread never waits on the loader in the program; the test polls the slot.
  for (int i = 0; i < 10000; ++i) {
    {
      // The loader thread may be writing the outcome at this moment, so it is looked at under the
      // slot's mutex. The lock ends before the sleep, or the loader would be kept waiting.
      const std::lock_guard lock(slot->mutex);
      if (slot->outcome) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop also ends after 10000 waits of at least 1 ms, about ten seconds, so the outcome is
  // checked again here before its error is read.
  const std::lock_guard lock(slot->mutex);
  ASSERT_TRUE(slot->outcome.has_value());
  EXPECT_EQ(slot->outcome->error(), "frontend/fePersistentDatabase.pssg: " + not_found());
}

TEST(ResultsArtInstall, TheSpawnRecords) {
  ra::Layout layout;
  layout.items.resize(2);
  // The values show the rounding: 1.23456 becomes 1.235 with three decimals and 1.26 becomes 1.3
  // with one.
  layout.camera.pose = ra::Pose{1.23456f, {1.26f, -2.0f, 30.0f}, {}, 45.0f};
  // The reasons are given with "text" first, yet the record lists "gated" first, so its text does
  // not depend on this order.
  layout.skipped = {{"text", 2}, {"gated", 1}};
  EXPECT_EQ(ra::loaded_record(layout, 3, ra::Screen::Stats),
            "results_art version=1 loaded=true items=2 materials=0 textures=3 pose_time=1.235 eye=1.3,-2.0,30.0 "
            "fov=45.00 skipped=gated:1,text:2 screen=Stats");
  // The quotes and the line break in the error come out escaped, leaving the real line end to the
  // printing.
  EXPECT_EQ(ra::failed_record("x.pssg: at 0x4: \"bad\"\n"),
            "results_art version=1 loaded=false error=\"x.pssg: at 0x4: \\\"bad\\\"\\n\"");
}

TEST(ResultsArtInstall, TheCaptureWaitsForAShownScreenAndTheArt) {
  quor_app::post_race::View stats;
  stats.screen = ra::Screen::Stats;
  stats.rows.resize(3);  // the header and two rows
  struct Case {
    const char* name;
    bool off;
    bool fires;
  };
  // Art that is off has nothing to wait for, so the capture goes ahead; after a failed load
  // `Ready` stays false and no capture is made.
  for (const Case& c : {Case{"art off", true, true}, Case{"art failed", false, false}}) {
    SCOPED_TRACE(c.name);
    quor_engine::App app;
    HeldStart start;
    // A shot time of 0.0 seconds leaves no delay, so a few updates are enough to see whether it
    // fires.
    ra::install(app, "/nonexistent/game", ra::Switches{c.off, 0.0}, start.starter());
    if (*start.job) (*start.job)();
    const auto last = app.schedule(quor_engine::Stage::last).order();
    EXPECT_NE(std::ranges::find(last, "quor_app::results_art::shot"), last.end());
    // The update stage gets its systems from the art's own installation, which is skipped when the
    // art is off; the capture sits in the last stage either way.
    EXPECT_EQ(app.schedule(quor_engine::Stage::update).empty(), c.off);
    auto& world = app.world();
    world.spawn_with(quor_app::ViewerCamera{});

    testing::internal::CaptureStdout();
    app.update();  // nothing shown yet
    world.resource_mut<ra::Shown>()->view = stats;
    app.update();
    // One more frame with the page still shown would expose a capture that repeats.
    app.update();
    const std::string out = testing::internal::GetCapturedStdout();
    // The view has three rows and the record says 2, because the header is not counted.
    const std::string record = " art=off rows=2 screen=Stats\n";
    EXPECT_EQ(out.find("results_shot path=") != std::string::npos, c.fires) << out;
    if (c.fires) {
      EXPECT_TRUE(out.ends_with(record)) << out;
      EXPECT_EQ(out.find("results_shot"), out.rfind("results_shot"));  // once
      EXPECT_NE(out.find("window-shot-results.png"), std::string::npos);
    }
  }
}

// A failed load's record waits for a screen, which a window-less run never has: a file that is
// there but unusable is a warning at once, one that is not there stays the record's alone.
TEST(ResultsArtLoad, WarnsAtOnceOfAFileThatIsThereButUnusable) {
  struct Case {
    std::string label;
    std::string planted;  // what replaces the first database: "" none, "folder", else the bytes
    std::string warning;  // empty: nothing on standard error
  };
  const std::vector<Case> cases{
      {"nothing there", "", ""},
      {"a folder", "folder",
       "warning: the results art is unavailable: frontend/fePersistentDatabase.pssg: " +
           std::make_error_code(std::errc::is_a_directory).message() + "\n"},
      {"bytes that are no package", "junk",
       "warning: the results art is unavailable: frontend/fePersistentDatabase.pssg: at 0x0: expected raw PSSG magic\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    quor_fixtures::TempDir dir;
    if (c.planted == "folder") {
      // A folder under the database's name is present but cannot be read as a file, so it counts
      // as unusable rather than missing.
      std::filesystem::create_directories(dir.path() / "frontend/fePersistentDatabase.pssg");
    } else if (!c.planted.empty()) {
      dir.write("frontend/fePersistentDatabase.pssg", c.planted);
    }
    auto slot = std::make_shared<ra::Slot>();
    testing::internal::CaptureStderr();
    ra::load(dir.path(), slot);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
    // The outcome is stored whether or not a warning was printed, so the later record does not
    // depend on it.
    ASSERT_TRUE(slot->outcome.has_value());
    EXPECT_FALSE(*slot->outcome);
  }
}
