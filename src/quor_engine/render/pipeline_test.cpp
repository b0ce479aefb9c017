/*
 * Checks the pipeline cache from request to result on a real device. Each test queues descriptors
 * against a small shader store, calls process() to compile them, and then reads states, errors and
 * counters by id. Between them they cover sharing of equal descriptors, failures kept per
 * pipeline, and compilation on worker threads.
 */
#include "quor_engine/render/pipeline.hpp"

#include <gtest/gtest.h>

#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/tasks/tasks.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;

constexpr std::uint64_t tinted = 0x7101;
constexpr std::uint64_t broken = 0x7102;

// TINT_R is not declared in the library, so a pipeline using `tinted` compiles only if its shader
// stage supplies that define.
shader::Shaders shaders() {
  shader::Shaders out;
  out.add_library("quor/colour.glsl", "vec4 tint() { return vec4(TINT_R, 0.5, 0.25, 1.0); }\n");
  out.insert(tinted, {"tinted.frag", shader::Stage::fragment, R"(#version 450
#include "quor/colour.glsl"
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = tint() * vec4(uv, 1.0, 1.0); }
)"});
  // The undeclared name sits on the third line, counting `#version` as the first; the error
  // expected in the failure test quotes that number.
  out.insert(broken, {"broken.frag", shader::Stage::fragment, R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = undeclared_thing; }
)"});
  return out;
}

// `red` is GLSL text passed on as a define, so "1.0" and "0.5" give descriptors that differ and
// need separate compilations.
pipeline::Descriptor tinted_pipeline(std::string red) {
  pipeline::Descriptor d;
  d.label = "tinted";
  d.fragment = pipeline::ShaderStage{tinted, {{"TINT_R", std::move(red)}}};
  d.targets = {gpu::ColourTarget{gpu::Format::rgba8_srgb, gpu::BlendState::alpha_blending(), 0xf}};
  return d;
}

TEST(PipelineCache, ADescriptorRequestedTwiceCompilesOnce) {
  QUOR_TEST_DEVICE(device);
  pipeline::Cache cache(device);
  const auto store = shaders();
  const pipeline::Id a = cache.queue(tinted_pipeline("1.0"));
  const pipeline::Id b = cache.queue(tinted_pipeline("1.0"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(cache.waiting(), 1u);
  // With true the compilation is over when process() returns: no wait() is needed before the state
  // is read.
  cache.process(store, true);
  // Asking again after the compilation still finds the first id, and the second process() has
  // nothing to compile.
  EXPECT_EQ(cache.queue(tinted_pipeline("1.0")), a);
  cache.process(store, true);
  EXPECT_EQ(cache.compilations(), 1u);
  EXPECT_EQ(cache.state(a), pipeline::State::ready);
  ASSERT_NE(cache.get(a), nullptr);
  EXPECT_EQ(cache.get(a)->label(), "tinted");
  EXPECT_EQ(cache.defines(a), (std::vector<shader::Define>{{"TINT_R", "1.0"}}));

  // Another define is another pipeline.
  const pipeline::Id c = cache.queue(tinted_pipeline("0.5"));
  EXPECT_NE(c, a);
  EXPECT_EQ(cache.total(), 2u);
  EXPECT_EQ(cache.waiting(), 1u);
  cache.process(store, true);
  EXPECT_EQ(cache.waiting(), 0u);
  EXPECT_EQ(cache.compilations(), 2u);
}

TEST(PipelineCache, GlslErrorsAndUnknownShadersAreThePipelinesFailure) {
  QUOR_TEST_DEVICE(device);
  pipeline::Cache cache(device);
  const auto store = shaders();
  pipeline::Descriptor bad = tinted_pipeline("1.0");
  bad.fragment = pipeline::ShaderStage{broken, {}};
  pipeline::Descriptor missing = tinted_pipeline("1.0");
  missing.fragment = pipeline::ShaderStage{std::uint64_t{77}, {}};
  pipeline::Descriptor no_define = tinted_pipeline("1.0");
  // Without the define the included library's use of TINT_R has no meaning, so the error has to
  // name it.
  no_define.fragment->defines.clear();
  const pipeline::Id b = cache.queue(bad);
  const pipeline::Id m = cache.queue(missing);
  const pipeline::Id n = cache.queue(no_define);
  cache.process(store, true);
  EXPECT_EQ(cache.state(b), pipeline::State::failed);
  EXPECT_EQ(cache.get(b), nullptr);
  ASSERT_NE(cache.error(b), nullptr);
  // The compiler's own text, naming the file and line.
  EXPECT_TRUE(cache.error(b)->starts_with("broken.frag:3: error: 'undeclared_thing' : undeclared identifier\n"))
      << *cache.error(b);
  ASSERT_NE(cache.error(m), nullptr);
  EXPECT_EQ(*cache.error(m), "shader 77 is not registered");
  ASSERT_NE(cache.error(n), nullptr);
  EXPECT_NE(cache.error(n)->find("TINT_R"), std::string::npos) << *cache.error(n);
  // Failed pipelines are finished as well and no longer count as waiting.
  EXPECT_EQ(cache.waiting(), 0u);
}

TEST(PipelineCache, CompilesOnTheComputePoolAndCountsWhatWaits) {
  QUOR_TEST_DEVICE(device);
  tasks::ComputePool& pool = tasks::init_compute_pool([] { return tasks::PoolSettings{2, "quor-test", 0}; });
  ASSERT_GT(pool.thread_count(), 0u);
  pipeline::Cache cache(device);
  const auto store = shaders();
  std::vector<pipeline::Id> ids;
  for (const char* red : {"0.1", "0.2", "0.3", "0.4"}) ids.push_back(cache.queue(tinted_pipeline(red)));
  EXPECT_EQ(cache.waiting(), 4u);
  // With false the work goes to the pool. How much of it has ended by this point is open, so just
  // the total is checked before wait().
  cache.process(store, false);
  EXPECT_EQ(cache.total(), 4u);
  cache.wait();
  // The second process() follows wait(), so it finds the four compilations finished and can settle
  // their states.
  cache.process(store, false);
  EXPECT_EQ(cache.waiting(), 0u);
  for (const pipeline::Id id : ids) EXPECT_EQ(cache.state(id), pipeline::State::ready);
  EXPECT_EQ(cache.compilations(), 4u);
}

}  // namespace
