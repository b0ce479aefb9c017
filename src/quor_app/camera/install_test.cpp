/*
 * Runs the camera set-up and the exit save against a temporary game folder and data folder, and
 * checks the trace records, the chosen view and the saved file. The fixture writes a camera
 * definition for the car "lac", and its restore helper captures what goes to standard output,
 * because the records are printed there. The save tests call the exit system directly on a world,
 * so they decide exactly when an exit request exists. The last test needs no files and checks how
 * the player's car is drawn for different views and replay states.
 */
#include "quor_app/camera/install.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_base/text/text.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/vehicle/camera_views.hpp"

namespace quor_app::camera {
namespace {

namespace views_file = quor_fixtures::camera_views;

// Binary mode keeps the line ends as written, so the comparison covers the exact bytes. A file
// that cannot be opened reads as an empty string.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The two paths are built from dir, so dir has to stay declared before them. Only the data folder
// is made up front; the game folder appears when a test writes a definition.
struct Install : ::testing::Test {
  quor_fixtures::TempDir dir;
  std::filesystem::path root = dir.path() / "game";
  std::filesystem::path data = dir.path() / "data";

  void SetUp() override { std::filesystem::create_directories(data); }

  // The folder name "lac" has to match the stem that restored passes on, or the definition would
  // not be found.
  void cameras_file(const quor_fixtures::binxml::Element& definition) {
    const auto bytes = views_file::write(definition);
    dir.write("game/cars/lac/cameras.xml", std::string(bytes.begin(), bytes.end()));
  }
  // Replaces out with freshly restored cameras and returns the records printed meanwhile, one
  // string per line.
  std::vector<std::string> restored(Cameras& out, Fov fov = {}, std::optional<float> fps = std::nullopt) {
    ::testing::internal::CaptureStdout();
    out = restore(root, "lac", data, fov, fps);
    return test::lines(::testing::internal::GetCapturedStdout());
  }
};

// The cases cover blanks and CRLF around key and value, a last line without a newline, and the
// first of two matching lines winning. "current_cameras" is not taken for the key, and
// "x=current_camera = bonnet" has the key "x". A key without "=" falls back to the default,
// whereas a key with an empty value gives an empty name.
TEST(CameraIni, TheWantedView) {
  struct Case {
    const char* text;
    const char* wanted;
  };
  for (const Case& c : {Case{"current_camera=bonnet", "bonnet"}, Case{"current_camera = bonnet\r\n", "bonnet"},
                        Case{"# note\n  current_camera\t= head \nother = 1\n", "head"},
                        Case{"x=current_camera = bonnet\n", "chase_close"}, Case{"", "chase_close"},
                        Case{"current_cameras = bonnet\ncurrent_camera = bumper\ncurrent_camera = head", "bumper"},
                        Case{"current_camera\n", "chase_close"}, Case{"current_camera =\n", ""},
                        Case{"current_camera = a = b\n", "a = b"}}) {
    EXPECT_EQ(wanted_name(c.text), c.wanted) << c.text;
  }
}

TEST_F(Install, TheCarsViewsAndTheRememberedOne) {
  cameras_file(views_file::sample());
  dir.write("data/camera.ini", "current_camera=bonnet");
  // Only a placeholder to be overwritten by restored, which is why it has neither views nor a save
  // path.
  Cameras cameras = Cameras::make({}, "", std::nullopt);
  const auto out = restored(cameras, Fov{0, 5, -2});
  // A single record means that neither a fallback nor a clock record was written. The hidden
  // look-back view is missing from the list of names.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "drive_camera event=restore view=bonnet fov=Fov{cockpit: 0, bonnet: 5, chase: -2} "
                    "views=chase_close,bumper,bonnet,head");
  EXPECT_EQ(cameras.views()[cameras.selected()].name, "bonnet");
  EXPECT_EQ(cameras.save_path(), data / "camera.ini");
  EXPECT_EQ(cameras.fov, (Fov{0, 5, -2}));
  EXPECT_FALSE(cameras.clock);

