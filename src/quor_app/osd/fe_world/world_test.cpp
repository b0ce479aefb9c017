/*
 * Tests the parameter scanner, the spring, the input axes, the expansion filter and the full
 * install. The scanner and spring tests work on inline text and hand-set tweaks, while the install
 * tests write a sample front end to a temporary directory and build it into a fresh app. The
 * install results are checked through the trace line, the entities' components and the raw uniform
 * bytes.
 */
#include "quor_app/osd/fe_world/world.hpp"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "quor_app/input/actions.hpp"
#include "quor_app/osd/fe_world/surface.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"

namespace few = quor_app::fe_world;

namespace {

// A view without a copy, so the byte vector must outlive it.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The irregular parts are deliberate inputs to the cases below: spaces around 32, an r_gamma that
// exists only in a comment, an r_max without valueZ, and a second group holding nothing but
// ambient.
constexpr std::string_view params_text = R"(<ParameterControl>
  <ParameterGroup name="other">
    <Param name="ambient" valueR="1" valueG="2" valueB="3"/>
  </ParameterGroup>
  <ParameterGroup name="loading">
    <Param name="ambient" valueR="16" valueG="20" valueB=" 32 "/>
    <!-- <Param name="r_gamma" value="9"/> -->
    <Param name="r_scale" value="0.5"/>
    <Zone id="zone_08">
      <Param name="r_scale" value="0.1"/>
    </Zone>
    <Zone id="zone_09">
      <Param name="r_scale" value="0.4"/>
      <Param name="r_min" valueX="-5" valueY="0" valueZ="-5"/>
      <Param name="r_max" valueX="5" valueY="4"/>
    </Zone>
  </ParameterGroup>
</ParameterControl>
)";

// Writes the sample files on construction. It must stay alive for as long as install reads from
// its directory.
struct Sample {
  quor_fixtures::TempDir dir;
  Sample() {
    for (const auto& [path, bytes] : quor_fixtures::sample_front_end::files()) dir.write(path, chars(bytes));
  }
};

// An app that already holds the material Kinds resource before install runs its plugin.
struct KindsApp {
  quor_engine::App app;
  KindsApp() { app.world().insert_resource_if_absent<quor_engine::render::material::Kinds>(); }
};

}  // namespace

// Each case looks up one element in the loading group and reads one attribute. An absent element
// and an unreadable attribute both end as nullopt, so the table covers both in one column.
TEST(FeWorldParam, TheZoneComesFirstThenTheGroupBeforeItsZones) {
  struct Case {
    const char* name;
    std::optional<std::string_view> zone;
    std::optional<float> value;  // of the element's first attribute of interest
    const char* key;
  };
  const Case cases[] = {
      {"r_scale", "zone_09", 0.4f, "value"},     // the zone's own
      {"r_scale", std::nullopt, 0.5f, "value"},  // the group's, zones left out
      {"ambient", "zone_09", 32.0f, "valueB"},   // a zone without it takes the group's (trimmed)
      {"r_gamma", "zone_09", 9.0f, "value"},     // comments are not removed
      {"r_min", "zone_10", std::nullopt, "valueX"},  // a zone that is not there: the group's text
      {"r_max", "zone_09", std::nullopt, "valueZ"},  // the element lacks the attribute
  };
  for (const Case& c : cases) {
    const auto e = few::param(params_text, "loading", c.zone, c.name);
    const auto v = e ? few::attr(*e, c.key) : std::nullopt;
    EXPECT_EQ(v, c.value) << c.name << " " << c.zone.value_or("-");
  }
  EXPECT_FALSE(few::param(params_text, "missing", std::nullopt, "ambient"));
  // The number must fill the whole value; parsing 1.5 and stopping at the x does not count.
  EXPECT_EQ(few::attr(R"(name="x" value="1.5x")", "value"), std::nullopt);
}

// The values are read in the order ambient, r_min, r_gamma, r_max, r_scale. For zone_09 the first
// three are found, so r_max is the first to fail; the group other has only ambient, so it stops at
// r_min.
TEST(FeWorldParam, TheFirstMissingValueIsNamed) {
  const auto missing = few::read_params(params_text, "loading", "zone_09");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no loading r_max");  // r_gamma is found in the comment
  EXPECT_EQ(few::read_params(params_text, "other", std::nullopt).error(), "no other r_min");
  EXPECT_EQ(few::read_params(params_text, "none", std::nullopt).error(), "no none ambient");
}

