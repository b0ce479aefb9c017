/*
 * Exercises the night lights in an application without a window, where `install` returns the
 * render-app error yet leaves the lights and resources in place for the checks. The helpers build
 * a `Loaded` and copy the spawned lights out of the world. Tests then set the `Admission` flags by
 * hand, call `present` or `extract_cookies` directly and read the components back. Standard output
 * is captured because the printed records are checked too. GoogleTest allows one capture of a
 * stream at a time, so each must be ended before the next begins.
 */
#include "quor_app/graphics/night_lights/night_lights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/matrix.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::night_lights {
namespace {

using quor_engine::ecs::Entity;
using quor_engine::render::light::SpotLight;
using quor_engine::render::view::Visibility;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;
using quor_formats::street_lights::Light;
using quor_tools::time_of_day::Mode;
namespace math = quor_engine::math;
namespace hf = headlight_frame;

constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Used as an input, never as an expected value: NaN compares unequal even to itself.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The direction is stored as given, without normalising, so a caller can pass one that is too
// short, as the installation test does with (0.7, 0, 0).
Light street(std::array<float, 3> position, std::array<float, 3> direction, float range = 8.0f, float brightness = 1.0f,
             std::string name = "") {
  Light l;
  l.name = std::move(name);
  l.position = position;
  l.direction = direction;
  l.range = range;
  l.brightness = brightness;
  return l;
}

// Headlight frames for `cars` cars of one model, its lamp point 2 m ahead, every anchor the
// identity.
hf::Prepared frames(std::size_t cars) {
  std::vector<hf::Slot> slots(cars, hf::Slot{identity, 0});
  return hf::Prepared({{std::string(hf::glass_pair), {0.0f, 0.7f, 2.0f}}}, std::move(slots));
}

// A night that passes the checks on mode and unit; tests change single fields from here. With
// `cars` at 0 the headlights stay empty and no headlight is spawned. The fallback pose places car
// 0 alone, so further cars have no pose unless there is a drive.
Loaded night(std::vector<Light> lights, std::size_t cars = 0) {
  Loaded l;
  l.street = std::move(lights);
  l.mode = Mode::forced_night;
  l.unit = 1260.8f;
  if (cars > 0) l.headlights = frames(cars);
  l.fallback_pose = identity;
  return l;
}

// A copy of one light's components at the time of the query. It does not follow later changes, so
// tests call `spawned` again after `present`.
struct Spawned {
  Entity entity;
  Source source;
  SpotLight spot;
  Transform transform;
  Visibility visibility;
};

// Needing `Source` in the query keeps other entities, such as the camera, out. Tests index the
// result, so they rely on iteration in spawn order: street lights in the order given, then
// headlights by car.
std::vector<Spawned> spawned(quor_engine::App& app) {
  std::vector<Spawned> out;
  app.world().query<const Source, const SpotLight, const Transform, const Visibility>().for_each(
      [&](Entity e, const Source& s, const SpotLight& l, const Transform& t, const Visibility& v) {
        out.push_back({e, s, l, t, v});
      });
  return out;
}

void expect_near(math::Vec3 a, math::Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-6f);
  EXPECT_NEAR(a.y, b.y, 1e-6f);
  EXPECT_NEAR(a.z, b.z, 1e-6f);
}

