/*
 * Checks the display built from a loaded scene, in an app that has asset stores but is never run.
 * Every test makes a fixture, which installs the sample scene, and adds the main camera by hand
 * because building waits for one. The tests then call spawn and the later view functions directly
 * on the world, so each step's effect shows on its own. Results are read back through the Osd
 * resource that spawn leaves behind: its entities and handles lead to the components and images
 * under test.
 */
#include "quor_app/osd/view.hpp"

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"

namespace quor_app::osd_scene {
namespace {

namespace rv = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// An app holding the sample's loaded display scene and the stores a renderer would bring.
struct Fixture {
  // Members are initialised in this order and destroyed in reverse, so the directory outlives the
  // app, and the app exists before the reference to its world is bound.
  quor_fixtures::TempDir root;
  quor_engine::App app;
  World& world = app.world();

  Fixture() {
    for (const auto& [path, bytes] : quor_fixtures::osd_dial::files()) {
      // The size is passed explicitly, so file contents with zero bytes are written whole.
      root.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    world.insert_resource(Assets<quor_engine::image::Image>{});
    world.insert_resource(Assets<quor_engine::render::mesh::Mesh>{});
    world.insert_resource(Assets<quor_engine::render::material::StandardMaterial>{});
    // The lines that install prints are captured and dropped to keep them out of the test output.
    // The capture has to end before another one can begin.
    testing::internal::CaptureStdout();
    const auto installed = install(app, root.path());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(installed) << installed.error();
  }
  // Spawns what spawn and resize look for as the main view. A size of 0 by 0 gives a camera whose
  // target has no size yet. The entity is returned so that a test can change its view later.
  Entity main_camera(std::uint32_t width, std::uint32_t height) {
    rv::CameraView view;
    view.target_width = width;
    view.target_height = height;
    return world.spawn_with(quor_engine::camera::Camera{}, ViewerCamera{}, view);
  }
};

TEST(OsdView, WaitsForTheMainCameraThenBuildsTheDisplayOnce) {
  Fixture s;
  // A refused call leaves `Loaded` in place, which is why the same call succeeds once the camera
  // exists.
  EXPECT_FALSE(view::spawn(s.world));
  EXPECT_FALSE(s.world.contains_resource<Osd>());
  const Entity main = s.main_camera(1280, 800);
  EXPECT_TRUE(view::spawn(s.world));
  EXPECT_FALSE(view::spawn(s.world));  // `Loaded` is gone
  const Osd* osd = s.world.resource<Osd>();
  ASSERT_NE(osd, nullptr);

  const auto* projection = s.world.get<rv::Projection>(osd->camera);
  ASSERT_NE(projection, nullptr);
  // std::get throws for any other kind of projection, so this line also checks that the camera is
  // a perspective one.
  const auto& perspective = std::get<rv::Perspective>(projection->kind);
  EXPECT_EQ(perspective.near, 1.0f);  // the scene's 0.1 is raised
  EXPECT_EQ(perspective.far, 100.0f);
  // The scene gives degrees and the camera holds radians: 40 times pi/180 is about 0.698.
  EXPECT_FLOAT_EQ(perspective.fov_y, 40.0f * 0.017453292f);
  EXPECT_EQ(s.world.get<quor_engine::camera::Camera>(osd->camera)->order, -20);
  // The mask has one bit per layer, so equality here means layer 23 and no other.
  EXPECT_EQ(s.world.get<rv::RenderLayers>(osd->camera)->mask, std::uint64_t{1} << 23);
  EXPECT_EQ(s.world.get<rv::ClearColour>(osd->camera)->linear[3], 0.0f);

  const auto nodes = s.world.query<const view::OsdNode>().entities();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(s.world.get<quor_engine::ui::node::GlobalZIndex>(nodes[0])->value, -1000);
  EXPECT_EQ(s.world.get<quor_engine::ui::node::TargetCamera>(nodes[0])->camera, main);
  EXPECT_EQ(s.world.get<quor_engine::ui::node::MaterialNode>(nodes[0])->image, osd->target);

  // Every scene node is an entity; the drawn ones are on the display's layer only.
  EXPECT_EQ(osd->nodes.size(), 5u);
  EXPECT_EQ(osd->node_materials.size(), 3u);
  for (const auto& [entity, material] : osd->node_materials) {
    EXPECT_EQ(s.world.get<rv::RenderLayers>(entity)->mask, std::uint64_t{1} << 23);
    EXPECT_TRUE(s.world.has<rv::NoFrustumCulling>(entity));
  }
  // Asserted first because at() below throws when the key is missing.
  ASSERT_TRUE(osd->text_nodes.contains(quor_fixtures::osd_dial::text_node));
  const auto& text = osd->text_nodes.at(quor_fixtures::osd_dial::text_node);
  EXPECT_EQ(text.box, (std::array<float, 4>{-6.2f, -3.4f, 2.6f, 3.4f}));
  // Both handles must name the same mesh, or changes made through the Osd entry would not reach
  // the entity that is drawn.
  EXPECT_EQ(s.world.get<quor_engine::render::mesh::Mesh3d>(text.entity)->mesh, text.mesh);

  // The needle's animation is bound to the needle and to its material's alpha.
  const Anim* needle = osd->anim("needle");
  ASSERT_NE(needle, nullptr);
  ASSERT_EQ(needle->targets.size(), 2u);
  // The order of the targets is part of the check: the node comes first, then the material value.
  EXPECT_EQ(needle->targets[0], Target{osd->node_index.at("needle")});
  EXPECT_EQ(needle->targets[1], (Target{MaterialTarget{1, "alphaScaler"}}));
  EXPECT_TRUE(osd->has_range("needle", quor_fixtures::osd_dial::needle_range));
}

TEST(OsdView, ResizesOncePerNewSize) {
  Fixture s;
  const Entity main = s.main_camera(0, 0);
  ASSERT_TRUE(view::spawn(s.world));
  EXPECT_FALSE(view::resize(s.world));  // nothing to follow yet
  // Looks the image up through the handle on each call, so a resize that swaps the stored image
  // under the same handle is seen too.
  const auto size_of = [&] {
    const Osd* osd = s.world.resource<Osd>();
    const auto* image = s.world.resource<Assets<quor_engine::image::Image>>()->get(osd->target);
    return std::array{image->width, image->height};
  };
  // The image starts at 16 by 16 when the camera has no size, and the refused resize above has not
  // changed it.
  EXPECT_EQ(size_of(), (std::array<std::uint32_t, 2>{16, 16}));
  const struct {
    std::uint32_t width, height;
    bool resized;
    std::array<std::uint32_t, 2> image;
  } frames[] = {{1280, 800, true, {1280, 800}},
                {1280, 800, false, {1280, 800}},
                {0, 800, false, {1280, 800}},  // minimised: left as it is
                {640, 360, true, {640, 360}}};
  // The rows share one world and build on each other: the second is refused only because the first
  // already set 1280 by 800, and the last shows that a skipped frame does not stop later resizes.
  for (const auto& f : frames) {
    s.world.get_mut<rv::CameraView>(main)->target_width = f.width;
    s.world.get_mut<rv::CameraView>(main)->target_height = f.height;
    EXPECT_EQ(view::resize(s.world), f.resized) << f.width << "x" << f.height;
    EXPECT_EQ(size_of(), f.image);
  }
  // The interface camera, when there is one, sets the size.
  rv::CameraView ui_view;
  ui_view.target_width = 320;
  ui_view.target_height = 200;
  // The main camera still has 640 by 360 from the last row, so a result of 320 by 200 can only
  // come from this camera.
  s.world.spawn_with(quor_engine::ui::node::DefaultUiCamera{}, ui_view);
  EXPECT_TRUE(view::resize(s.world));
  EXPECT_EQ(size_of(), (std::array<std::uint32_t, 2>{320, 200}));
}

TEST(OsdView, SunCascadesLeaveTheDisplayCamera) {
  Fixture s;
  const Entity main = s.main_camera(1280, 800);
  ASSERT_TRUE(view::spawn(s.world));
  const Entity display = s.world.resource<Osd>()->camera;
  quor_engine::render::shadow::Cascades cascades;
  // Both views get an entry, so the checks below tell removing the display's entry from clearing
  // the whole map.
  cascades.by_view[main] = {{}};
  cascades.by_view[display] = {{}, {}};
  const Entity sun = s.world.spawn_with(quor_engine::render::light::DirectionalLight{}, cascades);
  view::drop_sun_cascades(s.world);
  const auto& left = s.world.get<quor_engine::render::shadow::Cascades>(sun)->by_view;
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.contains(main));
}

TEST(OsdView, VisibilityAndTheDisplayRecord) {
  Fixture s;
  s.main_camera(1280, 800);
  ASSERT_TRUE(view::spawn(s.world));
  Osd& osd = *s.world.resource_mut<Osd>();
  // show is given no world, so it can only record the wish; the visibility call carries it to the
  // entity's component.
  osd.show("needle", false);
  view::visibility(s.world);
  const Entity needle = osd.node_index.at("needle");
  EXPECT_EQ(*s.world.get<rv::Visibility>(needle), rv::Visibility::hidden);
  osd.show("needle", true);
  view::visibility(s.world);
  // Shown means inherited, not forced visible, so a hidden parent still hides the needle.
  EXPECT_EQ(*s.world.get<rv::Visibility>(needle), rv::Visibility::inherited);

  EXPECT_EQ(view::display_line({true, {1280, 800}}), "osd_display bound=true size=1280x800");
  EXPECT_EQ(view::display_line({false, {16, 16}}), "osd_display bound=false size=16x16");
}

}  // namespace
}  // namespace quor_app::osd_scene
