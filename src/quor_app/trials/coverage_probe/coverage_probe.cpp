/*
 * Draws one alpha ramp under four coverage policies into a multisampled target, puts a red layer
 * behind it, and checks sample by sample which layer owns colour and depth. `prepare` builds the
 * targets and pipelines, `encode` records the draws with a snapshot after each layer, and
 * `verify_json` judges the copied words on the CPU. The GLSL texts, the CPU `ramp` and the
 * expected constants state the same facts, so a change to one needs the matching change in the
 * others.
 */
#include "quor_app/trials/coverage_probe/coverage_probe.hpp"

#include <bit>
#include <cstring>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::coverage_probe {

namespace gpu = quor_engine::gpu;
namespace shader = quor_engine::render::shader;

namespace {

constexpr gpu::Format colour_format = gpu::Format::rgba8_unorm;
constexpr gpu::Format depth_format = gpu::Format::d32_float;

// What a sample reads before the behind draw when a policy covered it (white, alpha written 0,
// depth 0.5), and after it when none did (red, depth 0.25).
constexpr std::uint32_t covered_colour = 0x00FFFFFF;
// Depth words are raw float bits, 0x3F000000 for 0.5f and 0x3E800000 for 0.25f, both exact in
// binary, so integers can be compared for equality. packUnorm4x8 puts red in the lowest byte,
// hence 0x000000FF.
constexpr std::uint32_t covered_depth = 0x3F000000;
constexpr std::uint32_t behind_colour = 0x000000FF;
constexpr std::uint32_t behind_depth = 0x3E800000;

// One triangle over the whole target; the front layer at depth 0.5, the behind one at 0.25.
constexpr std::string_view front_vertex = R"(#version 450
void main() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.5, 1.0);
}
)";
constexpr std::string_view behind_vertex = R"(#version 450
void main() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[gl_VertexIndex], 0.25, 1.0);
}
)";

// Must step exactly like the C++ `ramp`, by which `verify_json` judges the samples. A pixel centre
// at 32.5 casts back to column 32. The flat bands begin and end on even columns, so a 2 x 2
// derivative quad never straddles two of them and fwidth is 0 inside a band.
#define QUOR_COVERAGE_RAMP                                 \
  "#version 450\n"                                         \
  "layout(location = 0) out vec4 colour;\n"                \
  "float ramp(uint x) {\n"                                 \
  "  if (x < 8u) return 0.0;\n"                            \
  "  if (x < 16u) return 1.0 / 255.0;\n"                   \
  "  if (x < 24u) return 0.125;\n"                         \
  "  if (x < 32u) return 0.25;\n"                          \
  "  if (x < 40u) return 0.5;\n"                           \
  "  if (x < 48u) return 0.75;\n"                          \
  "  if (x < 56u) return 1.0;\n"                           \
  "  if (x < 60u) return float(x - 56u) / 3.0;\n"          \
  "  return float(x % 2u);\n"                              \
  "}\n"                                                    \
  "float alpha() { return ramp(uint(gl_FragCoord.x)); }\n"

// Indexed by policy: 0 to 3 are also the target rows, 4 is the red layer. For alpha 0.25 in a flat
// band the sharpened text gives (0.25 - 0.5) / 0.0001 + 0.5, far below 0 and so no coverage, while
// the raw one passes 0.25 on and may cover some samples.
constexpr std::string_view fragments[5] = {
    QUOR_COVERAGE_RAMP "void main() { colour = vec4(1.0); }\n",
    QUOR_COVERAGE_RAMP "void main() {\n  if (alpha() < 0.5) discard;\n  colour = vec4(1.0);\n}\n",
    // The main pass's sharpened alpha-to-coverage.
    QUOR_COVERAGE_RAMP
    "void main() {\n  float a = alpha();\n  float coverage = (a - 0.5) / max(fwidth(a), 0.0001) + 0.5;\n"
    "  colour = vec4(1.0, 1.0, 1.0, coverage);\n}\n",
    QUOR_COVERAGE_RAMP "void main() {\n  float a = alpha();\n  if (a <= 0.0) discard;\n  colour = vec4(1.0, 1.0, 1.0, a);\n}\n",
    QUOR_COVERAGE_RAMP "void main() { colour = vec4(1.0, 0.0, 0.0, 0.0); }\n",
};
#undef QUOR_COVERAGE_RAMP

