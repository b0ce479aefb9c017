/*
 * Checks how each kind of diagnostics value is read from the environment and from settings keys,
 * and where the two differ. The environment tests share a fixture that unsets the known variables
 * around each test, since these belong to the whole process. Tables of cases cover the accepted
 * and refused forms, with refused settings keys also checked for their exact message. The
 * process-wide record is tested in child processes, because once filled it stays filled.
 */
#include "quor_app/settings/diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

namespace quor_app::settings {
namespace {

// Has to name each variable that from_env reads. One left out could come in from the shell that
// runs the tests and upset the check of the defaults, or stay set for later tests.
constexpr const char* kVariables[] = {
    "QUOR_FREE_LOOK",         "QUOR_EFFECTS_CAMERA",     "QUOR_PROP_SCRIPT",
    "QUOR_DAMAGE_CAMERA",     "QUOR_TEXTURE_FALLBACK",   "QUOR_PROP_SCRIPT_SPEED",
    "QUOR_REPLAY_CAPTURE",    "QUOR_FLASHBACK_CAPTURE",  "QUOR_RESULTS_CONTINUE",
    "QUOR_RESULTS_SHOT",      "QUOR_TICK_DELAY_MS",      "QUOR_CAMERA_FPS",
    "QUOR_MAX_TICKS_PER_FRAME", "QUOR_GROUND_EFFECTS",   "QUOR_TICK_INTERPOLATION",
    "QUOR_GROUND_TRACE",      "QUOR_AUTOPILOT",          "QUOR_LOOK_BACK",
    "QUOR_DAMAGE_ZONES",      "QUOR_REPLAY_SLOW",        "QUOR_REPLAY_TERMINAL",
    "QUOR_RESULTS_ART_OFF",   "QUOR_LIVERY_CAROUSEL_OFF", "QUOR_PRESENT_TRACE",
    "QUOR_WINDOW_SHOTS",      "QUOR_WINDOW_FRAMES",      "QUOR_FLOAT_CHECK",
    "QUOR_CAR_SCRIPT",
};

class DiagnosticsEnv : public ::testing::Test {
 protected:
  // Clears before the test against values inherited from the shell, and after it against values
  // the test has set. The inherited values are not put back.
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : kVariables) ::unsetenv(name);
  }
  // The record with one variable set.
  static Diagnostics with(const char* name, const char* value) {
    // Without this, the variable from the previous case would still be set, and a case could pass
    // because of it.
    clear();
    ::setenv(name, value, 1);
    return Diagnostics::from_env();
  }
};

TEST_F(DiagnosticsEnv, DefaultsWithNothingSet) {
  const Diagnostics d = Diagnostics::from_env();
  // Compares every field, so a default in the record that disagrees with how the environment reads
  // an unset variable shows up here. A switch that is on unless "0" must start as true, for
  // instance.
  EXPECT_EQ(d, Diagnostics{});
  EXPECT_TRUE(d.ground_effects);
  EXPECT_TRUE(d.tick_interpolation);
  EXPECT_FALSE(d.autopilot);
  EXPECT_FALSE(d.max_ticks_per_frame.has_value());
}

