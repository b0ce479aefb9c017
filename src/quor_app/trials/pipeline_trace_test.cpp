#include "quor_app/trials/pipeline_trace.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/shadow.hpp"

namespace quor_app::pipeline_trace {
namespace {

using quor_engine::render::shader::Define;

TEST(PipelineTrace, ListsTheDefinitionsThatTellVariantsApart) {
  const std::vector<Define> defs = {{"FOO_SHADOW", ""}, {"BAR", ""}, {"VERTEX_UVS", "1"}, {"MAY_DISCARD", "1"}};
  EXPECT_EQ(definitions(defs, false), "[FOO_SHADOW, MAY_DISCARD=1]");
  EXPECT_EQ(definitions(defs, true), "[FOO_SHADOW, BAR, VERTEX_UVS=1, MAY_DISCARD=1]");
  EXPECT_EQ(definitions({}, false), "[]");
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
  EXPECT_EQ(user_line(w, user),
            "pipeline_user frame=3 id=7 pass=shadow entity=" + std::to_string(e.index) + "v" + std::to_string(e.generation) +
                " name=\"wheel\" parent=\"car\" ornament=None car_level=None shadow_body=false mesh_tag=false tree=false"
                " not_shadow_caster=true layers=1");
  w.despawn(e);
  EXPECT_EQ(user_line(w, user), "pipeline_user frame=3 id=7 pass=shadow entity=" + std::to_string(e.index) + "v" +
                                    std::to_string(e.generation) + " gone");
}

TEST(PipelineTrace, DescribeUsersDrainsTheSharedList) {
  quor_engine::ecs::World w;
  const Users users;
  w.insert_resource(users);
  const auto e = w.spawn();
  w.despawn(e);
  (void)users.lists->users.with([&](std::vector<User>& l) { l.push_back(User{1, "main", e, 2}); });
  auto describe = describe_users();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(describe(w));
  ASSERT_TRUE(describe(w));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "pipeline_user frame=2 id=1 pass=main entity=" + std::to_string(e.index) + "v" + std::to_string(e.generation) +
                " gone\n");
}

}  // namespace
}  // namespace quor_app::pipeline_trace
