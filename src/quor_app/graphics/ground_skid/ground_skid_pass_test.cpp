/*
 * Checks the early ground skid pass from its option words down to the exit that ends a broken run.
 * The graph tests build a graph with test_graph(), let the composition edit it, and compare node
 * names and work strings before and after. The install tests look at which resources a success or
 * a refusal leaves in the world. The gate tests drive the begin, terminal and end calls of a
 * replay in right and wrong orders, then check that a poisoned gate is reported once.
 */
#include "quor_app/graphics/ground_skid/ground_skid_pass.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "quor_app/effects/smoke_boundary/live.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/main_pass.hpp"

namespace quor_app::ground_skid_pass {
namespace {

namespace material = quor_engine::render::material;
using graph::Graph;

// The run function given to the nodes built here. The graphs are composed and compared but not
// executed, so names, order, work strings and conditions are what count.
std::expected<void, std::string> nothing(graph::Context&) { return {}; }

// The graph as the engine's material install leaves it: the main-pass nodes doing their forward
// work.
Graph test_graph() {
  // The four phase nodes keep an empty run function but carry the work string of
  // material::forward_work. compose_native accepts them as the engine's own, so it is the string,
  // not the function, that identifies untouched work.
  Graph g = Graph::standard();
  for (const auto kind : {phase::Kind::prepass, phase::Kind::opaque, phase::Kind::mask, phase::Kind::transparent}) {
    const std::string name(phase::kind_name(kind));
    EXPECT_TRUE(g.replace(name, nothing, material::forward_work(kind))) << name;
  }
  return g;
}

// Reduces a graph to its ordered name and work pairs so that two graphs compare with ==. Run
// conditions are not included, so a change in them would go unnoticed here.
std::vector<std::pair<std::string, std::string>> shape_of(const Graph& g) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& node : g.nodes()) out.emplace_back(node.name, node.work);
  return out;
}

TEST(GroundSkidPass, ModesAndProfilesHaveTheirTraceNames) {
  EXPECT_EQ(Mode::parse("before-transparent")->trace_name(), "BeforeTransparent");
  EXPECT_EQ(Mode::parse("control")->trace_name(), "Control");
  EXPECT_EQ(Mode{}.trace_name(), "Off");
  EXPECT_EQ(Mode::parse("early").error(), "--ground-skid-pass needs off, control or before-transparent");
  // The whole line is matched, so renaming, reordering or respelling one field of the trace output
  // fails here.
  EXPECT_EQ(install_line(*Mode::parse("before-transparent"), Profile::baseline4),
            "ground_skid_pass mode=BeforeTransparent profile=Baseline4 scope=ordinary_main_groups source_parity=false "
            "positive_fragments=unknown noautomaticbatching=owned_skid_only");
  EXPECT_EQ(profile_name(Profile::native_dlaa_hdr1), "NativeDlaaHdr1");
}

TEST(GroundSkidPass, OffInstallsNothingAndTheOtherModesRefuseInOrder) {
  quor_engine::App off;
  ASSERT_TRUE(install_profile(off, Mode{}, Profile::baseline4));
  EXPECT_FALSE(off.world().contains_resource<ProducerPolicy>());
  EXPECT_FALSE(off.world().contains_resource<Config>());
  EXPECT_FALSE(off.world().contains_resource<Proof>());

  // The same mode meets two refusals at different depths. The conflict with the late boundary is
  // found before ProducerPolicy is inserted, while the missing renderer is found after it, so an
  // error from install_profile does not by itself mean an unchanged world.
  const Mode early{Mode::Kind::before_transparent};
  quor_engine::App beside;
  beside.world().insert_resource(smoke_boundary::live::NativeLatePolicy{});
  EXPECT_EQ(install_profile(beside, early, Profile::baseline4).error(), "early ground pass requires native late boundary OFF");
  EXPECT_FALSE(beside.world().contains_resource<ProducerPolicy>());

  quor_engine::App headless;
  EXPECT_EQ(install_profile(headless, early, Profile::baseline4).error(), "ground skid renderer absent");
  // The main world's half is in place before the renderer is looked for.
  EXPECT_TRUE(headless.world().contains_resource<ProducerPolicy>());
  EXPECT_EQ(headless.world().resource<Config>()->mode, early);
}

TEST(GroundSkidPass, TheSurgeryOnAnUntouchedGraphReplacesTheTransparentWorkInPlace) {
  Graph g = test_graph();
  const auto before = g.names();
  auto composed = compose_native(g);
  ASSERT_TRUE(composed) << composed.error().message;
  EXPECT_EQ(g.names(), before);
  // The node keeps its name and place while its work string now names the skid attempt ahead of
  // the forward work it wraps. That changed string is also what makes the second composition below
  // refuse.
  EXPECT_EQ(g.find("transparent")->work, "Pipe(try_native_skid, quor_engine::render::material::forward(transparent))");
  EXPECT_EQ(installed_line(*composed),
            "ground_skid_pipe installed=true native_count=1 native_type_set=true original_set_edges=2 MainPass=true "
            "direct_after_opaque=true first_render_schedule=true GPU=unobserved");
  // A second surgery finds the transparent work no longer the engine's own.
  auto again = compose_native(g);
  ASSERT_FALSE(again);
  // The mutated flag separates the two kinds of failure: false allows the ordinary graph to go on
  // being used, true ends the process in settle_native_pipe.
  EXPECT_FALSE(again.error().mutated);
  EXPECT_EQ(again.error().message, "native is not exact untouched public function");
}