TEST_F(DiagnosticsEnv, EachKindOfVariable) {
  using Check = std::function<bool(const Diagnostics&)>;
  // Each lambda has its own type, so std::function gives the column a single type. The checks look
  // at one field each; the other fields are not compared.
  const struct {
    const char* name;
    const char* value;
    Check check;
  } cases[] = {
      // text: exactly as given, an empty value included
      {"QUOR_FREE_LOOK", "orbit 2", [](auto& d) { return d.free_look == "orbit 2"; }},
      {"QUOR_DAMAGE_CAMERA", "", [](auto& d) { return d.damage_camera == ""; }},
      {"QUOR_FLOAT_CHECK", " local/float.tsv", [](auto& d) { return d.float_check == " local/float.tsv"; }},
      // texture fallback through its own reading
      {"QUOR_TEXTURE_FALLBACK", "ETC2", [](auto& d) { return d.texture_fallback == TextureFallback::etc2; }},
      {"QUOR_TEXTURE_FALLBACK", "yes", [](auto& d) { return d.texture_fallback == TextureFallback::rgba8; }},
      {"QUOR_TEXTURE_FALLBACK", "no", [](auto& d) { return !d.texture_fallback; }},
      {"QUOR_TEXTURE_FALLBACK", "bc7", [](auto& d) { return !d.texture_fallback; }},
      // floats: the number grammar, untrimmed
      {"QUOR_REPLAY_CAPTURE", "2.5e1", [](auto& d) { return d.replay_capture == 25.0; }},
      {"QUOR_TICK_DELAY_MS", "+3", [](auto& d) { return d.tick_delay_ms == 3.0; }},
      {"QUOR_RESULTS_SHOT", " 4", [](auto& d) { return !d.results_shot; }},
      {"QUOR_RESULTS_CONTINUE", "soon", [](auto& d) { return !d.results_continue; }},
      {"QUOR_CAMERA_FPS", "29.97", [](auto& d) { return d.camera_fps == 29.97f; }},
      // tick count: digits with an optional plus, 32 bits
      {"QUOR_MAX_TICKS_PER_FRAME", "+8", [](auto& d) { return d.max_ticks_per_frame == 8u; }},
      {"QUOR_MAX_TICKS_PER_FRAME", "-1", [](auto& d) { return !d.max_ticks_per_frame; }},
      {"QUOR_MAX_TICKS_PER_FRAME", "", [](auto& d) { return !d.max_ticks_per_frame; }},
      {"QUOR_MAX_TICKS_PER_FRAME", "+", [](auto& d) { return !d.max_ticks_per_frame; }},
      {"QUOR_MAX_TICKS_PER_FRAME", "4294967296", [](auto& d) { return !d.max_ticks_per_frame; }},
      // off only for exactly 0
      {"QUOR_GROUND_EFFECTS", "0", [](auto& d) { return !d.ground_effects; }},
      {"QUOR_GROUND_EFFECTS", "00", [](auto& d) { return d.ground_effects; }},
      {"QUOR_GROUND_EFFECTS", "false", [](auto& d) { return d.ground_effects; }},
      {"QUOR_TICK_INTERPOLATION", "0", [](auto& d) { return !d.tick_interpolation; }},
      // on when present at all
      {"QUOR_AUTOPILOT", "0", [](auto& d) { return d.autopilot; }},
      {"QUOR_GROUND_TRACE", "", [](auto& d) { return d.ground_trace; }},
      {"QUOR_DAMAGE_ZONES", "off", [](auto& d) { return d.damage_zones; }},
      {"QUOR_LOOK_BACK", "x", [](auto& d) { return d.look_back; }},
      {"QUOR_CAR_SCRIPT", "", [](auto& d) { return d.car_script; }},
      // on only for exactly 1
      {"QUOR_REPLAY_SLOW", "1", [](auto& d) { return d.replay_slow; }},
      {"QUOR_REPLAY_SLOW", "true", [](auto& d) { return !d.replay_slow; }},
      {"QUOR_REPLAY_SLOW", "1 ", [](auto& d) { return !d.replay_slow; }},
      {"QUOR_PRESENT_TRACE", "1", [](auto& d) { return d.present_trace; }},
      {"QUOR_LIVERY_CAROUSEL_OFF", "on", [](auto& d) { return !d.livery_carousel_off; }},
      // lists
      {"QUOR_WINDOW_SHOTS", "1, 2.5 ,3", [](auto& d) { return d.window_shots == std::vector<float>{1, 2.5f, 3}; }},
      {"QUOR_WINDOW_SHOTS", "off", [](auto& d) { return d.window_shots.empty(); }},
      {"QUOR_WINDOW_SHOTS", "1,,2", [](auto& d) { return d.window_shots.empty(); }},
      {"QUOR_WINDOW_FRAMES", "10,20", [](auto& d) { return d.window_frames == std::vector<float>{10, 20}; }},
      {"QUOR_WINDOW_FRAMES", "10", [](auto& d) { return d.window_frames.empty(); }},
      {"QUOR_WINDOW_FRAMES", "1,2,3", [](auto& d) { return d.window_frames.empty(); }},
  };
  // The record is built afresh for each row. The name and value are printed on failure, because
  // all rows share this one line.
  for (const auto& c : cases) EXPECT_TRUE(c.check(with(c.name, c.value))) << c.name << "=\"" << c.value << '"';

  // A value that is not UTF-8 counts as unset.
  EXPECT_FALSE(with("QUOR_AUTOPILOT", "\xFF").autopilot);
  // Together with the switch above, this shows that the value is dropped before any field sees it:
  // even a switch that needs only presence stays off, and a text field gets nothing.
  EXPECT_FALSE(with("QUOR_FREE_LOOK", "\xFF").free_look.has_value());
}

