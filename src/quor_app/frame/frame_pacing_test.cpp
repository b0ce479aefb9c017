/*
 * Checks the text record of a presented frame, the counting and tracing of drawn frames, the value
 * that turns audio off, the names of window shots and the raw stream that frames are appended to.
 * Later steps of a test reuse the frame set up at its start, so their expectations depend on the
 * fields assigned before them. The stream test writes real files under a temporary directory.
 */
#include "quor_app/frame/frame_pacing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::frame_pacing {
namespace {

TEST(FramePacing, ThePresentFrameRecord) {
  Frame f;
  f.tick = 3;
  f.alpha = 0.5f;
  f.t_ms = 1234.5;
  f.dt_ms = 16.6667;
  f.view = "chase_close";
  f.camera_translation = {1.0f, 2.5f, -3.25f};
  // Without a car the car's fields are not numbers; the shown time is (3 - 1 + 0.5) x 16 ms.
  EXPECT_EQ(record(7, f),
            "present_frame frame=7 t_ms=1234.500 dt_ms=16.667 tick=3 alpha=0.5000 shown_ms=40.000 view=chase_close "
            "car=NaN,NaN,NaN car_q=NaN,NaN,NaN,NaN eye=1.000,2.500,-3.250 eye_q=0.00000,0.00000,0.00000,1.00000");
  quor_world::Mat4 pose = quor_world::Mat4::identity();
  // Element 3 of the matrix is the translation, so the identity rotation stays and the record
  // shows it as the quaternion 0,0,0,1.
  pose[3] = {10.0f, 0.5f, -2.0f, 1.0f};
  f.pose = pose;
  const std::string with_car = record(8, f);
  EXPECT_NE(with_car.find(" car=10.000,0.500,-2.000 car_q=0.00000,0.00000,0.00000,1.00000 "), std::string::npos)
      << with_car;

  // Every drawn frame is counted; only a traced one is printed.
  Drawn drawn_frames;
  // The capture starts before the untraced call, so output equal to a single record proves that
  // this call printed nothing.
  testing::internal::CaptureStdout();
  drawn(drawn_frames, f);
  drawn_frames.trace = true;
  drawn(drawn_frames, f);
  // The record is numbered 2 although it is the first one printed: the number follows the count of
  // drawn frames, not of traced ones.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), record(2, f) + "\n");
  EXPECT_EQ(drawn_frames.frames, 2u);
  ASSERT_TRUE(drawn_frames.last);
  EXPECT_EQ(drawn_frames.last->tick, 3u);
}

TEST(FramePacing, AudioIsOffOnlyForExactlyOff) {
  EXPECT_TRUE(audio_off(std::string("off")));
  // The match is exact: a trailing space, another case or an empty value leaves the audio on.
  for (const char* other : {"off ", "OFF", "0", ""}) EXPECT_FALSE(audio_off(std::string(other))) << other;
  EXPECT_FALSE(audio_off(std::nullopt));
}

TEST(FramePacing, ShotNamesAndTheFrameStream) {
  // The seconds are padded with spaces to five characters with one decimal: 2.0 gets two spaces,
  // 12.5 one and 123.0 none.
  EXPECT_EQ(shot_name("", 2.0f), "window-shot-  2.0.png");
  EXPECT_EQ(shot_name("loading", 12.5f), "window-shot-loading- 12.5.png");
  EXPECT_EQ(shot_name("", 123.0f), "window-shot-123.0.png");

  quor_fixtures::TempDir dir;
  // The test does not create the "data" directory, so the first append has to.
  const auto file = dir.path() / "data" / "window-frames.rgb";
  quor_engine::image::Image frame;
  frame.width = 2;
  frame.height = 1;
  // Two RGBA pixels. The stream keeps three bytes of each and drops the alpha, so a frame adds six
  // bytes.
  frame.data = {1, 2, 3, 255, 4, 5, 6, 128};
  ASSERT_TRUE(append_frame(file, frame));
  frame.data = {7, 8, 9, 255, 10, 11, 12, 0};
  ASSERT_TRUE(append_frame(file, frame));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The escapes are octal: \10 is 8 and \14 is 12. The second frame's bytes follow the first's
  // with nothing between them.
  EXPECT_EQ(bytes, std::string("\1\2\3\4\5\6\7\10\11\12\13\14", 12));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / ".window-frames.rgb.lock"));

  frame.format = quor_engine::image::TextureFormat::Rgba16Float;
  EXPECT_EQ(append_frame(file, frame).error(), "a window frame must be 8-bit RGBA");
  frame.format = quor_engine::image::TextureFormat::Rgba8Unorm;
  // A 2 x 1 frame needs 2 x 1 x 4 = 8 bytes, so 7 is one too few.
  frame.data.resize(7);
  EXPECT_EQ(append_frame(file, frame).error(), "a window frame is shorter than its size");
}

}  // namespace
}  // namespace quor_app::frame_pacing
