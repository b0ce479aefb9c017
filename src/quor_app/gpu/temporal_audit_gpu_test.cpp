// The temporal input audit on a device, over a motion texture and a depth the test fills in
// place of the prepass the renderer does not have: the ROI copied by the compute pass, read back
// and written into the evidence folder.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <sstream>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_app/trials/temporal_audit.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::temporal_audit {
namespace {

namespace rt = quor_engine::render::testing;
namespace gpu = quor_engine::gpu;
namespace render = quor_engine::render;
using quor_engine::ecs::World;

// Reads the whole file in binary, so zero bytes and line ends arrive unchanged. A file that cannot
// be opened gives an empty string, which the callers' size and text checks then catch.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the test's prepass holds at a pixel.
float motion_x(std::uint32_t x, std::uint32_t) { return static_cast<float>(x) / 1000.0f; }
// The sign is opposite to that of the x motion, so swapped channels or a lost sign show. In row 0
// the value is negative zero, whose bits differ from those of plain zero.
float motion_y(std::uint32_t, std::uint32_t y) { return -static_cast<float>(y) / 1000.0f; }
// The largest value is (639 + 359) / 2000 = 0.499, so each depth lies inside the 0 to 1 range of a
// depth texture. It grows along both axes, so a shift by one row or column alone changes it.
float depth_at(std::uint32_t x, std::uint32_t y) { return static_cast<float>(x + y) / 2000.0f; }

// The outcome of one audit, with the app kept alive beside it. Both flags false means that the
// wait ran out before the audit either finished or failed.
struct Run {
  std::unique_ptr<quor_engine::App> app;
  bool completed = false;
  bool failed = false;
};

// A 640 x 360 viewer camera whose prepass is a motion texture of that size and a depth
// `depth_width` wide, filled on the first frame; the audit at tick 5 into local/shot-temporal.
std::optional<Run> audit_with(std::uint32_t depth_width, const std::filesystem::path& local) {
  auto made = rt::offscreen_app();
  if (!made) return std::nullopt;
  Run run{std::move(*made)};
  // The app itself lives on the heap, so this reference stays valid when the Run that owns it is
  // moved.
  quor_engine::App& app = *run.app;
  const auto target = rt::add_image(app, rt::target_image(640, 360));
  const auto camera = rt::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, ViewerCamera{});
  app.world().insert(camera, AuditView{});
  auto& renderer = rt::render(app);
  auto& device = *renderer.world().resource<render::app::RenderDevice>()->device;
  auto motion = device.create_image({"test motion", gpu::Format::rgba32_float, 640, 360, 1, 1, false, 1,
                                     gpu::image_usage::sampled | gpu::image_usage::copy_dst});
  auto depth = device.create_image({"test depth", gpu::Format::d32_float, depth_width, 360, 1, 1, false, 1,
                                    gpu::image_usage::sampled | gpu::image_usage::copy_dst});
  // The function returns a value, so the ASSERT macros, which return nothing, cannot be used. An
  // EXPECT records the failure and the return after it stops the set-up; the same pair is used for
  // the views and the install.
  EXPECT_TRUE(motion && depth);
  if (!motion || !depth) return std::nullopt;
  auto motion_view = device.create_default_view(*motion);
  auto depth_view = device.create_default_view(*depth);
  EXPECT_TRUE(motion_view && depth_view);
  if (!motion_view || !depth_view) return std::nullopt;
  std::vector<float> motion_texels;
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t x = 0; x < 640; ++x) {
      // The third channel holds 0.75, a value that no sample expects there: the evidence carries
      // the depth in that place, so a plain copy of the motion texel would be noticed.
      motion_texels.insert(motion_texels.end(), {motion_x(x, y), motion_y(x, y), 0.75f, 1.0f});
    }
  }
  std::vector<float> depth_texels;
  for (std::uint32_t y = 0; y < 360; ++y) {
    // Rows are packed at depth_width texels without padding, matching the width the depth image
    // was created with.
    for (std::uint32_t x = 0; x < depth_width; ++x) depth_texels.push_back(depth_at(x, y));
  }
  // The system owns copies of both texel arrays, because it runs in later frames, after the locals
  // of this function are gone.
  renderer.add_system(render::app::Stage::prepare, "test::fill_prepass",
                      [motion = *motion, depth = *depth, motion_texels, depth_texels,
                       filled = false](World& w) mutable -> quor_engine::SystemResult {
                        const auto* frame = w.resource<render::app::Frame>();
                        // Without a frame to record into, the system returns and leaves filled
                        // false, so the upload is tried again at the next run instead of being
                        // lost.
                        if (filled || frame == nullptr || !*frame) return {};
                        const auto bytes = [](const std::vector<float>& v) {
                          // The span counts bytes, four to a float: the motion texture has 640 x
                          // 360 x 4 floats, which makes 3,686,400 bytes.
                          return std::span(reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * 4);
                        };
                        EXPECT_TRUE((*frame)->write_image(motion, 0, 0, bytes(motion_texels)));
                        EXPECT_TRUE((*frame)->write_image(depth, 0, 0, bytes(depth_texels)));
                        filled = true;
                        return {};
                      });
  PreviousView previous;
  // A small translation makes this matrix differ from the identity. Matrices are printed column by
  // column, so it appears as the 13th number of previous_unjittered in the metadata.
  previous.clip_from_world.columns[3] = {0.01f, 0.0f, 0.0f, 1.0f};
  // The inputs state 640 x 360 whatever the real width of the depth texture. The test with the
  // narrow depth relies on this: the audit reads columns that the motion texture has and the depth
  // lacks. The resource has to be there before the install, which refuses without it.
  renderer.world().insert_resource(Prepass{{ViewInputs{camera, *motion_view, *depth_view, 640, 360, previous,
                                                       Vec2{0.25f, -0.25f}}}});
  Snapshot snapshot;
  snapshot.previous_body.columns[3] = {0.0f, 0.0f, -0.05f, 1.0f};
  // The tick equals the one the audit is installed for. Tick 5 and frame 3 come back as the third
  // and second words of the header.
  snapshot.source_tick = 5;
  snapshot.source_frame = 3;
  app.world().insert_resource(snapshot);
  const auto installed = install_under(app, 5, local / "shot-temporal", std::nullopt, local);
  EXPECT_TRUE(installed) << installed.error();
  if (!installed) return std::nullopt;
  const auto* audit = app.world().resource<Audit>();
  // Waits for the first slot or a failure, with a bound of 40, so an audit that never answers ends
  // the wait instead of hanging the test.
  rt::run_until(app, [&] { return audit->ready()[0] || audit->failed(); }, 40);
  run.completed = audit->ready()[0];
  run.failed = audit->failed();
  return run;
}

