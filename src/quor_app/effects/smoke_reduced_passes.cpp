/*
 * Compiles one GLSL text into the reduction and compose shaders, builds their pipelines, and
 * records the two full-screen passes that read the scene's depth. `Pipelines::build` runs first;
 * `Frame::make` then creates the reduced targets for one scene depth view and binds them to those
 * pipelines' layouts. Each frame the reduction must come first, because it clears the reduced
 * colour and writes the depth that the smoke is tested against. The smoke's own draws follow, and
 * `Frame::compose` then reads both targets. The `multisampled` flag of the frame picks the same
 * pipeline slot in both passes.
 */
#include <utility>

#include "quor_app/effects/smoke_reduced.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::smoke_reduced {
namespace {

namespace gpu = quor_engine::gpu;
namespace shader = quor_engine::render::shader;

// The formulas of `reduce_depth` and `compose` in smoke_reduced.cpp, texel for texel.
constexpr const char text[] = R"(#version 450
#ifdef MULTISAMPLED
layout(set = 0, binding = 0) uniform texture2DMS scene_depth;
#define QUOR_SCENE_DEPTH(p, s) texelFetch(sampler2DMS(scene_depth, nearest), p, s).r
#define QUOR_SCENE_SIZE() textureSize(sampler2DMS(scene_depth, nearest))
#else
layout(set = 0, binding = 0) uniform texture2D scene_depth;
#define QUOR_SCENE_DEPTH(p, s) texelFetch(sampler2D(scene_depth, nearest), p, 0).r
#define QUOR_SCENE_SIZE() textureSize(sampler2D(scene_depth, nearest), 0)
#endif
layout(set = 0, binding = 3) uniform sampler nearest;
// The full-screen stage's texture coordinate (0..1 over the view): the passes address texels by
// pixel, and read it only where it never holds, so that the stages' interfaces match.
layout(location = 0) in vec2 screen_uv;
bool quor_off_screen() { return screen_uv.x < -1.0; }

const float STEP = 0.01;
const float MISS = 0.05;

#ifdef DOWNSAMPLE
// The reduced depth again, as a colour the smoke materials sample while the smoke is depth
// tested against the depth target.
layout(location = 1) out vec4 out_depth;
void main() {
  if (quor_off_screen()) discard;
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 last = QUOR_SCENE_SIZE() - 1;
  float nearest_depth = 0.0;
  for (int i = 0; i < 4; ++i) {
    ivec2 q = min(2 * p + ivec2(i & 1, i >> 1), last);
    nearest_depth = max(nearest_depth, QUOR_SCENE_DEPTH(q, 0));
  }
  gl_FragDepth = nearest_depth;
  out_depth = vec4(nearest_depth, 0.0, 0.0, 1.0);
}
#else
layout(set = 0, binding = 1) uniform texture2D smoke;
layout(set = 0, binding = 2) uniform texture2D smoke_depth;
layout(location = 0) out vec4 out_colour;

float quor_step(ivec2 t, float z) {
  float d = texelFetch(sampler2D(smoke_depth, nearest), t, 0).r;
  return abs(d - z) / max(max(d, z), 1e-6);
}

void main() {
  if (quor_off_screen()) discard;
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  vec2 u = vec2(pixel) * 0.5 - 0.5;
  vec2 base = floor(u);
  vec2 f = u - base;
  ivec2 last = textureSize(sampler2D(smoke, nearest), 0) - 1;
  ivec2 at[4];
  vec4 c[4];
  bool empty = true;
  for (int i = 0; i < 4; ++i) {
    at[i] = clamp(ivec2(base) + ivec2(i & 1, i >> 1), ivec2(0), last);
    c[i] = texelFetch(sampler2D(smoke, nearest), at[i], 0);
    if (!(c[i].a >= 0.999 && max(max(c[i].r, c[i].g), c[i].b) <= 0.001)) empty = false;
  }
  if (empty) discard;
#ifdef MULTISAMPLED
  float z = QUOR_SCENE_DEPTH(pixel, gl_SampleID);
#else
  float z = QUOR_SCENE_DEPTH(pixel, 0);
#endif
  vec4 sum = vec4(0.0);
  float total = 0.0;
  float best = 1e9;
  for (int i = 0; i < 4; ++i) {
    float s = quor_step(at[i], z);
    float wx = (i & 1) != 0 ? f.x : 1.0 - f.x;
    float wy = (i >> 1) != 0 ? f.y : 1.0 - f.y;
    float w = (wx * wy + 1e-3) / (1.0 + s / STEP);
    sum += c[i] * w;
    total += w;
    best = min(best, s);
  }
  vec4 result = sum / total;
  if (best > MISS) {
    ivec2 own = pixel / 2;
    float nearest_step = best;
    for (int i = 0; i < 9; ++i) {
      ivec2 t = clamp(own + ivec2(i % 3 - 1, i / 3 - 1), ivec2(0), last);
      float s = quor_step(t, z);
      if (s < nearest_step) {
        nearest_step = s;
        result = texelFetch(sampler2D(smoke, nearest), t, 0);
      }
    }
  }
  // Blended as scene x A + RGB.
  out_colour = result;
}
#endif
)";

