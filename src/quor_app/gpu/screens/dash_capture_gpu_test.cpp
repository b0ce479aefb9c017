// The dash on a real device: a synthetic dash (a speed readout in the sample's font, a bar lit
// by the revs, a lamp and a needle) bound and driven by the dash's systems, drawn through the
// standard material and compared with a reviewed golden.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/cockpit/dash/systems.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/display/simple_font_writer.hpp"

namespace quor_app::dash {
namespace {

namespace rt = quor_engine::render::testing;
namespace material = quor_engine::render::material;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

constexpr Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

Font sample_font() {
  const auto bytes = quor_fixtures::simple_font::sample_package();
  const auto tree = quor_base::must(quor_formats::pssg::read_tree(bytes));
  const auto description = quor_base::must(
      quor_formats::interior::read_simple_font(quor_fixtures::simple_font::sample_description()));
  return strip(tree, description).value();
}

Dash synthetic() {
  Dash dash;
  Display readout;
  readout.source.type = "digital";
  readout.source.value = "speed";
  readout.kind = Kind::Digital;
  readout.digits = 3;
  readout.font = sample_font();
  readout.names = {"interior/readout"};
  dash.displays.push_back(readout);

  // 16 x 2 texels, the mask rising by 16 a column: unlit dark grey, lit green.
  Display bar;
  bar.source.type = "motec";
  bar.source.value = "tach";
  bar.source.min_value = 0.0f;
  bar.source.max_value = 8000.0f;
  bar.source.min_alpha = 0.0f;
  bar.source.max_alpha = 255.0f;
  bar.source.factor = 1.0f;
  bar.kind = Kind::Motec;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 16; ++x) {
      bar.unlit.bytes.insert(bar.unlit.bytes.end(), {40, 40, 40, 255});
      bar.lit.bytes.insert(bar.lit.bytes.end(), {40, 220, 60, 255});
      bar.mask.bytes.push_back(static_cast<std::uint8_t>(x * 16));
    }
  }
  bar.unlit.width = bar.lit.width = bar.mask.width = 16;
  bar.unlit.height = bar.lit.height = bar.mask.height = 2;
  bar.names = {"interior/bar"};
  dash.displays.push_back(bar);

  Display lamp;
  lamp.source.type = "indicator_light";
  lamp.source.value = "speed";
  lamp.kind = Kind::IndicatorLight;
  lamp.image = Pixels{2, 1, {255, 30, 20, 255, 60, 10, 10, 255}};  // lit half, then dark half
  lamp.names = {"interior/lamp"};
  dash.displays.push_back(lamp);

  Display needle;
  needle.source.type = "analog";
  needle.source.value = "tach";
  needle.source.min_value = 0.0f;
  needle.source.max_value = 8000.0f;
  needle.kind = Kind::Analog;
  needle.sweep = 3.0f;
  needle.needle = identity;
  needle.needle[12] = 1.6f;
  needle.needle[13] = -0.9f;
  // The needle's quad stands on its pivot.
  Matrix4 up = identity;
  up[13] = 0.35f;
  needle.parts = {{"interior/needle", up}};
  needle.names = {"interior/needle"};
  dash.displays.push_back(needle);
  return dash;
}

TEST(DashCapture, ReadoutBarLampAndNeedleAsDriven) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = rt::add_image(app, rt::target_image(240, 120));
  rt::spawn_front_camera(app, target, 3.0f);
  auto& world = app.world();

  cockpit::Cockpit cockpit;
  cockpit.anchor = identity;
  cockpit.dash = synthetic();
  world.insert_resource(std::move(cockpit));

  // The glowing displays start from a black lit material, the bar and the needle from a white
  // unlit one, so that the picture shows their textures as they are.
  material::StandardMaterial black;
  black.base_colour = {0.0f, 0.0f, 0.0f, 1.0f};
  const auto glowing = rt::add_material(app, black);
  material::StandardMaterial white;
  white.unlit = true;
  const auto plain = rt::add_material(app, white);
  struct Part {
    const char* name;
    float half_width, half_height, x, y;
  };
  for (const Part& p : std::vector<Part>{{"interior/readout", 0.9f, 0.45f, -1.8f, 0.7f},
                                         {"interior/bar", 1.6f, 0.2f, 1.2f, 0.9f},
                                         {"interior/lamp", 0.3f, 0.3f, -1.8f, -0.8f},
                                         {"interior/needle", 0.04f, 0.35f, 1.6f, -0.55f}}) {
    const bool glows = std::string(p.name) == "interior/readout" || std::string(p.name) == "interior/lamp";
    const auto e = rt::spawn_drawn(app, rt::add_mesh(app, quor_engine::render::mesh::quad(p.half_width, p.half_height)),
                                   glows ? glowing : plain,
                                   Transform::from_translation({p.x, p.y, 0}).affine());
    world.insert(e, quor_engine::ecs::Name{p.name});
    world.insert(e, cockpit::InteriorPart{});
    world.insert(e, MovingPart{});
  }

  ::testing::internal::CaptureStdout();
  attach(world);
  world.apply_commands();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "cockpit_dash displays=4 attached=4 kinds=digital,motec,indicator_light,analog\n");
  // 120 mph at 6000 revs: the readout follows a frame late, so two frames are fed.
  const Readings car{.speed_kmh = 120.0f / miles_per_km, .engine_speed = 6000.0f, .gear = 3};
  drive(world, car, 0.016f);
  drive(world, car, 0.016f);
  // The car's presentation places moving parts; here the needle is placed by hand.
  for (const auto e : world.query<const MovingPart>().entities()) {
    const auto* name = world.get<quor_engine::ecs::Name>(e);
    if (name == nullptr || name->value != "interior/needle") continue;
    const auto& m = world.get<MovingPart>(e)->placement;
    Matrix4 placed{};
    for (std::size_t c = 0; c < 4; ++c) {
      placed[c * 4 + 0] = m.row[c].x;
      placed[c * 4 + 1] = m.row[c].y;
      placed[c * 4 + 2] = m.row[c].z;
      placed[c * 4 + 3] = m.row[c].w;
    }
    world.insert(e, GlobalTransform{matrix4::transform_of(placed).affine()});
  }

  const auto shot = rt::screenshot(app, target, 4);
  ASSERT_TRUE(shot.has_value());
  const std::string diff = rt::check_golden("cockpit_dash_synthetic", *shot);
  EXPECT_TRUE(diff.empty()) << diff;
}

}  // namespace
}  // namespace quor_app::dash