// The index counts 32-bit words, not bytes, and the caller keeps it inside the string. Copying the
// bytes avoids a misaligned read and keeps the exact bits of a float.
std::uint32_t word(const std::string& bytes, std::size_t i) {
  std::uint32_t w = 0;
  std::memcpy(&w, bytes.data() + 4 * i, 4);
  return w;
}

TEST(TemporalAuditGpu, TheRoiAroundTheCarIsCopiedAsRawFloatBits) {
  // This app only finds out whether there is a device; audit_with makes its own, and its nullopt
  // then counts as a failure rather than a skip.
  if (!rt::offscreen_app()) GTEST_SKIP() << "no device";
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  const auto run = audit_with(640, local);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->completed);
  EXPECT_FALSE(run->failed);
  const std::string bin = read(local / "shot-temporal" / "motion-depth.bin");
  // The size is 48 bytes of header and 3,145,728 of sample space. The 512 x 360 samples of 16
  // bytes fill 2,949,120 of those, which leaves 196,608 bytes at the end.
  ASSERT_EQ(bin.size(), 3'145'776u);
  // The header: request, frame, tick, slot; size and origin (the car in the middle of 640
  // columns: 320 - 256); the 512 x 360 extent.
  const std::uint32_t header[12] = {1, 3, 5, 0, 640, 360, 64, 0, 512, 360, 0, 0};
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(word(bin, i), header[i]) << i;
  std::size_t wrong = 0;
  for (std::uint32_t y = 0; y < 360; ++y) {
    for (std::uint32_t x = 0; x < 512; ++x) {
      // Samples follow the 12 header words, four words each, in rows of 512. Sample (1, 2) starts
      // at word 12 + 4 * 1025 = 4112.
      const std::size_t at = 12 + 4 * (std::size_t{y} * 512 + x);
      // Column 0 of the region is column 64 of the texture and column 511 is column 575, so a copy
      // that ignored the origin would be wrong in each sample.
      const std::uint32_t px = x + 64;
      // Bits are compared, not values, so a conversion or rounding on the way fails, and so does
      // negative zero turned into zero.
      if (word(bin, at) != std::bit_cast<std::uint32_t>(motion_x(px, y)) ||
          word(bin, at + 1) != std::bit_cast<std::uint32_t>(motion_y(px, y)) ||
          word(bin, at + 2) != std::bit_cast<std::uint32_t>(depth_at(px, y)) ||
          word(bin, at + 3) != std::bit_cast<std::uint32_t>(1.0f)) {
        // The first five wrong samples are reported by position; the count goes on, so a wholly
        // wrong picture does not flood the log.
        if (wrong++ < 5) ADD_FAILURE() << "sample " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(wrong, 0u);
  // Past the ROI's samples the buffer stays zero.
  EXPECT_EQ(bin.find_first_not_of('\0', 48 + 512 * 360 * 16), std::string::npos);
  const std::string meta = read(local / "shot-temporal" / "metadata.txt");
  EXPECT_TRUE(meta.starts_with("request=1 frame=3 tick=5 dimensions=UVec2(640, 360) origin=UVec2(64, 0) "
                               "extent=UVec2(512, 360)\ncurrent_body=[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]\n"
                               "previous_body=[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -0.05, 1]\n"))
      << meta;
  EXPECT_NE(meta.find(" jitter=Vec2(0.25, -0.25) previous_view_from_world="), std::string::npos) << meta;
  EXPECT_NE(meta.find("\nprevious_unjittered=[1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.01, 0, 0, 1]\n"), std::string::npos)
      << meta;
}

// A depth narrower than the motion texture leaves the explicit invalid marker in the columns
// past it: the audit fails and writes nothing.
TEST(TemporalAuditGpu, APixelOutsideADepthTextureFailsTheAudit) {
  if (!rt::offscreen_app()) GTEST_SKIP() << "no device";
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  // The region covers columns 64 to 575, so with 500 columns of depth the last 76 columns of the
  // region, from 436 on, have none.
  const auto run = audit_with(500, local);
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->failed);
  EXPECT_FALSE(run->completed);
  // The folder must exist for this call, which throws on an absent path. So the install made it,
  // and the failed audit left it empty.
  EXPECT_TRUE(std::filesystem::is_empty(local / "shot-temporal"));
}

TEST(TemporalAuditGpu, InstallRefusesWhatItCannotAuditAndLeavesNoFolder) {
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app());
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  // The renderer has no motion-vector prepass of its own.
  const auto bare = install_under(*owner, 5, local / "shot-temporal", std::nullopt, local);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), prepass_not_built);
  EXPECT_TRUE(std::filesystem::is_empty(local));

  // An empty prepass is enough to get past the first refusal, so each check below meets the reason
  // it names.
  rt::render(*owner).world().insert_resource(Prepass{});
  EXPECT_EQ(install_under(*owner, 5, dir.path() / "shot-temporal", std::nullopt, local).error(),
            "temporal evidence must stay under ignored local/");
  // A bare file name has an empty parent path, which is refused before the question of local/
  // comes up.
  EXPECT_EQ(install_under(*owner, 5, "shot-temporal", std::nullopt, local).error(), "audit parent absent");
  {
    const options::test::ScopedEnv pixels("QUOR_TEMPORAL_CPU_GEOMETRY_PIXELS", "4,4");
    EXPECT_EQ(install_under(*owner, 5, local / "shot-temporal", std::nullopt, local).error(),
              "CPU geometry requires the exact consecutive pair");
  }
  {
    // With the consecutive pair set, the refusal of the block above no longer applies and the next
    // one is reached.
    const options::test::ScopedEnv pair("QUOR_TEMPORAL_CONSECUTIVE", "1");
    const options::test::ScopedEnv pixels("QUOR_TEMPORAL_CPU_GEOMETRY_PIXELS", "4,4");
    EXPECT_EQ(install_under(*owner, 5, local / "shot-temporal", std::nullopt, local).error(),
              "the temporal audit's CPU-geometry record (temporal_audit::cpu_geometry::install) is not built yet");
  }
  // After all these refusals the folder is still empty, so the conditions are tested before
  // anything is created. The successful install below depends on that, since an existing folder is
  // itself a reason to refuse.
  EXPECT_TRUE(std::filesystem::is_empty(local));

  ASSERT_TRUE(install_under(*owner, 5, local / "shot-temporal", std::nullopt, local));
  EXPECT_TRUE(std::filesystem::is_directory(local / "shot-temporal"));
  // A fresh app gets the same target, so what stands in the way is the folder on disk: evidence
  // already there is not written over.
  QUOR_GPU_OR_SKIP(again, rt::offscreen_app());
  rt::render(*again).world().insert_resource(Prepass{});
  EXPECT_EQ(install_under(*again, 5, local / "shot-temporal", std::nullopt, local).error(),
            (local / "shot-temporal").string() + ": File exists");
}

