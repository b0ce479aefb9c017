/*
 * Builds the GLSL for night lights, splices it into the engine's lighting library as text, and
 * repeats the same arithmetic on the CPU. The update step reads the library from the render world
 * and passes it to the patcher, which checks marker and digest before a chain of anchored
 * replacements, where a failure returns an error instead of a half-edited text. The result is
 * stored under the library's own name. Two flags in the main world's admission resource end the
 * work after one success or one refusal. A change to the GLSL term needs the same change in the
 * CPU functions.
 */
#include "quor_app/graphics/night_lights/night_shader.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "quor_app/graphics/night_lights/night_lights.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_tools/vehicle/private_parameters.hpp"

namespace quor_app::night_lights {

// The digest of the library's quor_lighting.glsl this patch is written for; a test pins it.
const std::string_view lighting_digest = "29b4fb7851056d70422e61e88470704346d418133a8fe5b82b68cb95f82e4f03";

namespace {

// A night light's lanes of the clustered record: cos_inner.y its marker (the shadow depth bias),
// .z its weight (the shadow near plane), .w its facing factor (the radius). The engine draws no
// cookie decals, so the cookie factor is 1; the tag and the cookie's coordinates stand ready for
// a decal path.
constexpr std::string_view term_text = R"(// QUOR_NIGHT_LIGHTS_V1
// Night lights: spot lights marked by their shadow depth bias, lit as square projectors.
const uint quor_night_tag = QUOR_NIGHT_TAG;

bool quor_night_light(uint light_id) {
  float marker = clusterables[light_id].cos_inner.y;
  return marker == QUOR_NIGHT_HEADLIGHT || marker == QUOR_NIGHT_STREET;
}

// The cookie's coordinates of a light-space point: headlights the left half, street lights the right.
vec2 quor_night_cookie_uv(vec3 q, float marker) {
  vec2 uv = q.xy / q.z * 0.25 + vec2(0.5);
  uv.x = uv.x * 0.5 + (marker == QUOR_NIGHT_STREET ? 0.5 : 0.0);
  return uv;
}

// One night light's contribution at a fragment, before the shared clamp and colour.
vec3 quor_night_term(uint light_id, vec3 position, vec3 normal) {
  Clusterable l = clusterables[light_id];
  vec3 t = position - l.position_range.xyz;
  vec3 dir = normalize(l.direction_cos_outer.xyz);
  vec3 side = cross(vec3(0.0, 1.0, 0.0), dir);
  vec3 up = vec3(1.0, 0.0, 0.0);
  if (dot(side, side) > 0.0) up = cross(dir, normalize(side));
  vec3 q = vec3(dot(cross(up, dir), t), -dot(up, t), dot(dir, t));
  vec3 c = vec3(1.0);  // the cookie factor: this engine projects no cookie decals
  if (q.z <= 0.0 || 0.5 * abs(q.x) >= q.z || 0.5 * abs(q.y) >= q.z) return vec3(0.0);
  float attenuation = clamp(1.0 - length(q) / l.position_range.w, 0.0, 1.0);
  float d = l.cos_inner.w;
  float facing = clamp((1.0 - d) * dot(normal, -normalize(t)) + d, 0.0, 1.0);
  return c * (attenuation * facing * l.cos_inner.z);
}
)";

// The marker goes in here a second time, beside the one that opens the term's text. The colour
// starts black, so a fragment without night lights adds nothing after the loop.
constexpr std::string_view accumulators =
    "  // QUOR_NIGHT_LIGHTS_V1\n  vec3 quor_night_sum = vec3(0.0);\n  vec3 quor_night_colour = vec3(0.0);\n";

// This goes right before the per-light line, where `l`, `light_id`, `P` and `N` must be in scope.
// The sum adds up over the night lights, but the colour is overwritten, so the last night light in
// the loop tints the whole sum.
constexpr std::string_view branch =
    "    if (quor_night_light(light_id)) {\n"
    "      quor_night_sum += quor_night_term(light_id, P, N);\n"
    "      quor_night_colour = l.colour_kind.rgb;\n"
    "      continue;\n"
    "    }\n";

// The forward pass has no diffuse occlusion of direct light: the diffuse colour alone.
constexpr std::string_view night_sum_line =
    "  sum += clamp(quor_night_sum, vec3(0.0), vec3(1.0)) * quor_night_colour * base * (1.0 - metallic);\n\n";

// Counts without overlap. `what` must not be empty: an empty string is found again at the same
// position and the loop would not end.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The search resumes behind the inserted text, so a replacement that contained the token would not
// be expanded again.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

using V = std::array<float, 3>;
float dot3(V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
V cross3(V a, V b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
V scale3(V a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
// Needs a vector of non-zero length; at zero the factor is infinite and the components become NaN.
V normal3(V a) { return scale3(a, 1.0f / std::sqrt(dot3(a, a))); }

}  // namespace

std::string_view night_text() { return term_text; }

// The search is case-sensitive, so the GLSL names such as `quor_night_tag` survive. The shader
// compares the marker values with ==, which works because whole numbers of this size are exact in
// a 32-bit float.
std::string helper() {
  std::string out(term_text);
  replace_all(out, "QUOR_NIGHT_HEADLIGHT", "-31415.0");
  replace_all(out, "QUOR_NIGHT_STREET", "-31416.0");
  replace_all(out, "QUOR_NIGHT_TAG", "1313425224u");
  return out;
}

Result<std::string> unique_replace(std::string_view text, std::string_view anchor, std::string_view replacement) {
  // The empty test must come first, since counting an empty anchor would not end.
  if (anchor.empty() || occurrences(text, anchor) != 1) {
    return fail("the engine's shader anchor changed: " + quor_base::text::debug(anchor));
  }
  std::string out(text);
  out.replace(out.find(anchor), anchor.size(), replacement);
  return out;
}

std::string digest(std::string_view text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto sum = quor_tools::private_parameters::sha256(bytes);
  return quor_tools::private_parameters::hex(sum);
}

Result<std::string> patch(std::string_view lighting, std::string_view expected) {
  // The marker test refuses a patched text even when the caller passes that text's own digest.
  if (lighting.find(marker) != std::string_view::npos || digest(lighting) != expected) {
    return fail("the engine's lighting shaders are unsupported or already patched");
  }
  // The term's functions, just ahead of the per-light function.
  QUOR_TRY(std::string text, unique_replace(lighting, function_anchor, helper() + "\n" + std::string(function_anchor)));
  // Its accumulators ahead of the loop.
  QUOR_TRY(text, unique_replace(text, loop_anchor, std::string(accumulators) + std::string(loop_anchor)));
  // Inside the loop: a night light adds its term and skips the ordinary evaluation.
  const std::size_t begin = text.find(loop_anchor);
  // The offsets are taken after the two insertions above, which shift everything behind them. Each
  // replacement puts its anchor back, so later steps can still find it.
  if (begin == std::string::npos) return fail("spot loop absent");
  const std::size_t end = text.find(loop_end_anchor, begin);
  if (end == std::string::npos) return fail("directional boundary absent");
  // The count covers the span from the loop's opening comment to its closing one, so the same line
  // elsewhere in the library neither blocks the patch nor gets the branch.
  QUOR_TRY(const std::string loop,
           unique_replace(std::string_view(text).substr(begin, end - begin), light_line,
                          std::string(branch) + std::string(light_line)));
  text.replace(begin, end - begin, loop);
  // After the loop, the clamped sum in the night colour.
  QUOR_TRY(text, unique_replace(text, loop_end_anchor, std::string(night_sum_line) + std::string(loop_end_anchor)));
  return text;
}

void patch_loaded_shader(quor_engine::ecs::World& main, quor_engine::ecs::World* render) {
  auto* admission = main.resource_mut<Admission>();
  // The flags make repeated calls cheap: after a success or a refusal the library is not hashed
  // again.
  if (admission == nullptr || admission->patched || admission->refused || render == nullptr) return;
  auto* shaders = render->resource_mut<quor_engine::render::shader::Shaders>();
  const std::string* library = shaders != nullptr ? shaders->library(lighting_library) : nullptr;
  // Neither flag is set here, so the next call tries again.
  if (library == nullptr) return;  // not loaded yet
  auto patched = patch(*library);
  if (!patched) {
    quor_base::trace::error_line("night_lights refused: " + patched.error());
    admission->refused = true;
    return;
  }
  shaders->add_library(std::string(lighting_library), std::move(*patched));
  admission->patched = true;
  quor_base::trace::line("night_lights shader=patched");
}

// Builds an orthonormal basis from the direction: x to the side, y downwards, z along the beam.
// With direction (0, 0, 1), side is (1, 0, 0) and up is (0, 1, 0), so an offset (2, 1, 4) becomes
// (2, -1, 4).
std::array<float, 3> light_space(const TermLight& light, std::array<float, 3> p) {
  const V t{p[0] - light.position[0], p[1] - light.position[1], p[2] - light.position[2]};
  const V dir = normal3(light.direction);
  const V side = cross3({0.0f, 1.0f, 0.0f}, dir);
  V up{1.0f, 0.0f, 0.0f};
  // A light pointing straight up or down has a zero side vector, which cannot be normalised; the x
  // axis then stays as up.
  if (dot3(side, side) > 0.0f) up = cross3(dir, normal3(side));
  return {dot3(cross3(up, dir), t), -dot3(up, t), dot3(dir, t)};
}

float night_term(const TermLight& light, std::array<float, 3> p, std::array<float, 3> n) {
  const V q = light_space(light, p);
  // The edge itself is dark: at depth 1, x = 2 gives 0.5 * 2 >= 1. A fragment at the light's own
  // position also leaves here, before `normal3(t)` would divide by zero.
  if (q[2] <= 0.0f || 0.5f * std::fabs(q[0]) >= q[2] || 0.5f * std::fabs(q[1]) >= q[2]) return 0.0f;
  const float attenuation = std::clamp(1.0f - std::sqrt(dot3(q, q)) / light.range, 0.0f, 1.0f);
  const V t{p[0] - light.position[0], p[1] - light.position[1], p[2] - light.position[2]};
  const float d = light.facing;
  // With d = 0.3 a surface facing the light gets 0.7 + 0.3 = 1, one at right angles 0.3, and one
  // facing away -0.7 + 0.3 = -0.4, clamped to 0.
  const float facing = std::clamp((1.0f - d) * dot3(n, scale3(normal3(t), -1.0f)) + d, 0.0f, 1.0f);
  // One light's term may exceed 1 through its weight; the shader clamps the sum over the lights,
  // not the single term.
  return attenuation * facing * light.weight;
}

// Needs a non-zero depth. Inside the frustum x / z lies between -2 and 2, so uv stays between 0
// and 1 before the halving: x / z = 1.9 gives 0.975, then 0.4875 for a headlight and 0.9875 for a
// street light.
std::array<float, 2> cookie_uv(std::array<float, 3> q, bool street) {
  std::array<float, 2> uv{q[0] / q[2] * 0.25f + 0.5f, q[1] / q[2] * 0.25f + 0.5f};
  uv[0] = uv[0] * 0.5f + (street ? 0.5f : 0.0f);
  return uv;
}

}  // namespace quor_app::night_lights