TEST(FeWorldSpring, AQuarterSecondIsThreeSteps) {
  const auto steps = few::Spring::steps(0.25f);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_FLOAT_EQ(steps[0], 0.1f);
  EXPECT_FLOAT_EQ(steps[1], 0.1f);
  EXPECT_NEAR(steps[2], 0.05f, 1e-6f);
  EXPECT_TRUE(few::Spring::steps(0.0f).empty());

  // One frame of 0.25 s moves the spring as those three steps do.
  quor_app::camera_spring::Tweaks t;
  // The tensions and dampings keep their defaults here, as the test compares two runs with the
  // same tweaks and not exact positions.
  t.spring_threshold_x = t.spring_threshold_y = 0.05f;
  t.spring_limit_x = t.spring_limit_y = 1.0f;
  few::Spring once;
  once.advance(t, {1.0f, 0.0f}, 0.25f);
  few::Spring stepped;
  // Each dt is at most 0.1, so every call integrates a single step. The input is the same each
  // time, so the target does not change between calls.
  for (const float dt : steps) stepped.advance(t, {1.0f, 0.0f}, dt);
  EXPECT_FLOAT_EQ(once.position[0], stepped.position[0]);
  EXPECT_FLOAT_EQ(once.velocity[0], stepped.velocity[0]);
  EXPECT_LT(once.position[0], 0.0f);  // pushed right, the view swings the other way
  EXPECT_FLOAT_EQ(once.target[0], -0.5f);
  EXPECT_FLOAT_EQ(once.active[0], 1.0f);
  EXPECT_FLOAT_EQ(once.active[1], 0.0f);
}

// For tension 8 the critical damping is 2 * sqrt(8), about 5.66, so a damping of 6 returns to the
// centre without crossing it.
TEST(FeWorldSpring, LetGoItSettlesWithoutOvershooting) {
  // The sample's loading tweaks: the centring is damped past critical.
  quor_app::camera_spring::Tweaks t;
  t.spring_threshold_x = t.spring_threshold_y = 0.05f;
  t.spring_limit_x = t.spring_limit_y = 1.0f;
  t.centering_tension = 8.0f;
  t.centering_damping = 6.0f;
  t.user_tension = 12.0f;
  t.user_damping = 7.0f;
  few::Spring s;
  // Ten seconds of full input at 60 frames a second, long enough to come to rest.
  for (int i = 0; i < 600; ++i) s.advance(t, {0.0f, 1.0f}, 1.0f / 60.0f);
  const float held = s.position[1];
  // At rest (-0.5 - p) * 12 equals p * 8, which gives p = -0.3.
  EXPECT_NEAR(held, -0.5f * 12.0f / 20.0f, 1e-3f);  // user and centring pulls in balance
  float last = held;
  // Five seconds without input. The target becomes 0, which is not above the threshold, so only
  // the centring terms act.
  for (int i = 0; i < 300; ++i) {
    s.advance(t, {0.0f, 0.0f}, 1.0f / 60.0f);
    EXPECT_LE(s.position[1], 0.0f) << i;
    // The small allowance absorbs float rounding once the spring has almost stopped.
    EXPECT_GE(s.position[1], last - 1e-6f) << i;  // only ever back towards the centre
    last = s.position[1];
  }
  EXPECT_NEAR(s.position[1], 0.0f, 1e-3f);
  // Below the threshold the input does not take hold.
  few::Spring small;
  // Input 0.05 gives a target of -0.025, whose size is under the threshold of 0.05.
  small.advance(t, {0.05f, 0.0f}, 0.1f);
  EXPECT_FLOAT_EQ(small.active[0], 0.0f);
}

