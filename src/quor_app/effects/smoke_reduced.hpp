#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/phase.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_engine::gpu {
class Device;
class Encoder;
}  // namespace quor_engine::gpu
namespace quor_engine::render::graph {
class Context;
}

// Tyre smoke drawn at half the view's resolution and composed back over the full-size scene
// with depth-aware weights. The formulas of the depth reduction and the composition are here as
// plain functions of the buffers, the passes' reference.
namespace quor_app::smoke_reduced {

struct Size {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const Size&) const = default;
};
// ceil(W/2) x ceil(H/2), at least 1 x 1.
Size reduced_size(std::uint32_t width, std::uint32_t height) noexcept;

// Compose constants: the relative depth step that halves a texel's weight, and the step beyond
// which the nearest-depth texel of the neighbourhood is taken instead.
inline constexpr float depth_step = 0.01f;
inline constexpr float miss = 0.05f;

// A depth image: reverse Z (1 near, 0 far), `samples` values a pixel, sample-major per pixel.
struct Depth {
  Size size;
  std::uint32_t samples = 1;
  std::vector<float> values;
  float at(std::uint32_t x, std::uint32_t y, std::uint32_t sample = 0) const {
    return values[(std::size_t{y} * size.width + x) * samples + sample];
  }
};
using Rgba = std::array<float, 4>;  // RGB smoke weighted by coverage, A transmittance

// The reduced depth: per reduced texel the nearest (largest) of the four scene depths under it,
// sample 0 of each.
std::vector<float> reduce_depth(const Depth& scene);

// The composed colour of one scene pixel and sample over `scene_colour`, or none when the four
// reduced texels under it hold no smoke (the pixel is left as it is).
std::optional<Rgba> compose(std::uint32_t x, std::uint32_t y, std::uint32_t sample, const Depth& scene,
                            std::span<const Rgba> smoke, std::span<const float> smoke_depth, Size reduced,
                            const Rgba& scene_colour);

// Per frame: lets the passes read the single view camera's depth (the camera gets
// `camera::SampledDepth`); nothing without exactly one view camera.
void sampleable_depth(quor_engine::ecs::World& world);

// Per frame: sizes the reduced depth image that every smoke material binds to the reduced size
// of the single view camera's target. When the size changes the image is resized and every
// material a smoke draw uses is marked changed, so that it binds the new image. Nothing happens
// without tyre smoke, its depth image or exactly one view camera. Returns whether it resized.
bool size_depth(quor_engine::ecs::World& world);

// The shader of the two full-screen passes, "smoke_reduced.wgsl": "downsample" writes the
// nearest of the four scene depths under each reduced texel (sample 0), "compose" spreads the
// reduced smoke over the full-size pixels, per sample with `MULTISAMPLED`. Set 0: 0 the scene
// depth, 1 the reduced smoke colour, 2 the reduced depth, 3 the sampler they are read through.
inline constexpr std::string_view shader_label = "smoke_reduced.wgsl";
std::string_view shader_text() noexcept;

// The reduced targets' formats: smoke colour (RGB weighted by coverage, A transmittance) and
// depth.
inline constexpr quor_engine::gpu::Format colour_format = quor_engine::gpu::Format::rgba16_float;
inline constexpr quor_engine::gpu::Format depth_format = quor_engine::gpu::Format::d32_float;
// The reduced depth as the smoke materials read it (the `SmokeDepth` image, a render target):
// the depth in R.
inline constexpr quor_engine::gpu::Format depth_copy_format = quor_engine::gpu::Format::rgba16_float;

// The two pipelines over the full-screen triangle, for a single-sampled scene depth and for one
// of `samples` samples (built only above 1): "tyre smoke depth reduction" (depth only) and
// "tyre smoke compose" (one colour output, blended as scene x A + RGB into `scene_format`).
struct Pipelines {
  std::uint32_t samples = 1;
  quor_engine::gpu::BindGroupLayout reduce_layout;
  quor_engine::gpu::BindGroupLayout compose_layout;
  std::array<quor_engine::gpu::Pipeline, 2> downsample;  // [1]: multisampled scene depth
  std::array<quor_engine::gpu::Pipeline, 2> compose;
  [[nodiscard]] static Result<Pipelines> build(quor_engine::gpu::Device& device, quor_engine::gpu::Format scene_format,
                                               std::uint32_t samples);
};

// One view's reduced targets and the bind groups of the passes that read the scene's depth (an
// image made with sampled use); `depth_copy` is the image of `SmokeDepth` (of the reduced size).
struct Frame {
  Size size;
  bool multisampled = false;
  quor_engine::gpu::ImageView depth_copy;
  quor_engine::gpu::ImageView scene_depth;
  quor_engine::gpu::Image colour;
  quor_engine::gpu::ImageView colour_view;
  quor_engine::gpu::Image depth;
  quor_engine::gpu::ImageView depth_view;
  quor_engine::gpu::BindGroup reduce_inputs;
  quor_engine::gpu::BindGroup compose_inputs;
  [[nodiscard]] static Result<Frame> make(quor_engine::gpu::Device& device, const Pipelines& pipelines,
                                          const quor_engine::gpu::ImageView& scene_depth,
                                          const quor_engine::gpu::ImageView& depth_copy);
  // The depth reduction into `depth` and `depth_copy`; the reduced colour is cleared to no smoke
  // alongside.
  void reduce_depth(quor_engine::gpu::Encoder& encoder, const Pipelines& pipelines) const;
  // The smoke's draws (the view's side phase) into the reduced colour, depth-tested against the
  // reduced depth: "tyre smoke reduced".
  [[nodiscard]] Result<> smoke_pass(quor_engine::render::graph::Context& context) const;
  // The reduced smoke over the scene's colour (of the scene depth's size and sample count).
  void compose(quor_engine::gpu::Encoder& encoder, const Pipelines& pipelines,
               const quor_engine::gpu::ImageView& scene_colour) const;
};

// The graph nodes of the three passes, before "transparent" in this order.
inline constexpr std::string_view reduce_label = "tyre smoke depth reduction";
inline constexpr std::string_view smoke_label = "tyre smoke reduced";
inline constexpr std::string_view compose_label = "tyre smoke compose";

// The smoke boundary's replay after the transparent pass, through the view's reduced passes:
// whether they ran for the view this frame (pipelines built, targets sized), and the replay of
// `owned` (side-phase draws of the smoke): the depth reduced again, the draws into the reduced
// colour ("tyre smoke reduced"), the result composed over the scene. Returns the draws' outcome.
[[nodiscard]] bool replay_ready(quor_engine::render::graph::Context& context);
[[nodiscard]] Result<quor_engine::render::phase::Outcome> replay(quor_engine::render::graph::Context& context,
                                                                 const quor_engine::render::phase::Phase& owned);

// Adds the reduced smoke buffer to a race that draws tyre smoke: "reduced smoke needs renderer"
// without the render sub-app; without tyre smoke it prints
// "smoke_reduced enabled=false reason=no-tyre-smoke" and adds nothing. Otherwise the smoke
// materials draw into the reduced buffer instead of among the transparent draws (their depth
// image becomes the reduction's render target), the per-frame systems keep the view camera's
// depth sampleable and the image sized, and the three passes join every view's graph.
[[nodiscard]] Result<> install(quor_engine::App& app);

}  // namespace quor_app::smoke_reduced
