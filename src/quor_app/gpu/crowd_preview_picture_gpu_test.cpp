// The crowd preview's static grandstand on a device, as a picture a reviewer can look at: the
// generated Detroit crowd's cards, spawned as the preview spawns them, seen from above one side
// of the grid with 4-sample multisampling and alpha to coverage.
#include <gtest/gtest.h>

#include <string>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"
#include "quor_app/trials/crowd/crowd_preview_tint.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/scene/crowd_preview_fixture.hpp"

namespace quor_app::crowd_preview {
namespace {

namespace rt = quor_engine::render::testing;
namespace render = quor_engine::render;

// Creates the Kinds resource only when it is absent, so kinds registered earlier stay, then adds
// the tint extension to it.
void register_kinds(quor_engine::App& app) {
  auto& kinds = app.world().insert_resource_if_absent<render::material::Kinds>();
  quor_base::must(kinds.add(tint_extension()));
}

TEST(CrowdPreviewPicture, TheStaticGrandstandCards) {
  // The registration is passed in as a callback, so it is part of building the app and not a step
  // after it.
  QUOR_GPU_OR_SKIP(owner, rt::offscreen_app({}, true, register_kinds));
  quor_engine::App& app = *owner;
  // The shader text goes into the render app's own world, not the main one, under the handle
  // tint_fragment_shader.
  rt::render(app).world().resource_mut<render::shader::Shaders>()->insert(
      tint_fragment_shader, {std::string(tint_shader_label), render::shader::Stage::fragment, tint_fragment_text()});

  quor_fixtures::TempDir dir;
  // The generated installation has to be written first, because the preparation below reads from
  // this folder.
  quor_fixtures::crowd_preview::write(quor_fixtures::crowd_preview::detroit(), dir.path());
  testing::internal::CaptureStdout();
  auto prepared = prepare_with_request(dir.path(), detroit_route, Mode{Mode::Kind::static_billboards}, std::nullopt);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(prepared) << prepared.error();

  const auto target = rt::add_image(app, rt::target_image(256, 160));
  render::view::Perspective perspective;
  // The field of view is in radians: 0.9 is about 52 degrees from top to bottom.
  perspective.fov_y = 0.9f;
  // The eye is 4 units above its target and 24 away along z, so the view tilts down by about 9.5
  // degrees.
  const auto camera = rt::spawn_scene_camera(app, target, {0.35f, 0.42f, 0.55f, 1.0f}, {45.0f, 5.0f, -4.0f},
                                             {45.0f, 1.0f, 20.0f}, render::view::Projection{perspective});
  app.world().insert(camera, ViewerCamera{});
  app.world().insert(camera, quor_engine::camera::Msaa::Sample4);
  app.world().insert_resource(quor_engine::camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 800.0f});
  // The light's transform faces mostly downwards and towards +z, the same way along z as the
  // camera looks.
  app.world().spawn_with(render::light::DirectionalLight{{1.0f, 1.0f, 1.0f}, 2000.0f},
                         quor_engine::transform::GlobalTransform{
                             quor_engine::transform::Transform{}.looking_at({0.3f, -1.0f, 0.5f}, {0, 1, 0}).affine()});
  // spawn takes nothing but the world, so the prepared data must be stored there before the call.
  // After the move, prepared must not be read again.
  app.world().insert_resource(std::move(*prepared));
  const auto spawned = spawn(app.world());
  ASSERT_TRUE(spawned) << spawned.error();

  const auto shot = rt::screenshot(app, target);
  // A failed screenshot stops the test here, before the empty optional would be dereferenced.
  ASSERT_TRUE(shot.has_value());
  const std::string diff = rt::check_golden("crowd_preview_static_cards", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace quor_app::crowd_preview
