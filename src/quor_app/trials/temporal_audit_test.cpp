/*
 * Exercises the temporal audit without a GPU: the choice of the pixel region, the pairing of two
 * consecutive frames, the jittered projection, the checks on a read-back buffer and the text of
 * the metadata. Helpers turn results and refusals alike into strings, so that one table can
 * compare both with literals. The buffer tests build bytes by hand from a frozen header and pass
 * them to accept, which writes into a temporary folder. The last test covers the refusal to
 * install into an app that has no renderer.
 */
#include "quor_app/trials/temporal_audit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "quor_app/options/options.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_app/trials/temporal_audit/cpu_geometry.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::temporal_audit {
namespace {

namespace math = quor_engine::math;
using options::test::ScopedEnv;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The camera of the audits' views: orthographic, two units high, from z = 5 towards the origin.
Mat4 front_clip() {
  // The half width 16/9 and half height 1 make one world unit 180 pixels on both axes of a 640 x
  // 360 view, so a body at x = 1.7 lands at column 320 + 306 = 626.
  const Mat4 projection = math::orthographic_reverse_z(-16.0f / 9.0f, 16.0f / 9.0f, -1.0f, 1.0f, 0.1f, 100.0f);
  math::Affine view;
  view.translation = {0.0f, 0.0f, -5.0f};
  return projection * Mat4::from_affine(view);
}
Mat4 body_at(float x, float y, float z) {
  Mat4 m;
  m.columns[3] = {x, y, z, 1.0f};
  return m;
}

// The error text takes the place of the description on a refusal. The group counts expected below
// fit eight pixels to a group on each axis, rounded up: 300 columns need 38 groups.
std::string text_of(const Result<Roi>& roi) {
  if (!roi) return roi.error();
  const auto g = workgroups(roi->extent);
  return "origin " + std::to_string(roi->origin[0]) + "," + std::to_string(roi->origin[1]) + " extent " +
         std::to_string(roi->extent[0]) + "x" + std::to_string(roi->extent[1]) + " groups " + std::to_string(g[0]) +
         "x" + std::to_string(g[1]) + "x" + std::to_string(g[2]);
}
// Three outcomes stay apart: a refusal, a slot to record into, and success with nothing to do.
std::string text_of(const Result<std::optional<std::size_t>>& slot) {
  if (!slot) return slot.error();
  return *slot ? "slot " + std::to_string(**slot) : std::string("nothing");
}
std::string text_of(const Result<>& r) { return r ? std::string("ok") : r.error(); }
std::string geometry(std::string_view value) {
  const auto pixels = cpu_geometry::parse(value);
  // parse gives an empty optional for an absent value alone, and a string_view argument is present
  // even when blank, so a successful result can be dereferenced twice.
  return pixels ? std::to_string((*pixels)->size()) + " pixels" : pixels.error();
}

// Both clip matrices are the same and the body stands at the origin, so two stamps differ just in
// the three numbers passed in. The origin and extent are the ones the first region case expects
// for a 640 x 360 view.
PairStamp stamp(std::uint32_t frame, std::uint32_t render_frame, std::uint64_t tick) {
  PairStamp s;
  s.source_frame = frame;
  s.render_frame = render_frame;
  s.source_tick = tick;
  s.view = quor_engine::ecs::Entity{3, 0};
  s.clip = front_clip();
  s.expected_history_clip = front_clip();
  s.body = body_at(0.0f, 0.0f, 0.0f);
  s.size = {640, 360};
  s.origin = {64, 0};
  s.extent = {512, 360};
  return s;
}
PairWarmup ready_at(std::uint32_t frame) { return {frame, true}; }

// The pair after the frames offered, each as (stamp, status the capture side gives the first
// afterwards), then the last offer's outcome.
std::string pair_after(std::vector<PairStamp> frames, std::uint8_t first_status = stamp_recorded) {
  // The pair starts empty on each call and carries its stamps from one offer to the next. An
  // earlier refusal in the sequence is not reported, since `last` is overwritten by each offer.
  PairCapture pair;
  Result<std::optional<std::size_t>> last = std::optional<std::size_t>{};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // 5 is the tick requested for the first frame. The warm-up is declared ready for the very
    // frame offered, which keeps that check out of the way of the pairing rules under test.
    last = select_ready(pair, 5, frames[i], ready_at(frames[i].source_frame));
    if (i == 0) {
      (void)pair.stamps.with([&](Stamps& s) {
        // Stands in for the capture side, which would move the first stamp on between two frames.
        // The emptiness check is needed because a refused first offer may have left no stamp to
        // change.
        if (!s.empty()) s.front().second = first_status;
      });
    }
  }
  return text_of(last);
}