// Each refusal before the graph changes, and the graph left as it was.
TEST(GroundSkidPass, PreflightRefusalsLeaveTheGraphEqual) {
  // Returns true, yet the cases using it are refused: having a condition is what counts, not how
  // it evaluates.
  const auto condition = [](const graph::Context&) { return true; };
  struct Case {
    const char* name;
    std::function<void(Graph&)> edit;
    const char* message;
  };
  const Case cases[] = {
      {"transparent conditioned", [&](Graph& g) { ASSERT_TRUE(g.add_condition("transparent", condition)); },
       "native or ancestor has run conditions"},
      {"transparent gone", [](Graph& g) { g.remove("transparent"); }, "native system missing"},
      {"transparent swapped", [](Graph& g) { ASSERT_TRUE(g.replace("transparent", nothing)); },
       "native is not exact untouched public function"},
      {"opaque gone", [](Graph& g) { g.remove("opaque"); }, "opaque system missing"},
      {"opaque swapped", [](Graph& g) { ASSERT_TRUE(g.replace("opaque", nothing, "mine")); },
       "opaque is not exact untouched public function"},
      {"opaque conditioned", [&](Graph& g) { ASSERT_TRUE(g.add_condition("opaque", condition)); },
       "opaque or ancestor has run conditions"},
      {"opaque after transparent",
       [](Graph& g) {
         // The node is put back with the genuine work string, so both nodes are still recognised
         // and only their order is wrong. The refusal for that order is worded as a MainPass one.
         g.remove("opaque");
         ASSERT_TRUE(g.insert_after("transparent", graph::Node{"opaque", nothing, material::forward_work(phase::Kind::opaque)}));
       },
       "native opaque/transparent not both MainPass"},
      {"transparent last",
       [](Graph& g) {
         while (g.nodes().back().name != "transparent") g.remove(g.nodes().back().name);
       },
       "unsupported direct native node dependency shape"},
  };
  for (const Case& c : cases) {
    Graph g = test_graph();
    c.edit(g);
    // Taken after the edit, so the comparison below shows that compose_native itself changed
    // nothing.
    const auto before = shape_of(g);
    auto composed = compose_native(g);
    ASSERT_FALSE(composed) << c.name;
    EXPECT_FALSE(composed.error().mutated) << c.name;
    EXPECT_EQ(composed.error().message, c.message) << c.name;
    EXPECT_EQ(shape_of(g), before) << c.name;
  }
  Graph g = test_graph();
  // The candidate is checked as well as the graph: a node called skids cannot take over from
  // transparent, and this too is refused before a change.
  auto misnamed = compose_native_candidate(g, graph::Node{"skids", nothing, "mine"});
  ASSERT_FALSE(misnamed);
  EXPECT_EQ(misnamed.error().message, "candidate lost native default set");
  EXPECT_EQ(shape_of(g), shape_of(test_graph()));
}

// A condition of the candidate's own is seen only once the old node is gone.
void compose_with_new_condition() {
  Graph g = test_graph();
  graph::Node candidate{"transparent", nothing, "other"};
  // The graph's own transparent node has no conditions, so the preflight passes. The candidate
  // brings this one along, and it is found only after the replacement.
  candidate.conditions.push_back([](const graph::Context&) { return false; });
  NativePipeState state;
  settle_native_pipe(state, compose_native_candidate(g, std::move(candidate)));
}

TEST(GroundSkidPassDeathTest, AFailureAfterTheGraphChangedStopsTheProcess) {
  // The threadsafe style runs the test binary again for the child process, so the exit does not
  // depend on threads left over from other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(compose_with_new_condition(), ::testing::ExitedWithCode(1),
              "experimental native skid pipe postmutation failure BEFORE Render schedule: composite has new or "
              "unavailable conditions");
}