  struct Case {
    const char* ini;  // nullptr: no file
    const char* selected;
  };
  // A remembered name is honoured only for a visible view. The hidden "chase_close_reverse" and
  // the unknown "roof" both end at "chase_close", as do a missing file and a file without the key.
  for (const Case& c : {Case{"current_camera = chase_close_reverse\n", "chase_close"}, Case{nullptr, "chase_close"},
                        Case{"x=current_camera = bonnet", "chase_close"}, Case{"current_camera = roof", "chase_close"},
                        Case{"current_camera = head\r\n", "head"}}) {
    // The file of the case before has to go, or the case without a file would read it.
    std::filesystem::remove(data / "camera.ini");
    if (c.ini) dir.write("data/camera.ini", c.ini);
    restored(cameras);
    EXPECT_EQ(cameras.views()[cameras.selected()].name, c.selected) << (c.ini ? c.ini : "no file");
  }
}

// Zero, a negative rate and no rate leave the clock empty and write no clock record. Only 50 sets
// it, and the record prints it without decimals.
TEST_F(Install, ACameraRateAboveZeroIsTheClock) {
  cameras_file(views_file::sample());
  struct Case {
    std::optional<float> fps;
    bool line;
  };
  for (const Case& c : {Case{0.0f, false}, Case{-1.0f, false}, Case{std::nullopt, false}, Case{50.0f, true}}) {
    Cameras cameras = Cameras::make({}, "", std::nullopt);
    const auto out = restored(cameras, {}, c.fps);
    const auto clocks = test::starting(out, "drive_camera event=clock");
    EXPECT_EQ(clocks.size(), c.line ? 1u : 0u);
    EXPECT_EQ(cameras.clock.has_value(), c.line);
    if (c.line) {
      EXPECT_EQ(clocks[0], "drive_camera event=clock fps=50");
    }
  }
}

TEST_F(Install, ADefinitionThatCannotBeUsedGivesTheBuiltInViews) {
  using namespace views_file;
  struct Case {
    std::optional<quor_fixtures::binxml::Element> definition;  // none: no file
    std::string error;
  };
  const std::string path = (root / "cars" / "lac" / "cameras.xml").string();
  // The first two definitions can be read but break a rule for the set of views: one has no
  // visible view, the other names a reverse camera that does not exist. The other two fail on the
  // file itself, being absent or having the wrong root element, and their messages start with the
  // path.
  const std::vector<Case> cases = {
      {document({view("Chase", "a", {}, {{"hidden", "true"}})}), "camera definition has no visible view"},
      {document({view("Chase", "a", {}, {{"reverseCamera", "gone"}})}), "reverse camera gone is not defined"},
      {std::nullopt, path + ": No such file or directory"},
      {quor_fixtures::binxml::Element{"Other", {}, std::nullopt, {}},
       path + ": at 0x0: camera definition root is not VehicleViewDefinition"},
  };
  for (const Case& c : cases) {
    // Clears the definition of the case before, so that the case without one really finds no file.
    std::filesystem::remove_all(root);
    if (c.definition) cameras_file(*c.definition);
    Cameras cameras = Cameras::make({}, "", std::nullopt);
    const auto out = restored(cameras);
    // The fallback record comes first, because the views are settled before the restore record can
    // list them. That record names one view although two are built in, since the look-back view is
    // hidden.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "drive_camera event=fallback error=" + quor_base::text::quoted(c.error)) << out[0];
    EXPECT_EQ(out[1], "drive_camera event=restore view=chase_close fov=Fov{cockpit: 0, bonnet: 0, chase: 0} "
                      "views=chase_close");
    ASSERT_EQ(cameras.views().size(), 2u);
    EXPECT_EQ(cameras.views()[1].name, "chase_close_reverse");
  }
}

// The system is called three times: before any exit request, with one waiting, and again with the
// same one already read. Only the middle call may write, so exactly one record is expected for all
// three.
TEST_F(Install, TheViewIsSavedAtExit) {
  cameras_file(views_file::sample());
  Cameras cameras = Cameras::make({}, "", std::nullopt);
  restored(cameras);
  cameras.select(1);  // the hidden look-back: its owner is saved
  quor_engine::App app;
  app.world().insert_resource(std::move(cameras));
  auto system = save_on_exit();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(system(app.world()));  // no exit yet
  app.world().messages<quor_engine::AppExit>().send(quor_engine::AppExit::success());
  EXPECT_TRUE(system(app.world()));
  EXPECT_TRUE(system(app.world()));  // once per exit request
  const auto out = test::lines(::testing::internal::GetCapturedStdout());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], "drive_camera event=save view=chase_close");
  EXPECT_EQ(contents(data / "camera.ini"),
            "# Last in-race camera view (the original's profile key current_camera).\ncurrent_camera = chase_close\n");
  EXPECT_EQ(saved_text("head"),
            "# Last in-race camera view (the original's profile key current_camera).\ncurrent_camera = head\n");
}

TEST_F(Install, QuittingInAReplaySavesTheViewDrivenWith) {
  cameras_file(views_file::sample());
  Cameras cameras = Cameras::make({}, "", std::nullopt);
  restored(cameras);
  // Copies the name, because the cameras are moved into the world further down.
  const std::string driven = cameras.views()[0].name;
  // Index 2 is selected next, so at least three views are needed.
  ASSERT_GT(cameras.views().size(), 2u);
  cameras.select(2);  // the replay shows another view
  quor_engine::App app;
  app.world().insert_resource(std::move(cameras));
  replay::Replay replay;
  // The replay notes the driven view by its index, 0, while the cameras themselves stand at 2. The
  // saved name has to come from the former.
  replay.driving_view = 0;
  app.world().insert_resource(std::move(replay));
  auto system = save_on_exit();
  app.world().messages<quor_engine::AppExit>().send(quor_engine::AppExit::success());
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(system(app.world()));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "drive_camera event=save view=" + driven + "\n");
  // Saving must not move the selection in the world back to the driven view.
  EXPECT_EQ(app.world().resource<Cameras>()->selected(), 2u);
}