// Opposite actions subtract: 0.75 right less 0.25 left is 0.5, and down alone gives -1. A null
// pointer must read as no input.
TEST(FeWorldSpring, TheTweakActionsFormTheAxes) {
  quor_app::input::Actions actions;
  using quor_app::input::Action;
  actions.states[static_cast<std::size_t>(Action::fe_view_tweak_right)].value = 0.75f;
  actions.states[static_cast<std::size_t>(Action::fe_view_tweak_left)].value = 0.25f;
  actions.states[static_cast<std::size_t>(Action::fe_view_tweak_down)].value = 1.0f;
  const auto input = few::spring_input(&actions);
  EXPECT_FLOAT_EQ(input[0], 0.5f);
  EXPECT_FLOAT_EQ(input[1], -1.0f);
  EXPECT_EQ(few::spring_input(nullptr), (std::array<float, 2>{0.0f, 0.0f}));
}

// Checks one install from end to end: the trace line, the camera paths, the material uniforms and
// one camera step.
TEST(FeWorldInstall, TheSampleWorldIsBuiltWithItsCamera) {
  Sample sample;
  KindsApp host;
  auto& app = host.app;
  // The trace line goes to standard output, so capturing has to start before install and end
  // before the assertions print.
  testing::internal::CaptureStdout();
  const auto camera = few::install(app, sample.dir.path(), few::Description::loading());
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(camera) << camera.error();
  // Two blocks share one material and the floor's texture; the zone has no ambient of its own.
  EXPECT_EQ(printed,
            "fe_world root=loading_root parts=3 grafted=0 screens_left=0 materials=2 textures=1 "
            "reflection=reflection_load.dds r_gamma=2 r_scale=0.4 camera=load_cam fov=50\n");
  auto& world = app.world();
  const auto* follower = world.get<few::WorldCamera>(*camera);
  ASSERT_NE(follower, nullptr);
  const auto eye0 = follower->camera.at(0.0f);
  // At time 10 the animated x has reached 3, which the step at the end of the test relies on.
  const auto eye10 = follower->camera.at(10.0f);
  EXPECT_FLOAT_EQ(eye0[0], 0.0f);
  EXPECT_FLOAT_EQ(eye0[2], 8.0f);
  EXPECT_FLOAT_EQ(eye10[0], 3.0f);
  EXPECT_FLOAT_EQ(follower->target.at(5.0f)[1], 0.6f);  // not animated: its own place
  // The spawned transform is the pose at time 0, before drift or spring, so its z matches the path
  // exactly.
  const auto& first = *world.get<quor_engine::transform::Transform>(*camera);
  EXPECT_FLOAT_EQ(first.translation.z, 8.0f);

  // The surfaces' blocks: the ambient (16, 20, 32) / 255 brightened by the floor's Emmisive 0.1.
  std::size_t surfaces = 0;
  auto& materials = *world.resource_mut<quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>>();
  // Goes over entities, not materials, so the material shared by the two blocks is checked twice.
  for (const auto e : world.query<const quor_engine::render::material::MeshMaterial3d>().entities()) {
    const auto* m = materials.get(world.get<quor_engine::render::material::MeshMaterial3d>(e)->material);
    ASSERT_TRUE(m && m->extension);
    EXPECT_EQ(m->extension->kind, "fe_world::Surface");
    few::SurfaceParams s;
    // The uniforms are stored as bytes; copying them into a struct avoids alignment and aliasing
    // trouble.
    std::memcpy(&s, m->extension->uniforms.at(few::binding::params).data(), sizeof(s));
    EXPECT_FLOAT_EQ(s.min_gamma[3], 2.0f);
    EXPECT_FLOAT_EQ(s.max_scale[0], 5.0f);
    // Only the floor sets a Fresnel power, and its value 3 tells it apart from the blocks, which
    // get the default 1.
    if (s.fresnel[2] == 3.0f) {  // the floor
      const float a = 16.0f / 255.0f;
      // Red: 16 / 255 is 0.0627, lifted by 0.1 of the rest to 0.1565, then times the colour 0.7
      // gives about 0.110.
      EXPECT_FLOAT_EQ(s.factor[0], (a + (1.0f - a) * 0.1f) * 0.7f);
      EXPECT_FLOAT_EQ(s.fresnel[1], 0.9f);
    } else {  // the blocks: no Fresnel values
      EXPECT_FLOAT_EQ(s.fresnel[2], 1.0f);
      EXPECT_FLOAT_EQ(s.fresnel[1], 0.0f);
      const float a = 32.0f / 255.0f;
      // Blue: 32 / 255 is 0.1255, lifted halfway to 1 gives 0.5627, then times 0.2 gives about
      // 0.113.
      EXPECT_FLOAT_EQ(s.factor[2], (a + (1.0f - a) * 0.5f) * 0.2f);
    }
    ++surfaces;
  }
  // Guards against the loop passing because it found no entities.
  EXPECT_EQ(surfaces, 3u);

  // The camera follows its path with the drift, and the spring stays at rest without input.
  auto* moving = world.get_mut<few::WorldCamera>(*camera);
  const auto later = moving->step(10.0f, 0.25f, {0.0f, 0.0f});
  // The tolerance leaves room for the drift, which turns the eye about its target.
  EXPECT_NEAR(later.translation.x, 3.0f, 0.5f);
  // Exact equality holds because a spring at rest with zero input has no acceleration at all.
  EXPECT_FLOAT_EQ(moving->spring.position[0], 0.0f);
}

