// The scene's periphery on a real device: the sample road with a private surface colour override
// against the same road without it, and a render whose camera QUOR_EFFECTS_CAMERA pins in place,
// each against a reviewed golden.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/install/sample_scene.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace {

using ::testing::HasSubstr;
using quor_app::test::Outcome;
using quor_app::test::slurp;

std::filesystem::path golden(const std::string& name) {
  return std::filesystem::path(QUOR_APP_GPU_TESTDATA) / (name + ".png");
}

void write(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
void write(const std::filesystem::path& file, std::string_view text) {
  write(file, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct Sample {
  quor_fixtures::TempDir dir;
  std::filesystem::path root = dir.path() / "sample";
  std::filesystem::path work = dir.folder("work");

  Outcome render(const std::string& picture, std::vector<std::string> more,
                 const std::map<std::string, std::string>& env = {}) {
    std::filesystem::create_directories(work / "local");
    std::vector<std::string> args{"--game-root", root.string(), "--render", "local/" + picture, "--resolution",
                                  "320x200"};
    args.insert(args.end(), more.begin(), more.end());
    return quor_app::test::run_picture(QUOR_APP_EXE, args, env, {work, work / "home", std::nullopt, work});
  }
  void expect_golden(const std::string& picture, const std::string& name) {
    const auto drawn = quor_app::test::read_png(work / "local" / picture);
    ASSERT_TRUE(drawn.has_value()) << picture;
    const auto compared = quor_engine::ui::render::testing::compare_with_golden(*drawn, golden(name));
    EXPECT_TRUE(compared.passed) << name << ": " << compared.report;
  }
};

// The sample road with its first asphalt layer block-compressed as installed surface textures
// are, looked down on, enhanced: without a manifest, then with one in the data directory that
// gives the layer an override twice its size of a bright colour. The override's alpha is the
// installed layer's, so the road's layer blend stays as it was while its colour changes.
TEST(ScenePeripheryPicture, ASurfaceColourOverrideRecoloursTheRoadAndKeepsItsAlpha) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  Sample s;
  ASSERT_TRUE(quor_fixtures::sample_install::write(s.root));
  const auto split = quor_fixtures::sample_install::track_split_compressed_layer();
  write(s.root / "tracks/europe/donington/tracksplit.pssg", split);
  // The layer as the package gives it: the manifest's source must equal it byte for byte.
  const auto tree = quor_formats::pssg::read_tree(split);
  ASSERT_TRUE(tree.has_value());
  const std::string_view wanted[] = {"don_track1_d.tga"};
  const auto textures = quor_formats::texture::read_named(*tree, wanted);
  ASSERT_TRUE(textures.has_value());
  ASSERT_EQ(textures->size(), 1u);
  write(s.work / "local/surface/layer-source.dds", textures->front().validated_dds().bytes);
  write(s.work / "local/surface/layer.dds", quor_fixtures::dds::override_envelope(16, 16, {40, 150, 230, 255}));
  write(s.work / "local/surface/manifest.txt",
        "QUOR_SURFACE_RGB_OVERRIDES_V1\ndon_track1_d.tga\tlayer-source.dds\tlayer.dds\n");

  const std::vector<std::string> view{"--scene", "donington", "--graphics", "enhanced", "--track-materials", "source",
                                      "--camera", "0,6,-38", "--look-at", "0,0,-50"};
  const Outcome base = s.render("road.png", view);
  ASSERT_EQ(base.status, 0) << base.err;
  EXPECT_EQ(base.out.find("surface_rgb"), std::string::npos);
  s.expect_golden("road.png", "surface_rgb_base");

  std::vector<std::string> overridden = view;
  overridden.insert(overridden.end(), {"--surface-rgb-overrides", "local/surface/manifest.txt"});
  const Outcome over = s.render("road-override.png", overridden);
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_THAT(over.out, HasSubstr("\nsurface_rgb source_alpha_mips=1 derived_large_levels=1 alpha_decode=shared-BC3 "
                                  "candidate_RGB_bytes=unchanged source_GPU_bit_parity=unverified\n"));
  EXPECT_THAT(over.out, HasSubstr("\ntexture_override key=\"don_track1_d.tga\" source_match=exact-bytes "));
  EXPECT_THAT(over.out, HasSubstr("contract=QUOR_SURFACE_RGB_OVERRIDES_V1\n"));
  s.expect_golden("road-override.png", "surface_rgb_override");

  // A manifest whose override is not twice or four times the layer stops the start.
  write(s.work / "local/surface/wrong.dds", quor_fixtures::dds::override_envelope(64, 64, {40, 150, 230, 255}));
  write(s.work / "local/surface/wrong.txt",
        "QUOR_SURFACE_RGB_OVERRIDES_V1\ndon_track1_d.tga\tlayer-source.dds\twrong.dds\n");
  std::vector<std::string> wrong = view;
  wrong.insert(wrong.end(), {"--surface-rgb-overrides", "local/surface/wrong.txt"});
  const Outcome refused = s.render("wrong.png", wrong);
  EXPECT_NE(refused.status, 0);
  EXPECT_THAT(refused.err, HasSubstr("surface RGB override requires exact 2x or 4x source dimensions"));
}

// A short drive of the sample rendered with QUOR_EFFECTS_CAMERA: the drive's camera stands where
// the text puts it, looking at the grid from the side.
TEST(ScenePeripheryPicture, TheEffectsCameraPinsTheRendersView) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  Sample s;
  ASSERT_TRUE(quor_fixtures::sample_install::write(s.root));
  const Outcome pinned = s.render("pinned.png", {"--drive", "--drive-ticks", "20", "--render-fixed-step"},
                                  {{"QUOR_EFFECTS_CAMERA", " 7, 2.5 ,-42, 1.35,0.4,-48"}});
  ASSERT_EQ(pinned.status, 0) << pinned.err;
  s.expect_golden("pinned.png", "effects_camera_pinned");
}

// A render run of the sample's scripted drive at its cone with QUOR_FLOAT_CHECK: the report is
// written on every sixtieth frame, a header and one line per shown piece of a broken prop. At 8 m/s
// the scripted car breaks the cone at tick 192, so the last report (frame 240) has its pieces.
TEST(ScenePeripheryPicture, AFloatCheckRenderWritesItsReport) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  Sample s;
  ASSERT_TRUE(quor_fixtures::sample_install::write(s.root));
  const auto report = s.work / "local" / "float.tsv";
  const Outcome run = s.render("float.png",
                               {"--drive", "--drive-ticks", "250", "--render-fixed-step", "--body-contacts",
                                (s.root / "private" / "cd01.bin").string()},
                               {{"QUOR_FLOAT_CHECK", report.string()},
                                {"QUOR_PROP_SCRIPT", "cone:0"},
                                {"QUOR_PROP_SCRIPT_SPEED", "8"}});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = slurp(report);
  ASSERT_TRUE(text.starts_with("tick\tbreakable\tspec\ttemplate\tanchor\tdrawn_gap\thull_gap\tpiece_gap\tasleep\tx\ty\tz\n"))
      << text;
  // Every row is of the last measurement (frame 240 of 250), and names the sample's cone.
  std::size_t at = text.find('\n') + 1;
  std::size_t rows = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos) << text;
    const std::string row = text.substr(at, end - at);
    EXPECT_TRUE(row.starts_with("240\t0\t")) << row;
    EXPECT_THAT(row, HasSubstr("\tcone\t")) << row;
    at = end + 1;
    ++rows;
  }
  EXPECT_GT(rows, 0u) << text;
}

}  // namespace
