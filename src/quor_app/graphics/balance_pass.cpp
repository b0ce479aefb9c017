/*
 * Adds a full-screen colour balance after tone mapping and offers the same formula on the CPU for
 * a single colour. Installing it registers the shader in the render world, copies the cameras'
 * values to their views during extraction, and appends a pass whose callbacks pack the uniform,
 * judge the target format and trace what was drawn. The shader text and the CPU formula hold the
 * same arithmetic twice, so a change to one needs the same change in the other. The format
 * callbacks share one remembered format, which keeps an unchanged format from being reported again
 * on later frames.
 */
#include "quor_app/graphics/balance_pass.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "quor_app/graphics/view_extract.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::balance_pass {

namespace math = quor_engine::math;
namespace render = quor_engine::render;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// Both accepted targets take linear values from the shader: the float target stores them as they
// are and the sRGB target encodes them on write. That is why the grade is done in display encoding
// but the result is turned back to linear.
constexpr const char shader_text[] = R"(#version 450
// The final colour balance with its vignette, in sRGB display encoding.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D scene;
layout(set = 0, binding = 1) uniform sampler scene_sampler;
layout(set = 0, binding = 2) uniform Balance {
  vec4 balance;   // contrast, brightness, maximum, saturation
  vec4 tint;      // pre-tint rgb, vignette amount
  vec4 vignette;  // vignette rgb, shape
  vec4 frame;     // scale xy, offset xy
  vec4 rotation;  // cosine, sine, transition
} b;

