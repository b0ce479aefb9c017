/*
 * Runs settings text through the parser and into a Video, then compares the key lists it gives
 * back. Each case starts from a fresh settings object, so no value leaks from one text to the
 * next. The cases cover empty text, where the defaults show, and full or partial sections, where
 * the stored wording must survive the round trip.
 */
#include "quor_app/menus/front_end/video.hpp"

#include <gtest/gtest.h>

#include "quor_app/platform/mobile.hpp"
#include "quor_app/settings/settings.hpp"

namespace quor_app::front_end {
namespace {

using render_scale::RenderHeight;

// A failed parse is reported but does not stop the case; the record is then built from whatever
// the settings hold at that point.
Video from_text(std::string_view text) {
  settings::Settings s;
  auto applied = s.apply(text, "/data");
  EXPECT_TRUE(applied) << (applied ? "" : applied.error());
  return Video::from_settings(s);
}

// Skipping in SetUp keeps the test body from running, so the expectations below may assume that an
// absent refresh rate stays "system".
class VideoRecord : public testing::Test {
 protected:
  void SetUp() override {
    // The mobile preset changes two defaults; these cases are the desktop's.
    if (mobile::enabled()) GTEST_SKIP() << "QUOR_MOBILE_PRESET is set for this process";
  }
};

TEST_F(VideoRecord, AbsentValuesTakeTheDefaults) {
  const Video video = from_text("");
  EXPECT_FALSE(video.fps_counter);
  EXPECT_EQ(video.render_height.kind, RenderHeight::Kind::automatic);
  EXPECT_EQ(video.present_mode, render_scale::PresentMode::fifo);
  EXPECT_TRUE(video.refresh.system);
  EXPECT_EQ(video.frame_latency, std::nullopt);
  EXPECT_EQ(video.cockpit_fov, 10);
  EXPECT_EQ(video.bonnet_fov, 0);
  EXPECT_EQ(video.chase_fov, 0);
  // A default latency is no line at all; the versions are stamped whatever the values.
  EXPECT_EQ(video.keys(), (std::vector<Key>{{"render_height", "auto"},
                                             {"present_mode", "fifo"},
                                             {"refresh_hz", "system"},
                                             {"frame_latency", std::nullopt},
                                             {"render_height_version", "2"},
                                             {"refresh_hz_version", "1"}}));
  EXPECT_EQ(video.camera_keys(),
            (std::vector<Key>{{"cockpit_fov", "10"}, {"bonnet_fov", "original"}, {"chase_fov", "original"}}));
}

// Checks the round trip through the parser and both key lists. Two inputs come back in other words
// than they went in: a cockpit_fov of 0 in the second case and its absent bonnet_fov both read
// "original".
TEST_F(VideoRecord, StoredValuesComeBackInTheirOwnWords) {
  struct Case {
    const char* text;
    std::vector<Key> video;
    std::vector<Key> camera;
  };
  const Case cases[] = {
      {"[osd]\nfps = on\n[video]\nrender_height = 900\npresent_mode = auto_no_vsync\nrefresh_hz = 75\n"
       "frame_latency = 3\n[camera]\ncockpit_fov = original\nbonnet_fov = -5\nchase_fov = 20\n",
       {{"render_height", "900"},
        {"present_mode", "auto_no_vsync"},
        {"refresh_hz", "75"},
        {"frame_latency", "3"},
        {"render_height_version", "2"},
        {"refresh_hz_version", "1"}},
       {{"cockpit_fov", "original"}, {"bonnet_fov", "-5"}, {"chase_fov", "20"}}},
      {"[video]\nrender_height = native\npresent_mode = auto_vsync\nrefresh_hz = 59.94\nframe_latency = 1\n"
       "[camera]\ncockpit_fov = 0\nchase_fov = -10\n",
       {{"render_height", "native"},
        {"present_mode", "auto_vsync"},
        {"refresh_hz", "59.94"},
        {"frame_latency", "1"},
        {"render_height_version", "2"},
        {"refresh_hz_version", "1"}},
       {{"cockpit_fov", "original"}, {"bonnet_fov", "original"}, {"chase_fov", "-10"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Video video = from_text(c.text);
    EXPECT_EQ(video.keys(), c.video);
    EXPECT_EQ(video.camera_keys(), c.camera);
  }
  // The frame counter is in neither key list, so the loop above cannot see it.
  EXPECT_TRUE(from_text(cases[0].text).fps_counter);
  // An explicit "original" must give 0 and not fall back to the default of 10.
  EXPECT_EQ(from_text(cases[0].text).cockpit_fov, 0);
}

}  // namespace
}  // namespace quor_app::front_end