// `words` picks the half of a record to write, so the second snapshot leaves the first one's words
// alone. texelFetch with a sample number reads one stored sample, unresolved. Pixel (2, 1), sample
// 3 lands in record (1 * 64 + 2) * 4 + 3 = 267, the layout `verify_json` walks.
#define QUOR_COVERAGE_SNAPSHOT(words)                                                    \
  "#version 450\n"                                                                       \
  "#extension GL_EXT_samplerless_texture_functions : require\n"                          \
  "layout(local_size_x = 8, local_size_y = 1, local_size_z = 1) in;\n"                   \
  "layout(set = 0, binding = 0) uniform texture2DMS colour_samples;\n"                   \
  "layout(set = 0, binding = 1) uniform texture2DMS depth_samples;\n"                    \
  "layout(std430, set = 0, binding = 2) buffer Records { uvec4 records[]; };\n"          \
  "void main() {\n"                                                                      \
  "  uvec2 p = gl_GlobalInvocationID.xy;\n"                                              \
  "  if (p.x >= 64u || p.y >= 4u) return;\n"                                             \
  "  for (int s = 0; s < 4; ++s) {\n"                                                    \
  "    uint index = (p.y * 64u + p.x) * 4u + uint(s);\n"                                 \
  "    uint c = packUnorm4x8(texelFetch(colour_samples, ivec2(p), s));\n"               \
  "    uint d = floatBitsToUint(texelFetch(depth_samples, ivec2(p), s).r);\n"           \
  "    records[index]." words " = uvec2(c, d);\n"                                        \
  "  }\n"                                                                                \
  "}\n"

constexpr std::string_view snapshot_before = QUOR_COVERAGE_SNAPSHOT("xy");
constexpr std::string_view snapshot_after = QUOR_COVERAGE_SNAPSHOT("zw");
#undef QUOR_COVERAGE_SNAPSHOT

std::expected<std::vector<std::uint32_t>, std::string> compiled(std::string_view text, shader::Stage stage,
                                                                std::string_view entry) {
  const shader::Source source{std::string(shader_name) + ":" + std::string(entry), stage, std::string(text)};
  return shader::compile(source, {}, {});
}

// Reads the little-endian word at `index`, counted in words; memcpy puts no alignment demand on
// the bytes. Nothing is bounds-checked here, so the caller must check the length first.
std::uint32_t word(std::span<const std::uint8_t> bytes, std::size_t index) noexcept {
  std::uint32_t w;
  std::memcpy(&w, bytes.data() + 4 * index, 4);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

}  // namespace

// Columns 56 to 59 give 0, 1/3, 2/3 and exactly 1, then 60 to 63 alternate 0 and 1, so the checks
// at the alpha extremes also meet steep slopes between neighbours.
float ramp(std::uint32_t x) noexcept {
  if (x < 8) return 0.0f;
  if (x < 16) return 1.0f / 255.0f;
  if (x < 24) return 0.125f;
  if (x < 32) return 0.25f;
  if (x < 40) return 0.5f;
  if (x < 48) return 0.75f;
  if (x < 56) return 1.0f;
  if (x < 60) return static_cast<float>(x - 56) / 3.0f;
  return static_cast<float>(x % 2);
}

std::string_view vertex_text(bool behind) noexcept { return behind ? behind_vertex : front_vertex; }
std::string_view fragment_text(std::size_t policy) noexcept { return fragments[policy < 5 ? policy : 4]; }
std::string_view snapshot_text(bool after) noexcept { return after ? snapshot_after : snapshot_before; }

