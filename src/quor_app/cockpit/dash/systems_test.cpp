/*
 * Checks the dash systems on a small world with one entity for each kind of part, without a
 * renderer or a car. The fixture binds the displays through `attach`, after which the tests call
 * `drive` or `backlight` by hand and read back images, materials, placements and trace output.
 * Test images are built so that a byte tells which digit or texel is shown. Counting the image
 * store's modified events shows that steady values cause no writes.
 */
#include "quor_app/cockpit/dash/systems.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_tools/lighting/environment.hpp"

namespace quor_app::dash {
namespace {

namespace material = quor_engine::render::material;
using material::MeshMaterial3d;
using material::StandardMaterial;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::Name;
using quor_engine::image::Image;
using Source = quor_formats::interior::Display;

constexpr Matrix4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A font of ten 1 x 1 glyphs whose red channel is the digit.
Font digits_font() {
  // Each glyph is one RGBA texel, so the digits of a readout can be read from bytes 0, 4 and 8 of
  // its image.
  Font f;
  f.width = 1;
  f.height = 1;
  for (std::uint8_t i = 0; i < 10; ++i) {
    f.glyphs.push_back({i, 0, 0, 255});
    f.map[static_cast<char32_t>('0' + i)] = i;
  }
  return f;
}

// Three digits of one texel each make a 3 x 1 image. `lcd` is not set here, and the attach test
// expects the emissive form.
Display readout(std::string value, std::optional<float> factor = std::nullopt) {
  Display d;
  d.source.type = "digital";
  d.source.value = std::move(value);
  d.source.factor = factor;
  d.kind = Kind::Digital;
  d.digits = 3;
  d.font = digits_font();
  d.names = {"interior/readout"};
  return d;
}

// A bar of 256 texels whose mask byte is the texel's index: unlit black, lit white.
Display bar() {
  // The range of 2000 maps onto 255 levels, and each mask value occurs once, so level n lights
  // exactly n + 1 texels.
  Display d;
  d.source.type = "motec";
  d.source.value = "tach";
  d.source.min_value = 1000.0f;
  d.source.max_value = 3000.0f;
  d.source.min_alpha = 0.0f;
  d.source.max_alpha = 255.0f;
  d.source.factor = 1.0f;
  d.kind = Kind::Motec;
  d.unlit = {256, 1, std::vector<std::uint8_t>(256 * 4, 0)};
  d.lit = {256, 1, std::vector<std::uint8_t>(256 * 4, 255)};
  d.mask = {256, 1, {}};
  for (int t = 0; t < 256; ++t) d.mask.bytes.push_back(static_cast<std::uint8_t>(t));
  d.names = {"interior/bar"};
  return d;
}

// The span is 100 and the sweep 3, so each mile an hour is worth 0.03 radians. With anchor, needle
// and part all at identity, the part's placement is the bare rotation.
Display gauge() {
  Display d;
  d.source.type = "analog";
  d.source.value = "speed";
  d.source.min_value = 20.0f;
  d.source.max_value = 120.0f;
  d.kind = Kind::Analog;
  d.sweep = 3.0f;
  d.needle = identity;
  d.parts = {{"interior/needle", identity}};
  d.names = {"interior/needle"};
  return d;
}

// Has no factor or conditions; a test that needs the lamp to flip sets them itself.
Display lamp() {
  Display d;
  d.source.type = "indicator_light";
  d.source.value = "speed";
  d.kind = Kind::IndicatorLight;
  d.image = Pixels{1, 1, {9, 9, 9, 255}};
  d.names = {"interior/lamp"};
  return d;
}

// Holds a world with the assets, a cockpit and named parts. `start` must run first in each test,
// since the other helpers look up what it inserted.
class DashWorld : public ::testing::Test {
 protected:
  void start(std::vector<Display> displays, std::vector<Backlit> backlit = {}, float emissive_scale = 0.15f) {
    auto& materials = world.insert_resource(Assets<StandardMaterial>{});
    world.insert_resource(Assets<Image>{});
    cockpit::Cockpit c;
    c.anchor = identity;
    c.dash.displays = std::move(displays);
    c.dash.backlit = std::move(backlit);
    c.dash.emissive_scale = emissive_scale;
    world.insert_resource(std::move(c));
    StandardMaterial grey;
    grey.base_colour = {0.5f, 0.5f, 0.5f, 1.0f};
    // All parts start with this one shared material, so a display that changed it in place instead
    // of copying it would alter the others as well.
    const auto handle = materials.add(grey);
    // "interior/face" belongs to no display; it is there for the backlight tests.
    for (const char* name : {"interior/readout", "interior/bar", "interior/needle", "interior/lamp", "interior/face"}) {
      parts[name] = world.spawn_with(Name{name}, cockpit::InteriorPart{}, MeshMaterial3d{handle}, MovingPart{});
    }
    ::testing::internal::CaptureStdout();
    attach(world);
    // `attach` only queues `Running` and the new materials, so neither can be seen until the
    // commands are applied.
    world.apply_commands();
    attached_line = ::testing::internal::GetCapturedStdout();
  }
  Live& live(std::size_t k) { return world.resource_mut<Running>()->live.at(k); }
  const Image& image_of(std::size_t k) { return *world.resource<Assets<Image>>()->get(*live(k).image); }
  const StandardMaterial& material_of(const std::string& part) {
    return *world.resource<Assets<StandardMaterial>>()->get(world.get<MeshMaterial3d>(parts.at(part))->material);
  }
  // Taking the events also clears them, so each call counts the writes since the one before. Tests
  // call it once after `start` to begin from zero.
  std::size_t image_writes() {
    std::size_t n = 0;
    for (const auto& e : world.resource_mut<Assets<Image>>()->take_events()) {
      n += e.kind == quor_engine::assets::EventKind::modified;
    }
    return n;
  }
  quor_engine::ecs::World world;
  std::map<std::string, Entity> parts;
  std::string attached_line;
};

TEST_F(DashWorld, AttachBindsTheDisplaysOnce) {
  start({readout("speed"), bar(), gauge(), lamp()});
  EXPECT_EQ(attached_line, "cockpit_dash displays=4 attached=4 kinds=digital,motec,analog,indicator_light\n");
  ASSERT_NE(world.resource<Running>(), nullptr);
  const auto& readout_material = material_of("interior/readout");
  EXPECT_EQ(readout_material.emissive, (std::array<float, 4>{2.7f, 2.7f, 2.7f, 1.0f}));
  EXPECT_EQ(readout_material.emissive_texture, live(0).image);
  // The digits glow through the emissive texture, so the base texture must be gone.
  EXPECT_FALSE(readout_material.base_colour_texture);
  EXPECT_EQ(readout_material.base_colour, (std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}));  // copied from the part's
  // Three zeros: red 0 and full alpha for each digit.
  EXPECT_EQ(image_of(0).data, (std::vector<std::uint8_t>{0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}));
  EXPECT_EQ(material_of("interior/bar").base_colour_texture, live(1).image);
  EXPECT_FALSE(live(2).material);  // a needle keeps its material
  ::testing::internal::CaptureStdout();
  // `Running` now exists, so a second call returns before it reaches the trace line.
  attach(world);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(DashWorld, ReadoutTrailsByOneFrameAndWritesOnlyOnChange) {
  start({readout("speed"), readout("gear")});
  image_writes();
  // 100 km/h is 62 mph: drawn one frame later.
  drive(world, {.speed_kmh = 100.0f, .gear = 4}, 0.016f);
  // The first call draws the initial pending 0, which is already shown.
  EXPECT_EQ(image_writes(), 0u);
  drive(world, {.speed_kmh = 100.0f, .gear = 4}, 0.016f);
  // One write for each of the two readouts.
  EXPECT_EQ(image_writes(), 2u);
  EXPECT_EQ(live(0).shown, 62);
  // The number is padded to three digits, "062", so the 6 is the second texel and the 2 the third.
  EXPECT_EQ(image_of(0).data[4], 6);
  EXPECT_EQ(image_of(0).data[8], 2);
  EXPECT_EQ(image_of(1).data[8], 4);
  drive(world, {.speed_kmh = 100.0f, .gear = 4}, 0.016f);
  EXPECT_EQ(image_writes(), 0u);  // steady: nothing written
}

TEST_F(DashWorld, BarLevels) {
  start({bar()});
  image_writes();
  struct Case {
    float tach;
    int lit;  // texels lit, the first ones by their mask byte
  };
  // Below the minimum: the unlit face, written once because nothing was drawn yet; halfway: mask
  // bytes up to 127; past the top: every texel.
  for (const Case& c : std::vector<Case>{{500.0f, 0}, {2000.0f, 128}, {9000.0f, 256}, {1000.0f, 1}}) {
    // 9000 gives 8000 / 2000 * 255 = 1020, clamped to 255, and so all 256 texels. Exactly 1000
    // gives level 0, which still lights the one texel whose mask byte is 0.
    drive(world, {.engine_speed = c.tach}, 0.016f);
    const auto& data = image_of(0).data;
    int lit = 0;
    for (std::size_t t = 0; t < 256; ++t) lit += data[t * 4] == 255;
    EXPECT_EQ(lit, c.lit) << c.tach;
    // Looks at the last texel expected to be lit, or at the first one when none should be.
    EXPECT_EQ(data[static_cast<std::size_t>(std::max(c.lit - 1, 0)) * 4], c.lit > 0 ? 255 : 0) << c.tach;
  }
  image_writes();
  drive(world, {.engine_speed = 1000.0f}, 0.016f);
  EXPECT_EQ(image_writes(), 0u);
  // A value of 0 lies below the minimum and gives -1, so the bar changes from level 0 to unlit,
  // which takes one write.
  drive(world, {.engine_speed = 0.0f}, 0.016f);
  EXPECT_EQ(image_writes(), 1u);  // back to unlit once
  drive(world, {.engine_speed = 0.0f}, 0.016f);
  EXPECT_EQ(image_writes(), 0u);
}

TEST(Motec, LevelsAndSpans) {
  Display d = bar();
  EXPECT_EQ(motec_level(d.source, 2000.0f), 127);
  // One below the minimum floors to -1, not to 0.
  EXPECT_EQ(motec_level(d.source, 999.0f), -1);
  // No span (both bounds absent): no value, the bar stays unlit.
  Source empty;
  empty.factor = 1.0f;
  empty.max_alpha = 255.0f;
  EXPECT_EQ(motec_level(empty, 5.0f), -1);
  // A lit face smaller than the unlit one lights nothing beyond it.
  d.lit.bytes.resize(8);
  // Eight bytes are two lit texels. The second still lights, while the third stays black although
  // its mask byte is within the level.
  const auto pixels = motec_pixels(d, 255);
  EXPECT_EQ(pixels[4], 255);
  EXPECT_EQ(pixels[8], 0);
}

TEST_F(DashWorld, NeedleFollowsTheValueWithinItsSweep) {
  start({gauge()});
  struct Case {
    float mph;
    float angle;
  };
  // The minimum counts only in the span: 20 points at 0.2 of the sweep.
  for (const Case& c : std::vector<Case>{{20.0f, 0.6f}, {70.0f, 2.1f}, {500.0f, 3.0f}, {-5.0f, 0.0f}}) {
    // Dividing by the factor cancels the conversion inside `drive`, so the needle sees the case's
    // miles per hour, give or take rounding.
    drive(world, {.speed_kmh = c.mph / miles_per_km}, 0.016f);
    const auto& placement = world.get<MovingPart>(parts.at("interior/needle"))->placement;
    // The first row is the turned x axis, so `atan2` gives the angle back. The sweep of 3 is below
    // pi, so the result cannot wrap.
    EXPECT_NEAR(std::atan2(placement.row[0].y, placement.row[0].x), c.angle, 1e-4) << c.mph;
  }
  Display none = gauge();
  none.source.min_value.reset();
  none.source.max_value.reset();
  EXPECT_EQ(needle_angle(none, 50.0f), 0.0f);  // no span: at rest, never NaN
}

TEST(Lamp, Conditions) {
  struct Case {
    std::optional<float> factor, cond_min, cond_max;
    float v;
    bool on;
  };
  // A missing factor makes the lamp see 0 whatever the value is. In the third case the missing
  // maximum acts as 0, so 50 fails it although it meets the minimum.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, std::nullopt, std::nullopt, 50.0f, true},  // sees 0: both bounds accept it
           {std::nullopt, 1.0f, std::nullopt, 50.0f, false},         // only a minimum above 0: never
           {1.0f, 1.0f, std::nullopt, 50.0f, false},
           {1.0f, 10.0f, 100.0f, 50.0f, true},
           {1.0f, 10.0f, 100.0f, 150.0f, false},
       }) {
    Source s;
    s.factor = c.factor;
    s.cond_min = c.cond_min;
    s.cond_max = c.cond_max;
    EXPECT_EQ(lamp_on(s, c.v), c.on) << c.v;
  }
}