TEST(GroundSkidPass, TheNativeInstallSettlesOnceAndAKeptRefusalFallsBack) {
  quor_engine::ecs::World render;
  render.insert_resource(Config{Profile::native_dlaa_hdr1, Mode{Mode::Kind::before_transparent}});
  render.insert_resource(NativePipeState{});
  Graph g = test_graph();
  // A condition on the existing node gives a preflight refusal, the kind of failure that can fall
  // back because the graph is still whole.
  ASSERT_TRUE(g.add_condition("transparent", [](const graph::Context&) { return true; }));
  const auto before = shape_of(g);
  render.insert_resource(std::move(g));
  testing::internal::CaptureStdout();
  // Both calls succeed, but the captured output holds a single line: the second call finds the
  // state settled and does not report again.
  ASSERT_TRUE(install_native_pipe(render));
  ASSERT_TRUE(install_native_pipe(render));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "ground_skid_pipe installed=false ordinary_fallback=true preflight_refusal=native or ancestor has run conditions\n");
  EXPECT_EQ(render.resource<NativePipeState>()->kind, NativePipeState::Kind::fallback);
  EXPECT_EQ(shape_of(*render.resource<Graph>()), before);

  quor_engine::ecs::World sound;
  sound.insert_resource(Config{Profile::native_dlaa_hdr1, Mode{Mode::Kind::before_transparent}});
  sound.insert_resource(NativePipeState{});
  sound.insert_resource(test_graph());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(install_native_pipe(sound));
  // The first 40 characters are enough to tell this line from the fallback one; the full text is
  // checked in the test of the untouched graph.
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 40), "ground_skid_pipe installed=true native_c");
  EXPECT_EQ(sound.resource<NativePipeState>()->kind, NativePipeState::Kind::installed);
}

TEST(GroundSkidPassGate, EachReplayBeginsMeetsOneTerminalAndEnds) {
  // A failure stays in the state, so each misuse below starts from a fresh GateState. Otherwise
  // the earlier failure would colour the next result.
  GateState s;
  const Entity view{7, 0};
  const Entity other{8, 0};
  EXPECT_EQ(s.end(view).error(), "unexpected replay end");
  s = GateState{};
  EXPECT_EQ(s.terminal(view).error(), "unexpected terminal marker");
  s = GateState{};
  ASSERT_TRUE(s.begin(view));
  EXPECT_EQ(s.terminal(other).error(), "terminal scope mismatch");
  s = GateState{};
  ASSERT_TRUE(s.begin(view));
  ASSERT_TRUE(s.terminal(view));
  EXPECT_EQ(s.terminal(view).error(), "duplicate terminal marker");
  s = GateState{};
  ASSERT_TRUE(s.begin(view));
  // A second begin inside an open replay gives the same text as a stray end, so the message alone
  // does not tell the two apart.
  EXPECT_EQ(s.begin(view).error(), "unexpected replay end");
  EXPECT_EQ(s.failure, std::optional<std::string>("unexpected replay end")) << "the first failure is kept";

  GateState sound;
  ASSERT_TRUE(sound.begin(view));
  // The result of end says whether the terminal was met. False is a value here and not an error,
  // so the same state takes the next begin.
  EXPECT_EQ(sound.end(view), false) << "no terminal: a skipped draw";
  ASSERT_TRUE(sound.begin(view));
  ASSERT_TRUE(sound.terminal(view));
  EXPECT_EQ(sound.end(view), true);
  EXPECT_FALSE(sound.failure);
}

TEST(GroundSkidPassGate, APoisonedGateEndsTheRunOnceWithExitOne) {
  quor_engine::ecs::World world;
  // The world receives a copy, and poisoning this local object is later seen by fail(world), so
  // copies of a Proof share one gate.
  const Proof proof;
  world.insert_resource(proof);
  auto fail = fail_process();
  ASSERT_TRUE(fail(world));
  EXPECT_TRUE(world.messages<quor_engine::AppExit>().empty());
  // An exception leaving the callback passes through lock and also poisons the gate, because the
  // state may have been left half changed.
  EXPECT_THROW((void)proof.lock([](GateState&) -> int { throw std::runtime_error("holder failed"); }), std::runtime_error);
  EXPECT_EQ(proof.failure(), std::optional<std::string>("ground skid gate mutex poisoned"));
  testing::internal::CaptureStderr();
  // Run twice on purpose: one line on stderr and one exit code show that the failure is acted on
  // once.
  ASSERT_TRUE(fail(world));
  ASSERT_TRUE(fail(world));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ground_skid_pass invariant_failure=ground skid gate mutex poisoned\n");
  std::vector<std::uint8_t> codes;
  world.messages<quor_engine::AppExit>().for_each([&](const quor_engine::AppExit& e) { codes.push_back(e.code); });
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{1}));
}

TEST(GroundSkidPassGate, OnlyTheFirstItemOfABatchOfOneIsASingletonHead) {
  std::vector<phase::Item> items(3);
  // Spans are begin and end, with the end excluded. {0, 1} holds just item 0, {1, 3} holds two
  // items, {2, 2} holds none, and index 3 below lies past the three items.
  items[0].batch = {0, 1};
  items[1].batch = {1, 3};
  items[2].batch = {2, 2};
  EXPECT_TRUE(ground_skid_pass_core::singleton_head(items, 0));
  EXPECT_EQ(ground_skid_pass_core::singleton_head(items, 1).error(), "invalid batch span");
  EXPECT_EQ(ground_skid_pass_core::singleton_head(items, 2).error(), "invalid batch span");
  EXPECT_EQ(ground_skid_pass_core::singleton_head(items, 3).error(), "invalid batch span");
}

}  // namespace
}  // namespace quor_app::ground_skid_pass
