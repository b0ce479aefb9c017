/*
 * Tests the paint layer without starting an app. One test builds a small world by hand, with the
 * resources that installing would provide, and runs the attach system on it twice; the other
 * compiles the fragment text against the engine's shader libraries and the reflection library.
 */
#include "quor_app/cars/paint/paint_environment.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "quor_app/cars/reflection_radiance.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::paint_environment {
namespace {

namespace material = quor_engine::render::material;
using material::StandardMaterial;

// Turns the raw uniform bytes back into four floats. The material must have an extension, so
// callers check that first; a missing binding makes at() throw.
std::array<float, 4> controls_of(const StandardMaterial& m) {
  std::array<float, 4> out{};
  const auto& bytes = m.extension->uniforms.at(controls_binding);
  std::memcpy(out.data(), bytes.data(), sizeof out);
  return out;
}

// The player's parts take one layered copy per material they share; an opponent's parts and
// parts already layered are left alone, and the line is said once.
TEST(PaintEnvironment, EachPlayerMaterialGetsOneLayeredCopyAndTheLineIsSaidOnce) {
  quor_engine::ecs::World world;
  auto& store = world.insert_resource(quor_engine::assets::Assets<StandardMaterial>{});
  StandardMaterial paint;
  paint.base_colour = {0.8f, 0.1f, 0.1f, 1.0f};
  const MaterialHandle body = store.add(paint);
  const MaterialHandle trim = store.add(StandardMaterial{});
  const auto door = world.spawn_with(MovingPart{}, material::MeshMaterial3d{body});
  // Shares its material with the door, so the two parts must end up with one copy between them.
  const auto bonnet = world.spawn_with(MovingPart{}, material::MeshMaterial3d{body});
  const auto grille = world.spawn_with(MovingPart{}, material::MeshMaterial3d{trim});
  // Uses the same source as the door, so it would show if the shared material were changed in
  // place or the opponent filter failed.
  const auto rival = world.spawn_with(MovingPart{}, OpponentPart{}, material::MeshMaterial3d{body});
  world.insert_resource(Layered{0.75f, {}, false});

  testing::internal::CaptureStdout();
  attach(world);
  // All three player parts are marked by now, so this call must neither copy again nor print; the
  // count of 3 is door, bonnet and grille.
  attach(world);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "paint_environment attached_parts=3 gain=0.75 scope=player-paint-environment-only "
                 "source_parity=false stock_brdf=retained top_layer=blend depth_motion=stock textures=shared\n");
  const auto layered_of = [&](quor_engine::ecs::Entity e) { return world.get<material::MeshMaterial3d>(e)->material; };
  EXPECT_EQ(layered_of(door), layered_of(bonnet));
  EXPECT_FALSE(layered_of(door) == body);
  EXPECT_FALSE(layered_of(grille) == trim);
  EXPECT_FALSE(layered_of(grille) == layered_of(door));
  EXPECT_EQ(layered_of(rival), body);
  // The copy is the source with the layer: its colour kept, the gain and responses in the block.
  const StandardMaterial& copy = *store.get(layered_of(door));
  EXPECT_EQ(copy.base_colour, paint.base_colour);
  ASSERT_TRUE(copy.extension);
  EXPECT_EQ(copy.extension->kind, kind_name);
  // The gain comes from the Layered resource above. The responses are written as numbers, so a
  // change to their defaults fails here.
  EXPECT_EQ(controls_of(copy), (std::array<float, 4>{0.75f, 0.16117647f, 0.32235295f, layer_roughness}));
  // The source stays as it was for whoever else draws it.
  EXPECT_FALSE(store.get(body)->extension);
}

TEST(PaintEnvironment, TheFragmentCompilesWithTheRenderersLibraries) {
  std::map<std::string, std::string> libraries;
  for (const auto& [name, text] : material::library_texts()) libraries.emplace(name, std::string(text));
  // This library is not one of the renderer's own, so it is added by hand, as install does, for
  // the fragment's include to resolve.
  libraries.emplace(std::string(reflection_radiance::library_name), std::string(reflection_radiance::library_text));
  const quor_engine::render::shader::Source source{std::string(shader_label), quor_engine::render::shader::Stage::fragment,
                                                   std::string(fragment_text())};
  const auto spirv = quor_engine::render::shader::compile(source, {}, libraries);
  // The error is read only on failure, since a successful result holds none.
  EXPECT_TRUE(spirv) << (spirv ? "" : spirv.error());
}

}  // namespace
}  // namespace quor_app::paint_environment
