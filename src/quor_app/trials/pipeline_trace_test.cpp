/*
 * Exercises the trace's text and its main-world half without a renderer. Small worlds are built by
 * hand, and the shared lists are filled directly where the render world's system would fill them.
 * The expected strings are compared whole, so a change to a field's name, order or default shows
 * up here.
 */
#include "quor_app/trials/pipeline_trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_app/scene/ornament_lod/level.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::pipeline_trace {
namespace {

using quor_engine::render::shader::Define;

TEST(PipelineTrace, ListsTheDefinitionsThatTellVariantsApart) {
  // FOO_SHADOW and MAY_DISCARD contain a listed word; BAR and VERTEX_UVS contain none and appear
  // just when everything is asked for. Input order is kept in both cases.
  const std::vector<Define> defs = {{"FOO_SHADOW", ""}, {"BAR", ""}, {"VERTEX_UVS", "1"}, {"MAY_DISCARD", "1"}};
  EXPECT_EQ(definitions(defs, false), "[FOO_SHADOW, MAY_DISCARD=1]");
  EXPECT_EQ(definitions(defs, true), "[FOO_SHADOW, BAR, VERTEX_UVS=1, MAY_DISCARD=1]");
  EXPECT_EQ(definitions({}, false), "[]");
  // Repeats the word list of `listed`, so removing a word there fails here, while a newly added
  // word needs adding here to be covered. The X_ and _Y around it prove that a match may sit
  // inside the name.
  for (const char* word : {"DITHER", "PREPASS", "SHADOW", "MAY_DISCARD", "BLEND", "OIT", "SKINNED", "MORPH",
                           "MULTISAMPLED", "ALPHA", "DEFERRED", "MOTION"}) {
    EXPECT_TRUE(listed(std::string("X_") + word + "_Y", false)) << word;
  }
  EXPECT_FALSE(listed("shadow", false));  // names are matched as written
}

TEST(PipelineTrace, DescribesAUserOrSaysItIsGone) {
  quor_engine::ecs::World w;
  const auto parent = w.spawn_with(quor_engine::ecs::Name{"car"});
  const auto e = w.spawn_with(quor_engine::ecs::Name{"wheel"}, quor_engine::render::shadow::NotShadowCaster{});
  quor_engine::ecs::set_parent(w, e, parent);
  const User user{7, "shadow", e, 3};
  // The wheel has no RenderLayers, so layers=1 is the default mask.
  EXPECT_EQ(user_line(w, user),
            "pipeline_user frame=3 id=7 pass=shadow entity=" + std::to_string(e.index) + "v" + std::to_string(e.generation) +
                " name=\"wheel\" parent=\"car\" ornament=None car_level=None shadow_body=false mesh_tag=false tree=false"
                " not_shadow_caster=true layers=1");
  // The same User value now names a dead entity, and the line stops after the id although nothing
  // in the User changed.
  w.despawn(e);
  EXPECT_EQ(user_line(w, user), "pipeline_user frame=3 id=7 pass=shadow entity=" + std::to_string(e.index) + "v" +
                                    std::to_string(e.generation) + " gone");
}

TEST(PipelineTrace, DescribeUsersDrainsTheSharedList) {
  quor_engine::ecs::World w;
  const Users users;
  w.insert_resource(users);
  const auto e = w.spawn();
  // A dead entity gives the short "gone" line, which keeps the expected text free of component
  // fields.
  w.despawn(e);
  (void)users.lists->users.with([&](std::vector<User>& l) { l.push_back(User{1, "main", e, 2}); });
  auto describe = describe_users();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(describe(w));
  // The second call must print nothing: the single expected line shows that the first one emptied
  // the list.
  ASSERT_TRUE(describe(w));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "pipeline_user frame=2 id=1 pass=main entity=" + std::to_string(e.index) + "v" + std::to_string(e.generation) +
                " gone\n");
}

// Three ornament parts and a plain mesh: a caster in the cascade lists that holds a shadow
// pipeline, a hidden one, and a visible one that never got a shadow pipeline.
TEST(PipelineTrace, TheCensusCountsOrnamentPartsAndListsTheVisibleOnesWithoutAShadowPipeline) {
  namespace view = quor_engine::render::view;
  using quor_engine::ecs::Entity;
  quor_engine::ecs::World w;
  const Users users;
  w.insert_resource(users);
  const ornament_lod::OrnamentLevel level{1, 3};
  const Entity cast = w.spawn_with(level, view::RenderLayers{}, quor_engine::render::mesh::Mesh3d{}, view::NoFrustumCulling{},
                                   view::Visibility::inherited);
  const Entity hidden = w.spawn_with(level, view::RenderLayers{}, quor_engine::render::mesh::Mesh3d{},
                                     quor_engine::render::shadow::NotShadowCaster{}, view::Visibility::hidden);
  // Carries no Visibility component, which counts as visible, so this is the part that must be
  // reported as missed.
  const Entity lost = w.spawn_with(level, view::RenderLayers{4}, quor_engine::render::mesh::Mesh3d{}, view::VisibilityRange{},
                                   quor_engine::ecs::Name{"fence"});
  const Entity plain = w.spawn_with(quor_engine::render::mesh::Mesh3d{});
  quor_engine::render::shadow::CascadesVisibleEntities cascades;
  // Three entries over two cascades, with `cast` in both: cascade_entities becomes 3, in_cascades
  // 1. Here `plain` also serves as the view's key.
  cascades.by_view[plain] = {{cast, plain}, {cast}};
  w.spawn_with(cascades);
  (void)users.lists->shadow.with([&](std::vector<Entity>& l) { l.push_back(cast); });

  ShadowHolders holders;
  ASSERT_TRUE(holders.drain(users));
  // The two casters are `cast` and `lost`, as `hidden` carries the NotShadowCaster marker.
  EXPECT_EQ(census_line(5, "Plain", census(w, holders)),
            "pipeline_census frame=5 phase=Plain parts=3 casters=2 unculled=1 ranged=1 in_cascades=1 with_shadow_pipeline=1 "
            "cascade_entities=3");
  // `cast` drops out as a holder, `hidden` by its visibility, and `plain` has no ornament level.
  // mesh_loaded is false because this world has no mesh assets resource.
  EXPECT_EQ(missed(w, holders),
            (std::vector<std::string>{"pipeline_missed entity=" + std::to_string(lost.index) + "v" +
                                          std::to_string(lost.generation) +
                                          " name=\"fence\" ornament=(1, 3) visibility=None inherited=None aabb=false "
                                          "not_shadow_caster=false layers=4 mesh_loaded=false",
                                      "pipeline_missed_casters parts=3 missed=1"}));
  (void)hidden;
}

}  // namespace
}  // namespace quor_app::pipeline_trace
