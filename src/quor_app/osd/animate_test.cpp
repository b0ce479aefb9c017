/*
 * Checks channel binding, playback, offsets and fades on a small scene built afresh for each test.
 * Animations are added with their targets already resolved, then stepped with chosen time steps,
 * and the results are read back from transforms, from the blocks in the Osd and from the bytes in
 * the material store. Reading the store as well shows that a change was really uploaded and not
 * just computed.
 */
#include "quor_app/osd/animate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quor_app/osd/material.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::osd_scene {
namespace {

namespace osd = quor_formats::osd;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::math::Vec3;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::transform::Transform;
using Materials = quor_engine::assets::Assets<StandardMaterial>;

// A curve from `from` at 0 s to `to` at 1 s.
osd::Curve ramp(float from, float to) {
  // Each end repeats its own value in the remaining value fields, so the curve is level at both
  // ends and symmetric: ramp(1, 0) is expected to give 0.5 at 0.5 s.
  osd::Curve c;
  c.keys = {{0.0f, from, from, 0.0f, from, 1.0f / 3.0f}, {1.0f, to, to, 2.0f / 3.0f, to, 1.0f}};
  return c;
}
// Equal ends hold the value constant, for channels whose motion does not matter to the test.
osd::Curve still(float value) { return ramp(value, value); }

osd::Channel channel(std::string target, osd::Semantic semantic, std::vector<osd::Curve> curves) {
  return {std::move(target), semantic, std::move(curves)};
}

// The scene: "root" > "owner" > "needle!2", and a "needle" outside the owner that comes first in
// scene order; "plate" and "twin" share the material "Mat", "other" has "Glass".
struct Scene {
  // Nodes, entities and materials are addressed by index throughout the tests, so a new node
  // belongs at the end of the list.
  World world;
  Osd osd;
  std::vector<Entity> entities;
  std::map<std::string, std::size_t, std::less<>> material_names{{"Mat", 0}, {"Glass", 1}};

  Scene() {
    world.insert_resource(Materials{});
    // The first field is the parent's index: node 3, "needle!2", hangs below 2, "owner", which
    // hangs below 1, "root".
    const std::vector<NodeRecord> nodes{{std::nullopt, "needle", {}}, {std::nullopt, "root", {}}, {1, "owner", {}},
                                        {2, "needle!2", {}},         {std::nullopt, "plate", {}}, {std::nullopt, "twin", {}},
                                        {std::nullopt, "other", {}}};
    osd.nodes = nodes;
    auto& store = *world.resource_mut<Materials>();
    for (int i = 0; i < 2; ++i) {
      // Two materials in the order material_names expects, 0 for "Mat" and 1 for "Glass". They
      // start clean with the stored asset built from the same default block, so a later upload
      // comes from a step.
      MaterialState state{material::default_block(), store.add(material::osd_material(material::default_block(), {})), false};
      osd.materials.push_back(state);
    }
    for (const auto& n : nodes) {
      const Entity e = world.spawn_with(Transform{});
      entities.push_back(e);
      // A repeated name would keep its first entity.
      osd.node_index.try_emplace(n.name, e);
    }
    // Nodes 4 and 5 get the same handle, which is what the fade test needs to tell a node's own
    // copy from the shared material.
    for (const auto& [node, m] : {std::pair{4, 0}, {5, 0}, {6, 1}}) {
      world.insert(entities[node], MeshMaterial3d{osd.materials[m].material});
      osd.node_materials[entities[node]] = m;
    }
  }