// Each case builds its own state inside its closure, so the cases can be reordered or removed
// freely. The region cases follow from clamping: the body at x = 1.7 would put the left edge at
// 626 - 256 = 370, but a 512 wide region in 640 columns can start no later than 128. In the tall
// view 308 is 500 - 192, the middle of the view, even though the body is placed at y = -0.8.
TEST(TemporalAudit, TheFrameAndSlotChecks) {
  struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"a consecutive pair asked for with \"true\" refuses the run before anything is installed",
       [] {
         // The variable has to stay set until options::read has run, so the guard is a named local
         // that lives to the end of the lambda.
         const ScopedEnv pair("QUOR_TEMPORAL_CONSECUTIVE", "true");
         auto read = options::read({"--temporal-audit", "5"});
         return read ? std::string("read") : read.error();
       },
       "QUOR_TEMPORAL_CONSECUTIVE requires 0 or 1"},
      {"a 640 x 360 view: the ROI is clamped to 512 wide and centred on the car",
       [] { return text_of(region({640, 360}, front_clip(), body_at(0, 0, 0), std::nullopt)); },
       "origin 64,0 extent 512x360 groups 64x45x1"},
      {"a tall view is clamped to 384 rows",
       [] { return text_of(region({300, 1000}, front_clip(), body_at(0, -0.8f, 0), std::nullopt)); },
       "origin 0,308 extent 300x384 groups 38x48x1"},
      {"the car near the left edge", [] { return text_of(region({640, 360}, front_clip(), body_at(0, 0, 0), Vec2{10, 180})); },
       "origin 0,0 extent 512x360 groups 64x45x1"},
      {"the car near the right edge",
       [] { return text_of(region({640, 360}, front_clip(), body_at(1.7f, 0, 0), std::nullopt)); },
       "origin 128,0 extent 512x360 groups 64x45x1"},
      {"the car behind the camera",
       [] {
         // In an orthographic clip matrix w comes from this element alone, so -1 puts any point
         // behind the camera, wherever the body is.
         Mat4 behind = front_clip();
         behind.columns[3].w = -1.0f;
         return text_of(region({640, 360}, behind, body_at(0, 0, 0), std::nullopt));
       },
       "body center behind camera"},
      {"the first pair frame is slot 0", [] { return pair_after({stamp(10, 20, 5)}); }, "slot 0"},
      {"the first frame must be the requested tick", [] { return pair_after({stamp(10, 20, 6)}); },
       "exact first source tick missed"},
      {"a frame the warm-up has not sampled",
       [] {
         PairCapture pair;
         // The warm-up reports itself ready, but for frame 9, while frame 10 is offered: readiness
         // counts for the exact frame alone.
         return text_of(select_ready(pair, 5, stamp(10, 20, 5), ready_at(9)));
       },
       "exact pair source frame not warmup-ready"},
      {"the same frame again, unchanged: nothing more", [] { return pair_after({stamp(10, 20, 5), stamp(10, 20, 5)}); },
       "nothing"},
      {"the same frame again with another ROI",
       [] {
         PairStamp moved = stamp(10, 20, 5);
         // One pixel of difference is enough. The frame numbers and the tick repeat, so this is
         // taken as the same frame offered again and not as a successor.
         moved.origin = {65, 0};
         return pair_after({stamp(10, 20, 5), moved});
       },
       "raw/HDR exact transaction/view/ROI mismatch"},
      {"the next frame while the first is still at status 4", [] { return pair_after({stamp(10, 20, 5), stamp(11, 21, 6)}); },
       "first raw/HDR frame incomplete before next render"},
      {"the next frame once the first is complete",
       [] { return pair_after({stamp(10, 20, 5), stamp(11, 21, 6)}, stamp_complete); }, "slot 1"},
      {"a two-frame gap", [] { return pair_after({stamp(10, 20, 5), stamp(12, 22, 6)}, stamp_complete); },
       "capture frames are not exact consecutive source/render transactions"},
      {"a render frame skipped", [] { return pair_after({stamp(10, 20, 5), stamp(11, 22, 6)}, stamp_complete); },
       "capture frames are not exact consecutive source/render transactions"},
      {"a tick going back", [] { return pair_after({stamp(10, 20, 5), stamp(11, 21, 4)}, stamp_complete); },
       "capture frames are not exact consecutive source/render transactions"},
      {"a third frame: nothing to do",
       [] { return pair_after({stamp(10, 20, 5), stamp(11, 21, 6), stamp(12, 22, 7)}, stamp_complete); }, "nothing"},
      {"the second slot's join without a first frame",
       [] {
         PairCapture pair;
         // The flag asks for the second slot's check, which needs a stored first stamp; the pair
         // is empty here.
         return text_of(previous_matches(pair, true, front_clip(), body_at(0, 0, 0)));
       },
       "previous actual frame absent"},
      {"the second slot's join on what the first declared",
       [] {
         PairCapture pair;
         (void)select_ready(pair, 5, stamp(10, 20, 5), ready_at(10));
         // These are the very clip and body that stamp declared for the first frame, so the join
         // agrees.
         return text_of(previous_matches(pair, true, front_clip(), body_at(0, 0, 0)));
       },
       "ok"},
      {"the second slot's join on another previous body, kept for the read-back",
       [] {
         PairCapture pair;
         (void)select_ready(pair, 5, stamp(10, 20, 5), ready_at(10));
         // A shift of 0.001 along z changes no pixel of this orthographic view, yet it is refused:
         // the matrices are compared, not the picture.
         const auto joined = previous_matches(pair, true, front_clip(), body_at(0, 0, 0.001f));
         // The text must also remain in the pair, because accept reports it later, once the slot's
         // buffer has been read back. Printing both strings shows that they are the same.
         std::optional<std::string> kept;
         (void)pair.join_failure.with([&](std::optional<std::string>& s) { kept = s; });
         return text_of(joined) + " | " + kept.value_or("none");
       },
       "actual previous-view/body differs from preceding declared history producer | actual previous-view/body differs "
       "from preceding declared history producer"},
      {"the first slot's join always passes",
       [] {
         PairCapture pair;
         // With the flag false the empty pair does not matter, unlike in the case without a first
         // frame.
         return text_of(previous_matches(pair, false, front_clip(), body_at(0, 0, 0)));
       },
       "ok"},
      {"CPU geometry without pixels", [] { return geometry(" "); },
       "CPU geometry needs 1..32 ROI pixels"},
      {"CPU geometry pixel without a comma", [] { return geometry("3"); },
       "CPU geometry pixel needs x,y"},
      {"CPU geometry pixel outside the ROI", [] { return geometry("1,1 512,0"); },
       "CPU geometry pixel exceeds audit ROI"},
      {"CPU geometry pixels twice", [] { return geometry("1,1;2,2 1,1"); },
       "CPU geometry pixels duplicate"},
      {"CPU geometry within the ROI", [] { return geometry("0,0 511,383"); },
       "2 pixels"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed description tells which
  // one failed.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.what;
}

