#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_engine/ecs/world.hpp"

// The night-light term and its patch into the lighting library's text. The term lights a marked
// spot light as a square projector: within the frustum of half-width 2 per unit of depth, a
// linear fall-off to the light's range times a facing factor times the light's weight, summed
// over every night light of a fragment, clamped to 1 and tinted with the night colour times the
// diffuse colour. The patch adds the term's functions ahead of the library's per-light function
// and a branch to it inside the light loop; any surprise in the text refuses it for the run.
namespace quor_app::night_lights {

// The first line of the term's text and of the loop's own addition: a text holding it is
// already patched.
inline constexpr std::string_view marker = "// QUOR_NIGHT_LIGHTS_V1";

// The library text the patch rewrites, and the SHA-256 digest of the text it is written for.
inline constexpr std::string_view lighting_library = "quor_lighting.glsl";
extern const std::string_view lighting_digest;

// The anchors: the per-light function's opening line, the loop's opening comment, the loop's
// per-light line and the loop's closing comment.
inline constexpr std::string_view function_anchor =
    "vec3 quor_clustered_light(Clusterable l, vec3 N, vec3 V, vec3 P, vec3 base, float perceptual, float metallic, "
    "float reflectance) {\n";
inline constexpr std::string_view loop_anchor = "  // Point and spot lights (direct)\n";
inline constexpr std::string_view light_line =
    "    sum += quor_clustered_light(l, N, V, P, base, perceptual, metallic, reflectance);";
inline constexpr std::string_view loop_end_anchor = "  // End of the point and spot lights (direct)\n";

// The term's text with its tokens, and with them replaced (the headlight's first, so the longer
// token is never cut by the shorter): "-31415.0", "-31416.0" and "1313425224u".
std::string_view night_text();
std::string helper();

// The text with the one occurrence of `anchor` replaced; any other count is "the engine's shader
// anchor changed: {anchor, debug-quoted}".
[[nodiscard]] Result<std::string> unique_replace(std::string_view text, std::string_view anchor,
                                                 std::string_view replacement);

// The lowercase hexadecimal SHA-256 digest of a text.
std::string digest(std::string_view text);

// The patched library text, for a text whose digest is `expected`; the refusal's message
// otherwise.
[[nodiscard]] Result<std::string> patch(std::string_view lighting, std::string_view expected = lighting_digest);

// The update system's work: while neither patched nor refused and the library is loaded in the
// render world, patches it in place, sets the patched flag and prints "night_lights
// shader=patched"; a refusal prints "night_lights refused: {message}" on standard error, sets
// the refused flag and changes nothing.
void patch_loaded_shader(quor_engine::ecs::World& main, quor_engine::ecs::World* render);

// The CPU reference of the term for one light and one fragment (the shader's arithmetic in
// single precision), the light given by its position, unit direction, range, facing factor d
// and weight w. The cookie factor is 1.
struct TermLight {
  std::array<float, 3> position{};
  std::array<float, 3> direction{0.0f, 0.0f, 1.0f};
  float range = 10.0f;
  float facing = 0.3f;
  float weight = 3.0f;
};
float night_term(const TermLight& light, std::array<float, 3> p, std::array<float, 3> n);
// The light-space point of a fragment, as the term works it out.
std::array<float, 3> light_space(const TermLight& light, std::array<float, 3> p);
// The cookie's coordinates of a light-space point: headlights in the left half, street lights
// in the right.
std::array<float, 2> cookie_uv(std::array<float, 3> q, bool street);

}  // namespace quor_app::night_lights