TEST(NightLightsInstall, SpawnsMarkedHiddenLightsAndNamesWhatItCounted) {
  quor_engine::App app;
  testing::internal::CaptureStdout();
  const auto installed = install(app, night({
                                              street({1, 6, 2}, {0, -1, 0}, 14.0f, 0.5f),  // vertical
                                              street({3, 6, 2}, {0.7f, 0, 0}),             // 0.49: skipped
                                              street({nan, 6, 2}, {0, -1, 0}),             // skipped
                                              street({5, 6, 2}, {0, -1, 0}, 8.0f, 1.0f, "pit"),  // named: not counted
                                          },
                                          4));
  const std::string out = testing::internal::GetCapturedStdout();
  // A window-less application: everything but the renderer's part is in place.
  EXPECT_EQ(installed.error(), "night lights need the render app");
  // The count is of unnamed records, not of spawned lights: the valid one, the short direction and
  // the NaN position make 3. The match is exact, so extra output fails as well.
  EXPECT_EQ(out, "night_lights version=1 mode=ForcedNight street=3 headlights=4 cookie=false unit=1260.8\n");
  EXPECT_TRUE(app.world().contains_resource<Night>());
  EXPECT_TRUE(app.world().contains_resource<Admission>());

  const auto lights = spawned(app);
  // The short direction, the NaN position and the named record yield no entity, which leaves 1
  // street light and 4 headlights.
  ASSERT_EQ(lights.size(), 5u);
  const Spawned& s = lights[0];
  EXPECT_EQ(s.source.kind, Source::Kind::street);
  EXPECT_FLOAT_EQ(s.source.brightness, 0.5f);
  EXPECT_EQ(s.spot.range, 14.0f);
  EXPECT_EQ(s.spot.shadow_depth_bias, -31416.0f);
  EXPECT_EQ(s.transform.translation, (math::Vec3{1, 6, 2}));
  // Looking down with up (1, 0, 0): -Z is the direction, +Y the up vector.
  expect_near(s.transform.rotation * math::Vec3{0, 0, -1}, {0, -1, 0});
  expect_near(s.transform.rotation * math::Vec3{0, 1, 0}, {1, 0, 0});
  // Car 0 is the player's car and has the longer range. The numbers are written out instead of
  // using the header's constants, so a changed constant fails here.
  const float ranges[] = {110.0f, 60.0f, 60.0f, 60.0f};
  for (std::size_t car = 0; car < 4; ++car) {
    const Spawned& h = lights[car + 1];
    EXPECT_EQ(h.source.kind, Source::Kind::headlight);
    EXPECT_EQ(h.source.car, car);
    EXPECT_EQ(h.spot.range, ranges[car]);
    EXPECT_EQ(h.spot.shadow_depth_bias, -31415.0f);
    EXPECT_EQ(h.transform.translation, (math::Vec3{}));
  }
  // Both kinds start dark as well as hidden. Shadows must stay off because the shadow fields carry
  // other data: the depth bias holds the marker and, once shown, the near plane holds the weight.
  for (const Spawned& l : lights) {
    EXPECT_EQ(l.visibility, Visibility::hidden);
    EXPECT_EQ(l.spot.intensity, 0.0f);
    EXPECT_EQ(l.spot.colour, (math::Vec3{}));
    EXPECT_FLOAT_EQ(l.spot.radius, 0.3f);
    EXPECT_EQ(l.spot.shadow_near_plane, 0.0f);
    EXPECT_EQ(l.spot.shadow_normal_bias, 0.0f);
    // The frustum is 2 wide per unit of depth on both axes, so its corner lies sqrt(4 + 4) = 2
    // sqrt 2 from the axis, and the cone has to reach that corner.
    EXPECT_FLOAT_EQ(l.spot.outer_angle, std::atan(2.0f * std::sqrt(2.0f)));
    EXPECT_EQ(l.spot.inner_angle, 0.0f);
    EXPECT_FALSE(l.spot.shadows_enabled);
  }
}

