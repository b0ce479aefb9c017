/*
 * Checks the car's shadow map from its geometry down to shader text. The geometry tests call the
 * fitting functions directly under a sun pointing straight down, so the expected numbers can be
 * worked out by hand. The system test builds a small world and runs car_map before car_casters,
 * because the second cuts cascade 0's list with the caster set the first has left in the world.
 * The patch tests use a library of a few lines to see refusals and substitutions, and the last
 * test puts the engine's real library through the same patch and compiles the result.
 */
#include "quor_app/graphics/shadow/shadow_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/wheel_exposure.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::shadow_layout {
namespace {

namespace math = quor_engine::math;
namespace shadow = quor_engine::render::shadow;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::transform::GlobalTransform;

// A sun shining straight down: its -Z is world -Y.
math::Affine sun_down() {
  math::Affine a;
  // Each column is the world direction of one light axis: x stays x, y becomes -z and z becomes
  // +y. The x and y columns cross to the z column, so this is a pure rotation with no mirroring,
  // as fit_car_map expects of its light rotation.
  a.columns = {math::Vec3{1, 0, 0}, math::Vec3{0, 0, -1}, math::Vec3{0, 1, 0}};
  return a;
}

GlobalTransform at(math::Vec3 p) {
  GlobalTransform g;
  g.affine.translation = p;
  return g;
}

// Divides by w without testing it. For the empty map w is 0 and the result is 0/0, a NaN, which
// the car map test below relies on.
math::Vec3 project(const math::Mat4& m, math::Vec3 p) {
  const math::Vec4 c = m * math::Vec4{p.x, p.y, p.z, 1.0f};
  return {c.x / c.w, c.y / c.w, c.z / c.w};
}

TEST(ShadowLayout, BoxCornersFollowTheBitsOfTheirIndex) {
  // Centre (1, 2, 3) with half extents (0.5, 1, 2) spans (0.5, 1, 1) to (1.5, 3, 5); the transform
  // then adds 10 to x. Index 4 has only bit 2 set, so it takes the far z of 5 and the near x and
  // y.
  const math::Aabb box{{1, 2, 3}, {0.5f, 1.0f, 2.0f}};
  math::Affine placed;
  placed.translation = {10, 0, 0};
  const auto c = box_corners(box, placed);
  EXPECT_EQ(c[0], (math::Vec3{10.5f, 1, 1}));
  EXPECT_EQ(c[1], (math::Vec3{11.5f, 1, 1}));
  EXPECT_EQ(c[2], (math::Vec3{10.5f, 3, 1}));
  EXPECT_EQ(c[4], (math::Vec3{10.5f, 1, 5}));
  EXPECT_EQ(c[7], (math::Vec3{11.5f, 3, 5}));
}

// A 3.2 m by 1.9 m car seen from straight above: a 5 m square (one metre more than its longer
// side, rounded up), 5/2048 m a texel at High, its centre on a whole texel; the box fills the
// map between depth 1 above it and 0 50 m below it.
TEST(ShadowLayout, TheCarMapFitsTheCarInWholeMetresAndTexels) {
  // The box spans x -1.3 to 1.9, y 0 to 1.4 and z -1.16 to 0.74. Its centre is deliberately off
  // the texel grid, so an unsnapped origin would show.
  const math::Aabb car{{0.3f, 0.7f, -0.21f}, {1.6f, 0.7f, 0.95f}};
  const auto corners = box_corners(car, math::Affine{});
  const shadow::Cascade map = fit_car_map(corners, sun_down(), 2048);
  EXPECT_FLOAT_EQ(map.texel_size, 5.0f / 2048.0f);
  const float t = 5.0f / 2048.0f;
  const math::Vec3 origin = map.world_from_cascade.translation;
  // Light-space x is world x, light-space y is world -z.
  EXPECT_FLOAT_EQ(origin.x / t, std::round(origin.x / t));
  // The sign is flipped because light-space y runs along world -z; the snapping has to hold on the
  // light's axes.
  EXPECT_FLOAT_EQ(-origin.z / t, std::round(-origin.z / t));
  // Snapping may move the centre by less than one texel, so the origin stays next to the box
  // centre at x 0.3 and light-space y 0.21.
  EXPECT_LT(std::abs(origin.x - 0.3f), t);
  EXPECT_LT(std::abs(-origin.z - 0.21f), t);
  // The origin sits at the plane of depth 1, half a metre above the roof: 1.4 + 0.5 = 1.9.
  EXPECT_FLOAT_EQ(origin.y, 1.4f + 0.5f);
  for (const math::Vec3& p : corners) {
    const math::Vec3 ndc = project(map.clip_from_world, p);
    // Half the map is 2.5 m, so the box's half width of 1.6 m lands at 1.6 / 2.5 = 3.2 / 5 = 0.64.
    // The slack of 2t covers the snapping shift, which is under t metres and so under t / 2.5 in
    // clip units.
    EXPECT_LE(std::abs(ndc.x), 3.2f / 5.0f + 2.0f * t);
    EXPECT_LE(std::abs(ndc.y), 1.9f / 5.0f + 2.0f * t);
    EXPECT_GT(ndc.z, 0.0f);
    EXPECT_LT(ndc.z, 1.0f);
  }
  // Depth is reversed: height 1.9 is the near end at 1, and height -50, 50 m below the lowest
  // corner at 0, is the far end at 0.
  EXPECT_NEAR(project(map.clip_from_world, {0.3f, 1.9f, 0.0f}).z, 1.0f, 1e-6f);
  EXPECT_NEAR(project(map.clip_from_world, {0.3f, -50.0f, 0.0f}).z, 0.0f, 1e-5f);

  // The side in metres comes from the points alone, so a smaller map keeps the 5 m square and only
  // gets coarser texels.
  EXPECT_FLOAT_EQ(fit_car_map(corners, sun_down(), 512).texel_size, 5.0f / 512.0f);
  // Without points there is nothing to fit, and the result is the empty map with a texel size of
  // 0.
  const shadow::Cascade empty = fit_car_map({}, sun_down(), 2048);
  EXPECT_EQ(empty.texel_size, 0.0f);
  EXPECT_EQ(empty.clip_from_world.columns[3], (math::Vec4{0, 0, 0, 0}));
}

// Keeps the entity ids next to the world, so that the expected caster sets and lists can be
// written by name.
struct Scene {
  World world;
  Entity sun, car, wheel, hull, other_hull, opponent, ground, camera;
};

// The player's car (a part with a child), a hull copy of its part and one of an opponent's, the
// opponent's part, the ground, a sun with three cascades for the camera and the camera `eye`
// metres along z from the car's box centre.
void build(Scene& s, float eye) {
  World& w = s.world;
  // This size is the divisor in the texel size of 5/2048 expected below.
  w.insert_resource(quor_engine::camera::DirectionalLightShadowMapSize{2048});
  w.insert_resource(CarCasters{});
  const quor_engine::render::view::Aabb box{{{0, 0, 0}, {1.6f, 0.7f, 0.95f}}};
  s.car = w.spawn_with(MovingPart{}, box, at({0, 0, 0}));
  // The wheel has neither a part marker nor a box, so it can enter the caster set only through its
  // parent, the car.
  s.wheel = w.spawn_with(at({1, 0, 1}));
  quor_engine::ecs::set_parent(w, s.wheel, s.car);
  // The opponent carries MovingPart as well, so that marker alone must not be enough to count as
  // the player's car.
  s.opponent = w.spawn_with(OpponentPart{}, MovingPart{}, box, at({20, 0, 0}));
  // The two hulls differ in the part they name and in their place; the first follows the player's
  // car into the set and the second must stay out with its opponent.
  s.hull = w.spawn_with(wheel_exposure::Hull{s.car, {}, 0}, box, at({0, 0, 0}));
  s.other_hull = w.spawn_with(wheel_exposure::Hull{s.opponent, {}, 0}, box, at({20, 0, 0}));
  s.ground = w.spawn_with(box, at({0, -1, 0}));
  s.camera = w.spawn_with(ViewerCamera{}, at({0, 0, eye}));
  GlobalTransform sun;
  sun.affine = sun_down();
  s.sun = w.spawn_with(quor_engine::render::light::DirectionalLight{}, sun);
  shadow::Cascades cascades;
  shadow::Cascade record;
  // The values 0.5 and 9 are markers: they let the test tell which fields of which cascade car_map
  // has overwritten.
  record.far_bound = 0.5f;
  record.texel_size = 9.0f;
  cascades.by_view[s.camera] = {record, record, record};
  w.insert(s.sun, cascades);
}

TEST(ShadowLayout, TheCarMapTakesThePlayersPartsHullCopiesAndDescendantsWithinFiftyMetres) {
  {
    Scene s;
    // The limit includes 50 m itself. It is measured to the box's centre: with the camera at 50.01
    // below, the near face would be only 49.06 m away, and yet the map must be empty.
    build(s, 50.0f);
    car_map(s.world);
    const auto& casters = s.world.resource<CarCasters>()->entities;
    // The opponent, its hull and the ground are left out, although each of them has a box.
    EXPECT_EQ(casters, (std::unordered_set<Entity>{s.car, s.wheel, s.hull}));
    const auto& list = s.world.get<shadow::Cascades>(s.sun)->by_view.at(s.camera);
    // The 3.2 m length plus 1 m is 4.2 m, rounded up to a 5 m side over 2048 texels. The wheel has
    // no box and does not widen it.
    EXPECT_FLOAT_EQ(list[0].texel_size, 5.0f / 2048.0f);
    EXPECT_EQ(list[0].far_bound, 0.5f);  // the cascade's own bound stays
    EXPECT_EQ(list[1].texel_size, 9.0f);

    // Cascade 0 draws the car's casters only; the world cascades keep theirs.
    shadow::CascadesVisibleEntities visible;
    // The list mixes casters and others in no special order, and cascade 1 holds the ground, which
    // must survive there.
    visible.by_view[s.camera] = {{s.ground, s.car, s.opponent, s.hull, s.wheel}, {s.ground, s.car}};
    s.world.insert(s.sun, visible);
    // Has to follow car_map, which fills the caster set this filter uses.
    car_casters(s.world);
    const auto& lists = s.world.get<shadow::CascadesVisibleEntities>(s.sun)->by_view.at(s.camera);
    // The vectors are compared in order, so the filter must keep the survivors in the sequence
    // they came in: the car, the hull, then the wheel.
    EXPECT_EQ(lists[0], (std::vector<Entity>{s.car, s.hull, s.wheel}));
    EXPECT_EQ(lists[1], (std::vector<Entity>{s.ground, s.car}));
  }
  // Past 50 m, or with two viewer cameras, the map is empty and cascade 0 casts nothing.
  for (const bool second_camera : {false, true}) {
    Scene s;
    // With a second camera the first stands at 10 m, well within reach, so only the number of
    // cameras can empty the map in that case.
    build(s, second_camera ? 10.0f : 50.01f);
    if (second_camera) s.world.spawn_with(ViewerCamera{}, at({0, 0, 5}));
    car_map(s.world);
    EXPECT_TRUE(s.world.resource<CarCasters>()->entities.empty()) << second_camera;
    const auto& list = s.world.get<shadow::Cascades>(s.sun)->by_view.at(s.camera);
    EXPECT_EQ(list[0].texel_size, 0.0f);
    EXPECT_EQ(list[0].clip_from_world.columns[0], (math::Vec4{0, 0, 0, 0}));
    // A NaN is unequal to itself, so comparing the same projection twice shows that w was 0.
    EXPECT_EQ(project(list[0].clip_from_world, {0, 0, 0}).x != project(list[0].clip_from_world, {0, 0, 0}).x, true);  // w = 0
  }
}

TEST(ShadowLayout, ShaderOptionsFromTheVariables) {
  using L = Quality::Level;
  const std::optional<std::string> none;
  struct Case {
    L level;
    std::optional<std::string> filter, bias, soft, car_soft;
    ShaderOptions want;
  };
  // Only Medium defaults to filter 2. The reserved word is matched with its case, so "Engine" at
  // Ultra leaves filter 1, and a bias of "x" leaves 1. The texts "nan" and "inf" name floats but
  // are not finite, so they fall back to 1.0 just as "abc" and the empty text do.
  const std::vector<Case> cases{
      {L::medium, none, none, none, none, {2, 1, 1.0f, 1.0f}},
      {L::high, none, none, none, none, {1, 1, 1.0f, 1.0f}},
      {L::low, "1", "x", none, none, {1, 1, 1.0f, 1.0f}},
      {L::medium, "engine", "engine", none, none, {0, 0, 1.0f, 1.0f}},
      {L::ultra, "Engine", none, "2", "0.5", {1, 1, 2.0f, 0.5f}},
      {L::medium, none, none, "abc", "", {2, 1, 1.0f, 1.0f}},
      {L::medium, none, none, "nan", "inf", {2, 1, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    // The values are passed in as arguments, so variables set in the environment of the test run
    // do not decide these cases.
    EXPECT_EQ(shader_options(Quality{c.level}, c.filter, c.bias, c.soft, c.car_soft), c.want)
        << c.filter.value_or("-") << " " << c.soft.value_or("-");
  }
}

// Holds only what the patch looks for: the sampler's declaration and the lookup function. The
// first "float" in it is the start of the function, and the tests below cut the text at that word.
constexpr std::string_view synthetic = R"(layout(set = 0, binding = 12) uniform samplerShadow shadow_sampler;
float quor_directional_shadow(uint light, vec3 P, vec3 N) {
  if (float(light) != view.shadow_params.x || view.shadow_params.y < 0.5) return 1.0;
  return 0.5;
}
)";

TEST(ShadowLayout, ThePatchRefusesWhatItCannotPlaceWithOneLine) {
  const Candidate one{synthetic};
  // Two entries under the library's name are refused even though their texts are identical.
  const std::vector<Candidate> two{one, one};
  EXPECT_EQ(patch(two, {}).error(), "shadow_layout patched=false reason=ambiguous-shader-library");
  const Candidate binary{std::nullopt};
  EXPECT_EQ(patch(std::span(&binary, 1), {}).error(), "shadow_layout patched=false reason=not-wgsl");
  // Appends a second copy of the function but not of the sampler, so the function's count is what
  // fails.
  const std::string doubled = std::string(synthetic) + std::string(synthetic.substr(synthetic.find("float")));
  const Candidate twice{doubled};
  EXPECT_EQ(patch(std::span(&twice, 1), {}).error(),
            "shadow_layout patched=false reason=quor_engine 1 quor_directional_shadow absent or ambiguous");
  // Starting at the function drops the sampler line and leaves the rest valid.
  const std::string unsampled(synthetic.substr(synthetic.find("float")));
  const Candidate no_sampler{unsampled};
  EXPECT_EQ(patch(std::span(&no_sampler, 1), {}).error(),
            "shadow_layout patched=false reason=quor_engine 1 shadow_sampler declaration absent or ambiguous");
  // Changing the letter case of one parameter name is enough for a refusal, so the signature is
  // matched as text. Only the refusal is checked here, not its reason.
  const std::string renamed = std::string(synthetic).replace(synthetic.find("vec3 N"), 6, "vec3 n");
  const Candidate other{renamed};
  EXPECT_FALSE(patch(std::span(&other, 1), {}).has_value());
}

TEST(ShadowLayout, ThePatchFillsTheModesAndKeepsTheOldBodyUnderANewName) {
  const Candidate one{synthetic};
  const auto patched = patch(std::span(&one, 1), ShaderOptions{2, 1, 2.0f, 1.0f});
  ASSERT_TRUE(patched.has_value()) << patched.error();
  // The record prints a whole softness as 2, while the shader constant below is written as 2.0.
  EXPECT_EQ(patched->record, "shadow_layout patched=true quor_engine=1 maps=3 car_map=cascade0 filter=2 soft=2 car_soft=1 bias=1");
  const std::string& text = patched->text;
  EXPECT_NE(text.find("const uint QUOR_FILTER = 2u;"), std::string::npos);
  EXPECT_NE(text.find("const uint QUOR_BIAS = 1u;"), std::string::npos);
  EXPECT_NE(text.find("const float QUOR_SOFT = 2.0;"), std::string::npos);
  EXPECT_NE(text.find("const float QUOR_CAR_SOFT = 1.0;"), std::string::npos);
  // A leftover "_VALUE" would mean that a placeholder of the inserted text was not filled in.
  EXPECT_EQ(text.find("_VALUE"), std::string::npos);
  // The old body must survive word for word under the new name, early return included.
  EXPECT_NE(text.find("float quor_engine_directional_shadow(uint light, vec3 P, vec3 N) {\n"
                      "  if (float(light) != view.shadow_params.x || view.shadow_params.y < 0.5) return 1.0;\n"
                      "  return 0.5;\n}"),
            std::string::npos);
  // The first and the last match are at the same place, so the public signature is not defined a
  // second time.
  EXPECT_EQ(text.rfind("float quor_directional_shadow(uint light, vec3 P, vec3 N) {"),
            text.find("float quor_directional_shadow(uint light, vec3 P, vec3 N) {"));
  const auto half = patch(std::span(&one, 1), ShaderOptions{0, 0, 0.5f, 1.5f});
  ASSERT_TRUE(half.has_value());
  EXPECT_EQ(half->record, "shadow_layout patched=true quor_engine=1 maps=3 car_map=cascade0 filter=0 soft=0.5 car_soft=1.5 bias=0");
}

// The renderer's own library takes the patch, and the standard fragment shader compiles with
// the patched library in every filter and bias mode.
TEST(ShadowLayout, TheRenderersLibraryPatchedCompilesInTheStandardShader) {
  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : quor_engine::render::material::library_texts()) libraries.emplace(name, std::string(text));
  // The candidate views the string held in `libraries`, so that map must stay alive and unchanged
  // through the loop.
  const Candidate library{libraries.at(std::string(shadow_library))};
  const quor_engine::render::shader::Source fragment{"standard.frag", quor_engine::render::shader::Stage::fragment,
                                                     std::string(quor_engine::render::material::standard_fragment_text())};
  // Three option sets are enough to visit filters 0, 1 and 2 and both bias modes, though not every
  // pairing.
  for (const ShaderOptions& options : {ShaderOptions{2, 1, 1.0f, 1.0f}, ShaderOptions{1, 0, 2.0f, 0.5f}, ShaderOptions{0, 1, 1.0f, 1.0f}}) {
    auto patched = patch(std::span(&library, 1), options);
    ASSERT_TRUE(patched.has_value()) << patched.error();
    // Each round starts from a fresh copy, so one patched text never becomes the input of the
    // next.
    auto with = libraries;
    with[std::string(shadow_library)] = patched->text;
    const auto spirv = quor_engine::render::shader::compile(fragment, {}, with);
    EXPECT_TRUE(spirv.has_value()) << (spirv ? "" : spirv.error());
  }
}

}  // namespace
}  // namespace quor_app::shadow_layout
