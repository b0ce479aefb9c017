/*
 * Checks that named car materials receive their surface values and that tread vertices yield a
 * clean orthonormal frame or nothing at all. The material tests fill fields with values of their
 * own before apply, so an untouched field can be told from a written one. The tangent tests start
 * from the sound mesh that tread builds and alter single vertices or streams of it.
 */
#include "quor_app/cars/car_materials.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string_view>

namespace quor_app::car_materials {
namespace {

using quor_formats::mesh::Vec3;
using quor_formats::scene::VertexRange;
using Tangents = std::vector<std::array<float, 4>>;

TEST(CarMaterials, ApplySetsTheNamedSurfaceAndLeavesOthersAlone) {
  quor_engine::render::material::StandardMaterial tyre;
  apply("Tyre Wall", tyre);
  EXPECT_EQ(tyre.perceptual_roughness, 0.82f);
  EXPECT_EQ(tyre.metallic, 0.0f);
  EXPECT_EQ(tyre.reflectance, 0.30f);
  quor_engine::render::material::StandardMaterial metal;
  metal.reflectance = 0.7f;
  apply("Discs", metal);
  EXPECT_EQ(metal.perceptual_roughness, 0.48f);
  EXPECT_EQ(metal.metallic, 0.95f);
  EXPECT_EQ(metal.reflectance, 0.7f) << "a row without a reflectance keeps the caller's";
  // None of these names is in the table. The last two differ from the listed "Matt" only by case
  // and by a trailing space, so they show that the match is exact.
  for (std::string_view name : {"Car Body Carbon Fibre", "Lights Pod Matt", "Grills", "Suspension", "matt", "Matt "}) {
    quor_engine::render::material::StandardMaterial m;
    m.perceptual_roughness = 0.61f;
    m.metallic = 0.4f;
    m.reflectance = 0.2f;
    apply(name, m);
    EXPECT_EQ(m.perceptual_roughness, 0.61f) << name;
    EXPECT_EQ(m.metallic, 0.4f) << name;
    EXPECT_EQ(m.reflectance, 0.2f) << name;
  }
}

// The coat and refraction fields: set where the row names them, the caller's elsewhere.
TEST(CarMaterials, ApplyGivesClearCoatToPaintAndWheelOnlyAndRefractionToTheGlasses) {
  constexpr float keep = -1.0f;  // the caller's value, which no row holds
  struct Case {
    std::string_view name;
    float clear_coat;
    float coat_roughness;
    float ior;
  };
  const Case cases[] = {
      {"Car Body Paint", 0.20f, 0.18f, keep},
      {"Wheel", 0.10f, 0.20f, keep},
      {"Window Glass", keep, keep, 1.5f},
      {"Head Lights Glass", keep, keep, 1.5f},
      {"Rear Lights Glass", keep, keep, 1.5f},
      {"Tyre Tread", keep, keep, keep},
      {"Shiny Metal", keep, keep, keep},
      {"Matt", keep, keep, keep},
      {"matt", keep, keep, keep},
      {"Grills", keep, keep, keep},
      {"Car Body Carbon Fibre", keep, keep, keep},
  };
  for (const Case& c : cases) {
    // A fresh material per row, with all three fields set to the marker value, shows both a
    // missing write and an unwanted one.
    quor_engine::render::material::StandardMaterial m;
    m.clear_coat = keep;
    m.clear_coat_perceptual_roughness = keep;
    m.ior = keep;
    apply(c.name, m);
    EXPECT_EQ(m.clear_coat, c.clear_coat) << c.name;
    EXPECT_EQ(m.clear_coat_perceptual_roughness, c.coat_roughness) << c.name;
    EXPECT_EQ(m.ior, c.ior) << c.name;
  }
}

// Three tread vertices with a sound frame: the tangent leans towards the normal and none of the
// vectors has unit length, so the result shows the frame being made orthonormal.
quor_formats::mesh::Mesh tread() {
  quor_formats::mesh::Mesh m;
  m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.normals = std::vector<Vec3>(3, {0, 0, 2});
  m.tangents = std::vector<Vec3>(3, {3, 0, 1});
  m.binormals = std::vector<Vec3>(3, {0, 0.5f, 0});
  m.colors = std::vector<quor_formats::mesh::Byte4>(3, {0xff, 0x00, 0xff, 0xff});
  return m;
}

// The normal becomes (0, 0, 1) and the tangent (1, 0, 0), whose cross product is (0, 1, 0). The
// stored binormal points the same way, so w is 1.
TEST(CarMaterials, TreadTangentsAreTheOrthonormalisedSourceFrame) {
  auto m = tread();
  EXPECT_EQ(tread_tangents(m, {0, 3}), (Tangents(3, {1, 0, 0, 1})));
  m.binormals[1] = {0, -4, 0};
  // The output starts at the range's first vertex, so entry 0 belongs to vertex 1, whose binormal
  // was flipped. Its length of 4 has no effect on w.
  EXPECT_EQ(tread_tangents(m, {1, 3}), (Tangents{{1, 0, 0, -1}, {1, 0, 0, 1}})) << "handedness is the sign only";
  EXPECT_EQ(tread_tangents(m, {2, 2}), Tangents{}) << "an empty range is an empty list";
  EXPECT_EQ(tread_tangents(m, {3, 1}), Tangents{});
}

TEST(CarMaterials, OneUnsoundTreadVertexLeavesTheRangeWithoutTangents) {
  const std::pair<std::string_view, std::function<void(quor_formats::mesh::Mesh&)>> cases[] = {
      {"another colour", [](auto& m) { m.colors[1] = {0xff, 0xff, 0x00, 0xff}; }},
      {"no colours", [](auto& m) { m.colors.clear(); }},
      {"binormal at 60 degrees", [](auto& m) { m.binormals[2] = {0.5f, 0.8660254f, 0}; }},
      {"tangent along the normal", [](auto& m) { m.tangents[0] = {0, 0, -5}; }},
      {"zero normal", [](auto& m) { m.normals[1] = {0, 0, 0}; }},
      {"non-finite binormal", [](auto& m) { m.binormals[1] = {0, std::numeric_limits<float>::infinity(), 0}; }},
      {"binormal stream short", [](auto& m) { m.binormals.pop_back(); }},
  };
  for (const auto& [name, edit] : cases) {
    // Each case edits its own copy, so the faults do not add up.
    auto m = tread();
    edit(m);
    EXPECT_EQ(tread_tangents(m, {0, 3}), std::nullopt) << name;
  }
  auto m = tread();
  // Vertex 2 loses the marker colour, but the range ends before it.
  m.colors[2] = {0, 0, 0, 0};
  EXPECT_TRUE(tread_tangents(m, {0, 2})) << "only the range's vertices are tested";
}

}  // namespace
}  // namespace quor_app::car_materials