TEST(NightLightsInstall, RefusesADayRouteAndAnUnusableUnitSpawningNothing) {
  // Zero is refused along with negative units. NaN and infinity need their own cases: NaN makes
  // `unit <= 0` false, and infinity satisfies `unit > 0`.
  const struct {
    Mode mode;
    float unit;
    const char* error;
  } cases[] = {
      {Mode::none, 1000.0f, "night lights need a night route"},
      {Mode::forced_night, 0.0f, "night light unit must be finite positive"},
      {Mode::timeline, -1.0f, "night light unit must be finite positive"},
      {Mode::forced_night, nan, "night light unit must be finite positive"},
      {Mode::forced_night, std::numeric_limits<float>::infinity(), "night light unit must be finite positive"},
  };
  for (const auto& c : cases) {
    quor_engine::App app;
    Loaded l = night({street({1, 6, 2}, {0, -1, 0})}, 1);
    l.mode = c.mode;
    l.unit = c.unit;
    testing::internal::CaptureStdout();
    // This application has no renderer either, so getting these errors instead of the render-app
    // one shows that mode and unit are checked first, before anything is printed, spawned or
    // inserted.
    EXPECT_EQ(install(app, std::move(l)).error(), c.error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(spawned(app).empty());
    EXPECT_FALSE(app.world().contains_resource<Night>());
  }
}

TEST(NightLights, HeadlightStateFollowsTheFixedSequenceAndTheRoute) {
  const auto h = headlights(3, Mode::forced_night, nullptr, 0.625);
  ASSERT_EQ(h.switch_on.size(), 3u);
  // Recomputes the sequence on its own. The unsigned arithmetic wraps modulo 2^32, and bits 16 to
  // 23 give 0 to 255, mapped onto 3 to 9. The first step gives state 605993707, byte 30 and so 3 +
  // 6 x 30 / 255, about 3.706.
  std::uint32_t state = 7738u;
  for (std::size_t i = 0; i < 3; ++i) {
    state = state * 1103515245u + 12345u;
    // Computed in float and only then widened, and compared exactly: doing the same sum in double
    // could differ in the last digits and fail.
    EXPECT_EQ(h.switch_on[i], static_cast<double>(3.0f + 6.0f * static_cast<float>((state >> 16) & 255u) / 255.0f));
    EXPECT_GE(h.switch_on[i], 3.0);
    EXPECT_LE(h.switch_on[i], 9.0);
  }
  // 9 is the top of the switch-on range, so the forced level is at or above every car's value.
  EXPECT_EQ(h.value, 9.0);
  EXPECT_EQ(headlights(0, Mode::forced_night, nullptr, 0.0).switch_on.size(), 1u);  // at least one car
  // A timeline route without a timeline that enables them stays dark: no street light fades in.
  const auto dark = headlights(1, Mode::timeline, nullptr, 0.625);
  EXPECT_EQ(dark.value, -999999.0);
  EXPECT_EQ(dark.street_light_fade(), 0.0);
}

TEST(NightLights, WeightsAndChannels) {
  EXPECT_FLOAT_EQ(street_weight(0.5f, 1.0), 1.5f);
  EXPECT_FLOAT_EQ(street_weight(2.0f, 1.0), 3.0f);  // at most 3
  EXPECT_FLOAT_EQ(street_weight(1.0f, 0.25), 0.75f);
  // The weight is 3 x min(1.5 x level, 1): level 0.5 gives 3 x 0.75 = 2.25, and from level 2/3
  // upwards it stays at 3.
  EXPECT_FLOAT_EQ(headlight_weight({true, 0.5}), 2.25f);
  EXPECT_FLOAT_EQ(headlight_weight({true, 1.0}), 3.0f);
  // The flag overrides the level: false gives no light even at full level.
  EXPECT_EQ(headlight_weight({false, 1.0}), 0.0f);
  const Channels none = channels(nullptr, 0.5);
  EXPECT_EQ(none.colour, (std::array<float, 3>{1, 1, 1}));
  EXPECT_FLOAT_EQ(none.facing, 0.3f);
  // A vertical direction has no side vector: up is (1, 0, 0); otherwise up is at right angles.
  expect_near(street_up({0, -1, 0}), {1, 0, 0});
  // For this direction, about (0.196, -0.981, 0), the side vector is (0, 0, -1) and up comes out
  // as about (0.981, 0.196, 0), close to the (1, 0, 0) of the vertical case.
  const math::Vec3 d = math::normalize({0.2f, -1, 0});
  EXPECT_NEAR(math::dot(street_up(d), d), 0.0f, 1e-6f);
}

// An application with the night installed (window-less), a camera at the origin and the lights
// given.
struct Scene {
  quor_engine::App app;
  explicit Scene(std::vector<Light> lights, std::size_t cars = 0) {
    // Drops the line that `install` prints, so `present_once` returns only what `present` prints.
    testing::internal::CaptureStdout();
    (void)install(app, night(std::move(lights), cars));
    testing::internal::GetCapturedStdout();
    // The default transform puts the camera at the origin, so a light's X and Z are also its
    // offsets from the camera.
    app.world().spawn_with(ViewerCamera{}, GlobalTransform{});
  }
  // Sets the flag alone; no shader text is involved. The dereference relies on `install` having
  // inserted `Admission`.
  void patched() { app.world().resource_mut<Admission>()->patched = true; }
  std::string present_once() {
    testing::internal::CaptureStdout();
    present(app.world());
    return testing::internal::GetCapturedStdout();
  }
};

TEST(NightLightsPresent, ShowsNothingBeforeThePatchThenWhatIsNearTheCameraOnTheGround) {
  // The limit of 500 applies to X and Z separately and ignores height. The first light is shown
  // although it is about 706 away on the ground and 300 up, while 501 on a single axis hides the
  // second and the third.
  Scene scene({street({499, 300, -499}, {0, -1, 0}, 8.0f, 0.2f), street({501, 0, 0}, {0, -1, 0}),
               street({0, -40, 501}, {0, -1, 0}), street({-499, -300, 0}, {0, -1, 0}, 8.0f, 2.0f)},
              2);
  // A call before the patch must not use up the once-only record, which is expected from the next
  // call.
  EXPECT_EQ(scene.present_once(), "");
  for (const Spawned& l : spawned(scene.app)) EXPECT_EQ(l.visibility, Visibility::hidden);

  scene.patched();
  EXPECT_EQ(scene.present_once(), "night_lights shown street=2 headlights=1 driving=false\n");
  const auto lights = spawned(scene.app);
  ASSERT_EQ(lights.size(), 6u);
  const Visibility expected[] = {Visibility::inherited, Visibility::hidden, Visibility::hidden,
                                 Visibility::inherited, Visibility::inherited, Visibility::hidden};
  for (std::size_t i = 0; i < lights.size(); ++i) EXPECT_EQ(lights[i].visibility, expected[i]) << i;
  // Shown: the colour is the unit's, the intensity 4 pi, the weight in the near plane.
  EXPECT_FLOAT_EQ(lights[0].spot.shadow_near_plane, 0.6f);
  // At full fade the weight is three times the brightness: 0.2 gave 0.6 above, and 2.0 is held at
  // 3.
  EXPECT_FLOAT_EQ(lights[3].spot.shadow_near_plane, 3.0f);
  EXPECT_FLOAT_EQ(lights[4].spot.shadow_near_plane, 3.0f);  // car 0 at level 1: 3 min(1.5, 1)
  for (const std::size_t i : {0u, 3u, 4u}) {
    // Without a timeline each colour channel is 1, so the light colour is the unit itself.
    EXPECT_EQ(lights[i].spot.colour, (math::Vec3{1260.8f, 1260.8f, 1260.8f}));
    EXPECT_FLOAT_EQ(lights[i].spot.intensity, 4.0f * std::numbers::pi_v<float>);
    EXPECT_FLOAT_EQ(lights[i].spot.radius, 0.3f);
  }
  // Car 0's headlight sits on its frame: 2 m ahead of the fallback pose.
  EXPECT_NEAR(lights[4].transform.translation.z, 2.0f, 1e-5f);
  // Car 1 has no pose without a drive: dark. A hidden light keeps the fields it had.
  EXPECT_EQ(lights[5].spot.intensity, 0.0f);
  EXPECT_EQ(lights[1].spot.intensity, 0.0f);
  // The shown line is printed once per run.
  EXPECT_EQ(scene.present_once(), "");
}

TEST(NightLightsPresent, ARefusedOrDarkNightShowsNothing) {
  Scene refused({street({0, 6, 0}, {0, -1, 0})});
  refused.app.world().resource_mut<Admission>()->refused = true;
  EXPECT_EQ(refused.present_once(), "");
  EXPECT_EQ(spawned(refused.app)[0].visibility, Visibility::hidden);

  // A timeline route whose timeline does not enable the headlights: the street lights stay dark.
  quor_engine::App app;
  Loaded l = night({street({0, 6, 0}, {0, -1, 0})});
  // Set before `install`, which takes the `Loaded` over. With no timeline the headlight level
  // stays dark and the fade is 0, so the weight is 0 although the light is near and the patch is
  // in.
  l.mode = Mode::timeline;
  testing::internal::CaptureStdout();
  (void)install(app, std::move(l));
  testing::internal::GetCapturedStdout();
  app.world().resource_mut<Admission>()->patched = true;
  testing::internal::CaptureStdout();
  present(app.world());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(spawned(app)[0].visibility, Visibility::hidden);
}

// The cookie decals: none until the patch has succeeded, the device takes decals and the cookie
// is uploaded; then one per visible light, with the inverse of its transform, its range and the
// tag.
TEST(NightLightsCookies, AreExtractedOnlyWhenEverythingTheyNeedIsThere) {
  quor_engine::App app;
  // The image store has to exist before `install`, which adds the cookie to it and keeps the
  // handle in `Night`.
  auto& images = app.world().insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
  Loaded l = night({street({1, 6, 2}, {0, -1, 0}, 14.0f), street({3, 6, 0}, {0, -1, 0})});
  l.cookie = quor_engine::image::Image{};
  testing::internal::CaptureStdout();
  (void)install(app, std::move(l));
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" cookie=true "), std::string::npos);
  // A reference into the `Night` resource, used until the end of the test, so that resource must
  // not be replaced meanwhile.
  const auto& cookie = app.world().resource<Night>()->cookie;
  ASSERT_TRUE(cookie);
  EXPECT_NE(images.get(*cookie), nullptr);
  const auto lights = spawned(app);
  ASSERT_EQ(lights.size(), 2u);
  const math::Affine placed = Transform::from_translation({1, 6, 2}).affine();
  // Transform and visibility are written by hand because neither `present` nor an application
  // update runs here. The second light stays hidden.
  app.world().insert(lights[0].entity, GlobalTransform{placed});
  app.world().insert(lights[0].entity, Visibility::inherited);

  quor_engine::ecs::World render;
  // The render world sees the application's world itself, not a copy: the flags set further down
  // take effect without wrapping it again.
  render.insert_resource(quor_engine::render::app::MainWorld(app.world()));
  quor_engine::render::app::RenderEntities entities;
  // A decal names the render entity, not the main world's. Both lights are mapped, so the hidden
  // one is left out for its visibility and not for want of an entity.
  const Entity target = entities.sync(render, lights[0].entity);
  (void)entities.sync(render, lights[1].entity);
  render.insert_resource(std::move(entities));
  render.insert_resource(CookieDecals{});
  auto& uploaded = render.insert_resource(quor_engine::render::image::GpuImages{});
  // Runs one extraction and returns a copy of the list, so an earlier result outlives the next
  // call.
  const auto decals = [&] {
    extract_cookies(render);
    return render.resource<CookieDecals>()->decals;
  };
  EXPECT_TRUE(decals().empty());  // not patched
  app.world().resource_mut<Admission>()->patched = true;
  EXPECT_TRUE(decals().empty());  // no decals on this device
  app.world().resource_mut<Admission>()->decals = true;
  EXPECT_TRUE(decals().empty());  // the cookie is not uploaded
  uploaded.set(*cookie, quor_engine::render::image::GpuImage{}, std::nullopt);
  const auto got = decals();
  ASSERT_EQ(got.size(), 1u);  // the hidden light has none
  EXPECT_EQ(got[0].light, target);
  EXPECT_EQ(got[0].image, *cookie);
  // For a pure translation by (1, 6, 2) the inverse moves by (-1, -6, -2), taking the light's
  // position to the origin.
  EXPECT_EQ(got[0].local_from_world, math::inverse(placed));
  EXPECT_EQ(got[0].range, 14.0f);
  EXPECT_EQ(got[0].tag, 1313425224u);
  // A light whose transform is not finite projects nothing.
  app.world().insert(lights[0].entity, GlobalTransform{Transform::from_translation({nan, 6, 2}).affine()});
  // The list held one decal before this call, so an empty result also shows that extraction
  // rebuilds it instead of appending.
  EXPECT_TRUE(decals().empty());
}

}  // namespace
}  // namespace quor_app::night_lights
