/*
 * Tests the pipeline cache on a real device, and the search for included libraries on plain text.
 * The cache tests share one small shader store and one descriptor builder, and vary the define,
 * the shader or a library to see what compiles, what fails and what is left alone. Most of them
 * process synchronously, so results can be checked right after the call; the pool test has to wait
 * and process once more.
 */
#include "quor_engine/render/resources/pipeline.hpp"

#include <gtest/gtest.h>

#include "quor_engine/gpu/device.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/tasks/tasks.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;

constexpr std::uint64_t tinted = 0x7101;
constexpr std::uint64_t broken = 0x7102;

shader::Shaders shaders() {
  shader::Shaders out;
  // TINT_R is defined neither here nor in the shader, so it has to come from the pipeline's
  // defines.
  out.add_library("quor/colour.glsl", "vec4 tint() { return vec4(TINT_R, 0.5, 0.25, 1.0); }\n");
  out.insert(tinted, {"tinted.frag", shader::Stage::fragment, R"(#version 450
#include "quor/colour.glsl"
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() { colour = tint() * vec4(uv, 1.0, 1.0); }
)"});
  // The undeclared name stands on the third line of the text, counting #version as the first, and
  // the failure test expects that number in the message.
  out.insert(broken, {"broken.frag", shader::Stage::fragment, R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = undeclared_thing; }
)"});
  return out;
}

// Only the define's value varies, so equal arguments give equal descriptors and different ones
// give different cache keys. The vertex stage stays at the descriptor's default, the fixed
// fullscreen one.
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
  // Two requests, one entry: the second found the first one's key.
  EXPECT_EQ(cache.waiting(), 1u);
  cache.process(store, true);
  EXPECT_EQ(cache.queue(tinted_pipeline("1.0")), a);
  // Nothing is queued by now, so this call must not add to the count checked next.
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
  // No shader is registered under 77, so the job fails before anything is compiled.
  missing.fragment = pipeline::ShaderStage{std::uint64_t{77}, {}};
  pipeline::Descriptor no_define = tinted_pipeline("1.0");
  // Leaves TINT_R undefined inside the included library, so the compiler's message has to mention
  // it.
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
  // Failed pipelines are finished, not waiting.
  EXPECT_EQ(cache.waiting(), 0u);
}

TEST(PipelineCache, CompilesOnTheComputePoolAndCountsWhatWaits) {
  QUOR_TEST_DEVICE(device);
  // process() fetches the pool itself, so the pool has to exist before the first call.
  tasks::ComputePool& pool = tasks::init_compute_pool([] { return tasks::PoolSettings{2, "quor-test", 0}; });
  // With no threads process() would compile inline, and the test would pass without ever using the
  // pool.
  ASSERT_GT(pool.thread_count(), 0u);
  pipeline::Cache cache(device);
  const auto store = shaders();
  std::vector<pipeline::Id> ids;
  for (const char* red : {"0.1", "0.2", "0.3", "0.4"}) ids.push_back(cache.queue(tinted_pipeline(red)));
  EXPECT_EQ(cache.waiting(), 4u);
  // How many of the four are done when this returns depends on timing, so only the total is
  // checked before wait().
  cache.process(store, false);
  EXPECT_EQ(cache.total(), 4u);
  cache.wait();
  // wait() leaves the states as they were; this second call moves the finished pipelines into
  // their entries.
  cache.process(store, false);
  EXPECT_EQ(cache.waiting(), 0u);
  for (const pipeline::Id id : ids) EXPECT_EQ(cache.state(id), pipeline::State::ready);
  EXPECT_EQ(cache.compilations(), 4u);
}

}  // namespace

// A pipeline whose shader includes a library is compiled again once that library's text
// changes, and serves with its old build until then; one that does not include it is left be.
TEST(PipelineCache, AChangedLibraryCompilesItsPipelinesAgain) {
  QUOR_TEST_DEVICE(device);
  pipeline::Cache cache(device);
  auto store = shaders();
  store.add_library("quor/other.glsl", "float other() { return 1.0; }\n");
  pipeline::Descriptor plain = tinted_pipeline("1.0");
  plain.label = "blit";
  // A fixed shader has no text to search for includes, so this pipeline records no libraries and
  // no library change can queue it again.
  plain.fragment = pipeline::ShaderStage{shader::Fixed::blit_fragment, {}};
  plain.layouts = {{{0, gpu::BindingKind::sampled_image, gpu::stage::fragment}, {1, gpu::BindingKind::sampler, gpu::stage::fragment}}};
  const pipeline::Id a = cache.queue(tinted_pipeline("1.0"));
  const pipeline::Id b = cache.queue(plain);
  cache.process(store, true);
  ASSERT_EQ(cache.state(a), pipeline::State::ready);
  ASSERT_EQ(cache.state(b), pipeline::State::ready);
  EXPECT_EQ(cache.compilations(), 2u);
  // Kept by value, because the pointer from get() would show the new build after the
  // recompilation.
  const gpu::Pipeline first = *cache.get(a);

  // The same text again is no change; another library's change is none of its business.
  store.add_library("quor/colour.glsl", "vec4 tint() { return vec4(TINT_R, 0.5, 0.25, 1.0); }\n");
  store.add_library("quor/other.glsl", "float other() { return 2.0; }\n");
  // Adding identical text leaves the revision at 1, while the changed text of the other library
  // moves it from 1 to 2.
  EXPECT_EQ(store.library_revision("quor/colour.glsl"), 1u);
  EXPECT_EQ(store.library_revision("quor/other.glsl"), 2u);
  cache.process(store, true);
  EXPECT_EQ(cache.compilations(), 2u);

  store.add_library("quor/colour.glsl", "vec4 tint() { return vec4(TINT_R, 0.25, 0.25, 1.0); }\n");
  EXPECT_EQ(store.library_revision("quor/colour.glsl"), 2u);
  cache.process(store, true);
  // Two first builds plus one rebuild of the tinted pipeline; a fourth would mean the blit
  // pipeline was rebuilt as well.
  EXPECT_EQ(cache.compilations(), 3u);
  EXPECT_EQ(cache.state(a), pipeline::State::ready);
  ASSERT_NE(cache.get(a), nullptr);
  EXPECT_NE(cache.get(a)->impl(), first.impl());
  // The rebuild recorded revision 2, which still matches, so the pipeline must not be compiled
  // over and over.
  cache.process(store, true);
  EXPECT_EQ(cache.compilations(), 3u);
}

// The first two libraries include each other, so the search has to stop at names it has already
// found. From a.glsl it reaches b.glsl, whose include leads back to a.glsl, and each is listed
// once. The name absent from the map is left out, as is c.glsl, which nothing includes.
TEST(ShaderLibraries, IncludesAreFoundThroughOtherLibraries) {
  std::map<std::string, std::string> libraries{{"a.glsl", "#include \"b.glsl\"\nfloat a();\n"},
                                               {"b.glsl", "float b();\n#include \"a.glsl\"\n"},
                                               {"c.glsl", "float c();\n"}};
  EXPECT_EQ(shader::included_libraries("#version 450\n#include \"a.glsl\"\n#include \"missing.glsl\"\n", libraries),
            (std::vector<std::string>{"a.glsl", "b.glsl"}));
  EXPECT_TRUE(shader::included_libraries("void main() {}\n", libraries).empty());
}