TEST_F(DashWorld, LampShiftsItsTextureWhenItFlips) {
  Display d = lamp();
  d.source.factor = 1.0f;
  d.source.cond_min = 10.0f;
  d.source.cond_max = 1000.0f;
  d.source.shift = 0.25f;
  // Four texels: dark, dark, lit, lit... shifted a quarter: the second texel comes first.
  d.image = Pixels{4, 1, {1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255, 4, 0, 0, 255}};
  start({d});
  image_writes();
  // The first call writes the image even though the lamp is off and its texels are already right,
  // because no state has been drawn yet. The second finds the same state and writes nothing.
  drive(world, {.speed_kmh = 0.0f}, 0.016f);
  EXPECT_EQ(live(0).state, 0);
  EXPECT_EQ(image_of(0).data[0], 1);
  drive(world, {.speed_kmh = 0.0f}, 0.016f);
  EXPECT_EQ(image_writes(), 1u);  // written once, when first drawn
  // About 62 miles an hour lies between 10 and 1000, so the lamp turns on. A quarter of 4 texels
  // is a turn of one, giving the order 2, 3, 4, 1.
  drive(world, {.speed_kmh = 100.0f}, 0.016f);
  EXPECT_EQ(live(0).state, 1);
  EXPECT_EQ(image_of(0).data[0], 2);
  EXPECT_EQ(image_of(0).data[12], 1);
  // The default shift is half the texture.
  EXPECT_EQ(lamp_pixels(*d.image, 0.5f)[0], 3);
  // A whole turn leaves the row as it was.
  EXPECT_EQ(lamp_pixels(*d.image, 1.0f)[0], 1);
}

