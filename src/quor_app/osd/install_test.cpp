/*
 * Runs `install` against a small sample game tree in a temporary folder and checks what it leaves
 * in the world, what it prints and how it fails. The `Install` fixture writes the whole sample,
 * and a failure case then replaces or removes a single file to provoke one error. The last test
 * goes through the race's assembly step instead of calling `install` directly, to check that a
 * missing display ends in a warning and does not stop the run.
 */
#include "quor_app/osd/install.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "quor_app/assembly.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"

namespace quor_app::osd_scene {
namespace {

namespace dial = quor_fixtures::osd_dial;
namespace writer = quor_fixtures::pssg;

// Each instance has its own temporary folder, so a file broken for one case is whole again for the
// next.
struct Install {
  quor_fixtures::TempDir root;

  Install() {
    for (const auto& [path, bytes] : dial::files()) put(path, bytes);
  }
  void put(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) const {
    root.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // The install's result and what it printed.
  std::pair<Result<void>, std::string> run(quor_engine::App& app) const {
    testing::internal::CaptureStdout();
    auto result = install(app, root.path());
    return {std::move(result), testing::internal::GetCapturedStdout()};
  }
};

// Removes elements two levels below a library, that is the children of its direct children; an
// element of that name at another depth stays.
std::vector<writer::Element> without(std::string_view element) {
  auto libraries = dial::scene_libraries();
  for (auto& library : libraries) {
    for (auto& child : library.children) {
      std::erase_if(child.children, [&](const writer::Element& e) { return e.name == element; });
    }
  }
  return libraries;
}

TEST(OsdInstall, LoadsTheSampleSceneAndCountsEveryNode) {
  const Install fixture;
  quor_engine::App app;
  const auto [result, out] = fixture.run(app);
  ASSERT_TRUE(result) << result.error();
  // The root, the camera and the needle's parent are counted as well as the drawn nodes.
  EXPECT_EQ(out, "osd_scene nodes=5 materials=3 textures=1 animations=1 fonts=1\n");
  const auto* loaded = app.world().resource<Loaded>();
  ASSERT_NE(loaded, nullptr);
  EXPECT_TRUE(app.world().contains_resource<Installed>());
  EXPECT_EQ(loaded->fov, 40.0f);
  EXPECT_EQ(loaded->near, 0.1f);
  EXPECT_EQ(loaded->camera_world[14], 10.0f);
  // Five entries for five nodes: three hold a mesh and the two without a render part are empty,
  // which keeps mesh and node indices equal.
  ASSERT_EQ(loaded->meshes.size(), 5u);
  EXPECT_EQ(std::ranges::count_if(loaded->meshes, [](const auto& m) { return m.has_value(); }), 3);
  EXPECT_EQ(loaded->text_fonts, (std::map<std::string, std::uint32_t>{{dial::text_node, 0}}));
  ASSERT_EQ(loaded->fonts.size(), 1u);
  EXPECT_EQ(loaded->fonts[0].glyphs.size(), 10u);
  EXPECT_TRUE(loaded->scene.textures.empty());  // the payloads stayed with the package
}

TEST(OsdInstall, FailuresNameWhatFailedAndAddNothing) {
  // The configuration reader refuses `../up.pssg`, so that case fails with an offset in the
  // configuration, while `gone.pssg` passes it and fails later, when the font file is read.
  const auto config = [](std::string_view font) {
    const std::string text = "<scene><font file=\"" + std::string(font) + "\"/></scene>";
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  const std::vector<std::uint8_t> junk{'n', 'o', 't'};
  // Beginnings are compared because the rest of a message comes from the system or the parser. A
  // scene or configuration that cannot be read is named by its path, `Osd/dial2.pssg: `, and one
  // that cannot be parsed by its bare name, `dial2.pssg: `; a font has its path in both cases.
  const struct {
    std::string_view name;
    std::filesystem::path path;
    std::optional<std::vector<std::uint8_t>> bytes;  // none: the file is removed
    std::string_view begins;
  } cases[] = {
      {"no scene", "Osd/dial2.pssg", std::nullopt, "Osd/dial2.pssg: "},
      {"not a package", "Osd/dial2.pssg", junk, "dial2.pssg: at 0x"},
      {"no camera", "Osd/dial2.pssg", dial::scene(without("CAMERANODE")), "dial2.pssg has no camera"},
      {"no configuration", "Osd/sceneconfig.xml", std::nullopt, "Osd/sceneconfig.xml: "},
      {"broken configuration", "Osd/sceneconfig.xml", config("../up.pssg"), "sceneconfig.xml: at 0x"},
      {"unknown font", "Osd/sceneconfig.xml", config("gone.pssg"), "frontend/fonts/gone.pssg: "},
      {"broken font", "frontend/fonts/osd_digits.pssg", junk, "frontend/fonts/osd_digits.pssg: at 0x"},
  };
  for (const auto& c : cases) {
    const Install fixture;
    if (c.bytes) {
      fixture.put(c.path, *c.bytes);
    } else {
      std::filesystem::remove(fixture.root.path() / c.path);
    }
    quor_engine::App app;
    const auto [result, out] = fixture.run(app);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.begins)) << c.name << ": " << result.error();
    // The trace line comes after the last step that can fail, so a failed install prints nothing.
    EXPECT_EQ(out, "") << c.name;
    EXPECT_FALSE(app.world().contains_resource<Loaded>()) << c.name;
    EXPECT_FALSE(app.world().contains_resource<Installed>()) << c.name;
  }
}

// The race's assembly: the display scene's step warns with the reason and the drive goes on.
TEST(OsdInstall, TheAssemblyWarnsAndGoesOn) {
  std::vector<assembly::Step> table;
  for (const auto& step : assembly::steps()) {
    if (step.name == "osd_scene") table.push_back(step);
  }
  // Exactly one step must match; otherwise a renamed step would leave an empty table and the run
  // would test nothing.
  ASSERT_EQ(table.size(), 1u);
  const struct {
    std::optional<std::string> remove;
    std::string err;
  } cases[] = {
      {std::nullopt, ""},
      {"Osd/dial2.pssg", "warning: Original OSD unavailable, plain HUD panels used: Osd/dial2.pssg: No such file or directory\n"},
      {"frontend/fonts/osd_digits.pssg",
       "warning: Original OSD unavailable, plain HUD panels used: frontend/fonts/osd_digits.pssg: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const Install fixture;
    if (c.remove) std::filesystem::remove(fixture.root.path() / *c.remove);
    assembly::Assembly a;
    a.options.drive = true;
    a.game_root = fixture.root.path();
    a.app = std::make_unique<quor_engine::App>();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto ran = assembly::run(table, a);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_TRUE(ran) << ran.error();
    EXPECT_EQ(a.app->world().contains_resource<Installed>(), !c.remove.has_value());
  }
}

}  // namespace
}  // namespace quor_app::osd_scene
