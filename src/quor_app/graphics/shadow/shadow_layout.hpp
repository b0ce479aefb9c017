#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "quor_app/core/result.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// The sun's shadow layout: cascade 0 is a tight map fitted around the player's car every frame
// and drawing only the car's own parts; cascades 1 and 2 cover the world by view depth. A
// one-time rewrite of the shadow lookup in the forward shader's library combines the car map
// and the world cascades with the program's own filter and depth offsets.
namespace quor_app::shadow_layout {

struct Quality {
  enum class Level : std::uint8_t { off, low, medium, high, ultra };
  Level level = Level::medium;

  // "off", "low", "medium", "high" or "ultra" in any ASCII letter case.
  [[nodiscard]] static Result<Quality> parse(std::string_view text);
  bool operator==(const Quality&) const = default;
};

// False only when QUOR_SHADOW_LAYOUT holds the reserved word of the engine's own arrangement.
bool enabled();

// The quality the layout was installed with (a resource).
struct LayoutQuality {
  Quality quality;
};

// The entities that cast into the car map this frame (a resource, rebuilt by `car_map`).
struct CarCasters {
  std::unordered_set<quor_engine::ecs::Entity> entities;
};

// The eight corners of a box under a transform: corner k takes the maximum along x when bit 0
// of k is set, along y for bit 1, along z for bit 2, else the minimum.
std::array<quor_engine::math::Vec3, 8> box_corners(const quor_engine::math::Aabb& box, const quor_engine::math::Affine& transform);

// The car map around these world points for a light whose rotation (scale removed) is given:
// a square of whole metres, one more than the points' widest light-space extent, its centre
// snapped to whole texels; depth 1 half a metre above the highest point falling to 0 50 m below
// the lowest. The empty map projects every point with w = 0, so everything reads as lit.
quor_engine::render::shadow::Cascade fit_car_map(std::span<const quor_engine::math::Vec3> points,
                                                 const quor_engine::math::Affine& light_rotation, std::uint32_t map_size);
quor_engine::render::shadow::Cascade empty_car_map();
// The car map is drawn while the one viewer camera is at most this far from the car's box.
inline constexpr float car_map_reach = 50.0f;

// Systems, every frame: the car's casters and its map in cascade 0 of every view (between the
// engine's cascades and their frusta); cascade 0's list cut down to the car's casters (after the
// lights' visibility check).
void car_map(quor_engine::ecs::World& world);
void car_casters(quor_engine::ecs::World& world);

// The rewrite's choices: filter 0 the engine's own per-cascade sample, 1 the rotated disc on
// every cascade, 2 the disc on the car map and one centre tap per world cascade; bias 1 fixed
// depth offsets, 0 the light's own biases; the softness scales of the discs.
struct ShaderOptions {
  std::uint32_t filter = 1;
  std::uint32_t bias = 1;
  float soft = 1.0f;
  float car_soft = 1.0f;
  bool operator==(const ShaderOptions&) const = default;
};
// From the variables' values (QUOR_SHADOW_FILTER, QUOR_SHADOW_BIAS, QUOR_SHADOW_SOFT,
// QUOR_SHADOW_CAR_SOFT): the filter is 2 at Medium and 1 otherwise, 0 with the reserved word;
// the bias 0 with the reserved word; a softness that does not read as a finite decimal is 1.0.
ShaderOptions shader_options(Quality quality, const std::optional<std::string>& filter, const std::optional<std::string>& bias,
                             const std::optional<std::string>& soft, const std::optional<std::string>& car_soft);
ShaderOptions shader_options(Quality quality);

// The shader library the rewrite works on, and the version of its text the rewrite is written
// against.
inline constexpr std::string_view shadow_library = "quor_shadows.glsl";

// A library found under the shadow library's name: its text, or none when the entry is not
// source text.
struct Candidate {
  std::optional<std::string_view> text;
};
struct Patched {
  std::string text;    // the new library
  std::string record;  // "shadow_layout patched=true quor_engine=... maps=3 car_map=cascade0 ..."
};
// The rewritten library, or the "shadow_layout patched=false reason=..." line.
[[nodiscard]] std::expected<Patched, std::string> patch(std::span<const Candidate> candidates, const ShaderOptions& options);

// Installs the car map, its casters and (with a renderer) the one-time rewrite of the shadow
// library: the layout is on and the quality is not Off.
void install(quor_engine::App& app, Quality quality);

}  // namespace quor_app::shadow_layout
