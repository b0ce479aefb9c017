/*
 * Turns a view's scene colour into its final picture: bloom, tone mapping with colour grading,
 * then the full-screen passes other modules register. Camera settings are extracted into a
 * ViewPost on the render view, prepare_post decides which passes the view takes, and three graph
 * nodes record the draws, sharing images cached per view. The nodes depend on running in that
 * order, since each reads what the one before wrote. Grading and tone mapping also exist as CPU
 * functions. A separate system copies rendered faces into cube images and filters environment
 * cubes.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/post.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_engine::render::post {

namespace {
// agx clamps log2 of each channel to this range, about 16.5 wide, and rescales it to 0..1. An
// input of 1 has log2 0 and lands at 12.47 / 16.5, about 0.756.
constexpr float min_ev = -12.47393f;
constexpr float max_ev = 4.026069f;

// Each .inc file supplies a string literal at compile time. The include directive needs a line of
// its own, which is why the semicolon stands apart.
constexpr const char tonemap_library[] =
#include "quor_tonemap.glsl.txt.inc"
    ;
constexpr const char tonemap_text[] =
#include "tonemap.frag.txt.inc"
    ;
constexpr const char bloom_text[] =
#include "bloom.frag.txt.inc"
    ;
constexpr const char prefilter_text[] =
#include "prefilter.frag.txt.inc"
    ;

// The weights add up to 1, so a grey (v, v, v) has luma v and changes of saturation leave it as it
// is.
constexpr math::Vec3 luma_weights{0.2126f, 0.7152f, 0.0722f};
float luma(math::Vec3 c) noexcept { return math::dot(c, luma_weights); }
math::Vec3 splat(float v) noexcept { return {v, v, v}; }
// `t` is not clamped: a saturation of 1.5 pushes a colour beyond its original, away from grey.
math::Vec3 mix(math::Vec3 a, math::Vec3 b, float t) noexcept { return a + (b - a) * t; }
math::Vec3 map3(math::Vec3 c, float (*f)(float)) noexcept { return {f(c.x), f(c.y), f(c.z)}; }

// The edges must differ, because their difference is the divisor. Outside them the result stays at
// 0 or 1; halfway, t = 0.5 gives 0.25 * 2 = 0.5.
float smoothstep(float e0, float e1, float x) noexcept {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// Applies saturation, contrast, gain with lift, and gamma, in that order; swapping steps changes
// the result. Contrast pivots on 0.18: at contrast 2, 0.28 becomes 0.38 and 0.05 becomes -0.08.
// Such negatives are raised to 0 before the power, since a negative base with a fractional
// exponent gives NaN.
math::Vec3 grade_section(math::Vec3 c, const camera::ColorGradingSection& s) noexcept {
  c = mix(splat(luma(c)), c, s.saturation);
  c = (c - splat(0.18f)) * s.contrast + splat(0.18f);
  c = c * s.gain + splat(s.lift);
  return {std::pow(std::max(c.x, 0.0f), s.gamma), std::pow(std::max(c.y, 0.0f), s.gamma), std::pow(std::max(c.z, 0.0f), s.gamma)};
}

// Rotates the colour by `angle` radians about the grey diagonal, using Rodrigues' formula. `k` is
// 1/sqrt(3), which gives the axis unit length as the formula requires. Greys lie on the axis and
// do not change.
math::Vec3 rotate_hue(math::Vec3 c, float angle) noexcept {
  const float k = 0.57735026918962576f;
  const math::Vec3 axis{k, k, k};
  const float co = std::cos(angle);
  const float si = std::sin(angle);
  return c * co + math::cross(axis, c) * si + axis * (math::dot(axis, c) * (1.0f - co));
}

// Columns, as the shader's mat3 constructors take them.
math::Vec3 mul(const std::array<math::Vec3, 3>& m, math::Vec3 v) noexcept { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }

}  // namespace

std::string_view tonemap_library_text() noexcept { return tonemap_library; }

// Maps 0 to 0, 1 to 0.5 and 3 to 0.75. Negative channels are raised to 0 first, which also keeps
// the divisor from reaching 0 at -1.
math::Vec3 reinhard(math::Vec3 c) noexcept {
  c = {std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f)};
  return {c.x / (1.0f + c.x), c.y / (1.0f + c.y), c.z / (1.0f + c.z)};
}

// A fitted sigmoid in log2 space between an inset and an outset of the primaries: highlights
// desaturate towards white instead of clipping per channel.
math::Vec3 agx(math::Vec3 c) noexcept {
  // Stored as columns for mul(). The three entries that feed one output channel add up to about 1,
  // here and in `outset`, so greys stay very nearly grey.
  static constexpr std::array<math::Vec3, 3> inset{math::Vec3{0.842479062253094f, 0.0423282422610123f, 0.0423756549057051f},
                                                   math::Vec3{0.0784335999999992f, 0.878468636469772f, 0.0784336f},
                                                   math::Vec3{0.0792237451477643f, 0.0791661274605434f, 0.879142973793104f}};
  static constexpr std::array<math::Vec3, 3> outset{math::Vec3{1.19687900512017f, -0.0528968517574562f, -0.0529716355144438f},
                                                    math::Vec3{-0.0980208811401368f, 1.15190312990417f, -0.0980434501171241f},
                                                    math::Vec3{-0.0990297440797205f, -0.0989611768448433f, 1.15107367264116f}};
  math::Vec3 v = mul(inset, {std::max(c.x, 0.0f), std::max(c.y, 0.0f), std::max(c.z, 0.0f)});
  // The floor of 1e-10 keeps log2 finite for black; its log2 is about -33, which the clamp then
  // raises to min_ev.
  v = map3(v, [](float x) { return std::clamp(std::log2(std::max(x, 1e-10f)), min_ev, max_ev); });
  v = (v - splat(min_ev)) * (1.0f / (max_ev - min_ev));
  // The curve is meant for 0..1, which the rescaling above guarantees. It gives -0.00232 at 0 and
  // about 0.9986 at 1, so its results can fall slightly below zero.
  v = map3(v, [](float x) {
    const float x2 = x * x;
    const float x4 = x2 * x2;
    return 15.5f * x4 * x2 - 40.14f * x4 * x + 31.96f * x4 - 6.868f * x2 * x + 0.4298f * x2 + 0.1191f * x - 0.00232f;
  });
  v = mul(outset, v);
  // The outset has negative weights and the curve can dip below zero, so channels are clamped
  // before the power.
  return map3(v, [](float x) { return std::pow(std::max(x, 0.0f), 2.2f); });
}

// Exposure is in stops: +1 doubles the colour. Exposure and hue come first because the split into
// shadows, midtones and highlights depends on the luma they leave.
math::Vec3 tonemap(math::Vec3 c, camera::Tonemapping op, const camera::ColorGrading& g) noexcept {
  c = c * std::exp2(g.exposure);
  c = rotate_hue(c, g.hue);
  const float l = luma(c);
  // Shadows fade out from luma 0 to the start of the midtone range, highlights fade in from its
  // end to luma 1, and midtones take the rest. With a range of 0.2 to 0.7, luma 0.1 gives ws =
  // 0.5, wh = 0 and wm = 0.5. If the range is inverted the two ends can overlap, and wm stops at
  // 0.
  const float ws = 1.0f - smoothstep(0.0f, g.midtones_range_start, l);
  const float wh = smoothstep(g.midtones_range_end, 1.0f, l);
  const float wm = std::max(1.0f - ws - wh, 0.0f);
  // Each section grades the same input colour and the results are blended, so no section sees the
  // work of another.
  c = grade_section(c, g.shadows) * ws + grade_section(c, g.midtones) * wm + grade_section(c, g.highlights) * wh;
  switch (op) {
    case camera::Tonemapping::None: break;
    case camera::Tonemapping::Reinhard: c = reinhard(c); break;
    case camera::Tonemapping::AgX: c = agx(c); break;
  }
  return mix(splat(luma(c)), c, g.post_saturation);
}

// Packs the grading as 24 floats, six groups of four, 96 bytes in all; the shader's uniform block
// must keep this order. Exposure is sent as a factor, so 1 stop becomes 2.0. The lifts share the
// last group because saturation, contrast, gamma and gain already fill each section's own, and the
// literal zeros are padding.
std::vector<std::uint8_t> grading_bytes(const camera::ColorGrading& g) {
  const auto section = [](const camera::ColorGradingSection& s) { return std::array<float, 4>{s.saturation, s.contrast, s.gamma, s.gain}; };
  const auto sh = section(g.shadows), mi = section(g.midtones), hi = section(g.highlights);
  const float values[24] = {std::exp2(g.exposure), g.post_saturation, g.hue, 0.0f,
                            g.midtones_range_start, g.midtones_range_end, 0.0f, 0.0f,
                            sh[0], sh[1], sh[2], sh[3],
                            mi[0], mi[1], mi[2], mi[3],
                            hi[0], hi[1], hi[2], hi[3],
                            g.shadows.lift, g.midtones.lift, g.highlights.lift, 0.0f};
  std::vector<std::uint8_t> out(sizeof values);
  std::memcpy(out.data(), values, sizeof values);
  return out;
}

// The tone mapping and the registered passes share this layout, and draw_pass binds by the same
// numbers: image 0, sampler 1, uniform 2. A change here must be made there and in the shaders too.
std::vector<gpu::BindingLayout> pass_layout() {
  return {{0, gpu::BindingKind::sampled_image, gpu::stage::fragment},
          {1, gpu::BindingKind::sampler, gpu::stage::fragment},
          {2, gpu::BindingKind::uniform_buffer, gpu::stage::fragment}};
}

// The operator is chosen by define, so each operator and each target format is a pipeline of its
// own. None sets neither define. Without a blend state the draw replaces what the target held.
pipeline::Descriptor tonemap_descriptor(gpu::Format target, camera::Tonemapping op) {
  pipeline::Descriptor d;
  d.label = fmt::format("tonemap {}", camera::debug(op));
  d.layouts = {pass_layout()};
  std::vector<shader::Define> defines;
  if (op == camera::Tonemapping::Reinhard) defines.push_back({"TONEMAP_REINHARD", "true"});
  if (op == camera::Tonemapping::AgX) defines.push_back({"TONEMAP_AGX", "true"});
  d.fragment = pipeline::ShaderStage{tonemap_shader, std::move(defines)};
  d.targets = {gpu::ColourTarget{target, std::nullopt, 0xf}};
  return d;
}

pipeline::Descriptor pass_descriptor(const FullScreenPass& pass, gpu::Format format) {
  pipeline::Descriptor d;
  d.label = pass.label;
  d.layouts = {pass_layout()};
  d.fragment = pipeline::ShaderStage{pass.fragment, {}};
  d.targets = {gpu::ColourTarget{format, std::nullopt, 0xf}};
  return d;
}

// Face numbers above 5 are taken as 5, which keeps the table lookup in bounds. The view direction
// is the face's forward vector wherever the origin lies.
math::Affine face_transform(std::uint32_t face, math::Vec3 origin) noexcept {
  const CubeFace& f = cube_faces[std::min<std::uint32_t>(face, 5)];
  return transform::Transform::from_translation(origin).looking_at(origin + f.forward, f.up).affine();
}

// The format of the images that passes after tone mapping read and write. HDR views stay in 16-bit
// float until the final copy; others already use the target's format.
gpu::Format post_format(bool hdr, gpu::Format target) noexcept { return hdr ? gpu::Format::rgba16_float : target; }

// Names the features a camera asks for that have no effect here. For the components above,
// presence is enough; the shadow filter counts when it is not Hardware2x2, and white balance when
// temperature or tint is not zero. The views refer to string literals, so they outlive the vector.
std::vector<std::string_view> unbuilt_features(const ecs::World& main, ecs::Entity c) {
  std::vector<std::string_view> out;
  if (main.has<camera::Smaa>(c)) out.push_back("smaa");
  if (main.has<camera::TemporalAntiAliasing>(c)) out.push_back("taa");
  if (main.has<camera::ScreenSpaceAmbientOcclusion>(c)) out.push_back("ssao");
  if (main.has<camera::ScreenSpaceReflections>(c)) out.push_back("ssr");
  if (main.has<camera::Atmosphere>(c)) out.push_back("atmosphere");
  if (main.has<camera::MotionBlur>(c)) out.push_back("motion_blur");
  if (main.has<camera::OrderIndependentTransparency>(c)) out.push_back("oit");
  if (const auto* f = main.get<camera::ShadowFilteringMethod>(c); f != nullptr && *f != camera::ShadowFilteringMethod::Hardware2x2) {
    out.push_back(*f == camera::ShadowFilteringMethod::Gaussian ? "shadow_filter_gaussian" : "shadow_filter_temporal");
  }
  if (const auto* g = main.get<camera::ColorGrading>(c); g != nullptr && (g->temperature != 0.0f || g->tint != 0.0f)) {
    out.push_back("white_balance");
  }
  return out;
}

namespace {

// The buffer has at least 16 bytes, so a pass with empty uniform data still gets something to
// bind. The encoder is given the buffer to keep, because the recorded draw outlives the local
// handle in the caller.
std::expected<gpu::Buffer, std::string> uniform_buffer(gpu::Device& device, gpu::Encoder& encoder, std::string label,
                                                       std::span<const std::uint8_t> bytes) {
  QUOR_TRY(auto buffer, device.create_buffer({std::move(label), std::max<std::uint64_t>(bytes.size(), 16),
                                              gpu::buffer_usage::uniform, gpu::Memory::upload}));
  std::memcpy(buffer.mapped().data(), bytes.data(), bytes.size());
  encoder.keep(buffer.impl());
  return buffer;
}

std::expected<gpu::Sampler, std::string> linear_sampler(gpu::Device& device) { return device.sampler(gpu::SamplerDesc{}); }

// Builds a ViewPost for every active camera that has a render entity, starting from defaults where
// a component is absent. It is rebuilt on each run, so settings removed from the camera do not
// linger.
SystemResult extract_post(ecs::World& world, const app::MainWorld& main, const app::RenderEntities& entities,
                          Warnings& warnings) {
  const ecs::World& m = main.get();
  std::vector<std::pair<ecs::Entity, ViewPost>> posts;
  main.query<const camera::Camera>().for_each([&](ecs::Entity e, const camera::Camera& c) {
    if (!c.active) return;
    for (std::string_view feature : unbuilt_features(m, e)) {
      // emplace() reports true only for a name not yet in the set, so a feature is logged once
      // rather than per camera and frame.
      if (warnings.said.emplace(feature).second) {
        quor_base::trace::error_line(fmt::format("quor-engine: render feature {} is not built", feature));
      }
    }
    const auto render = entities.find(e);
    if (!render) return;
    ViewPost post;
    if (const auto* t = m.get<camera::Tonemapping>(e)) post.tonemapping = *t;
    if (const auto* g = m.get<camera::ColorGrading>(e)) post.grading = *g;
    // Bloom is dropped for cameras without HDR; run_bloom tests the view's own HDR flag again.
    if (const auto* b = m.get<camera::Bloom>(e); b != nullptr && c.hdr) post.bloom = *b;
    // A first value: prepare_post sets it anew once it knows which passes the view takes.
    post.offscreen = c.hdr;
    posts.emplace_back(*render, std::move(post));
  });
  for (auto& [entity, post] : posts) world.insert(entity, std::move(post));
  return {};
}

// Which passes after tone mapping each view takes, once the modules' own extraction has run.
SystemResult prepare_post(ecs::World& world, const AfterTonemap& after) {
  // The views are gathered first because the loop below hands the whole world to module callbacks
  // and then changes a component, neither of which should happen inside the query.
  std::vector<ecs::Entity> views;
  world.query<const view::ExtractedView, const ViewPost>().for_each(
      [&](ecs::Entity e, const view::ExtractedView&, const ViewPost&) { views.push_back(e); });
  for (ecs::Entity e : views) {
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> passes;
    for (std::size_t i = 0; i < after.passes.size(); ++i) {
      const FullScreenPass& pass = after.passes[i];
      // A pass without a uniform function is never taken, and one whose function returns nothing
      // is left out for this view. Those taken are stored by index, so `after.passes` must keep
      // its order until run_after_tonemap has read it.
      if (!pass.uniform) continue;
      if (auto bytes = pass.uniform(world, e)) passes.emplace_back(i, std::move(*bytes));
    }
    // Fetched after the callbacks, so nothing they do to the world can leave this pointer stale.
    auto* post = world.get_mut<ViewPost>(e);
    post->offscreen = world.get<view::ExtractedView>(e)->hdr || !passes.empty();
    post->passes = std::move(passes);
  }
  return {};
}

// Two images of the post format a view's passes ping-pong between, and the bloom chain.
struct PostTargets {
  // One view's cached images with the size and format they were made for. `bloom_max` records the
  // size limit the bloom chain was built with, so a changed setting can be noticed.
  struct Entry {
    std::uint32_t width = 0, height = 0;
    gpu::Format format = gpu::Format::undefined;
    std::array<gpu::Image, 2> images;
    std::array<gpu::ImageView, 2> views;
    std::vector<gpu::Image> bloom;
    std::vector<gpu::ImageView> bloom_views;
    std::uint32_t bloom_max = 0;
  };
  std::map<ecs::Entity, Entry> by_view;
};

// Returns the view's cached images, remade if the size or format differs from the last request.
// The pointer stays valid while other views are added, since std::map does not move its entries.
std::expected<PostTargets::Entry*, std::string> post_targets(graph::Context& c, gpu::Format format) {
  auto& all = c.world.insert_resource_if_absent<PostTargets>();
  auto& entry = all.by_view[c.view_entity];
  if (entry.width == c.target.width && entry.height == c.target.height && entry.format == format && entry.images[0]) return &entry;
  // Starting from an empty entry also drops the bloom chain, so run_bloom rebuilds it for the new
  // size.
  entry = PostTargets::Entry{};
  entry.width = c.target.width;
  entry.height = c.target.height;
  entry.format = format;
  for (std::size_t i = 0; i < 2; ++i) {
    QUOR_TRY(entry.images[i], c.device.create_image({fmt::format("{} post {}", c.view.label, i), format, c.target.width, c.target.height,
                                                     1, 1, false, 1, gpu::image_usage::colour_target | gpu::image_usage::sampled}));
    QUOR_TRY(entry.views[i], c.device.create_default_view(entry.images[i]));
  }
  return &entry;
}

// A full-screen draw of `pipeline` reading `source` into `destination`.
std::expected<void, std::string> draw_pass(graph::Context& c, const gpu::Pipeline& made, std::string label, const gpu::ImageView& source,
                                           const gpu::ImageView& destination, std::span<const std::uint8_t> uniform) {
  QUOR_TRY(auto sampler, linear_sampler(c.device));
  QUOR_TRY(auto layout, c.device.bind_group_layout(pass_layout()));
  // `label` is copied here because it is moved into the pass description further down.
  QUOR_TRY(auto buffer, uniform_buffer(c.device, c.encoder, label + " uniform", uniform));
  QUOR_TRY(auto group, c.device.create_bind_group(layout, {{0, source}, {1, sampler}, {2, gpu::BufferBinding{buffer, 0, 0}}}));
  // The group goes to the encoder before the pass opens, an order kept by all the draws in this
  // code.
  c.encoder.use_bind_group(group);
  gpu::RenderPassDesc desc;
  desc.label = std::move(label);
  desc.colour.push_back(gpu::ColourAttachment{destination, gpu::LoadOp::clear, {0, 0, 0, 0}, true, std::nullopt});
  gpu::RenderPass pass = c.encoder.begin_pass(desc);
  pass.set_pipeline(made);
  pass.set_bind_group(0, group);
  // Three vertices make one triangle that covers the whole target; no vertex buffer is bound.
  pass.draw(3);
  return {};
}

// Null if the view has no scene colour this frame; the nodes then end without an error.
const SceneColours::Entry* scene_colour(graph::Context& c) {
  const auto* colours = c.world.resource<SceneColours>();
  if (colours == nullptr) return nullptr;
  auto it = colours->by_view.find(c.view_entity);
  return it == colours->by_view.end() ? nullptr : &it->second;
}

// The bloom chain: levels from half the view's size down, no larger than the bloom's maximum
// mip dimension, each half the last, to 2 texels.
constexpr std::uint32_t max_bloom_levels = 8;

// Push constants of three groups of four floats, 48 bytes, whose layout the shader must match: the
// source's texel size, the threshold with its softness and an on switch, and the weight of the
// step.
struct BloomStep {
  float texel[4];
  float threshold[4];
  float weight[4];
};

// Blurs the scene down a chain of shrinking images, gathers the levels back up, and blends the
// largest into the scene colour itself. Views without bloom, HDR or a positive intensity are left
// alone.
std::expected<void, std::string> run_bloom(graph::Context& c) {
  const auto* post = c.world.get<ViewPost>(c.view_entity);
  if (post == nullptr || !post->bloom || !c.view.hdr || post->bloom->intensity <= 0.0f) return {};
  const SceneColours::Entry* scene = scene_colour(c);
  auto* cache = c.world.resource_mut<pipeline::Cache>();
  if (scene == nullptr || cache == nullptr) return {};
  const camera::Bloom& bloom = *post->bloom;
  QUOR_TRY(PostTargets::Entry * targets, post_targets(c, gpu::Format::rgba16_float));
  const std::uint32_t largest = std::max<std::uint32_t>(std::max(bloom.max_mip_dimension, 2u), 2u);
  // A new view size has already emptied the chain in post_targets, so the limit is the one other
  // thing to compare.
  if (targets->bloom.empty() || targets->bloom_max != largest) {
    targets->bloom.clear();
    targets->bloom_views.clear();
    targets->bloom_max = largest;
    std::uint32_t w = std::max(c.target.width / 2, 1u), h = std::max(c.target.height / 2, 1u);
    // For a 1920 x 1080 view with a limit of 512, 960 x 540 is still too large, so the first level
    // is 480 x 270. Halving, rounded down, then reaches 3 x 2 at the eighth level, where the count
    // stops it; smaller chains end once the shorter side would fall below 2.
    while (std::max(w, h) > largest) {
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
    }
    while (targets->bloom.size() < max_bloom_levels && std::min(w, h) >= 2) {
      QUOR_TRY(auto image, c.device.create_image({fmt::format("{} bloom {}", c.view.label, targets->bloom.size()), gpu::Format::rgba16_float,
                                                  w, h, 1, 1, false, 1, gpu::image_usage::colour_target | gpu::image_usage::sampled}));
      QUOR_TRY(auto view, c.device.create_default_view(image));
      targets->bloom.push_back(std::move(image));
      targets->bloom_views.push_back(std::move(view));
      w /= 2;
      h /= 2;
    }
  }
  // A 3 x 3 view halves to 1 x 1 and gets no level. Returning here also protects the `size() - 1`
  // and the use of level 0 below.
  if (targets->bloom.empty()) return {};
  const auto descriptor = [&](bool down, std::optional<gpu::BlendState> blend) {
    pipeline::Descriptor d;
    d.label = down ? "bloom downsample" : "bloom upsample";
    d.layouts = {{{0, gpu::BindingKind::sampled_image, gpu::stage::fragment}, {1, gpu::BindingKind::sampler, gpu::stage::fragment}}};
    d.push_constant_bytes = sizeof(BloomStep);
    d.fragment = pipeline::ShaderStage{bloom_shader, down ? std::vector<shader::Define>{{"BLOOM_DOWNSAMPLE", "true"}} : std::vector<shader::Define>{}};
    // The mask 0x7 writes red, green and blue, so alpha in the target is left alone.
    d.targets = {gpu::ColourTarget{gpu::Format::rgba16_float, blend, 0x7}};
    return d;
  };
  using gpu::BlendFactor;
  // The source colour is added as written and the destination is scaled by one minus the source's
  // alpha. For a true mix the shader has to output colour already multiplied by the weight, with
  // the weight as alpha.
  const gpu::BlendState mixed{{BlendFactor::one, BlendFactor::one_minus_src_alpha, gpu::BlendOp::add},
                              {BlendFactor::zero, BlendFactor::one, gpu::BlendOp::add}};
  const gpu::BlendState added{{BlendFactor::one, BlendFactor::one, gpu::BlendOp::add}, {BlendFactor::zero, BlendFactor::one, gpu::BlendOp::add}};
  // Queuing an equal descriptor every frame returns the same id and does not compile again. Bloom
  // waits until all three pipelines are ready, so the scene never receives a half-finished blur.
  const gpu::Pipeline* down = cache->get(cache->queue(descriptor(true, std::nullopt)));
  const gpu::Pipeline* up = cache->get(cache->queue(descriptor(false, mixed)));
  const gpu::Pipeline* add = cache->get(cache->queue(descriptor(false, added)));
  if (down == nullptr || up == nullptr || add == nullptr) return {};
  QUOR_TRY(auto sampler, linear_sampler(c.device));
  QUOR_TRY(auto layout, c.device.bind_group_layout({{0, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                    {1, gpu::BindingKind::sampler, gpu::stage::fragment}}));
  // Records one draw between two images. `clear` is for downsampling, which overwrites its level;
  // the upward steps must load, because they blend with what the level holds.
  const auto step = [&](const gpu::Pipeline& made, const gpu::ImageView& source, const gpu::ImageView& destination, bool clear,
                        const BloomStep& values) -> std::expected<void, std::string> {
    QUOR_TRY(auto group, c.device.create_bind_group(layout, {{0, source}, {1, sampler}}));
    c.encoder.use_bind_group(group);
    gpu::RenderPassDesc desc;
    desc.label = "bloom";
    desc.colour.push_back(gpu::ColourAttachment{destination, clear ? gpu::LoadOp::clear : gpu::LoadOp::load, {0, 0, 0, 0}, true, std::nullopt});
    gpu::RenderPass pass = c.encoder.begin_pass(desc);
    pass.set_pipeline(made);
    pass.set_bind_group(0, group);
    pass.push_constants({reinterpret_cast<const std::uint8_t*>(&values), sizeof values});
    pass.draw(3);
    return {};
  };
  // Each lower level is mixed into the one above with this weight: the mix keeps the energy, the
  // boost leans the blur towards its wide levels.
  const float level_weight = std::clamp(bloom.low_frequency_boost / (1.0f + bloom.low_frequency_boost), 0.0f, 1.0f);
  const auto texel_of = [](const gpu::Image& image) {
    return std::array<float, 2>{1.0f / static_cast<float>(image.width()), 1.0f / static_cast<float>(image.height())};
  };
  // Level 0 reads the scene and the rest read the level above. The threshold switch is 1 for the
  // first step alone, so bright parts are picked once and not again at each size. The texel size
  // is that of the image read, not the one written.
  for (std::size_t i = 0; i < targets->bloom.size(); ++i) {
    const gpu::Image& source = i == 0 ? scene->image : targets->bloom[i - 1];
    const auto t = texel_of(source);
    const BloomStep values{{t[0], t[1], 0, 0}, {bloom.prefilter_threshold, bloom.prefilter_threshold_softness, i == 0 ? 1.0f : 0.0f, 0}, {1, 0, 0, 0}};
    QUOR_TRY(step(*down, i == 0 ? scene->view : targets->bloom_views[i - 1], targets->bloom_views[i], true, values));
  }
  // Runs from the smallest level up, so each level has taken in those below before it is read.
  // With a boost of 1 the weight is 0.5: in a chain of three, level 1 becomes half itself and half
  // level 2, and level 0 ends as 0.5, 0.25 and 0.25 of the three.
  for (std::size_t i = targets->bloom.size() - 1; i > 0; --i) {
    const auto t = texel_of(targets->bloom[i]);
    const BloomStep values{{t[0], t[1], 0, 0}, {0, 0, 0, 0}, {level_weight, 0, 0, 0}};
    QUOR_TRY(step(*up, targets->bloom_views[i], targets->bloom_views[i - 1], false, values));
  }
  // Energy-conserving: the scene becomes (1 - intensity) of itself plus intensity of the blur;
  // additive: the blur times intensity is added.
  const float intensity = std::clamp(bloom.intensity, 0.0f, 1.0f);
  const auto t = texel_of(targets->bloom[0]);
  const BloomStep values{{t[0], t[1], 0, 0}, {0, 0, 0, 0}, {intensity, 0, 0, 0}};
  // The result is blended into the scene's own image, which run_tonemap reads, so this node has to
  // come first.
  return step(bloom.composite == camera::BloomComposite::EnergyConserving ? *up : *add, targets->bloom_views[0], scene->view, false, values);
}

// Handles HDR views alone; others have no tone mapping step here and go straight to the later
// passes. Until its pipeline is ready it draws nothing.
std::expected<void, std::string> run_tonemap(graph::Context& c) {
  const auto* post = c.world.get<ViewPost>(c.view_entity);
  if (post == nullptr || !post->offscreen || !c.view.hdr) return {};
  const SceneColours::Entry* scene = scene_colour(c);
  auto* cache = c.world.resource_mut<pipeline::Cache>();
  if (scene == nullptr || cache == nullptr) return {};
  // With no pass to follow, the result goes straight to the view's target in that target's format,
  // which saves the final copy.
  const bool into_target = post->passes.empty();
  const gpu::Format format = into_target ? c.target.format : gpu::Format::rgba16_float;
  const gpu::Pipeline* made = cache->get(cache->queue(tonemap_descriptor(format, post->tonemapping)));
  if (made == nullptr) return {};
  const gpu::ImageView* destination = &c.target.view;
  // The format must equal what post_format gives for HDR views. Were it different,
  // run_after_tonemap would have post_targets make new images and lose the one drawn here.
  if (!into_target) {
    QUOR_TRY(PostTargets::Entry * targets, post_targets(c, gpu::Format::rgba16_float));
    destination = &targets->views[0];
  }
  return draw_pass(c, *made, "tonemap", scene->view, *destination, grading_bytes(post->grading));
}

// Runs the view's registered passes one after another between two images, then copies the last
// result to the target.
std::expected<void, std::string> run_after_tonemap(graph::Context& c) {
  const auto* post = c.world.get<ViewPost>(c.view_entity);
  const auto* after = c.world.resource<AfterTonemap>();
  if (post == nullptr || after == nullptr || post->passes.empty()) return {};
  const SceneColours::Entry* scene = scene_colour(c);
  auto* cache = c.world.resource_mut<pipeline::Cache>();
  if (scene == nullptr || cache == nullptr) return {};
  const gpu::Format format = post_format(c.view.hdr, c.target.format);
  QUOR_TRY(PostTargets::Entry * targets, post_targets(c, format));
  // HDR views were tone mapped into the first image; the others read their scene colour.
  const gpu::ImageView* source = c.view.hdr ? &targets->views[0] : &scene->view;
  // The first destination must not be the image being read: HDR views start from image 0 and write
  // 1, 0, 1, while others read the scene and write 0, 1, 0.
  std::size_t next = c.view.hdr ? 1 : 0;
  for (const auto& [index, bytes] : post->passes) {
    const FullScreenPass& pass = after->passes[index];
    // A pass can refuse the format; the chain then goes on from the same source.
    if (pass.accepts && !pass.accepts(format)) continue;
    const gpu::Pipeline* made = cache->get(cache->queue(pass_descriptor(pass, format)));
    if (made == nullptr) continue;  // still compiling: the view goes without it this frame
    QUOR_TRY(draw_pass(c, *made, pass.label, *source, targets->views[next], bytes));
    // Tells the pass that its draw was recorded, which does not mean the GPU has run it.
    if (pass.drawn) pass.drawn(format);
    // The source moves on only after a draw, so a skipped pass leaves no gap and source and
    // destination stay different images.
    source = &targets->views[next];
    next ^= 1;
  }
  // The copy is made even if every pass was skipped, since the picture still has to reach the
  // target. It converts to the target's format on the way.
  pipeline::Descriptor blit;
  blit.label = "post copy";
  blit.layouts = {{{0, gpu::BindingKind::sampled_image, gpu::stage::fragment}, {1, gpu::BindingKind::sampler, gpu::stage::fragment}}};
  blit.fragment = pipeline::ShaderStage{shader::Fixed::blit_fragment, {}};
  blit.targets = {gpu::ColourTarget{c.target.format, std::nullopt, 0xf}};
  const gpu::Pipeline* copy = cache->get(cache->queue(blit));
  if (copy == nullptr) return {};
  // The post images have the target's size, so nearest filtering carries each texel over
  // unblurred.
  gpu::SamplerDesc nearest;
  nearest.mag = nearest.min = nearest.mipmap = gpu::Filter::nearest;
  QUOR_TRY(auto sampler, c.device.sampler(nearest));
  QUOR_TRY(auto layout, c.device.bind_group_layout(blit.layouts[0]));
  QUOR_TRY(auto group, c.device.create_bind_group(layout, {{0, *source}, {1, sampler}}));
  c.encoder.use_bind_group(group);
  gpu::RenderPassDesc desc;
  desc.label = "post copy";
  desc.colour.push_back(gpu::ColourAttachment{c.target.view, gpu::LoadOp::load, {}, true, std::nullopt});
  gpu::RenderPass pass = c.encoder.begin_pass(desc);
  pass.set_pipeline(*copy);
  pass.set_bind_group(0, group);
  pass.draw(3);
  return {};
}

// The frame's cube copies and prefilters (render world).
struct ExtractedCubes {
  std::vector<CubeCopy> copies;
  std::vector<EnvironmentPrefilter> prefilters;
};

// Clearing first means that requests removed from the main world are not repeated.
SystemResult extract_cubes(const app::MainWorld& main, ExtractedCubes& cubes) {
  cubes = ExtractedCubes{};
  main.query<const CubeCopy>().for_each([&](ecs::Entity, const CubeCopy& c) { cubes.copies.push_back(c); });
  main.query<const EnvironmentPrefilter>().for_each([&](ecs::Entity, const EnvironmentPrefilter& p) { cubes.prefilters.push_back(p); });
  return {};
}

// Push constants, 32 bytes: face, mode and sample count as integers, then the roughness. The
// shader's block must have the same layout.
struct PrefilterStep {
  std::uint32_t face_mode_samples[4];
  float roughness[4];
};

// After the views drew the faces: the copies, then the filtering of environment cubes.
SystemResult process_cubes(app::Frame& frame, const app::RenderDevice& device_resource, const image::GpuImages& images,
                           const ExtractedCubes& cubes, pipeline::Cache& cache) {
  if (!frame || (cubes.copies.empty() && cubes.prefilters.empty())) return {};
  gpu::Device& device = *device_resource.device;
  gpu::Encoder& encoder = *frame.encoder;
  // A placeholder counts as not ready, so its contents are neither copied nor filtered. Work
  // skipped for that reason is tried again in a later frame if the request is still there.
  const auto ready = [&](const ImageHandle& h) -> const image::GpuImage* {
    const image::GpuImage* g = images.get(h);
    return g != nullptr && !g->placeholder ? g : nullptr;
  };
  for (const CubeCopy& copy : cubes.copies) {
    const image::GpuImage* cube = ready(copy.cube);
    if (cube == nullptr || cube->image.desc().layers != 6) continue;
    std::array<const image::GpuImage*, 6> faces{};
    // A cube is copied whole or not at all: all six faces must be ready and match its size and
    // format, as the copy neither scales nor converts.
    bool all = true;
    for (std::size_t f = 0; f < 6; ++f) {
      faces[f] = ready(copy.faces[f]);
      all = all && faces[f] != nullptr && faces[f]->width == cube->width && faces[f]->height == cube->height &&
            faces[f]->format == cube->format;
    }
    if (!all) continue;
    for (std::uint32_t f = 0; f < 6; ++f) encoder.copy_image(faces[f]->image, 0, cube->image, f, 0);
    // Counts the copy when it is recorded, not when the GPU has finished it.
    copy.copies->fetch_add(1);
  }
  if (cubes.prefilters.empty()) return {};
  // Recorded after the copies, so a cube assembled in this frame can be filtered in the same
  // frame.
  pipeline::Descriptor d;
  d.label = "environment prefilter";
  d.layouts = {{{0, gpu::BindingKind::sampled_image, gpu::stage::fragment}, {1, gpu::BindingKind::sampler, gpu::stage::fragment}}};
  d.push_constant_bytes = sizeof(PrefilterStep);
  d.fragment = pipeline::ShaderStage{prefilter_shader, {}};
  d.targets = {gpu::ColourTarget{gpu::Format::rgba16_float, std::nullopt, 0xf}};
  const gpu::Pipeline* made = cache.get(cache.queue(d));
  if (made == nullptr) return {};
  QUOR_TRY(auto sampler, linear_sampler(device));
  QUOR_TRY(auto layout, device.bind_group_layout(d.layouts[0]));
  for (const EnvironmentPrefilter& p : cubes.prefilters) {
    const image::GpuImage* source = ready(p.source);
    const image::GpuImage* specular = ready(p.specular);
    const image::GpuImage* diffuse = ready(p.diffuse);
    if (source == nullptr || specular == nullptr || diffuse == nullptr || !source->image.desc().cube) continue;
    // The pipeline is built for rgba16_float, so targets of another format cannot be drawn with
    // it.
    if (specular->format != gpu::Format::rgba16_float || diffuse->format != gpu::Format::rgba16_float) continue;
    QUOR_TRY(auto group, device.create_bind_group(layout, {{0, source->view}, {1, sampler}}));
    encoder.use_bind_group(group);
    // Draws the six faces of one mip level, each through a view of just that layer and level,
    // because a pass renders into a flat image.
    const auto render_into = [&](const gpu::Image& target, std::uint32_t mip, std::uint32_t mode, float roughness) -> std::expected<void, std::string> {
      for (std::uint32_t face = 0; face < 6; ++face) {
        QUOR_TRY(auto view, device.create_view(target, gpu::ImageViewDesc{gpu::ViewDimension::d2, mip, 1, face, 1}));
        gpu::RenderPassDesc desc;
        desc.label = "environment prefilter";
        desc.colour.push_back(gpu::ColourAttachment{view, gpu::LoadOp::clear, {0, 0, 0, 0}, true, std::nullopt});
        gpu::RenderPass pass = encoder.begin_pass(desc);
        pass.set_pipeline(*made);
        pass.set_bind_group(0, group);
        const PrefilterStep values{{face, mode, p.samples, 0}, {roughness, 0, 0, 0}};
        pass.push_constants({reinterpret_cast<const std::uint8_t*>(&values), sizeof values});
        pass.draw(3);
      }
      return {};
    };
    const std::uint32_t levels = specular->image.desc().mip_levels;
    for (std::uint32_t mip = 0; mip < levels; ++mip) {
      // Roughness rises evenly over the mips: five levels get 0, 0.25, 0.5, 0.75 and 1. A single
      // level gets 0, which avoids dividing by zero.
      const float roughness = levels > 1 ? static_cast<float>(mip) / static_cast<float>(levels - 1) : 0.0f;
      QUOR_TRY(render_into(specular->image, mip, 0, roughness));
    }
    // Diffuse light uses mode 1 and fills mip 0 alone.
    QUOR_TRY(render_into(diffuse->image, 0, 1, 1.0f));
    p.done->fetch_add(1);
  }
  return {};
}

}  // namespace

// Registers the shaders, resources and systems in the render world and puts the three nodes into
// the graph. Resources that other modules may have filled earlier are inserted only if absent, so
// passes already registered survive.
void install(App&, app::RenderApp& render) {
  ecs::World& world = render.world();
  world.insert_resource(Warnings{});
  world.insert_resource_if_absent<AfterTonemap>();
  world.insert_resource_if_absent<SceneColours>();
  auto& shaders = world.insert_resource_if_absent<shader::Shaders>();
  // The shared GLSL is stored under the name by which shaders can include it.
  shaders.add_library("quor_tonemap.glsl", std::string(tonemap_library));
  shaders.insert(tonemap_shader, {"tonemap.frag", shader::Stage::fragment, std::string(tonemap_text)});
  shaders.insert(bloom_shader, {"bloom.frag", shader::Stage::fragment, std::string(bloom_text)});
  shaders.insert(prefilter_shader, {"prefilter.frag", shader::Stage::fragment, std::string(prefilter_text)});
  world.insert_resource(ExtractedCubes{});
  render.add_system(app::Stage::extract, "extract_cubes", with_resources(extract_cubes));
  // After the views, so the faces have been drawn, and before submission, so the work goes out
  // with this frame.
  render.add_system(app::Stage::render, "process_cubes", with_resources(process_cubes)).after(app::labels::views).before(app::labels::submit);
  // extract_post looks up render entities and adds to them, so it follows the extraction of the
  // views.
  render.add_system(app::Stage::extract, "extract_post", with_resources(extract_post)).after("extract_views");
  render.add_system(app::Stage::prepare, "prepare_post", with_resources(prepare_post));
  // Without a graph resource the nodes are not installed, so the graph has to exist before this
  // call.
  if (auto* graph = world.resource_mut<graph::Graph>()) {
    quor_base::must(graph->replace(graph::nodes::bloom, run_bloom));
    quor_base::must(graph->replace(graph::nodes::tonemap, run_tonemap));
    quor_base::must(graph->replace(graph::nodes::after_tonemap, run_after_tonemap));
  }
}

}  // namespace quor_engine::render::post
