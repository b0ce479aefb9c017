// The window layer's fragment shader and the base-mip diagnostic's copy of the PBR fragment
// library it includes in the base-mip modes.
#include <string>

#include "quor_app/cars/glass/window_response.hpp"
#include "quor_app/options/mode_word.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_app::window_response {

namespace {

// One evaluation of the ordinary PBR lighting; the Fresnel increment raises the input's F0 before
// it, so highlights and image-based light agree. The environment mix comes after, only where the
// view has a map.
constexpr const char window_text[] = R"(#version 450
#include "quor_view.glsl"
#include "quor_pbr.glsl"
#include "quor_lighting.glsl"
#ifdef QUOR_WINDOW_BASE_MIP_DIAGNOSTIC
#include "quor_window_base_mip_pbr_fragment.glsl"
#else
#include "quor_pbr_fragment.glsl"
#endif

#include "quor_reflection_radiance.glsl"

layout(set = 1, binding = 100) uniform WindowLayer {
  vec4 controls;  // x environment mix, y its perceptual roughness, z Fresnel increment, w clear-pane scale
} window;

void main() {
#ifdef VISIBILITY_RANGE_DITHER
  if (!quor_dither_keeps(quor_fade())) discard;
#endif
  vec4 base = quor_pbr_base_colour();
  vec3 colour;
#ifdef UNLIT
  colour = base.rgb;
#else
  QuorPbrInput pbr = quor_pbr_input(base);
  if (window.controls.z > 0.0 && base.a < 1.0) {
    float pane = clamp((1.0 - base.a) * window.controls.w, 0.0, 1.0);
    float f0 = 0.16 * pbr.reflectance * pbr.reflectance;
    f0 = min(f0 + window.controls.z * pane, 0.16);
    pbr.reflectance = sqrt(f0 / 0.16);
  }
  colour = quor_pbr_lighting(pbr);
  if (view.environment.z > 0.5 && window.controls.x > 0.0) {
    vec3 N = normalize(pbr.N);
    vec3 R = reflect(-pbr.V, N);
    vec3 radiance = quor_reflection_radiance(R, world_position, window.controls.y);
    colour = mix(colour, radiance * view.position.w, window.controls.x);
  }
  colour = quor_fog(colour, world_position, normalize(view.position.xyz - world_position));
#endif
  if (quor_never()) colour += quor_all_inputs();
  out_colour = quor_pbr_output(colour, base.a);
}
)";

constexpr std::string_view conditional_import =
    "#ifdef QUOR_WINDOW_BASE_MIP_DIAGNOSTIC\n#include \"quor_window_base_mip_pbr_fragment.glsl\"\n#else\n"
    "#include \"quor_pbr_fragment.glsl\"\n#endif\n";

// The base colour sample of the stock library: its closing with the view's bias, then the end of
// its branch and the alpha discard that follows it.
constexpr std::string_view base_signature =
    "texture(sampler2D(base_colour_texture, material_sampler), uv, view.lod.x);\n#endif\n#ifdef MAY_DISCARD";
constexpr std::string_view base_bias = "view.lod.x);";
constexpr std::string_view bias_block =
    "\n#ifdef QUOR_WINDOW_BASE_MIP_ZERO\n#define QUOR_WINDOW_BASE_MIP_BIAS 0.0\n#else\n"
    "#define QUOR_WINDOW_BASE_MIP_BIAS view.lod.x\n#endif";

std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The import path as a whole line of its own.
std::size_t line_occurrences(std::string_view text, std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + line.size())) {
    const bool starts = at == 0 || text[at - 1] == '\n';
    const std::size_t end = at + line.size();
    const bool ends = end == text.size() || text[end] == '\n';
    if (starts && ends) ++count;
  }
  return count;
}

}  // namespace

std::string_view fragment_text() noexcept { return window_text; }

Result<> check_conditional_import(std::string_view text) {
  if (occurrences(text, conditional_import) != 1 || occurrences(text, "#include \"quor_window_base_mip_pbr_fragment.glsl\"") != 1 ||
      occurrences(text, "#include \"quor_pbr_fragment.glsl\"") != 1) {
    return fail("window fragment conditional import signature absent or ambiguous");
  }
  return {};
}

std::expected<std::variant<Pending, Derived>, std::string> derive_base_mip_library(
    const std::map<std::string, std::string>& libraries, Mode mode) {
  const std::string version(quor_engine::render::material::shader_library_version);
  const std::string* stock = nullptr;
  std::size_t carriers = 0;
  for (const auto& [name, text] : libraries) {
    if (name == patched_library_name) continue;
    if (line_occurrences(text, stock_import_line) > 0) {
      ++carriers;
      stock = &text;
    }
  }
  if (carriers == 0) return Pending{};
  if (carriers > 1) return std::unexpected(std::string("window base-mip diagnostic requires one pinned stock PBR library"));
  // The render world's libraries are all GLSL texts: there is no other form a library could take.
  if (line_occurrences(*stock, stock_import_line) != 1 || occurrences(*stock, base_signature) != 1) {
    return std::unexpected("window base-mip diagnostic: the base RGBA signature of quor_engine " + version +
                           " is absent or ambiguous");
  }
  if (libraries.contains(std::string(patched_library_name))) {
    return std::unexpected(std::string("selected library exists"));
  }
  Derived out;
  out.text = *stock;
  const std::size_t sample = out.text.find(base_signature);
  out.text.replace(sample + base_signature.find(base_bias), base_bias.size(), "QUOR_WINDOW_BASE_MIP_BIAS);");
  const std::size_t import_at = out.text.find(stock_import_line);
  out.text.replace(import_at, stock_import_line.size(), std::string(patched_import_line) + std::string(bias_block));
  out.record = "window_base_mip library_ready=true mode=" + std::string(mode_word::name(mode)) + " quor_engine=" + version +
               " scoped_module=true base_rgba_only=true other_texture_bias=camera alpha_blend_depth_state=unchanged "
               "filtered_alpha_may_change=true gpu_shader_compiled=unproved";
  return out;
}

}  // namespace quor_app::window_response