vec3 to_display(vec3 c) {
  c = max(c, vec3(0.0));
  return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, 12.92 * c, lessThanEqual(c, vec3(0.0031308)));
}
vec3 to_linear(vec3 c) {
  return mix(pow((max(c, vec3(0.0)) + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

void main() {
  vec4 s = texture(sampler2D(scene, scene_sampler), uv);
  float weight = 0.0;
  if (b.tint.w != 0.0) {
    vec2 p = vec2(2.0 * uv.x - 1.0, 1.0 - 2.0 * uv.y);
    float c = b.rotation.x;
    float sn = b.rotation.y;
    vec2 r = vec2(c * p.x - sn * p.y, c * p.y + sn * p.x);
    vec2 q = 0.89 * b.frame.xy * (b.vignette.w * r + vec2(-b.frame.z, b.frame.w));
    float t = b.rotation.z;
    float d = clamp(dot(q, q), 0.0, 1.0);
    // A transition of 0 is the limit of the ramp: a hard edge at the vignette's rim.
    float z = t > 0.0 ? clamp(d / t + 1.0 - 1.0 / t, 0.0, 1.0) : step(1.0, d);
    weight = b.tint.w * z * z * (3.0 - 2.0 * z);
  }
  vec3 rgb = to_display(s.rgb);
  float luma = dot(rgb, vec3(0.2125, 0.7154, 0.0721));
  vec3 tinted = mix(vec3(luma), rgb, b.balance.w) * b.tint.rgb;
  vec3 shaded = mix(tinted, b.vignette.rgb, weight);
  vec3 graded = min(max(shaded * b.balance.x + b.balance.y, vec3(0.0)), vec3(b.balance.z));
  colour = vec4(to_linear(graded), s.a);
}
)";

float clamp01(float x) noexcept { return std::min(std::max(x, 0.0f), 1.0f); }

// The offsets follow the order of the shader's uniform block: five vec4 at steps of 16 bytes make
// 80 bytes with no padding. Reordering either side alone would feed the shader the wrong values.
std::vector<std::uint8_t> bytes_of(const BalancePass& p) {
  std::vector<std::uint8_t> out(80);
  std::memcpy(out.data(), p.balance.data(), 16);
  std::memcpy(out.data() + 16, p.tint.data(), 16);
  std::memcpy(out.data() + 32, p.vignette.data(), 16);
  std::memcpy(out.data() + 48, p.frame.data(), 16);
  std::memcpy(out.data() + 64, p.rotation.data(), 16);
  return out;
}

// The pass's lines: the format it draws in each time that changes, a warning once per change to
// a format it cannot draw in.
struct Said {
  // Holds the last format reported, whether drawn or refused, so going from one to the other and
  // back prints again.
  std::optional<quor_engine::gpu::Format> last;
};

}  // namespace

float to_display(float c) noexcept {
  // A negative has no real power of 1/2.4, so it becomes 0 first. The two branches meet at
  // 0.0031308, where both give about 0.04045, the threshold of the inverse.
  c = std::max(c, 0.0f);
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

float to_linear(float c) noexcept { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// With the default values the vignette weight is 0 and the saturation 1, so a colour comes back
// unchanged apart from being limited to 0..1.
math::Vec3 reference(math::Vec3 linear, float u, float v, const BalancePass& b) noexcept {
  float weight = 0.0f;
  if (b.tint[3] != 0.0f) {
    // Moves the view position to -1..1 with y upwards: the centre (0.5, 0.5) becomes (0, 0) and
    // the top left (0, 0) becomes (-1, 1).
    const float px = 2.0f * u - 1.0f, py = 1.0f - 2.0f * v;
    const float c = b.rotation[0], s = b.rotation[1];
    const float rx = c * px - s * py, ry = c * py + s * px;
    // The x offset is subtracted and the y offset added, as in the shader. With unit scale and
    // shape and no offset or rotation, the middle of a side gives 0.89 squared, about 0.79, and a
    // corner 1.58, cut to 1.
    const float qx = 0.89f * b.frame[0] * (b.vignette[3] * rx - b.frame[2]);
    const float qy = 0.89f * b.frame[1] * (b.vignette[3] * ry + b.frame[3]);
    const float t = b.rotation[2];
    const float d = clamp01(qx * qx + qy * qy);
    // The ramp equals 1 - (1 - d) / t: for t = 0.5 it is 0 at d = 0.5, 0.5 at d = 0.75 and 1 at d
    // = 1. The test on t also avoids a division by zero.
    const float z = t > 0.0f ? clamp01(d / t + 1.0f - 1.0f / t) : (d >= 1.0f ? 1.0f : 0.0f);
    weight = b.tint[3] * z * z * (3.0f - 2.0f * z);
  }
  const math::Vec3 rgb{to_display(linear.x), to_display(linear.y), to_display(linear.z)};
  const float luma = math::dot(rgb, {0.2125f, 0.7154f, 0.0721f});
  const auto channel = [&](float value, std::size_t k) {
    // Saturation comes before the tint and the vignette after it, so the rim colour is not tinted,
    // yet contrast and brightness on the line that returns still act on it.
    const float tinted = (luma + (value - luma) * b.balance[3]) * b.tint[k];
    const float shaded = tinted + (b.vignette[k] - tinted) * weight;
    // The limits apply to the display value, so a maximum of 0.5 comes out as about 0.214 in
    // linear light.
    return to_linear(std::min(std::max(shaded * b.balance[0] + b.balance[1], 0.0f), b.balance[2]));
  };
  return {channel(rgb.x, 0), channel(rgb.y, 1), channel(rgb.z, 2)};
}

std::string target_name(quor_engine::gpu::Format format) {
  switch (format) {
    case quor_engine::gpu::Format::rgba16_float: return "Rgba16Float";
    case quor_engine::gpu::Format::rgba8_srgb: return "Rgba8UnormSrgb";
    case quor_engine::gpu::Format::rgba8_unorm: return "Rgba8Unorm";
    case quor_engine::gpu::Format::bgra8_srgb: return "Bgra8UnormSrgb";
    case quor_engine::gpu::Format::bgra8_unorm: return "Bgra8Unorm";
    case quor_engine::gpu::Format::rgba32_float: return "Rgba32Float";
    default: return std::string(quor_engine::gpu::format_name(format));
  }
}

void install(quor_engine::App& app) {
  render::app::RenderApp* r = render::app::render_app(app);
  if (r == nullptr) return;
  World& world = r->world();
  world.insert_resource_if_absent<render::shader::Shaders>().insert(
      shader_id, {"quor_balance_pass.frag", render::shader::Stage::fragment, std::string(shader_text)});
  // The cameras' values, copied to their views each frame (a view whose camera lost them goes
  // without the pass).
  r->add_system(render::app::Stage::extract, "quor_app::balance_pass::extract", view_extract::copy_to_views<BalancePass>)
      .after("extract_views");
  // The pass keeps its callbacks after this function returns, so the two that report formats own
  // the state jointly.
  auto said = std::make_shared<Said>();
  render::post::FullScreenPass pass;
  pass.label = "colour balance";
  pass.fragment = shader_id;
  pass.uniform = [](const World& w, Entity view) -> std::optional<std::vector<std::uint8_t>> {
    const auto* p = w.get<BalancePass>(view);
    if (p == nullptr) return std::nullopt;
    return bytes_of(*p);
  };
  pass.accepts = [said](quor_engine::gpu::Format format) {
    using quor_engine::gpu::Format;
    // The plain 8-bit formats are refused because they would store the linear output without the
    // sRGB encoding.
    const bool takes = format == Format::rgba16_float || format == Format::rgba8_srgb;
    if (!takes && said->last != format) {
      said->last = format;
      quor_base::trace::error_line("balance pass skipped: unsupported target " + target_name(format));
    }
    return takes;
  };
  pass.drawn = [said](quor_engine::gpu::Format format) {
    if (said->last == format) return;
    said->last = format;
    quor_base::trace::line("graphics_balance_pass active=true format=" + target_name(format));
  };
  // Appending keeps passes that others have already put in the list. A second call would append
  // this pass again, so install it once per application.
  world.insert_resource_if_absent<render::post::AfterTonemap>().passes.push_back(std::move(pass));
}

}  // namespace quor_app::balance_pass
