#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/resources/shader.hpp"

// Draw cost on the device the tests use (lavapipe in CI), as ratios from one run, since the
// absolute times follow the machine: 1,000 draws of a triangle that lies outside the 64x64
// target (clipped away before rasterising) against 1,000 that cover it, and 1 covering draw
// against 1,000.
namespace {

using namespace quor_engine;

constexpr const char* vertex_text = R"(#version 450
layout(push_constant) uniform Offset { vec2 offset; } push;
void main() {
  vec2 uv = vec2(float((gl_VertexIndex << 1) & 2), float(gl_VertexIndex & 2));
  gl_Position = vec4(uv * 2.0 - 1.0 + push.offset, 0.0, 1.0);
})";
constexpr const char* fragment_text = R"(#version 450
layout(location = 0) out vec4 colour;
void main() { colour = vec4(0.25, 0.5, 0.75, 0.5); })";

struct Scene {
  std::shared_ptr<gpu::Device> device;
  gpu::Image target;
  gpu::ImageView view;
  gpu::Pipeline pipeline;
};

std::expected<Scene, std::string> make_scene() {
  setenv("LP_NUM_THREADS", "2", 0);
  Scene s;
  QUOR_TRY(s.device, gpu::Device::create({}));
  QUOR_TRY(s.target, s.device->create_image({"target", gpu::Format::rgba8_srgb, 64, 64, 1, 1, false, 1,
                                             gpu::image_usage::colour_target}));
  QUOR_TRY(s.view, s.device->create_default_view(s.target));
  QUOR_TRY(auto vs, render::shader::compile({"draws.vert", render::shader::Stage::vertex, vertex_text}, {}, {}));
  QUOR_TRY(auto fs, render::shader::compile({"draws.frag", render::shader::Stage::fragment, fragment_text}, {}, {}));
  gpu::GraphicsPipelineDesc desc;
  desc.label = "draws";
  desc.push_constant_bytes = 8;
  desc.vertex_spirv = std::move(vs);
  desc.fragment_spirv = std::move(fs);
  // Blending, so that every covering draw really touches every pixel.
  desc.targets = {gpu::ColourTarget{gpu::Format::rgba8_srgb, gpu::BlendState::alpha_blending(), 0xf}};
  QUOR_TRY(s.pipeline, s.device->create_pipeline(desc));
  return s;
}

// One frame of `draws` triangles, recorded, submitted and waited for; its wall time in ms.
double frame_ms(Scene& s, int draws, bool clipped) {
  const auto start = std::chrono::steady_clock::now();
  auto encoder = quor_base::must(s.device->begin_frame());
  {
    gpu::RenderPassDesc pass_desc;
    pass_desc.colour.push_back(gpu::ColourAttachment{s.view, gpu::LoadOp::clear, {0, 0, 0, 1}, true, std::nullopt});
    gpu::RenderPass pass = encoder.begin_pass(pass_desc);
    pass.set_pipeline(s.pipeline);
    const float offset[2] = {clipped ? 8.0f : 0.0f, 0.0f};
    pass.push_constants(std::span(reinterpret_cast<const std::uint8_t*>(offset), sizeof offset));
    for (int i = 0; i < draws; ++i) pass.draw(3);
  }
  quor_base::must(s.device->submit_and_wait(std::move(encoder)));
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void draw_ratios(benchmark::State& state) {
  auto scene = make_scene();
  if (!scene) {
    state.SkipWithError(("no GPU device: " + scene.error()).c_str());
    return;
  }
  double one = 0.0;
  double clipped = 0.0;
  double covering = 0.0;
  frame_ms(*scene, 1, false);  // first use of the pipeline
  for (auto _ : state) {
    one += frame_ms(*scene, 1, false);
    clipped += frame_ms(*scene, 1000, true);
    covering += frame_ms(*scene, 1000, false);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_1_draw"] = one / n;
  state.counters["ms_1000_clipped"] = clipped / n;
  state.counters["ms_1000_covering"] = covering / n;
  state.counters["covering_per_clipped"] = covering / clipped;
  state.counters["1000_per_1"] = covering / one;
  state.SetLabel(scene->device->features().device_name);
}
BENCHMARK(draw_ratios)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