TEST(TemporalAudit, TheJitterMovesTheProjectionByItsPixelOffset) {
  const Mat4 perspective = math::perspective_reverse_z(1.0f, 16.0f / 9.0f, 0.1f, 100.0f);
  const Mat4 moved = jittered(perspective, Vec2{0.5f, 0.25f}, {640, 360});
  // Clip space spans 2 units, so p pixels out of w are 2p / w: 2 * 0.5 / 640 = 1/640 across.
  // Vertically 2 * 0.25 / 360 = 0.5/360, negated because rows count downwards while clip y points
  // up.
  EXPECT_FLOAT_EQ(moved.columns[2].x - perspective.columns[2].x, 1.0f / 640.0f);
  EXPECT_FLOAT_EQ(moved.columns[2].y - perspective.columns[2].y, -0.5f / 360.0f);
  // An orthographic projection scales the offset by half its own scales.
  const Mat4 ortho = math::orthographic_reverse_z(-2.0f, 2.0f, -1.0f, 1.0f, 0.1f, 100.0f);
  const Mat4 shifted = jittered(ortho, Vec2{0.5f, 0.25f}, {640, 360});
  // The horizontal scale of this 4 unit wide projection is 2 / 4 = 0.5, so the expected shift is
  // 1/640 * 0.5 * 0.5 = 1/2560. The vertical scale is 1, which gives -0.25/360.
  EXPECT_FLOAT_EQ(shifted.columns[2].x - ortho.columns[2].x, 1.0f / 640.0f * ortho.columns[0].x * 0.5f);
  EXPECT_FLOAT_EQ(shifted.columns[2].y - ortho.columns[2].y, -0.5f / 360.0f * ortho.columns[1].y * 0.5f);
  // Without a jitter the matrix must come back exactly equal, hence no tolerance.
  EXPECT_EQ(jittered(perspective, std::nullopt, {640, 360}), perspective);
  // The affine inverse undoes a view placement; a flattened matrix has no inverse.
  math::Affine place;
  // A quarter turn about y together with a translation. The rotation is not symmetric, so an
  // inverse that forgot to transpose it, or to rotate the translation back, would not give the
  // identity.
  place.columns = {math::Vec3{0, 0, -1}, math::Vec3{0, 1, 0}, math::Vec3{1, 0, 0}};
  place.translation = {3, 4, 5};
  const Mat4 undone = affine_inverse(Mat4::from_affine(place)) * Mat4::from_affine(place);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(undone.at(r, c), r == c ? 1.0f : 0.0f, 1e-6f) << r << " " << c;
  }
  Mat4 flat;
  // A zero column makes the determinant zero.
  flat.columns[1] = {0, 0, 0, 0};
  EXPECT_FALSE(inverse(flat));
  EXPECT_TRUE(inverse(front_clip()));
}

