/*
 * Checks the results art from its load to the entities and the target image it leaves in the
 * world. The spawn and resize tests take the program's own path: a sample front end is written to
 * a folder, `install` runs the load at once through an inline starter, and `spawn` takes the
 * outcome and builds. What was built is then found through `Live`, whose item lists the `Art`
 * components point into by index. `instance_rows` works on plain values, so its test needs no app
 * and no files.
 */
#include "quor_app/osd/results_art/live.hpp"

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_app/osd/results_art/update.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"

namespace ra = quor_app::results_art;
namespace rv = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// The view borrows the vector's storage, so the bytes must outlive its use.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The sample's front end and display packages in a folder of their own.
struct SampleRoot {
  quor_fixtures::TempDir dir;
  SampleRoot() {
    for (const auto& [path, bytes] : quor_fixtures::sample_front_end::files()) dir.write(path, chars(bytes));
    for (const auto& [path, bytes] : quor_fixtures::osd_dial::files()) dir.write(path, chars(bytes));
  }
};

// An app with the art installed from `root`, the load run at once, and a main view camera.
struct Installed {
  quor_engine::App app;
  Entity main;
  std::string spawned;  // what the spawn printed

  // The order matters: the starter runs the job inside `install`, so the slot is already filled
  // when `spawn` looks at it, and the camera has to exist by then because `spawn` leaves the slot
  // alone without one.
  explicit Installed(const std::filesystem::path& root) {
    ra::install(app, root, ra::Switches{}, [](std::function<void()> job) {
      job();
      return true;
    });
    main = app.world().spawn_with(quor_app::ViewerCamera{});
    testing::internal::CaptureStdout();
    ra::spawn(app.world());
    spawned = testing::internal::GetCapturedStdout();
  }
  World& world() { return app.world(); }
  ra::Live& live() { return *world().resource_mut<ra::Live>(); }

  // `Art` holds an item index that counts within its own screen, so the screen is compared before
  // the index is used and the name is looked up in that screen's item list.
  std::vector<Entity> instances(ra::Screen screen, std::string_view name) {
    std::vector<Entity> out;
    const ra::Live& l = live();
    for (const Entity e : world().query<const ra::Art>().entities()) {
      const ra::Art& art = *world().get<ra::Art>(e);
      if (art.screen == screen && l.screens[static_cast<std::size_t>(screen)].items[art.item].name == name) out.push_back(e);
    }
    return out;
  }
};


}  // namespace

TEST(ResultsArtSpawn, TheSamplesScreensAreBuiltOffScreen) {
  SampleRoot root;
  Installed art(root.dir.path());
  // `items` and `materials` are counted per layout, while `textures` is the size of the one map
  // the three layouts share, so the same 1 stands in each record.
  EXPECT_EQ(art.spawned,
            "results_art version=1 loaded=true items=11 materials=3 textures=1 pose_time=0.000 eye=0.0,0.0,10.0 fov=40.00 "
            "skipped=gated:4 screen=Results\n"
            "results_art version=1 loaded=true items=8 materials=2 textures=1 pose_time=1.000 eye=100.0,0.0,5.0 fov=40.00 "
            "skipped=gated:4 screen=DriftScoreboard\n"
            "results_art version=1 loaded=true items=4 materials=2 textures=1 pose_time=2.000 eye=200.0,0.0,0.0 fov=40.00 "
            "skipped= screen=Stats\n");
  auto& world = art.world();
  ASSERT_TRUE(world.contains_resource<ra::Live>());
  EXPECT_TRUE(world.resource<ra::Ready>()->ready);
  // Taking the outcome removes `Loading`, which is what keeps a later `spawn` from building a
  // second time.
  EXPECT_FALSE(world.contains_resource<ra::Loading>());

  const ra::Live& live = art.live();
  ASSERT_EQ(live.screens.size(), 3u);
  EXPECT_EQ(live.state, ra::State::idle);
  // The size starts at 0x0, so the first view with two non-zero sides differs from it and gets its
  // target.
  EXPECT_EQ(live.size, (std::array<std::uint32_t, 2>{0, 0}));
  const auto* camera = world.get<quor_engine::camera::Camera>(live.camera);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->order, -19);
  EXPECT_FALSE(camera->active);
  // The mask has one bit per layer: layer 24 alone is 1 << 24, or 16777216.
  EXPECT_EQ(world.get<rv::RenderLayers>(live.camera)->mask, std::uint64_t{1} << 24);
  EXPECT_NE(world.get<ra::ResultsCamera>(live.camera), nullptr);
  EXPECT_EQ(*world.get<quor_engine::ui::node::Visibility>(live.backdrop), quor_engine::ui::node::Visibility::hidden);
  EXPECT_EQ(world.get<quor_engine::ui::node::GlobalZIndex>(live.display)->value, 8);

  // Row 0's panel is repeated over the twelve rows, one pitch (0.7 down) apart, hidden and on
  // the art's layer; the statistics page has no rows.
  const auto panels = art.instances(ra::Screen::Results, "null=panel");
  ASSERT_EQ(panels.size(), 12u);
  for (const Entity e : panels) {
    const ra::Art& a = *world.get<ra::Art>(e);
    ASSERT_TRUE(a.row.has_value());
    // Row 0 sits at y = 1.4, row 2 at 1.4 - 2 * 0.7 = 0.0 and row 11 at -6.3.
    EXPECT_NEAR(world.get<quor_engine::transform::Transform>(e)->translation.y, 1.4f - 0.7f * static_cast<float>(*a.row), 1e-5f);
    EXPECT_EQ(*world.get<rv::Visibility>(e), rv::Visibility::hidden);
    EXPECT_EQ(world.get<rv::RenderLayers>(e)->mask, std::uint64_t{1} << 24);
  }
  EXPECT_EQ(art.instances(ra::Screen::DriftScoreboard, "null=panel").size(), 7u);
  EXPECT_EQ(art.instances(ra::Screen::Stats, "text=1").size(), 1u);
  // The badge comes from the non-persistent database by reference.
  const auto badge = art.instances(ra::Screen::Results, "null=badge");
  ASSERT_EQ(badge.size(), 1u);
  EXPECT_EQ(live.screens[0].items[world.get<ra::Art>(badge[0])->item].scene, 1u);
  // The stacked row's two lines: the first one instance, the last one per remaining line.
  EXPECT_EQ(art.instances(ra::Screen::Results, "text=line").size(), 1u + 3u);
}