TEST_F(DiagnosticsEnv, SettingsKeysOverrideTheEnvironment) {
  ::setenv("QUOR_FREE_LOOK", "orbit", 1);
  ::setenv("QUOR_GROUND_EFFECTS", "0", 1);
  ::setenv("QUOR_WINDOW_SHOTS", "1,2", 1);
  // The variables set above give three fields values that differ from their defaults, so the keys
  // below have something to replace.
  Diagnostics d = Diagnostics::from_env();
  // Stops here if the environment did not set the field, since the check that "off" clears it
  // would then prove nothing.
  ASSERT_EQ(d.free_look, "orbit");
  EXPECT_TRUE(d.apply("free_look", "off").has_value());
  EXPECT_FALSE(d.free_look.has_value());
  // The environment has turned this switch off, so a true result can only come from the key. The
  // upper-case word shows that letter case does not matter for on-off words.
  EXPECT_TRUE(d.apply("ground_effects", "YES").has_value());
  EXPECT_TRUE(d.ground_effects);
  // An empty value counts as off for a list, so the two times from the environment are removed
  // rather than kept.
  EXPECT_TRUE(d.apply("window_shots", "").has_value());
  EXPECT_TRUE(d.window_shots.empty());
  // The field was unset already; the point is that an empty text value succeeds and stores
  // nothing, while the environment would store an empty string.
  EXPECT_TRUE(d.apply("effects_camera", "").has_value());
  EXPECT_FALSE(d.effects_camera.has_value());
  EXPECT_TRUE(d.apply("prop_script", "loop").has_value());
  EXPECT_EQ(d.prop_script, "loop");
  // A plain on word names no format, and rgba8 is the one it selects.
  EXPECT_TRUE(d.apply("texture_fallback", "On").has_value());
  EXPECT_EQ(d.texture_fallback, TextureFallback::rgba8);
  EXPECT_TRUE(d.apply("max_ticks_per_frame", "+12").has_value());
  EXPECT_EQ(d.max_ticks_per_frame, 12u);
  // Infinity is accepted as a number and stored; the record sets no upper limit on the rate.
  EXPECT_TRUE(d.apply("camera_fps", "inf").has_value());
  EXPECT_EQ(d.camera_fps, std::numeric_limits<float>::infinity());
  // The space after the comma is allowed inside a list, although a single number with a leading
  // space is refused.
  EXPECT_TRUE(d.apply("window_frames", "3, 4").has_value());
  EXPECT_EQ(d.window_frames, (std::vector<float>{3, 4}));
  // Clears the range set just before, which shows that off replaces an earlier value and does not
  // merely leave the default.
  EXPECT_TRUE(d.apply("window_frames", "off").has_value());
  EXPECT_TRUE(d.window_frames.empty());
}

TEST_F(DiagnosticsEnv, SettingsKeyMessages) {
  // One record takes all the failing keys in turn, so the comparison at the end catches a change
  // made by any of them.
  Diagnostics d;
  const struct {
    std::string_view key, value, message;
  } cases[] = {
      {"window_frames", "1", "setting `window_frames` needs a number"},
      {"window_frames", "1,2,3", "setting `window_frames` needs a number"},
      {"window_shots", "1,x", "setting `window_shots` needs a number"},
      {"replay_capture", "soon", "setting `replay_capture` needs a number"},
      {"camera_fps", "", "setting `camera_fps` needs a number"},
      {"max_ticks_per_frame", "-1", "setting `max_ticks_per_frame` needs a number"},
      {"autopilot", "maybe", "setting `autopilot` needs on or off"},
      {"present_trace", " on", "setting `present_trace` needs on or off"},
      {"texture_fallback", "bc7", "setting `texture_fallback` needs etc2, rgba8, on or off"},
      {"free_looks", "x", "unknown diagnostics setting `free_looks`"},
  };
  for (const auto& c : cases) {
    const auto result = d.apply(c.key, c.value);
    // Must stop the test on an unexpected success, because reading the error of a result that
    // holds a value is undefined.
    ASSERT_FALSE(result.has_value()) << c.key << '=' << c.value;
    EXPECT_EQ(result.error(), c.message);
  }
  EXPECT_EQ(d, Diagnostics{});  // failed keys change nothing
}

TEST(TexturePath, Forms) {
  using Result = std::expected<std::optional<TextureFallback>, std::string>;
  EXPECT_EQ(texture_path("k", "RGBA8"), Result(std::optional<TextureFallback>(TextureFallback::rgba8)));
  EXPECT_EQ(texture_path("k", "Etc2"), Result(std::optional<TextureFallback>(TextureFallback::etc2)));
  // An on word goes through the on-off reading and ends up as rgba8, the same result as naming
  // that format.
  EXPECT_EQ(texture_path("k", "1"), Result(std::optional<TextureFallback>(TextureFallback::rgba8)));
  // Off is a success that holds an empty optional, which is different from the error below.
  EXPECT_EQ(texture_path("k", "off"), Result(std::optional<TextureFallback>()));
  // A shortened format name is not accepted. The key "k" shows that the name is only copied into
  // the message and need not be a real setting.
  EXPECT_EQ(texture_path("k", "etc"), Result(std::unexpect, "setting `k` needs etc2, rgba8, on or off"));
}

TEST(Diagnostics, ProcessRecordIsFixedByTheFirstComer) {
  // Each child starts the test binary anew, so its record is empty even if this process has
  // already filled its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment sets only autopilot and the loader's copy only look_back, so the two fields
  // show which record was kept. The empty value is enough, as autopilot needs only to be present.
  EXPECT_EXIT(
      {
        ::setenv("QUOR_AUTOPILOT", "", 1);
        Diagnostics loaded;
        loaded.look_back = true;
        // The first reader fixes the record from the environment; the loader's copy comes late.
        EXPECT_TRUE(diagnostics().autopilot);
        EXPECT_FALSE(store_diagnostics(loaded));
        EXPECT_FALSE(diagnostics().look_back);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The reverse order in a second child: with no reader before it, the loader's record is kept,
  // and the later read returns it without building one from the environment.
  EXPECT_EXIT(
      {
        Diagnostics loaded;
        loaded.look_back = true;
        EXPECT_TRUE(store_diagnostics(loaded));
        EXPECT_TRUE(diagnostics().look_back);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor_app::settings
