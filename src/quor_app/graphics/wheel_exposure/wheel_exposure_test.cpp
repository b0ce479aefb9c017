/*
 * Checks the hull's geometry, its shader and material, and then the systems at work in a small
 * world. The geometry tests call measure, hull_matrix and cylinder directly on made-up rings and
 * compare with worked numbers. The shader test compiles the blur and inspects the pipeline
 * description of a hull's material. The fixture at the end fills a world with one sidewall that
 * qualifies and three that do not, so that attach and update can be run by hand without an app.
 */
#include "quor_app/graphics/wheel_exposure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/sidewall_filter.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/testing/sample_drive.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::wheel_exposure {
namespace {

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::transform::Transform;

// A ring of a tyre's sidewall about the x axis: `width` across, `radius` out, centred at `at`.
std::vector<math::Vec3> ring(float radius, float width, math::Vec3 at = {}) {
  // Sixteen steps include the four quarter turns, so the bounds reach the full radius on both y
  // and z and their middle is `at` itself.
  std::vector<math::Vec3> out;
  for (int i = 0; i < 16; ++i) {
    const float a = 6.2831855f * static_cast<float>(i) / 16.0f;
    for (const float x : {-width / 2.0f, width / 2.0f}) out.push_back(at + math::Vec3{x, radius * std::cos(a), radius * std::sin(a)});
  }
  return out;
}

TEST(WheelExposureHull, OnlyWheelLikeSidewallsAreMeasured) {
  // Placed away from the origin, so a radius measured from the origin instead of the centre would
  // show. The margins make 0.3 into 0.3005 and 0.2 into 0.201.
  const auto tyre = measure(ring(0.3f, 0.2f, {0.75f, 0.3f, 1.3f}));
  ASSERT_TRUE(tyre);
  EXPECT_NEAR(tyre->centre.x, 0.75f, 1e-6f);
  EXPECT_NEAR(tyre->centre.y, 0.3f, 1e-6f);
  EXPECT_NEAR(tyre->centre.z, 1.3f, 1e-6f);
  EXPECT_NEAR(tyre->radius, 0.3005f, 1e-5f);
  EXPECT_NEAR(tyre->height, 0.201f, 1e-5f);
  struct Case {
    const char* what;
    std::vector<math::Vec3> positions;
  };
  // Each of the first four breaks one limit and keeps the other, with the margin counted in: 0.09
  // becomes 0.0905, still under 0.1, and 0.04 becomes 0.041, under 0.05. The NaN sits in the first
  // vertex, which seeds both bounds, so the width itself is NaN.
  const Case refused[] = {
      {"radius 0.65", ring(0.65f, 0.2f)},
      {"radius 0.09", ring(0.09f, 0.2f)},
      {"width 0.6", ring(0.3f, 0.6f)},
      {"width 0.04", ring(0.3f, 0.04f)},
      {"no vertex", {}},
      {"not finite", {{std::nanf(""), 0.0f, 0.0f}, {0.1f, 0.3f, 0.0f}}},
  };
  for (const Case& c : refused) EXPECT_FALSE(measure(c.positions)) << c.what;
}

TEST(WheelExposureHull, TheMatrixTurnsAQuarterAboutZThenMovesToTheCentre) {
  const math::Mat4 m = hull_matrix({1.0f, 2.0f, 3.0f});
  // Compared exactly: the tiny cosine left by a 32-bit quarter turn is part of what is expected,
  // so replacing it with 0 would fail here.
  EXPECT_EQ(m.columns[0], (math::Vec4{-4.371139e-8f, 1.0f, 0.0f, 0.0f}));
  EXPECT_EQ(m.columns[1], (math::Vec4{-1.0f, -4.371139e-8f, 0.0f, 0.0f}));
  EXPECT_EQ(m.columns[2], (math::Vec4{0.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(m.columns[3], (math::Vec4{1.0f, 2.0f, 3.0f, 1.0f}));
  // The hull's axis (its y) lies along the sidewall's axle (x), in either sense.
  const math::Vec4 axis = m * math::Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  EXPECT_NEAR(std::fabs(axis.x), 1.0f, 1e-6f);
}

TEST(WheelExposureHull, TheCylinderIsClosedAboutItsYAxis) {
  const mesh::Mesh c = cylinder(0.3f, 0.1f);
  const auto positions = c.positions();
  // The two equal terms have different reasons: the side has 129 pairs because its seam is
  // repeated, and each of the two caps has a centre and 128 ring vertices.
  ASSERT_EQ(positions.size(), 2u * (segments + 1) + 2u * (segments + 1));
  EXPECT_EQ(c.index_count(), 6u * segments + 2u * 3u * segments);
  for (const math::Vec3& p : positions) {
    EXPECT_LE(std::fabs(p.y), 0.1f + 1e-6f);
    EXPECT_LE(std::hypot(p.x, p.z), 0.3f + 1e-6f);
  }
  // Every edge is shared by two triangles (the caps close the side).
  const auto& indices = std::get<std::vector<std::uint16_t>>(c.indices);
  // Edges are counted between places, not vertex indices, because the seam and the rims hold
  // several vertices at one point and would otherwise look open.
  std::map<std::pair<int, int>, int> edges;
  const auto key = [&](std::uint16_t i) {
    const math::Vec3 p = positions[i];
    // Rounded to a tenth of a millimetre, which merges vertices that coincide. Neighbours on the
    // ring are about 0.3 * 2 * pi / 128 = 0.0147 apart, 147 such steps, so distinct ones stay
    // apart.
    return std::tuple(std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f));
  };
  std::map<std::tuple<long, long, long>, int> ids;
  // emplace keeps the id a place already has; a new place gets the current count, so ids run from
  // 0 without gaps.
  const auto id = [&](std::uint16_t i) { return ids.emplace(key(i), static_cast<int>(ids.size())).first->second; };
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    for (int e = 0; e < 3; ++e) {
      const int a = id(indices[t + e]);
      const int b = id(indices[t + (e + 1) % 3]);
      // Ordered by the smaller id, since the two triangles at an edge walk it in opposite
      // directions.
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
  }
  for (const auto& [edge, count] : edges) EXPECT_EQ(count, 2) << edge.first << " " << edge.second;
  // Every face turns outwards, so that culling its back faces leaves the outside.
  for (std::size_t t = 0; t + 2 < indices.size(); t += 3) {
    const math::Vec3 a = positions[indices[t]], b = positions[indices[t + 1]], d = positions[indices[t + 2]];
    const math::Vec3 centre = (a + b + d) * (1.0f / 3.0f);
    // A triangle whose corners differ in y belongs to the side, where outwards is away from the
    // axis; a flat one is a cap, where outwards is up or down.
    const math::Vec3 outward = std::fabs(a.y - b.y) + std::fabs(a.y - d.y) > 0.0f ? math::Vec3{centre.x, 0.0f, centre.z}
                                                                                 : math::Vec3{0.0f, centre.y, 0.0f};
    EXPECT_GT(math::dot(math::cross(b - a, d - a), outward), 0.0f) << t;
  }
}

TEST(WheelExposureShader, CompilesAndTheMaterialIsTransmissive) {
  // The texts the shader's include is resolved from; the compile needs them next to the source.
  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  const quor_engine::render::shader::Source source{std::string(shader_label), quor_engine::render::shader::Stage::fragment,
                                                   fragment_text()};
  const std::vector<quor_engine::render::shader::Define> defines{{"TRANSMISSIVE", ""}};
  const auto spirv = quor_engine::render::shader::compile(source, defines, libraries);
  EXPECT_TRUE(spirv.has_value()) << (spirv ? "" : spirv.error());

  material::Kinds kinds;
  // The kind has to be known to `kinds` before descriptor can describe a material that uses it.
  ASSERT_TRUE(kinds.add(extension()).has_value());
  const material::StandardMaterial m = hull_material(math::Mat4{});
  EXPECT_EQ(material::phase_of(m), quor_engine::render::phase::Kind::transmissive);
  const auto d = material::descriptor(m, material::PipelineKey{}, kinds);
  ASSERT_TRUE(d.has_value()) << d.error();
  // The third layout is the shader's set 2, which holds the copy of the scene and its depth.
  EXPECT_EQ(d->layouts.size(), 3u) << "the transmission set";
  ASSERT_TRUE(d->depth);
  EXPECT_FALSE(d->depth->write);
  ASSERT_TRUE(m.extension);
  // Four zero floats: until update writes a sweep, the shader discards the whole hull.
  EXPECT_EQ(m.extension->uniforms.at(binding::controls), std::vector<std::uint8_t>(16, 0));
}

// A world with the resources that attach and update read, one viewer camera and four sidewalls,
// built anew for each test.
class WheelExposureAttach : public test::SampleDrive {
 protected:
  void SetUp() override {
    world_.insert_resource(Driving(car()));
    graphics::Settings g;
    // Not zero, so that the zero sweep expected later is not owed to a closed shutter.
    g.wheel_geometry_shutter = 0.1f;
    world_.insert_resource(g);
    world_.insert_resource(Assets<material::StandardMaterial>{});
    world_.insert_resource(Assets<mesh::Mesh>{});
    camera_ = world_.spawn_with(ViewerCamera{});
    // This one alone qualifies. The next belongs to car 1, the third is over the radius limit, and
    // the last has no vertices.
    player_ = sidewall({0, 1}, ring(0.3f, 0.2f), {0.75f, 0.3f, 1.3f});
    opponent_ = sidewall({1, 1}, ring(0.3f, 0.2f), {5.0f, 0.3f, 1.3f});
    too_big_ = sidewall({0, 2}, ring(0.65f, 0.2f), {0.0f, 0.0f, 0.0f});
    empty_ = sidewall({0, 3}, {}, {0.0f, 0.0f, 0.0f});
  }
  Entity sidewall(sidewall_filter::Sidewall side, const std::vector<math::Vec3>& positions, math::Vec3 at) {
    mesh::Mesh m;
    m.set_f32x3(mesh::attribute::position, positions);
    const auto handle = world_.resource_mut<Assets<mesh::Mesh>>()->add(std::move(m));
    // Spawned without a parent, so placement_of reads this Transform directly and no propagation
    // has to run in the tests.
    return world_.spawn_with(side, mesh::Mesh3d{handle}, Transform::from_translation(at));
  }
  // Copies the components out, so the result can be used after the world has changed.
  std::vector<std::pair<Entity, Hull>> hulls() {
    std::vector<std::pair<Entity, Hull>> out;
    world_.query<const Hull>().for_each([&](Entity e, const Hull& h) { out.emplace_back(e, h); });
    return out;
  }

  quor_engine::ecs::World world_;
  Entity camera_, player_, opponent_, too_big_, empty_;
};

TEST_F(WheelExposureAttach, BuildsHullsForThePlayersWheelLikeSidewallsAlone) {
  // Capturing starts before attach because the line is printed during the call.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(attach(world_).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "wheel_exposure hulls=1 scope=player-main-view approximation=opaque-scene-radial depth_write=false\n");
  const auto made = hulls();
  ASSERT_EQ(made.size(), 1u);
  const auto& [entity, hull] = made[0];
  EXPECT_EQ(hull.source, player_);
  EXPECT_EQ(hull.wheel, 1u);
  EXPECT_EQ(world_.get<view::RenderLayers>(entity)->mask, 1u << hull_layer);
  EXPECT_TRUE(world_.has<quor_engine::render::shadow::NotShadowCaster>(entity));
  EXPECT_EQ(world_.get<view::RenderLayers>(camera_)->mask, 3u) << "viewer cameras draw layers 0 and 1";
  // The hull sits on the wheel's centre, its axis along the axle.
  const Transform& placed = *world_.get<Transform>(entity);
  // The ring is centred on its own origin, so the hull's centre is the sidewall's translation.
  EXPECT_NEAR(placed.translation.x, 0.75f, 1e-5f);
  EXPECT_NEAR(placed.translation.y, 0.3f, 1e-5f);
  EXPECT_NEAR(placed.translation.z, 1.3f, 1e-5f);
  EXPECT_NEAR(std::fabs(placed.local_y().x), 1.0f, 1e-5f);

  // The update follows the sidewall and sweeps the wheel's turn.
  world_.insert(player_, Transform::from_translation({1.0f, 0.3f, 1.3f}));
  ASSERT_TRUE(update()(world_).has_value());
  EXPECT_NEAR(world_.get<Transform>(entity)->translation.x, 1.0f, 1e-5f);
  // Looked up after update has run, because update replaces the whole uniform map when anything in
  // it changes.
  const auto& uniforms =
      world_.resource<Assets<material::StandardMaterial>>()->get(world_.get<material::MeshMaterial3d>(entity)->material)->extension->uniforms;
  float wheel_world[16];
  std::memcpy(wheel_world, uniforms.at(binding::wheel_world).data(), sizeof wheel_world);
  // Float 12 begins the fourth column, the x of the translation, so the shader's matrix has
  // followed the move along with the Transform.
  EXPECT_NEAR(wheel_world[12], 1.0f, 1e-5f);
  float controls[4];
  std::memcpy(controls, uniforms.at(binding::controls).data(), sizeof controls);
  EXPECT_EQ(controls[0], 0.0f) << "a car at rest sweeps nothing";
}

TEST_F(WheelExposureAttach, NoSidewallGivesTheLineWithNoHull) {
  (void)world_.despawn(player_);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(attach(world_).has_value());
  // The three remaining sidewalls are all refused, and the line still appears with a count of 0.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "wheel_exposure hulls=0 scope=player-main-view approximation=opaque-scene-radial depth_write=false\n");
  EXPECT_TRUE(hulls().empty());
}

}  // namespace
}  // namespace quor_app::wheel_exposure