TEST_F(DashWorld, BoostReadsZeroAndGearMovesNoNeedle) {
  Display boost = readout("boost", 1.0f);
  Display geared = gauge();
  geared.source.value = "gear";
  start({boost, geared});
  // The first row alone shows a turn about z, so it is enough to tell whether the needle moved.
  const auto x_axis = [&] { return world.get<MovingPart>(parts.at("interior/needle"))->placement.row[0]; };
  const auto before = x_axis();
  drive(world, {.speed_kmh = 90.0f, .engine_speed = 5000.0f, .gear = 3}, 0.016f);
  // Driven twice because a readout draws the number of the call before; after one call `shown`
  // would be 0 whatever was read.
  drive(world, {.speed_kmh = 90.0f, .engine_speed = 5000.0f, .gear = 3}, 0.016f);
  EXPECT_EQ(live(0).shown, 0);
  // "gear" yields no value for an analog display, so `drive` leaves the placement untouched.
  EXPECT_EQ(x_axis().x, before.x);
  EXPECT_EQ(x_axis().y, before.y);
}

// `scale` is the dial's glow while the backlight is off.
Backlit dial(float scale) { return {.names = {"interior/face"}, .image = {1, 1, {1, 2, 3, 4}}, .scale = scale}; }

// Settings under which `NightDash` expects the backlight to be on without any lamp model in the
// world.
quor_tools::environment::Environment night() {
  quor_tools::environment::Environment e;
  e.headlights_on = true;
  e.supports_time_of_day = false;
  return e;
}