// Builds one of up to four variants of `text`: DOWNSAMPLE selects which `main` is compiled,
// MULTISAMPLED how the scene depth is declared and fetched. A compile error is returned with the
// shader's label in front.
Result<std::vector<std::uint32_t>> compiled(bool downsample, bool multisampled) {
  std::vector<shader::Define> defines;
  if (downsample) defines.push_back({"DOWNSAMPLE", ""});
  if (multisampled) defines.push_back({"MULTISAMPLED", ""});
  auto spirv = shader::compile({std::string(shader_label), shader::Stage::fragment, text}, defines, {});
  if (!spirv) return fail(std::string(shader_label) + ": " + spirv.error());
  return std::move(*spirv);
}

}  // namespace

// The raw text, before any define is applied; compiled as it stands it is the single-sampled
// compose shader.
std::string_view shader_text() noexcept { return text; }

// Any failing step returns its error at once, so a caller gets either the complete set for
// `samples` or nothing.
Result<Pipelines> Pipelines::build(gpu::Device& device, gpu::Format scene_format, std::uint32_t samples) {
  Pipelines p;
  p.samples = samples;
  // The binding numbers are those of the shader text. The reduction skips 1 and 2, because its
  // branch of the text declares only the scene depth and the sampler.
  QUOR_TRY(p.reduce_layout, device.bind_group_layout({{0, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                      {3, gpu::BindingKind::sampler, gpu::stage::fragment}}));
  QUOR_TRY(p.compose_layout, device.bind_group_layout({{0, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                       {1, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                       {2, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                       {3, gpu::BindingKind::sampler, gpu::stage::fragment}}));
  const auto vertex = shader::fixed_spirv(shader::Fixed::fullscreen_vertex);
  for (const bool multisampled : {false, true}) {
    // With one sample, slot 1 of both arrays stays default constructed. `Frame::make` tests that
    // slot before a multisampled view may use it.
    if (multisampled && samples <= 1) break;
    const std::size_t i = multisampled ? 1 : 0;
    gpu::GraphicsPipelineDesc reduce;
    reduce.label = "tyre smoke depth reduction";
    reduce.layouts = {p.reduce_layout};
    reduce.vertex_spirv.assign(vertex.begin(), vertex.end());
    QUOR_TRY(reduce.fragment_spirv, compiled(true, multisampled));
    // The fragment shader supplies the depth through gl_FragDepth. Comparing with `always` lets
    // that value through whatever the target holds, so the test rejects nothing.
    reduce.depth = gpu::DepthState{depth_format, true, gpu::CompareOp::always, 0.0f, 0.0f};
    // The reduced colour is cleared in the same pass; the reduction writes the depth and its
    // copy for the materials.
    reduce.targets = {gpu::ColourTarget{colour_format, std::nullopt, 0}, gpu::ColourTarget{depth_copy_format, std::nullopt, 0xf}};
    QUOR_TRY(p.downsample[i], device.create_pipeline(reduce));

    gpu::GraphicsPipelineDesc compose;
    compose.label = "tyre smoke compose";
    compose.layouts = {p.compose_layout};
    compose.vertex_spirv.assign(vertex.begin(), vertex.end());
    // Compose weighs four reduced texels by depth. A texel at 0.495 under a pixel at 0.5 has a
    // step of 0.005 / 0.5 = 0.01, which halves its weight. If even the best of the four is beyond
    // 0.05, the closest depth among the 3 x 3 texels round the pixel wins.
    QUOR_TRY(compose.fragment_spirv, compiled(false, multisampled));
    // This pass draws straight into the scene's colour, so the count has to match that image. The
    // multisampled shader reads gl_SampleID, which makes it run once per sample and gives each
    // sample a weight from its own depth.
    compose.multisample.count = multisampled ? samples : 1;
    // Colour is source + scene x source alpha: smoke of 0.3 with transmittance 0.4 over a scene
    // value of 1.0 gives 0.3 + 0.4 = 0.7. The second line keeps the scene's alpha as it was.
    const gpu::BlendState over{{gpu::BlendFactor::one, gpu::BlendFactor::src_alpha, gpu::BlendOp::add},
                               {gpu::BlendFactor::zero, gpu::BlendFactor::one, gpu::BlendOp::add}};
    compose.targets = {gpu::ColourTarget{scene_format, over, 0xf}};
    QUOR_TRY(p.compose[i], device.create_pipeline(compose));
  }
  return p;
}

// The bind groups refer to the scene depth view passed in, so a new scene depth image needs a new
// `Frame`. A 1921 x 1080 scene gives 961 x 540 targets.
Result<Frame> Frame::make(gpu::Device& device, const Pipelines& pipelines, const gpu::ImageView& scene_depth,
                          const gpu::ImageView& depth_copy) {
  Frame f;
  f.depth_copy = depth_copy;
  f.scene_depth = scene_depth;
  const gpu::ImageDesc& scene = scene_depth.image().desc();
  f.size = reduced_size(scene.width, scene.height);
  f.multisampled = scene.samples > 1;
  // Checked before any image is created. A single-sampled scene needs no such test, as `build`
  // fills slot 0 for every sample count.
  if (f.multisampled && (pipelines.samples != scene.samples || !pipelines.compose[1])) {
    return fail("reduced smoke compose pipeline absent");
  }
  QUOR_TRY(f.colour, device.create_image({"tyre smoke reduced colour", colour_format, f.size.width, f.size.height, 1, 1, false, 1,
                                          gpu::image_usage::colour_target | gpu::image_usage::sampled |
                                              gpu::image_usage::copy_dst | gpu::image_usage::copy_src}));
  QUOR_TRY(f.colour_view, device.create_default_view(f.colour));
  QUOR_TRY(f.depth, device.create_image({"tyre smoke reduced depth", depth_format, f.size.width, f.size.height, 1, 1, false, 1,
                                         gpu::image_usage::depth_target | gpu::image_usage::sampled |
                                             gpu::image_usage::copy_src}));
  QUOR_TRY(f.depth_view, device.create_default_view(f.depth));
  // The shader reads with texelFetch, which ignores filtering; a sampler is bound because GLSL
  // needs one to combine with each texture.
  gpu::SamplerDesc point;
  point.mag = point.min = point.mipmap = gpu::Filter::nearest;
  QUOR_TRY(const gpu::Sampler nearest, device.sampler(point));
  QUOR_TRY(f.reduce_inputs, device.create_bind_group(pipelines.reduce_layout, {{0, scene_depth}, {3, nearest}}));
  QUOR_TRY(f.compose_inputs, device.create_bind_group(pipelines.compose_layout,
                                                      {{0, scene_depth}, {1, f.colour_view}, {2, f.depth_view}, {3, nearest}}));
  return f;
}

void Frame::reduce_depth(gpu::Encoder& encoder, const Pipelines& pipelines) const {
  encoder.use_bind_group(reduce_inputs);
  gpu::RenderPassDesc desc;
  desc.label = "tyre smoke depth reduction";
  // Black with transmittance 1 means no smoke. Compose discards a pixel whose four texels all
  // still hold about this value, so a wrong clear would tint or darken the whole view. The
  // attachment order follows the shader's output locations: 0 is this colour, 1 the depth copy.
  desc.colour.push_back(gpu::ColourAttachment{colour_view, gpu::LoadOp::clear, {0.0f, 0.0f, 0.0f, 1.0f}, true, std::nullopt});
  desc.colour.push_back(gpu::ColourAttachment{depth_copy, gpu::LoadOp::clear, {0.0f, 0.0f, 0.0f, 1.0f}, true, std::nullopt});
  // Zero is the far end in reverse Z.
  desc.depth = gpu::DepthAttachment{depth_view, gpu::LoadOp::clear, 0.0f, true};
  gpu::RenderPass pass = encoder.begin_pass(desc);
  pass.set_pipeline(pipelines.downsample[multisampled ? 1 : 0]);
  pass.set_bind_group(0, reduce_inputs);
  pass.draw(3);
}

void Frame::compose(gpu::Encoder& encoder, const Pipelines& pipelines, const gpu::ImageView& scene_colour) const {
  encoder.use_bind_group(compose_inputs);
  gpu::RenderPassDesc desc;
  desc.label = "tyre smoke compose";
  // The load keeps the scene that the smoke is blended over. No depth is attached, since occlusion
  // comes from the weights the shader works out from the scene depth it samples.
  desc.colour.push_back(gpu::ColourAttachment{scene_colour, gpu::LoadOp::load, {}, true, std::nullopt});
  gpu::RenderPass pass = encoder.begin_pass(desc);
  pass.set_pipeline(pipelines.compose[multisampled ? 1 : 0]);
  pass.set_bind_group(0, compose_inputs);
  pass.draw(3);
}

}  // namespace quor_app::smoke_reduced