// A render run as a user starts it: the renderer draws no motion-vector prepass, so the audit
// refuses the run plainly and leaves no evidence folder.
TEST(TemporalAuditGpu, ARenderRunWithoutAMotionVectorPrepassIsRefused) {
  // In CI the test goes on without a device and fails there, so a broken machine cannot pass as a
  // skip.
  if (!gpu::testing::in_ci() && !gpu::testing::test_device()) GTEST_SKIP() << "no GPU device";
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  // The audited tick 100 lies within the 108 ticks driven, so the refusal cannot be put down to a
  // tick the run never reaches.
  const auto o = test::run_picture(QUOR_APP_EXE,
                                   {"--game-root", root.string(), "--drive", "--drive-ticks", "108", "--render",
                                    "local/shot.png", "--resolution", "320x200", "--graphics", "enhanced",
                                    "--render-fps", "60", "--temporal-audit", "100"},
                                   {}, {work, work / "home", std::nullopt, work});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_NE(o.err.find(std::string(prepass_not_built) + "\n"), std::string::npos) << o.err;
  EXPECT_FALSE(std::filesystem::exists(work / "local" / "shot-temporal"));
  // The picture is missing as well: the refusal ends the run instead of dropping the audit and
  // rendering on.
  EXPECT_FALSE(std::filesystem::exists(work / "local" / "shot.png"));
}

}  // namespace
}  // namespace quor_app::temporal_audit