TEST(ResultsArtSpawn, StripCellsAndRepeatedItemsMakeTheirInstances) {
  ra::Strip strip;
  struct Case {
    std::size_t first_line;
    std::size_t defined;
    std::vector<std::optional<std::size_t>> rows;
  };
  for (const Case& c : {Case{2, 2, {2, 3}}, Case{1, 3, {1}}, Case{0, 0, {0, 1, 2, 3}}, Case{4, 2, {}}}) {
    SCOPED_TRACE(testing::Message() << c.first_line << " of " << c.defined);
    strip.lines.assign(c.defined, 0);
    ra::Item item;
    item.strip_cell = ra::StripCell{c.first_line, 0};
    EXPECT_EQ(ra::instance_rows(item, strip, 12), c.rows);
  }
  ra::Item repeated;
  repeated.template_row = true;
  EXPECT_EQ(ra::instance_rows(repeated, std::nullopt, 12).size(), 12u);
  // A repeated item on a screen without rows yields an empty list, unlike a plain item, which
  // yields one entry without a row.
  EXPECT_EQ(ra::instance_rows(repeated, std::nullopt, 0).size(), 0u);
  EXPECT_EQ(ra::instance_rows(ra::Item{}, std::nullopt, 12), (std::vector<std::optional<std::size_t>>{std::nullopt}));
}

TEST(ResultsArtSpawn, OneResizePerSizeChange) {
  SampleRoot root;
  Installed art(root.dir.path());
  auto& world = art.world();
  rv::CameraView view;
  // One zero side is enough for the size to be refused, even with a usable height.
  view.target_width = 0;
  view.target_height = 180;
  world.insert(art.main, view);
  ra::resize(world);  // a minimised window keeps the target
  EXPECT_EQ(art.live().size, (std::array<std::uint32_t, 2>{0, 0}));

  view.target_width = 320;
  world.insert(art.main, view);
  ra::resize(world);
  EXPECT_EQ(art.live().size, (std::array<std::uint32_t, 2>{320, 180}));
  const auto* images = world.resource<quor_engine::assets::Assets<ra::Image>>();
  EXPECT_EQ(images->get(art.live().target)->width, 320u);
  EXPECT_EQ(images->get(art.live().target)->height, 180u);

  // The same size again touches nothing.
  world.resource_mut<quor_engine::assets::Assets<ra::Image>>()->get_mut(art.live().target)->width = 7;
  ra::resize(world);
  EXPECT_EQ(images->get(art.live().target)->width, 7u);
}