// Three saves are tried: without a path, below a plain file, and into a folder without write
// permission. The first still reports the view; the other two give a save-failed record with just
// the system's message and no save record after it.
TEST_F(Install, AFailedSaveIsReportedAndNothingElse) {
  const Cameras unsaved = Cameras::make(Views::fallback(), "", std::nullopt);
  ::testing::internal::CaptureStdout();
  save(unsaved);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "drive_camera event=save view=chase_close\n");

  // A data directory that cannot be one: a plain file stands where it should be.
  const Cameras blocked = Cameras::make(Views::fallback(), "", dir.write("plain", "x") / "camera.ini");
  ::testing::internal::CaptureStdout();
  save(blocked);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "drive_camera event=save-failed error=Not a directory\n");

  // File permissions do not hold the super-user back, so the last part would not fail as expected
  // there.
  if (geteuid() == 0) GTEST_SKIP() << "the super-user writes into a read-only folder";
  const std::filesystem::path locked = dir.path() / "locked";
  std::filesystem::create_directories(locked);
  // Read and execute let the folder be listed and entered, but creating a file in it needs the
  // write permission that is left out.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const Cameras cameras = Cameras::make(Views::fallback(), "", locked / "camera.ini");
  ::testing::internal::CaptureStdout();
  save(cameras);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Full permissions come back before the checks, so the folder is writable again whatever their
  // outcome.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  EXPECT_EQ(out, "drive_camera event=save-failed error=Permission denied\n") << out;
  EXPECT_FALSE(std::filesystem::exists(locked / "camera.ini"));
}

// Names are compared exactly: "Bumper" is an ordinary mounted view and is drawn from the exterior.
// "roof" counts as inside through its highResInterior flag and "head" through its kind, and both
// need the interior to be allowed.
TEST(OwnCar, HowThePlayersCarIsDrawn) {
  using namespace views_file;
  auto views = definition(std::vector<std::uint8_t>(views_file::write(views_file::document({
                              view("Mounted", "bumper"), view("Mounted", "bumper_reverse"), view("Mounted", "Bumper"),
                              view("Head", "head"), view("Mounted", "roof", {flag("highResInterior", true)}),
                              view("Chase", "chase")}))),
                          "cameras.xml");
  ASSERT_TRUE(views) << views.error();
  struct Case {
    const char* view;
    bool interior;
    OwnCar own;
  };
  for (const Case& c : {Case{"bumper", true, OwnCar::bumper}, Case{"bumper_reverse", false, OwnCar::bumper},
                        Case{"Bumper", true, OwnCar::exterior}, Case{"head", true, OwnCar::interior},
                        Case{"head", false, OwnCar::exterior}, Case{"roof", true, OwnCar::interior},
                        Case{"chase", true, OwnCar::exterior}}) {
    Cameras cameras = Cameras::make(*views, c.view, std::nullopt);
    EXPECT_EQ(own_car(&cameras, nullptr, c.interior), OwnCar::exterior) << "nothing shown yet";
    FrameEvents events;
    // One frame has to run before a view counts as shown; selecting it in make is not enough.
    cameras.frame(Sample{}, events, 0.0f);
    EXPECT_EQ(own_car(&cameras, nullptr, c.interior), c.own) << c.view;
    // A replay in its default state leaves the result alone, while playback mode or a starting
    // playback forces the exterior for each view in the table.
    const replay::Replay recording;
    EXPECT_EQ(own_car(&cameras, &recording, c.interior), c.own) << c.view;
    replay::Replay playing;
    playing.mode = replay::Mode::playback;
    EXPECT_EQ(own_car(&cameras, &playing, c.interior), OwnCar::exterior) << c.view;
    replay::Replay starting;
    starting.playback = replay::Playback::starting;
    EXPECT_EQ(own_car(&cameras, &starting, c.interior), OwnCar::exterior) << c.view;
  }
  EXPECT_EQ(own_car(nullptr, nullptr, true), OwnCar::exterior);
  // Pins the numeric values, so reordering the enumerators would fail here.
  EXPECT_EQ(static_cast<int>(OwnCar::bumper), 1);
  EXPECT_EQ(static_cast<int>(OwnCar::interior), 2);
}

}  // namespace
}  // namespace quor_app::camera
