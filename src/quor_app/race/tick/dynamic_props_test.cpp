#include "quor_app/race/tick/dynamic_props.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "quor_app/assembly.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"

namespace quor_app::dynamic_props {
namespace {

namespace fs = std::filesystem;

// The sample installation with its route's breakable props read, as a drive with body contacts
// has them: one cone beside the start straight.
struct Sample {
  quor_fixtures::TempDir dir;
  fs::path root = dir.path() / "sample";
  quor_tools::route::Route route = quor_tools::route::Route::default_route();
  std::shared_ptr<const quor_tools::dynamic_props::Catalog> catalog;

  Sample() {
    EXPECT_TRUE(quor_fixtures::sample_install::write(root));
    const auto boxes = quor_tools::entity_geometry::Props::read_route(root, route);
    EXPECT_TRUE(boxes);
    auto read = quor_tools::dynamic_props::Catalog::read(root, route, boxes->boxes());
    EXPECT_TRUE(read) << read.error();
    catalog = std::make_shared<const quor_tools::dynamic_props::Catalog>(std::move(*read));
  }
};

TEST(PropScript, TheSamplesConeIsATarget) {
  const Sample sample;
  const auto script = prop_script(sample.root, sample.route, sample.catalog.get(), "cone:0", std::nullopt);
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(script_line(*script), "drive_prop_script target=cone:0 goal=[20.0, 0.0, -58.0]");
  EXPECT_EQ(script->pursuit.speed(), 15.0);
  EXPECT_EQ(prop_script(sample.root, sample.route, sample.catalog.get(), "cone:0", 9.5)->pursuit.speed(), 9.5);

  EXPECT_EQ(prop_script(sample.root, sample.route, sample.catalog.get(), "cone:1", std::nullopt).error(),
            "no such breakable");
  EXPECT_EQ(prop_script(sample.root, sample.route, nullptr, "cone:0", std::nullopt).error(),
            "prop_script needs --body-contacts");
}

const assembly::Step& prop_script_step() {
  const auto table = assembly::steps();
  const auto it = std::find_if(table.begin(), table.end(),
                               [](const assembly::Step& s) { return s.name == "dynamic_props::PropScript"; });
  EXPECT_NE(it, table.end());
  return *it;
}

TEST(PropScript, TheAssemblyInsertsTheScriptOrNeedsTheCatalog) {
  const Sample sample;
  const assembly::Step& step = prop_script_step();
  ASSERT_NE(step.install, nullptr);

  assembly::Assembly a;
  a.game_root = sample.root;
  a.options.settings.diagnostics.prop_script = "cone:0";
  a.app = std::make_unique<quor_engine::App>();
  EXPECT_EQ(step.install(a).error(), "prop_script needs --body-contacts");
  EXPECT_FALSE(a.app->world().contains_resource<PropScript>());

  a.prop_catalog = sample.catalog;
  testing::internal::CaptureStdout();
  const auto installed = step.install(a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "drive_prop_script target=cone:0 goal=[20.0, 0.0, -58.0]\n");
  ASSERT_TRUE(installed) << installed.error();
  const PropScript* script = a.app->world().resource<PropScript>();
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->pursuit.prop()[2], -58.0);
}

}  // namespace
}  // namespace quor_app::dynamic_props