Outcome verify_json(std::span<const std::uint8_t> bytes) {
  // The `word` calls below rely on this: the highest index read is 4 * 1023 + 3 = 4095, the last
  // word of 16,384 bytes.
  if (bytes.size() != buffer_bytes) return Failure{"readback length"};
  std::string out = R"({"scope":"authored4x-not-source-level2-parity","width":64,"height":4,"samples":4,"policy_rows":["opaque","mask05",")";
  out += sharpened_policy;
  out += R"(","raw_gt0"],"records_beforeRGBA_depth_afterRGBA_depth":[)";
  std::vector<std::uint8_t> masks;
  masks.reserve(std::size_t{width} * height);
  bool first = true;
  for (std::uint32_t row = 0; row < height; ++row) {
    for (std::uint32_t column = 0; column < width; ++column) {
      const float a = ramp(column);
      std::uint8_t mask = 0;
      for (std::uint32_t sample = 0; sample < samples; ++sample) {
        const std::size_t record = (std::size_t{row} * width + column) * samples + sample;
        const std::array<std::uint32_t, 4> w{word(bytes, 4 * record), word(bytes, 4 * record + 1),
                                             word(bytes, 4 * record + 2), word(bytes, 4 * record + 3)};
        // Comes before the values are judged, so a snapshot that never ran is not reported as a
        // wrong colour.
        for (const std::uint32_t v : w) {
          if (v == sentinel) return Failure{"unwritten stage/sample"};
        }
        // Before the behind draw a sample holds either the front layer whole or the clear value
        // whole. White with depth 0, for example, fails because colour and depth disagree.
        bool covered = false;
        if (w[0] == covered_colour && w[1] == covered_depth) {
          covered = true;
        } else if (w[0] == 0 && w[1] == 0) {
          if (row == 0) return Failure{"opaque expected every sample"};
        } else {
          return Failure{"pre-sample not binary coverage/depth"};
        }
        // The shader discards below 0.5, so equality counts as covered: column 32 with alpha 0.5
        // must be covered, column 31 with 0.25 must not.
        if (row == 1 && covered != (a >= 0.5f)) return Failure{"Mask threshold/equality"};
        // Alpha-to-coverage is held to its two ends: no sample at 0, every sample at 1. How many
        // samples an alpha in between covers depends on the implementation, so columns 8 to 15 at
        // 1/255 may go either way and are just measured.
        if (row >= 2 && ((covered && a == 0.0f) || (!covered && a == 1.0f))) return Failure{"A2C alpha0/1 extremes"};
        const bool owned = covered ? (w[2] == covered_colour && w[3] == covered_depth)
                                   : (w[2] == behind_colour && w[3] == behind_depth);
        if (!owned) return Failure{"behind colour/depth ownership"};
        if (!first) out += ',';
        first = false;
        out += '[' + std::to_string(w[0]) + ',' + std::to_string(w[1]) + ',' + std::to_string(w[2]) + ',' +
               std::to_string(w[3]) + ']';
        // Bit n stands for sample n: samples 0 and 2 covered give 5, all four give 15.
        if (covered) mask = static_cast<std::uint8_t>(mask | (1u << sample));
      }
      masks.push_back(mask);
    }
  }
  out += R"(],"measured_masks":[)";
  for (std::size_t i = 0; i < masks.size(); ++i) {
    if (i > 0) out += ',';
    out += std::to_string(masks[i]);
  }
  // Masks are stored row by row, so rows 2 and 3 start at 128 and 192. The count is reported and
  // not judged.
  std::uint32_t different = 0;
  for (std::uint32_t column = 0; column < width; ++column) {
    if (masks[2 * width + column] != masks[3 * width + column]) ++different;
  }
  out += R"(],"raw_vs_sharpened_different_masks":)" + std::to_string(different) +
         R"(,"status":"sample-invariants-pass-intermediate-counts-measured"})";
  // The longest record, a covered one, takes 41 characters and a comma, so 1,024 of them need at
  // most 43,008 of the 65,536. The check matters when the format or the sizes grow.
  if (out.size() > max_json_bytes) return Failure{"JSON evidence bound"};
  return out;
}

std::expected<Prepared, std::string> prepare(gpu::Device& device) {
  using gpu::FormatUse;
  if (!device.features().supports_samples(samples) || !device.supports(colour_format, FormatUse::sampled) ||
      !device.supports(colour_format, FormatUse::colour_target) || !device.supports(depth_format, FormatUse::sampled) ||
      !device.supports(depth_format, FormatUse::depth_target)) {
    return std::unexpected(std::string("coverage probe requires actual render+sample4 format capabilities"));
  }
  Prepared p;
  gpu::ImageDesc image{"bounded coverage probe64x4", colour_format, width, height};
  image.samples = samples;
  image.usage = gpu::image_usage::colour_target | gpu::image_usage::sampled;
  QUOR_TRY(auto colour, device.create_image(image));
  p.colour = std::move(colour);
  image.format = depth_format;
  image.usage = gpu::image_usage::depth_target | gpu::image_usage::sampled;
  QUOR_TRY(auto depth, device.create_image(image));
  p.depth = std::move(depth);
  QUOR_TRY(auto colour_view, device.create_default_view(p.colour));
  p.colour_view = std::move(colour_view);
  QUOR_TRY(auto depth_view, device.create_default_view(p.depth));
  p.depth_view = std::move(depth_view);

  for (std::size_t policy = 0; policy < p.policies.size(); ++policy) {
    const bool behind = policy == 4;
    QUOR_TRY(auto vertex, compiled(vertex_text(behind), shader::Stage::vertex, behind ? "behind" : "front"));
    constexpr std::string_view entries[5] = {"opaque", "mask", "sharpened", "raw", "red"};
    QUOR_TRY(auto fragment, compiled(fragment_text(policy), shader::Stage::fragment, entries[policy]));
    gpu::GraphicsPipelineDesc desc;
    desc.label = "coverage probe policy" + std::to_string(policy);
    desc.vertex_spirv = std::move(vertex);
    desc.fragment_spirv = std::move(fragment);
    // Depth is cleared to 0 and the greater value wins, so the front layer's 0.5 passes. The later
    // 0.25 fails against 0.5 and lands just on samples still at 0, which is how the red layer
    // shows the gaps.
    desc.depth = gpu::DepthState{depth_format, true, gpu::CompareOp::greater_equal};
    // Policies 2 and 3 turn the fragment's alpha into a sample mask, using its value before
    // blending writes 0.
    desc.multisample = gpu::MultisampleState{samples, policy == 2 || policy == 3};
    // The colour passes through; alpha is written 0, so a covered sample reads white with no
    // alpha whatever the policy's alpha was.
    gpu::BlendState pass_through;
    pass_through.colour = {gpu::BlendFactor::one, gpu::BlendFactor::zero, gpu::BlendOp::add};
    pass_through.alpha = {gpu::BlendFactor::zero, gpu::BlendFactor::zero, gpu::BlendOp::add};
    desc.targets = {gpu::ColourTarget{colour_format, pass_through, 0xf}};
    QUOR_TRY(auto pipeline, device.create_pipeline(desc));
    p.policies[policy] = std::move(pipeline);
  }

  // Binding numbers must match the snapshot texts and the group built in `encode`.
  QUOR_TRY(auto layout, device.bind_group_layout({{0, gpu::BindingKind::sampled_image, gpu::stage::compute},
                                                  {1, gpu::BindingKind::sampled_image, gpu::stage::compute},
                                                  {2, gpu::BindingKind::storage_buffer, gpu::stage::compute}}));
  p.layout = std::move(layout);
  for (std::size_t stage = 0; stage < p.snapshots.size(); ++stage) {
    QUOR_TRY(auto spirv, compiled(snapshot_text(stage == 1), shader::Stage::compute,
                                  stage == 1 ? "snapshot_after" : "snapshot_before"));
    gpu::ComputePipelineDesc desc{"coverage sample stage" + std::to_string(stage), {p.layout}, 0, std::move(spirv)};
    QUOR_TRY(auto pipeline, device.create_compute_pipeline(desc));
    p.snapshots[stage] = std::move(pipeline);
  }
  return p;
}