// Each case changes one field of the loading description, so the error can only come from that
// change.
TEST(FeWorldInstall, WhatIsMissingIsNamed) {
  Sample sample;
  struct Case {
    const char* what;
    few::Description description;
    const char* error;
  };
  // Works on a fresh copy each time, so changes do not carry over between cases.
  auto with = [](auto change) {
    few::Description d = few::Description::loading();
    change(d);
    return d;
  };
  const Case cases[] = {
      {"tweaks", with([](few::Description& d) { d.tweak_group = "menu"; }), "no menu camera tweaks"},
      {"root", with([](few::Description& d) { d.root = "garage_root"; }), "no garage_root"},
      {"camera", with([](few::Description& d) { d.camera = "menu_cam"; }), "no camera=menu_cam"},
      {"cube", with([](few::Description& d) { d.reflection = "ref.dds"; }), "frontend/b_persistent.pssg: no ref.dds"},
      {"params", with([](few::Description& d) { d.param_group = "garage_01"; }), "no garage_01 r_min"},
  };
  for (const Case& c : cases) {
    // A new app per case keeps one failed install from affecting the next.
    KindsApp host;
    auto& app = host.app;
    testing::internal::CaptureStdout();
    const auto built = few::install(app, sample.dir.path(), c.description);
    (void)testing::internal::GetCapturedStdout();
    ASSERT_FALSE(built) << c.what;
    EXPECT_EQ(built.error(), c.error) << c.what;
  }
}

// Builds a scene by hand with two instances of the same panel, one under screen/ and one under
// library/, so only the prefix differs.
TEST(FeWorldDrawn, AScreenInstanceStaysButWhatItGraftsIsLeftOut) {
  namespace osd = quor_formats::osd;
  // Only id and parent are set. The nodes have no mesh, which drawn does not require, as install
  // is what skips such parts.
  const auto node = [](std::string id, std::optional<std::size_t> parent) {
    osd::Node n;
    n.id = std::move(id);
    n.parent = parent;
    return n;
  };
  osd::Scene scene;
  // Parents are indices into this list: 0 is loading_root and 4 is panel_root. The panel lies
  // outside the root's tree, so "inside" can be reached only by grafting.
  scene.nodes = {node("loading_root", std::nullopt), node("screen/panel=left", 0), node("after", 0),
                 node("library/panel=right", 0), node("panel_root", std::nullopt), node("inside", 4)};
  const auto d = few::drawn(scene, 0);
  std::vector<std::pair<std::string, bool>> parts;
  for (const auto& p : d.parts) parts.emplace_back(scene.nodes[p.node].id, p.grafted);
  // The screen's copy of "inside" goes; the library instance's stays, marked as grafted.
  const std::vector<std::pair<std::string, bool>> want{
      {"loading_root", false}, {"screen/panel=left", false}, {"after", false}, {"library/panel=right", false},
      {"inside", true}};
  // The order is compared too. "after" stands between the instances and shows that a plain node
  // ends the skipping begun by the screen.
  EXPECT_EQ(parts, want);
  EXPECT_EQ(d.screens_left, 1u);
}