// Each parameter pairs an emissive scale with the text the trace line prints for it.
class NightDash : public DashWorld, public ::testing::WithParamInterface<std::pair<float, std::string>> {};

TEST_P(NightDash, DialsLightAtTheDescriptionsScale) {
  const auto& [scale, text] = GetParam();
  // The dial's own scale is 0, so any glow must come from the dash's scale.
  start({}, {dial(0.0f)}, scale);
  world.insert_resource(night());
  Backlighting state;
  ::testing::internal::CaptureStdout();
  backlight(world, state);
  // The same decision again: the single trace line expected below shows that this call stops
  // early.
  backlight(world, state);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Computed as the code does it, in single precision, so the exact comparison holds.
  const float s = 2.7f * scale;
  EXPECT_EQ(material_of("interior/face").emissive, (std::array<float, 4>{s, s, s, 1.0f}));
  EXPECT_EQ(material_of("interior/face").emissive_texture, state.images.at(0));
  EXPECT_EQ(out, "cockpit_backlight on=true shaders=1 scale=" + text + "\n");
}

// Without "emissive_scale" the description's scale is 0.15, with it 0.3.
INSTANTIATE_TEST_SUITE_P(Scales, NightDash,
                         ::testing::Values(std::pair<float, std::string>{0.15f, "0.15"},
                                           std::pair<float, std::string>{0.3f, "0.3"}));

TEST_F(DashWorld, BacklightFollowsTheHeadlights) {
  start({}, {dial(0.0f)});
  quor_tools::environment::Environment e;
  // Makes the decision follow the lamp model's value and not the environment's headlight setting.
  e.vehicle_lights_on = true;
  world.insert_resource(e);
  auto& lights = world.insert_resource(vehicle_lights::State{});
  lights.model.value = 0.0;
  Backlighting state;
  ::testing::internal::CaptureStdout();
  backlight(world, state);  // first decision off with every scale 0: nothing written
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The images are created only once a material has to be written.
  EXPECT_TRUE(state.images.empty());
  world.resource_mut<vehicle_lights::State>()->model.value = 0.5;
  ::testing::internal::CaptureStdout();
  backlight(world, state);
  backlight(world, state);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "cockpit_backlight on=true shaders=1 scale=0.15\n");
  world.resource_mut<vehicle_lights::State>()->model.value = 0.0;
  ::testing::internal::CaptureStdout();
  // Off again, but no longer the first decision, so the material is written although every scale
  // is 0; otherwise the dial would keep glowing.
  backlight(world, state);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "cockpit_backlight on=false shaders=1 scale=0.15\n");
  EXPECT_EQ(material_of("interior/face").emissive, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
  EXPECT_FALSE(material_of("interior/face").emissive_texture);
}

}  // namespace
}  // namespace quor_app::dash
