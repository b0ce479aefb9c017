/*
 * Defines the tinted material kind: the fragment shader's text, the layout of its extra bindings
 * and the data that each material supplies for them. `register_tint` hands text and layout to the
 * engine under one shader id, and `tinted` then attaches a material's mask and colours. The
 * shader, `Tint::data` and `tint_extension` must agree on the binding numbers. `tint_factor`
 * computes the shader's tint on the CPU.
 */
#include "quor_app/trials/crowd/crowd_preview_tint.hpp"

#include <algorithm>

#include "quor_app/graphics/graphics.hpp"

namespace quor_app::crowd_preview {

namespace material = quor_engine::render::material;

namespace {

// The bindings 100 to 104 are written out here and repeat the constants of `tint_binding`, so a
// change must be made in both. The tint is applied to the base colour before lighting and leaves
// alpha alone.
constexpr const char text[] = R"(#version 450
// An independently authored adaptation of the source's crowd tint, for a bounded static diagnostic.
// The source's lighting, its alpha-to-coverage handling and its run-time choice of animation and
// colours are not reproduced: the lighting is the engine's standard PBR lighting.
#include "quor_view.glsl"
#include "quor_pbr.glsl"
#include "quor_lighting.glsl"
#include "quor_pbr_fragment.glsl"

layout(set = 1, binding = 100) uniform texture2D tint_map;
layout(set = 1, binding = 101) uniform sampler tint_sampler;
layout(set = 1, binding = 102) uniform TintColour0 { vec4 colour0; };
layout(set = 1, binding = 103) uniform TintColour1 { vec4 colour1; };
layout(set = 1, binding = 104) uniform TintColour2 { vec4 colour2; };

void main() {
#ifdef VISIBILITY_RANGE_DITHER
  if (!quor_dither_keeps(quor_fade())) discard;
#endif
  vec4 base = quor_pbr_base_colour();
  vec3 mask = texture(sampler2D(tint_map, tint_sampler), uv).rgb;
  float rest = clamp(1.0 - mask.r - mask.g - mask.b, 0.0, 1.0);
  vec3 tint = clamp(colour0.rgb * mask.r + colour1.rgb * mask.g + colour2.rgb * mask.b + vec3(rest), 0.0, 1.0);
  base.rgb *= tint;
  vec3 colour;
#ifdef UNLIT
  colour = base.rgb;
#else
  QuorPbrInput pbr = quor_pbr_input(base);
  colour = quor_pbr_lighting(pbr);
  colour = quor_fog(colour, world_position, normalize(view.position.xyz - world_position));
#endif
  if (quor_never()) colour += quor_all_inputs();
  out_colour = quor_pbr_output(colour, base.a);
}
)";

}  // namespace

// The kind name ties this data to the extension registered under the same name. Each colour is a
// block of its own, as the shader declares three separate uniforms.
material::ExtensionData Tint::data() const {
  material::ExtensionData out;
  out.kind = std::string(tint_kind_name);
  out.textures[tint_binding::tint_map] = tint_map;
  out.uniforms[tint_binding::colour0] = material::block_bytes(colours[0]);
  out.uniforms[tint_binding::colour1] = material::block_bytes(colours[1]);
  out.uniforms[tint_binding::colour2] = material::block_bytes(colours[2]);
  return out;
}

std::array<float, 3> tint_factor(const std::array<float, 3>& mask, const std::array<TintColour, 3>& colours) noexcept {
  // With a mask of 0.5, 0.25, 0 the rest is 0.25; pure red and pure green as the first two colours
  // then give 0.75, 0.5, 0.25. A mask of 1, 1, 0 would leave -1, which is clamped to 0.
  const float rest = std::clamp(1.0f - mask[0] - mask[1] - mask[2], 0.0f, 1.0f);
  std::array<float, 3> out{};
  // Covers red, green and blue; a colour's alpha is not used.
  for (std::size_t k = 0; k < 3; ++k) {
    const float sum = colours[0][k] * mask[0] + colours[1][k] * mask[1] + colours[2][k] * mask[2] + rest;
    out[k] = std::clamp(sum, 0.0f, 1.0f);
  }
  return out;
}

std::string tint_fragment_text() { return text; }

material::Extension tint_extension() {
  material::Extension e;
  e.name = std::string(tint_kind_name);
  e.uniform_bindings = {tint_binding::colour0, tint_binding::colour1, tint_binding::colour2};
  e.fragment = tint_fragment_shader;
  e.textures = {{tint_binding::tint_map, tint_binding::tint_sampler, material::TextureDimension::d2}};
  // Until the mask is on the GPU the draws wait rather than read white.
  e.textures_required = true;
  return e;
}

// `base` is a copy, so the caller's material stays as it was; an extension it already carried is
// replaced.
material::StandardMaterial tinted(material::StandardMaterial base, const Tint& tint) {
  base.extension = tint.data();
  return base;
}

Result<> register_tint(quor_engine::App& app) {
  return graphics::register_fragment_kind(app, tint_fragment_shader, tint_shader_label, tint_fragment_text(), tint_extension());
}

}  // namespace quor_app::crowd_preview