  void add(osd::Animation a, std::optional<std::size_t> owner) {
    // Resolve before the animation is moved away; the targets then go to the entry just added at
    // the back.
    auto targets = animate::resolve(a, owner, osd.nodes, entities, material_names);
    osd.add_animation(std::move(a));
    osd.animations.back().targets = std::move(targets);
  }
  const Transform& transform(std::size_t node) const { return *world.get<Transform>(entities[node]); }
  // Follows the entity's current material handle, so it sees a copy made for an override. The
  // result lives in one static buffer that the next call overwrites, so use it at once.
  const material::Block* block_of(Entity e) {
    const auto* m = world.resource<Materials>()->get(world.get<MeshMaterial3d>(e)->material);
    const auto& bytes = m->extension->uniforms.at(material::binding::block);
    static material::Block block;
    std::memcpy(block.data(), bytes.data(), sizeof block);
    return &block;
  }
};

// One animation covers the outcomes side by side: material with and without a parameter, unknown
// material, nodes found by cut and by full name, the owner itself, an unknown node, and a semantic
// that is not bound even though its node exists.
TEST(OsdAnimate, TargetsResolveOnce) {
  Scene s;
  osd::Animation a;
  a.id = "Anim_owner";
  a.channels = {channel("Mat#alphaScaler", osd::Semantic::Parameter, {still(1)}),
                channel("Glass", osd::Semantic::Parameter, {still(1)}),
                channel("Nothing#alphaScaler", osd::Semantic::Parameter, {still(1)}),
                channel("needle", osd::Semantic::Translation, {still(0), still(0), still(0)}),
                channel("needle!2", osd::Semantic::Scale, {still(1), still(1), still(1)}),
                channel("owner", osd::Semantic::RotationEuler, {still(0), still(0), still(0)}),
                channel("nowhere", osd::Semantic::Translation, {still(0), still(0), still(0)}),
                channel("plate", osd::Semantic::Fov, {still(1)})};
  const std::vector<Target> from_owner{MaterialTarget{0, "alphaScaler"}, MaterialTarget{1, ""}, std::monostate{},
                                       s.entities[3],  // below the owner, by its name cut at "!"
                                       s.entities[3],  // the full name
                                       s.entities[2],  // the owner itself
                                       std::monostate{}, std::monostate{}};
  EXPECT_EQ(animate::resolve(a, 2, s.osd.nodes, s.entities, s.material_names), from_owner);
  // Without an owner only a whole name counts, the first in scene order.
  const auto loose = animate::resolve(a, std::nullopt, s.osd.nodes, s.entities, s.material_names);
  // Now "needle" is node 0, the one outside the owner, since "needle!2" no longer matches by its
  // cut name.
  EXPECT_EQ(loose[3], Target{s.entities[0]});
  EXPECT_EQ(loose[4], Target{s.entities[3]});
  EXPECT_EQ(loose[5], Target{s.entities[2]});
}

TEST(OsdAnimate, PlaysToItsStopAndWritesWhatChanged) {
  Scene s;
  osd::Animation a;
  a.id = "Anim_owner";
  // Added without an owner, so "needle" means node 0.
  a.channels = {channel("needle", osd::Semantic::Translation, {ramp(0, 1), still(2), still(3)}),
                channel("needle", osd::Semantic::RotationEuler, {ramp(0, 1), ramp(0, 1)}),  // two curves: ignored
                channel("owner", osd::Semantic::RotationEuler, {still(0), still(0), ramp(0, 1)}),
                channel("Mat#DiffuseColour", osd::Semantic::Parameter, {still(0.25f)}),
                channel("Mat#Ramp", osd::Semantic::Parameter, {ramp(0, 1)})};
  s.add(a, std::nullopt);
  s.osd.anim("owner")->stop = 1.0f;

  animate::step(s.world, s.osd, 0.4f);
  EXPECT_FALSE(s.osd.finished("owner"));
  animate::step(s.world, s.osd, 5.0f);  // past the remaining time: lands on the stop
  EXPECT_EQ(s.osd.anim("owner")->time, 1.0f);
  EXPECT_TRUE(s.osd.finished("owner"));

  EXPECT_EQ(s.transform(0).translation, (Vec3{1, 2, 3}));
  // Still the identity: the channel with two curves wrote nothing.
  EXPECT_EQ(s.transform(0).rotation, quor_engine::math::Quat{});
  const auto turned = quor_engine::math::Quat::from_axis_angle({0, 0, 1}, 1.0f);
  // Compared with a tolerance because the step multiplies three rotations, two of them by angle 0.
  EXPECT_NEAR(s.transform(2).rotation.z, turned.z, 1e-6f);
  EXPECT_NEAR(s.transform(2).rotation.w, turned.w, 1e-6f);
  const material::Block& block = s.osd.materials[0].block;
  EXPECT_EQ(block[0], 0.25f);  // one value greys all three components
  EXPECT_EQ(block[1], 0.25f);
  EXPECT_EQ(block[2], 0.25f);
  EXPECT_EQ(block[material::slot::ramp], 1.0f);
  // Read from the store, so the block was uploaded as well as updated.
  EXPECT_EQ((*s.block_of(s.entities[4]))[material::slot::ramp], 1.0f);
  // Cleared by the upload; left set, it would send the material again each frame.
  EXPECT_FALSE(s.osd.materials[0].dirty);

  // At rest nothing is written: no transform changes, no material asset events.
  s.world.resource_mut<Materials>()->take_events();
  // Each round measures changes from the tick of the round before, so a write in a single frame is
  // enough to fail. The events were drained above so that the setup's own uploads do not count.
  quor_engine::ecs::Tick last = s.world.begin_system(0);
  for (int frame = 0; frame < 10; ++frame) {
    const auto tick = s.world.begin_system(last);
    animate::step(s.world, s.osd, 0.016f);
    for (const Entity e : s.entities) EXPECT_FALSE(s.world.is_changed<Transform>(e)) << frame;
    last = tick;
  }
  EXPECT_TRUE(s.world.resource_mut<Materials>()->take_events().empty());
}

TEST(OsdAnimate, OffsetsMoveStaticNodesOnceAndRideOnAnimatedOnes) {
  Scene s;
  osd::Animation a;
  a.id = "Anim_owner";
  a.channels = {channel("needle!2", osd::Semantic::Translation, {ramp(0, 1), still(0), still(0)})};
  s.add(a, 2);
  // A starting place other than the origin shows that the offset is added to the node's position
  // and does not replace it.
  s.world.get_mut<Transform>(s.entities[4])->translation = {5, 0, 0};

  const struct {
    Vec3 offset;
    Vec3 plate;
  } steps[] = {{{1, 0, 0}, {6, 0, 0}}, {{1, 0, 0}, {6, 0, 0}}, {{0, 2, 0}, {5, 2, 0}}};
  // The second round repeats the first offset and must not add it twice. The third takes back 1 in
  // x and adds 2 in y: {6, 0, 0} becomes {5, 2, 0}.
  for (const auto& step : steps) {
    s.osd.offset("plate", step.offset);
    s.osd.offset("needle!2", step.offset);
    // With a time step of zero the animated x stays at 0, leaving the offset as the whole
    // translation.
    animate::step(s.world, s.osd, 0.0f);
    EXPECT_EQ(s.transform(4).translation, step.plate);
    EXPECT_EQ(s.transform(3).translation, step.offset);  // the animated value, 0, plus the offset
  }
}

TEST(OsdAnimate, FadeKeepsPartOfTheAnimatedAlphaOnItsNodeOnly) {
  Scene s;
  osd::Animation a;
  a.id = "Anim_owner";
  a.channels = {channel("Mat#alphaScaler", osd::Semantic::Parameter, {ramp(1, 0)})};
  s.add(a, 1);
  s.osd.anim("owner")->stop = 1.0f;
  s.osd.fade("plate", 0.5f);
  for (const float expected : {1.0f, 0.5f, 0.0f}) {
    // Steps of 0, 0.5 and 0.5 s reach times 0, 0.5 and 1, where the alpha is 1, 0.5 and 0; the
    // faded node shows 0.5, 0.25 and 0.
    animate::step(s.world, s.osd, expected == 1.0f ? 0.0f : 0.5f);
    EXPECT_FLOAT_EQ((*s.block_of(s.entities[4]))[material::slot::alpha], 0.5f * expected);
    EXPECT_FLOAT_EQ((*s.block_of(s.entities[5]))[material::slot::alpha], expected);  // the shared material
    EXPECT_FLOAT_EQ((*s.block_of(s.entities[6]))[material::slot::alpha], 1.0f);      // another material
  }
  // The faded node was moved to a copy, while its twin still uses the shared handle.
  EXPECT_NE(s.world.get<MeshMaterial3d>(s.entities[4])->material, s.osd.materials[0].material);
  EXPECT_EQ(s.world.get<MeshMaterial3d>(s.entities[5])->material, s.osd.materials[0].material);
}

}  // namespace
}  // namespace quor_app::osd_scene
