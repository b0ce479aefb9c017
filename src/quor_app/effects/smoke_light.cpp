/*
 * Lights tyre smoke inside the standard material's fragment shader and repeats the sums on the
 * CPU. The fragment text is the standard one, changed at four fixed anchors to declare and call
 * the functions of light_text. The extension describes the bindings and, for the side pass, turns
 * on the reduced-depth fade and its blend. A material carries the particle light in three uniform
 * blocks. The CPU functions follow the shader's formulas without the environment map, so a change
 * on one side needs the same change on the other.
 */
#include "quor_app/effects/smoke_light.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quor_base/assert.hpp"
#include "quor_engine/render/lighting/light.hpp"

namespace quor_app::tyre_smoke::smoke_light {
namespace {

namespace material = quor_engine::render::material;

// Spliced in after the binding-6 declaration, so the names it takes from the standard text must be
// declared above that point. The literal binding numbers must agree with the constants in
// namespace binding. The fade is compiled only with TYRE_SMOKE_REDUCED: a fragment 0.2 m in front
// of the scene keeps 2.5 x 0.2 = 0.5 of its alpha, one on or behind the surface keeps none.
constexpr const char light_text[] = R"(
layout(set = 1, binding = 100) uniform SmokeSun { vec4 pfx_sun; };
layout(set = 1, binding = 101) uniform SmokeAmbient { vec4 pfx_ambient; };
layout(set = 1, binding = 102) uniform SmokeUnlit { vec4 pfx_unlit; };
layout(set = 1, binding = 103) uniform texture2D reduced_depth;
layout(set = 1, binding = 104) uniform sampler reduced_depth_sampler;

float quor_smoke_luminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

// The light the scene's own lights give a rough white surface facing the viewer: the sun's
// colour over pi, the ambient colour through the environment term at full roughness, and the
// environment map's irradiance from where the viewer is.
vec3 quor_smoke_port_light() {
  vec3 port = vec3(0.0);
  if (view.counts.x > 0u) port += view.light_colour[0].rgb / 3.14159265;
  port += view.ambient.rgb * quor_environment_brdf(vec3(1.0), 1.0, 1.0);
  if (view.environment.z > 0.5) {
    vec3 towards_viewer = normalize(view.position.xyz - world_position);
    port += texture(samplerCube(environment_diffuse, environment_sampler),
                    quor_cube(quor_rotate(view.environment_rotation, towards_viewer))).rgb * view.environment.x;
  }
  return port;
}

// The smoke's own light, scaled to the level the scene's lights give.
vec3 quor_smoke_colour(vec3 base) {
  vec3 light = pfx_unlit.rgb;
  if (pfx_sun.w > 0.5) {
    float wrap = 1.0;
    if (view.counts.x > 0u) {
      vec3 N = normalize(world_normal);
      wrap = clamp((1.0 + dot(N, normalize(view.light_direction[0].xyz))) * 0.25 + 0.5, 0.0, 1.0);
    }
    light = wrap * pfx_sun.rgb + pfx_ambient.rgb;
  }
  float scale = quor_smoke_luminance(quor_smoke_port_light()) /
                max(quor_smoke_luminance(pfx_sun.rgb + pfx_ambient.rgb), 1e-4);
  return base * light * scale * view.position.w;
}

#ifdef TYRE_SMOKE_REDUCED
// Drawn at the reduced size against the reduced scene depth: the fragment fades out over the
// last 0.4 m in front of the scene surface under it, so that a sprite meets the road softly.
// Depths along the view in metres: clip w is linear along the view ray, and so is the clip z of
// a perspective projection in w (of an orthographic one in the depth itself), so two points on
// the ray give the depth the reduced texel's value stands for.
float quor_smoke_reduced_fade() {
  float scene = texelFetch(sampler2D(reduced_depth, reduced_depth_sampler), ivec2(gl_FragCoord.xy), 0).r;
  vec3 ahead = world_position + view.view_depth_row.xyz;
  vec4 c1 = view.clip_from_world * vec4(world_position, 1.0);
  vec4 c2 = view.clip_from_world * vec4(ahead, 1.0);
  float d1 = dot(view.view_depth_row.xyz, world_position) + view.view_depth_row.w;
  float d2 = dot(view.view_depth_row.xyz, ahead) + view.view_depth_row.w;
  float behind;
  if (abs(c2.w - c1.w) > 1e-6) {
    float slope = (c2.z - c1.z) / (c2.w - c1.w);
    float offset = c1.z - slope * c1.w;
    // A texel at the depth the projection gives infinity (nothing drawn there) is far behind.
    float towards = scene - slope;
    if (abs(towards) < 1e-9) return 1.0;
    behind = (offset / towards - c1.w) * (d2 - d1) / (c2.w - c1.w);
  } else {
    float z1 = c1.z / c1.w;
    float z2 = c2.z / c2.w;
    behind = abs(z2 - z1) > 1e-9 ? (scene - z1) * (d2 - d1) / (z2 - z1) : 1.0;
  }
  return clamp(2.5 * behind, 0.0, 1.0);
}
#endif
)";

// These anchors must match the standard fragment text to the byte, line breaks and indentation
// included; an edit to those lines there has to be carried over here.
constexpr std::string_view bindings_anchor = "layout(set = 1, binding = 6) uniform texture2D occlusion_texture;\n";
constexpr std::string_view unlit_anchor = "#ifdef UNLIT\n  colour = base.rgb;\n";
constexpr std::string_view fog_anchor = "#ifndef UNLIT\n  colour = quor_fog(";
constexpr std::string_view output_anchor = "  if (quor_never()) colour += quor_all_inputs();\n";

// Replaces the first occurrence of `what` only. The text must contain it, which the assertion
// checks before the position is used.
std::string replaced(std::string text, std::string_view what, std::string_view with) {
  const auto at = text.find(what);
  QUOR_ASSERT(at != std::string::npos);
  text.replace(at, what.size(), with);
  return text;
}

std::vector<std::uint8_t> block(const Rgb& rgb, float w) {
  const float values[4] = {rgb[0], rgb[1], rgb[2], w};
  std::vector<std::uint8_t> bytes(sizeof values);
  std::memcpy(bytes.data(), values, sizeof values);
  return bytes;
}

Rgb add(const Rgb& a, const Rgb& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

}  // namespace

std::string fragment_text() {
  std::string text(material::standard_fragment_text());
  text = replaced(std::move(text), bindings_anchor, std::string(bindings_anchor) + light_text);
  text = replaced(std::move(text), unlit_anchor, "#ifdef UNLIT\n  colour = quor_smoke_colour(base.rgb);\n");
  // Fog and the rest of the post-lighting steps apply to the smoke as to any lit surface.
  text = replaced(std::move(text), fog_anchor, "#if 1\n  colour = quor_fog(");
  // The fade scales base.a ahead of the anchor line, which is put back after it.
  return replaced(std::move(text), output_anchor,
                  "#ifdef TYRE_SMOKE_REDUCED\n  base.a *= quor_smoke_reduced_fade();\n#endif\n" + std::string(output_anchor));
}

material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::sun, binding::ambient, binding::unlit};
  e.fragment = fragment_shader;
  e.textures = {{binding::reduced_depth, binding::reduced_depth_sampler, material::TextureDimension::d2}};
  // Drawn into the reduced buffer: faded against the reduced scene depth, and blended so that
  // the buffer holds the smoke weighted by its coverage in RGB and what shows through in A.
  e.specialize = [](quor_engine::render::pipeline::Descriptor& d,
                    const material::PipelineKey& key) -> std::expected<void, std::string> {
    // Other passes keep their pipeline as it is: without the define, light_text has no fade and
    // does not read reduced_depth.
    if (key.pass != material::Pass::side) return {};
    if (d.fragment) d.fragment->defines.push_back({"TYRE_SMOKE_REDUCED", "true"});
    namespace gpu = quor_engine::gpu;
    for (gpu::ColourTarget& target : d.targets) {
      // Colour becomes src x a + dst x (1 - a) and alpha becomes dst x (1 - a), so alpha counts
      // down what still shows through. From a buffer at alpha 1, sprites of alpha 0.25 and 0.5
      // leave 0.75 and then 0.375.
      target.blend = gpu::BlendState{{gpu::BlendFactor::src_alpha, gpu::BlendFactor::one_minus_src_alpha, gpu::BlendOp::add},
                                     {gpu::BlendFactor::zero, gpu::BlendFactor::one_minus_src_alpha, gpu::BlendOp::add}};
    }
    return {};
  };
  return e;
}