// A read-back buffer as the pass writes it for `frozen`: the header, then `pixels` samples.
std::vector<std::uint8_t> buffer_of(const Frozen& frozen, std::size_t pixels, float depth = 0.25f) {
  // The size is fixed for the largest region: 48 header bytes plus 16 for each of 512 x 384
  // pixels, 3145776 in all. A smaller region leaves the tail at zero.
  std::vector<std::uint8_t> bytes(buffer_bytes, 0);
  std::memcpy(bytes.data(), frozen.header.data(), 48);
  for (std::size_t i = 0; i < pixels; ++i) {
    // Four floats stored by their bits: two of motion, the depth, and 1.0. A pixel that is left
    // out keeps four zeros instead, which accept refuses.
    const std::array<std::uint32_t, 4> sample{std::bit_cast<std::uint32_t>(0.5f), std::bit_cast<std::uint32_t>(-0.125f),
                                              std::bit_cast<std::uint32_t>(depth), std::bit_cast<std::uint32_t>(1.0f)};
    std::memcpy(bytes.data() + 48 + 16 * i, sample.data(), 16);
  }
  return bytes;
}

// The steps share one folder and depend on their order: the refusals come first and must leave it
// empty, then one good buffer is written, then the same buffer is refused because its file exists.
TEST(TemporalAudit, TheReadBackIsCheckedAgainstItsFrameAndWrittenOnce) {
  quor_fixtures::TempDir dir;
  const auto folder = dir.folder("local/shot-temporal");
  const Roi roi{{64, 0}, {512, 360}};
  const Frozen frozen{parameters(7, 5, 0, {640, 360}, roi), "request=1 frame=7 tick=5\n"};
  // Each call makes a new Audit, so nothing but the files in the folder passes from one accept to
  // the next. Leaving slot 0 unfilled gives the case without metadata.
  const auto audit_of = [&](bool with_frame) {
    Audit a = Audit::make(folder, 5, 1, false, std::nullopt);
    if (with_frame) (void)a.frozen->with([&](auto& slots) { slots[0] = frozen; });
    return a;
  };
  const std::size_t pixels = 512 * 360;
  auto short_by_one = buffer_of(frozen, pixels);
  short_by_one.pop_back();
  auto deep = buffer_of(frozen, pixels);
  const float too_deep = 1.5f;
  // Sample 1000 starts at 48 + 16 * 1000, and its depth is the third float, 8 bytes in. Header and
  // size stay right, so the sample check itself must find it.
  std::memcpy(deep.data() + 48 + 16 * 1000 + 8, &too_deep, 4);
  auto foreign = buffer_of(frozen, pixels);
  foreign[4] = 8;  // another source frame
  struct Case {
    const char* what;
    bool with_frame;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  const Case refused[] = {
      {"no frame frozen", false, buffer_of(frozen, pixels), "capture metadata absent"},
      {"one byte short", true, short_by_one, "buffer size mismatch"},
      {"another frame's header", true, foreign, "GPU/main-frame header mismatch"},
      {"a depth of 1.5", true, deep, "nonfinite or invalid motion/depth sample"},
      {"a pixel left at the out-of-texture marker", true, buffer_of(frozen, pixels - 1),
       "nonfinite or invalid motion/depth sample"},
  };
  EXPECT_EQ(short_by_one.size(), 3'145'775u);
  for (const Case& c : refused) {
    const auto accepted = accept(audit_of(c.with_frame), 0, c.bytes);
    // ASSERT ends the test here, since error() may be read only from a refused result.
    ASSERT_FALSE(accepted) << c.what;
    EXPECT_EQ(accepted.error(), c.error) << c.what;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a refused read-back writes nothing";

  const auto good = buffer_of(frozen, pixels);
  const auto line = accept(audit_of(true), 0, good);
  ASSERT_TRUE(line) << line.error();
  // The pixel count is that of the region, 512 * 360 = 184320, while the byte count is the whole
  // buffer with its header and unused tail.
  EXPECT_EQ(*line, "temporal_audit verified=true request=1 frame=7 tick=5 pixels=184320 bytes=3145776");
  const std::string bin = read(folder / "motion-depth.bin");
  EXPECT_EQ(bin.size(), 3'145'776u);
  // The file holds the buffer unchanged, byte for byte, zero tail included.
  EXPECT_EQ(bin, std::string(good.begin(), good.end()));
  EXPECT_EQ(read(folder / "metadata.txt"), frozen.metadata);
  // A new Audit with the same frozen frame is refused by the file on disk, so evidence already
  // written is not replaced.
  const auto again = accept(audit_of(true), 0, good);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (folder / "motion-depth.bin").string() + ": File exists");
}

// A join failure is reported after the files are written, not instead of them: the result is an
// error, yet both files of the slot can be read back. Their names carry the slot number, which
// keeps them apart from those of slot 0.
TEST(TemporalAudit, ThePairsSecondSlotWritesItsFilesAndFailsOnAStoredJoin) {
  quor_fixtures::TempDir dir;
  const auto folder = dir.folder("local/shot-temporal");
  Audit audit = Audit::make(folder, 5, 2, true, Vec2{320, 180});
  const Roi roi{{64, 0}, {512, 360}};
  const Frozen frozen{parameters(11, 6, 1, {640, 360}, roi), "request=1 frame=11 tick=6\n"};
  (void)audit.frozen->with([&](auto& slots) { slots[1] = frozen; });
  (void)audit.pair->join_failure.with([](std::optional<std::string>& s) {
    s = "actual previous-view/body differs from preceding declared history producer";
  });
  const auto accepted = accept(audit, 1, buffer_of(frozen, 512 * 360));
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error(), "actual previous-view/body differs from preceding declared history producer");
  EXPECT_EQ(read(folder / "motion-depth-1.bin").size(), buffer_bytes);
  EXPECT_EQ(read(folder / "metadata-1.txt"), frozen.metadata);
}

