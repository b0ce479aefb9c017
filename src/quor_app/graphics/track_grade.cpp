/*
 * Registers a full-screen colour grade and keeps its formula twice, once as GLSL and once on the
 * CPU in `reference`. Each frame the extract system copies `TrackGrade` from the cameras to their
 * render views. The pass's `uniform` callback then packs a view's copy into the shader's block, or
 * returns nothing for a view without one. The `accepts` and `drawn` callbacks share one `Said`, so
 * their log lines appear once however many views or frames there are.
 */
#include "quor_app/graphics/track_grade.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "quor_app/graphics/balance_pass.hpp"
#include "quor_app/graphics/view_extract.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::track_grade {

namespace math = quor_engine::math;
namespace render = quor_engine::render;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// Must stay in step with `reference`, step for step. The clamp to zero comes before the last
// `pow`, whose result is undefined for a negative base; alpha passes through ungraded.
constexpr const char shader_text[] = R"(#version 450
// A colour grade from the track's look, in sRGB display encoding.
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
layout(set = 0, binding = 0) uniform texture2D scene;
layout(set = 0, binding = 1) uniform sampler scene_sampler;
layout(set = 0, binding = 2) uniform Grade {
  vec4 controls;  // saturation, contrast, brightness, gamma
  vec4 tint;      // rgb, maximum
} g;

vec3 to_display(vec3 c) {
  c = max(c, vec3(0.0));
  return mix(1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, 12.92 * c, lessThanEqual(c, vec3(0.0031308)));
}
vec3 to_linear(vec3 c) {
  return mix(pow((max(c, vec3(0.0)) + 0.055) / 1.055, vec3(2.4)), c / 12.92, lessThanEqual(c, vec3(0.04045)));
}

void main() {
  vec4 s = texture(sampler2D(scene, scene_sampler), uv);
  vec3 rgb = to_display(s.rgb);
  float luma = dot(rgb, vec3(0.2125, 0.7154, 0.0721));
  vec3 tinted = mix(vec3(luma), rgb, g.controls.x) * g.tint.rgb;
  vec3 balanced = min(max(tinted * g.controls.y + g.controls.z, vec3(0.0)), vec3(g.tint.w));
  vec3 graded = pow(balanced, vec3(g.controls.w));
  colour = vec4(to_linear(graded), s.a);
}
)";

// Each flag only goes from false to true.
struct Said {
  bool warned = false;
  bool active = false;
};

}  // namespace

math::Vec3 reference(math::Vec3 linear, const TrackGrade& g) noexcept {
  using balance_pass::to_display;
  using balance_pass::to_linear;
  const math::Vec3 rgb{to_display(linear.x), to_display(linear.y), to_display(linear.z)};
  const float luma = math::dot(rgb, {0.2125f, 0.7154f, 0.0721f});
  const auto channel = [&](float value, std::size_t k) {
    // Equals the shader's `mix(luma, value, saturation)`: luma 0.5, value 0.7 and saturation 0.5
    // give 0.6 before the tint.
    const float tinted = (luma + (value - luma) * g.controls[0]) * g.tint[k];
    // A tinted 0.6 with contrast 1.5 and brightness -0.1 gives 0.8, then the clamp. Without the
    // lower bound a negative value under a fractional gamma would make `std::pow` return NaN.
    const float balanced = std::min(std::max(tinted * g.controls[1] + g.controls[2], 0.0f), g.tint[3]);
    return to_linear(std::pow(balanced, g.controls[3]));
  };
  return {channel(rgb.x, 0), channel(rgb.y, 1), channel(rgb.z, 2)};
}

void install(quor_engine::App& app) {
  render::app::RenderApp* r = render::app::render_app(app);
  if (r == nullptr) return;
  World& world = r->world();
  world.insert_resource_if_absent<render::shader::Shaders>().insert(
      shader_id, {"quor_track_grade.frag", render::shader::Stage::fragment, std::string(shader_text)});
  // `copy_to_views` finds each camera's view through `RenderEntities`, hence the place after
  // "extract_views".
  r->add_system(render::app::Stage::extract, "quor_app::track_grade::extract", view_extract::copy_to_views<TrackGrade>)
      .after("extract_views");
  // Held by shared pointer because the callbacks outlive this call.
  auto said = std::make_shared<Said>();
  render::post::FullScreenPass pass;
  pass.label = "track-inspired grade";
  pass.fragment = shader_id;
  pass.uniform = [](const World& w, Entity view) -> std::optional<std::vector<std::uint8_t>> {
    const auto* g = w.get<TrackGrade>(view);
    if (g == nullptr) return std::nullopt;
    // Two vec4s of 16 bytes, `controls` then `tint`, with no padding between: the order and size
    // of the shader's `Grade` block.
    std::vector<std::uint8_t> out(32);
    std::memcpy(out.data(), g->controls.data(), 16);
    std::memcpy(out.data() + 16, g->tint.data(), 16);
    return out;
  };
  // Only a 16-bit float view: an 8-bit one is skipped, with one warning for the program's life.
  pass.accepts = [said](quor_engine::gpu::Format format) {
    if (format == quor_engine::gpu::Format::rgba16_float) return true;
    if (!said->warned) {
      said->warned = true;
      quor_base::trace::error_line("track grade skipped: unsupported target " + balance_pass::target_name(format));
    }
    return false;
  };
  pass.drawn = [said](quor_engine::gpu::Format) {
    if (said->active) return;
    said->active = true;
    quor_base::trace::line("graphics_grade_pass active=true format=Rgba16Float");
  };
  world.insert_resource_if_absent<render::post::AfterTonemap>().passes.push_back(std::move(pass));
}

}  // namespace quor_app::track_grade