material::StandardMaterial material(material::ImageHandle texture, const Light& light, bool lit,
                                    material::ImageHandle depth) {
  material::StandardMaterial m;
  m.unlit = true;
  m.alpha_mode = material::AlphaMode::blend;
  m.cull = std::nullopt;
  m.base_colour_texture = texture;
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  // The w of the sun block carries `lit` to the shader, which tests pfx_sun.w > 0.5; light_text
  // does not read the w of the other two blocks.
  data.uniforms[binding::sun] = block(light.sun, lit ? 1.0f : 0.0f);
  data.uniforms[binding::ambient] = block(light.ambient, 0.0f);
  data.uniforms[binding::unlit] = block(light.unlit_ambient, 0.0f);
  data.textures[binding::reduced_depth] = depth;
  m.extension = std::move(data);
  return m;
}

// The weights add up to 1, so a grey (g, g, g) has luminance g. They must equal those of
// quor_smoke_luminance.
float luminance(const Rgb& c) noexcept { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

Rgb port_light(const Scene& scene) noexcept {
  Rgb port{};
  if (scene.directional) {
    for (std::size_t i = 0; i < 3; ++i) port[i] += scene.light_colour[i] / 3.14159265f;
  }
  const auto term = quor_engine::render::light::environment_brdf({1.0f, 1.0f, 1.0f}, 1.0f, 1.0f);
  port[0] += scene.ambient[0] * term.x;
  port[1] += scene.ambient[1] * term.y;
  port[2] += scene.ambient[2] * term.z;
  return port;
}

Rgb smoke_colour(const Rgb& base, const std::array<float, 3>& normal, const Light& light, bool lit,
                 const Scene& scene) noexcept {
  Rgb l = light.unlit_ambient;
  if (lit) {
    float wrap = 1.0f;
    if (scene.directional) {
      const auto unit = [](std::array<float, 3> v) {
        const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A zero vector is returned unchanged to avoid dividing by zero; the dot product is then 0
        // and wrap is 0.75.
        return n > 0.0f ? std::array<float, 3>{v[0] / n, v[1] / n, v[2] / n} : v;
      };
      const auto n = unit(normal);
      const auto t = unit(scene.towards_light);
      // For unit vectors wrap runs from 1 facing the light (2 x 0.25 + 0.5) through 0.75 side-on
      // to 0.5 facing away, so the far side keeps half the sun term.
      wrap = std::clamp((1.0f + n[0] * t[0] + n[1] * t[1] + n[2] * t[2]) * 0.25f + 0.5f, 0.0f, 1.0f);
    }
    for (std::size_t i = 0; i < 3; ++i) l[i] = wrap * light.sun[i] + light.ambient[i];
  }
  // With sun 0.6 and ambient 0.2 in each channel and a port light of 0.4, scale is 0.4 / 0.8 =
  // 0.5, and smoke facing the light comes to 0.4 before base colour and exposure. The divisor is
  // sun plus ambient even when `lit` is false; its 1e-4 floor covers black particle light.
  const float scale = luminance(port_light(scene)) / std::max(luminance(add(light.sun, light.ambient)), 1e-4f);
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = base[i] * l[i] * scale * scene.exposure;
  return out;
}

}  // namespace quor_app::tyre_smoke::smoke_light