// Compares the whole text, so a changed separator, order or number format fails here. The matrices
// in the facts are never set and print as identities.
TEST(TemporalAudit, TheMetadataNamesTheFramesMatrices) {
  FrameFacts f;
  f.source_frame = 7;
  f.source_tick = 5;
  f.render_frame = 9;
  f.view = quor_engine::ecs::Entity{3, 1};
  f.size = {640, 360};
  f.roi = {{64, 0}, {512, 360}};
  f.jitter = Vec2{0.25f, -0.5f};
  // With neither a pair nor a warm-up the text ends after the render_frame line; the paired call
  // below adds its two lines behind it.
  const std::string text = metadata(f, nullptr, std::nullopt);
  const std::string identity = "[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]";
  EXPECT_EQ(text, "request=1 frame=7 tick=5 dimensions=UVec2(640, 360) origin=UVec2(64, 0) extent=UVec2(512, 360)\n"
                  "current_body=" + identity + "\nprevious_body=" + identity + "\ncurrent_unjittered=" + identity +
                      "\nprevious_unjittered=" + identity + "\ninverse_jittered=" + identity +
                      "\nrender_frame=9 view=3v1 jitter=Vec2(0.25, -0.5) previous_view_from_world=" + identity +
                      " previous_clip_from_view=" + identity + " previous_world_from_clip=" + identity + "\n");
  PairCapture pair;
  (void)select_ready(pair, 5, stamp(7, 9, 5), ready_at(7));
  const std::string paired = metadata(f, &pair, ready_at(7));
  // The view tells the sources apart: 3v0 comes from the stored stamp, while the facts hold 3v1.
  EXPECT_NE(paired.find("\npair_transaction=[(PairStamp { source_frame: 7, source_tick: 5, render_frame: 9, view: 3v0, "),
            std::string::npos)
      << paired;
  EXPECT_TRUE(paired.ends_with(" jitter: none }, 4)]\nwarmup_update_sample=PairWarmup { source_frame: 7, ready: true }\n"))
      << paired;
}

TEST(TemporalAudit, AnAppWithoutARendererOrWithAnUnboundedTickIsRefused) {
  quor_engine::App app;
  // 0 and 1'000'001 lie just outside the accepted ticks; 5 lies within them and is refused for
  // want of a renderer. The three share one message.
  for (const std::uint64_t tick : {0ull, 5ull, 1'000'001ull}) {
    const auto installed = install_under(app, tick, "local/shot-temporal", std::nullopt, "local");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "temporal audit requires a bounded positive tick and renderer");
  }
  // A refused install must leave no Audit behind in the world.
  EXPECT_EQ(app.world().resource<Audit>(), nullptr);
}

}  // namespace
}  // namespace quor_app::temporal_audit