std::expected<void, std::string> encode(gpu::Encoder& encoder, gpu::Device& device, const Prepared& prepared,
                                        const gpu::Buffer& buffer) {
  if (buffer.size() != buffer_bytes) return std::unexpected(std::string("coverage probe buffer is not 16384 bytes"));
  QUOR_TRY(auto group, device.create_bind_group(prepared.layout, {{0, prepared.colour_view},
                                                                  {1, prepared.depth_view},
                                                                  {2, gpu::BufferBinding{buffer, 0, 0}}}));
  const auto snapshot = [&](std::size_t stage) {
    encoder.use_bind_group(group);
    gpu::ComputePass pass = encoder.begin_compute("coverage per-sample colour/depth, no resolve");
    pass.set_pipeline(prepared.snapshots[stage]);
    pass.set_bind_group(0, group);
    // Groups are 8 x 1 pixels, so 8 x 4 groups visit each of the 64 x 4 pixels once.
    pass.dispatch(width / 8, height, 1);
  };
  {
    // Clearing colour and depth to 0 gives untouched samples the pair 0, 0 that `verify_json`
    // reads as uncovered.
    gpu::RenderPass pass = encoder.begin_pass(
        {"coverage before/behind",
         {gpu::ColourAttachment{prepared.colour_view, gpu::LoadOp::clear, {0.0f, 0.0f, 0.0f, 0.0f}, true, std::nullopt}},
         gpu::DepthAttachment{prepared.depth_view, gpu::LoadOp::clear, 0.0f, true}});
    for (std::uint32_t row = 0; row < height; ++row) {
      pass.set_pipeline(prepared.policies[row]);
      // The triangle spans the whole target; the one-row scissor is what confines a policy to its
      // own row.
      pass.set_scissor(0, static_cast<std::int32_t>(row), width, 1);
      pass.draw(3);
    }
  }
  snapshot(0);
  {
    // Load, not clear: the front layer's colour and depth must survive, or red would pass
    // everywhere.
    gpu::RenderPass pass = encoder.begin_pass(
        {"coverage before/behind",
         {gpu::ColourAttachment{prepared.colour_view, gpu::LoadOp::load, {0.0f, 0.0f, 0.0f, 0.0f}, true, std::nullopt}},
         gpu::DepthAttachment{prepared.depth_view, gpu::LoadOp::load, 0.0f, true}});
    pass.set_pipeline(prepared.policies[4]);
    pass.draw(3);
  }
  snapshot(1);
  // The caller submits the commands after this function returns, so the encoder gets its own copy
  // of the local bind group to hold.
  encoder.keep(std::make_shared<gpu::BindGroup>(group));
  return {};
}

}  // namespace quor_app::coverage_probe
