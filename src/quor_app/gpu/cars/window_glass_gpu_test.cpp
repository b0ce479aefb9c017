// The car glass layer on a device: the layered material's look against the CPU's reference of
// its shader, and the window phase audit's report of a sorted transparent phase.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/glass/window_response.hpp"
#include "quor_app/trials/window_phase/phase_report.hpp"
#include "quor_app/trials/window_phase/window_phase_audit.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace rt = quor_engine::render::testing;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
namespace math = quor_engine::math;
namespace wr = quor_app::window_response;
using material::StandardMaterial;

StandardMaterial pane(float alpha, float reflectance) {
  StandardMaterial m;
  m.base_colour = {0.2f, 0.3f, 0.4f, alpha};
  m.perceptual_roughness = 0.4f;
  m.reflectance = reflectance;
  m.alpha_mode = material::AlphaMode::blend;
  return m;
}

StandardMaterial layered(StandardMaterial m, wr::Mode mode) {
  m.extension = wr::WindowLayer::of(mode).data();
  return m;
}

// A plate lit straight on through a blended pane over black, its colour as the CPU computes it:
// the direct term at the shader's reflectance, times the light and exposure, times alpha.
TEST(WindowGlassGpu, FresnelAndControlReadWhatTheCpuComputes) {
  // The kind is registered before the plug-ins finish; control and fresnel share its pipelines.
  QUOR_OFFSCREEN_APP(app, {}, true, [](quor_engine::App& a) { ASSERT_TRUE(wr::install(a, wr::Mode::fresnel).has_value()); });
  const auto target = rt::add_image(app, rt::target_image(16, 16));
  const auto camera = rt::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, quor_engine::camera::Exposure{10.0f});
  const math::Vec3 light_colour{1.0f, 0.9f, 0.8f};
  app.world().spawn_with(quor_engine::render::light::DirectionalLight{light_colour, 1500.0f},
                         quor_engine::transform::GlobalTransform{
                             quor_engine::transform::Transform{}.looking_at({0, 0, -1}, {0, 1, 0}).affine()});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{0, 0, 0}, 0.0f});
  const auto plate = rt::spawn_drawn(app, rt::add_mesh(app, mesh::quad(1.0f, 1.0f)), rt::add_material(app, pane(1.0f, 0.5f)),
                                     math::Affine{});
  const auto shot_with = [&](const StandardMaterial& m) {
    app.world().get_mut<material::MeshMaterial3d>(plate)->material = rt::add_material(app, m);
    return rt::screenshot(app, target);
  };
  const math::Vec3 n{0, 0, 1};
  const math::Vec3 base{0.2f, 0.3f, 0.4f};
  const auto want = [&](float alpha, float reflectance) {
    const math::Vec3 lit = material::direct_light(n, n, n, base, 0.4f, 0.0f, reflectance) * light_colour * 1500.0f *
                           quor_engine::render::light::exposure(10.0f) * alpha;
    return std::array<int, 3>{rt::srgb_code(lit.x), rt::srgb_code(lit.y), rt::srgb_code(lit.z)};
  };
  struct Case {
    const char* what;
    float alpha;
    float reflectance;  // the source's
    float shaded;       // what the shader lights with
  };
  const float clear = 165.0f / 255.0f;
  for (const Case& c : std::vector<Case>{{"clear pane: F0 0.04 up", clear, 0.5f, std::sqrt((0.04f + 0.04f) / 0.16f)},
                                         {"opaque pixel: no increment", 1.0f, 0.5f, 0.5f},
                                         {"F0 held at 0.16", clear, 0.9f, 1.0f}}) {
    SCOPED_TRACE(c.what);
    const auto shot = shot_with(layered(pane(c.alpha, c.reflectance), wr::Mode::fresnel));
    ASSERT_TRUE(shot.has_value());
    const auto texel = rt::texel(*shot, 8, 8);
    const auto expected = want(c.alpha, c.shaded);
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(texel[ch], expected[ch], 1) << "channel " << ch;
  }
  // Control draws as the stock material does, bit for bit, and the stock pane is the CPU's too.
  const auto stock = shot_with(pane(clear, 0.5f));
  const auto control = shot_with(layered(pane(clear, 0.5f), wr::Mode::control));
  ASSERT_TRUE(stock.has_value() && control.has_value());
  EXPECT_EQ(stock->data, control->data) << "control draws exactly as the stock material";
  // The environment mix needs the view's map: this view has none, so the pane is left as it was.
  const auto environment = shot_with(layered(pane(clear, 0.5f), wr::Mode::environment));
  ASSERT_TRUE(environment.has_value());
  EXPECT_EQ(stock->data, environment->data) << "no environment map, no mix";
  const auto expected = want(clear, 0.5f);
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(rt::texel(*stock, 8, 8)[ch], expected[ch], 1);
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// Three panes at three depths in the one main view: the report lists them farthest first, with
// the header, the snapshot line and the status line around them, once.
TEST(WindowGlassGpu, ThePhaseReportListsTheSortedTransparentItemsOnce) {
  QUOR_OFFSCREEN_APP(app);
  const quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  const auto target = rt::add_image(app, rt::target_image(16, 16));
  const auto camera = rt::spawn_front_camera(app, target, 2.0f);
  app.world().insert(camera, quor_app::ViewerCamera{});
  const auto plate = rt::add_mesh(app, mesh::quad(1.0f, 1.0f));
  std::vector<quor_engine::ecs::Entity> panes;
  for (const float z : {1.0f, -1.0f, 0.0f}) {
    const auto e = rt::spawn_drawn(app, plate, rt::add_material(app, pane(0.5f, 0.5f)),
                                   quor_engine::transform::Transform::from_translation({0, 0, z}).affine());
    app.world().insert(e, quor_engine::ecs::Name{"pane " + std::to_string(static_cast<int>(z))});
    panes.push_back(e);
  }
  testing::internal::CaptureStdout();
  const auto installed = quor_app::window_phase_audit::install_under(
      app, {quor_app::window_phase_audit::Target::Kind::frame, 3}, local / "glass.png", local);
  const std::string enabled = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  const auto report = std::filesystem::canonical(local) / "glass-window-phase.txt";
  EXPECT_EQ(enabled, "window_phase enabled=true target=Frame(3) output=" + report.string() +
                         " writes=one-main-view-phase default=false\n");
  EXPECT_EQ(read_all(report), "window_phase version=1 status=pending target=Frame(3) scope=sorted-cpu-phase-before-batching\n");
  for (int i = 0; i < 8; ++i) app.update();
  const auto lines = lines_of(read_all(report));
  ASSERT_EQ(lines.size(), 6u) << read_all(report);
  EXPECT_TRUE(lines[1].starts_with("window_phase_snapshot frame=")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" items=3 stage=after-transparent-sort-before-batching")) << lines[1];
  // Farthest from the camera (at z 5) first: the panes at z -1, 0 and 1.
  const std::vector<quor_engine::ecs::Entity> order{panes[1], panes[2], panes[0]};
  for (std::size_t rank = 0; rank < 3; ++rank) {
    const std::string& line = lines[2 + rank];
    EXPECT_TRUE(line.starts_with("window_phase_item rank=" + std::to_string(rank) + " ")) << line;
    EXPECT_NE(line.find(" main=" + quor_app::window_phase_audit::entity_text(order[rank]) + " "), std::string::npos) << line;
    EXPECT_NE(line.find(" source_alias={standard:"), std::string::npos) << line;
    EXPECT_NE(line.find(" batch_range_before_prepare=0..0"), std::string::npos) << line;
  }
  EXPECT_TRUE(lines[5].starts_with("window_phase status=complete frame=")) << lines[5];
  EXPECT_TRUE(lines[5].ends_with(" items=3 missing_main_metadata=0 note=not-final-gpu-fragment-or-optimized-draw-order"))
      << lines[5];

  // A second audit of the same stem is refused at the report's creation; one outside "local"
  // before anything is written.
  const auto again = quor_app::window_phase_audit::install_under(app, {quor_app::window_phase_audit::Target::Kind::tick, 1},
                                                                 local / "glass.png", local);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "window phase report " + report.string() + ": File exists");
  const auto outside = dir.folder("captures");
  const auto refused = quor_app::window_phase_audit::install_under(app, {quor_app::window_phase_audit::Target::Kind::tick, 1},
                                                                   outside / "glass.png", local);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "window phase evidence must stay under ignored local/");
  EXPECT_FALSE(std::filesystem::exists(outside / "glass-window-phase.txt"));
}

}  // namespace
