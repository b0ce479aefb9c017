#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/core/bytes.hpp"

namespace quor_formats::binxml {
struct Attribute;
struct Document;
}  // namespace quor_formats::binxml

// What the wheel debris (kick-up) effect takes from the game's particle data: the particle
// systems and emitters of an effects document (binary XML), the kick-up records of
// "effects/particleMaterials.xml" (text XML) and the particle names of the surface materials of
// "surface_materials.xml" (binary XML).
namespace quor_formats::kickup {

inline constexpr std::size_t max_material_bytes = 4'194'304;
inline constexpr std::size_t max_materials = 4'096;

using Vec3 = std::array<float, 3>;

// One emitter placed in a system.
struct Birth {
  std::uint32_t emitter_id = 0;
  Vec3 rel_position{};
  Vec3 rel_orientation{};

  bool operator==(const Birth&) const = default;
};

struct System {
  std::string name;           // empty when absent
  std::vector<Birth> births;  // sorted by emitter id, stable

  bool operator==(const System&) const = default;
};

// How a particle's width runs from its initial to its final value over its life.
enum class ScaleType : std::uint8_t {
  none = 0,
  linear = 1,
  cubic_accelerate = 2,
  cubic_decelerate = 3,
  quadratic_accelerate = 4,
  quadratic_decelerate = 5,
};

// "linear", "cubicAccelerate", ...; anything else none.
ScaleType scale_type(std::string_view text) noexcept;

// Each field at its default until an element of the emitter gives it (the source of each in its
// comment: element, attribute).
struct Emitter {
  std::uint32_t id = 0;                    // the emitter's "id"
  std::string name;                        // the emitter's "name"
  std::string particle_type;               // model: particleType
  std::string texture;                     // material: textureName, or materialtexture: filename
  std::vector<float> frame_weights{1.0f};  // properties: frequencies, summing to 1
  std::uint32_t frames = 1;                // materialtexture: numFrames
  std::uint32_t width_in_blocks = 1;       // materialtexture: widthInBlocks
  std::uint32_t height_in_blocks = 1;      // materialtexture: heightInBlocks
  Vec3 colour_start{1.0f, 1.0f, 1.0f};     // colour: start
  Vec3 colour_end{1.0f, 1.0f, 1.0f};       // colour: end
  float life = 1.0f;                       // life: life
  float life_variance = 0.0f;              // life: variance
  float initial_rotation = 0.0f;           // spin: initialRotation
  float rotation_variance = 0.0f;          // spin: variance
  float spawn_rate = 0.0f;                 // spawn: rate
  float speed = 0.0f;                      // speed: speed
  float speed_variation = 0.0f;            // speed: variation
  float divergence = 0.0f;                 // speed: divergence
  float inherit_amount = 0.0f;             // speed: inheritamount, when inheritemitter is "true"
  float growth = 1.0f;                     // scale: growthPercentage
  float alpha_start = 1.0f;                // alpha: start
  float alpha_middle = 1.0f;               // alpha: middle
  float alpha_end = 1.0f;                  // alpha: end
  float alpha_in_time = 0.0f;              // alpha: inTime
  float alpha_out_time = 0.0f;             // alpha: outTime
  float initial_width = 1.0f;              // agescale: initialWidth
  float final_width = 1.0f;                // agescale: finalWidth
  float scale_variance = 1.0f;             // agescale: scaleVariance
  ScaleType scale_type = ScaleType::none;  // agescale: scaleType
  bool collision_detection = false;        // physics: collisiondetection is "true"
  float bounce = 0.0f;                     // physics: bounce
  float gravity_influence = 0.0f;          // force of type "gravity": influence
  float drag_influence = 0.0f;             // force of type "drag": influence
  float drag_range = 0.0f;                 // force of type "drag": rangeX

  bool operator==(const Emitter&) const = default;
};

struct Systems {
  std::vector<Emitter> emitters;  // in document order
  std::vector<System> systems;    // in document order
};

// One particle material's kick-up record.
struct Kickup {
  std::string particle;  // the PARTICLE's name
  std::string effect;    // the effect's "name", "none" when absent
  std::optional<std::string> ai_name;
  float high = 0.0f;
  float medium = 0.0f;
  float low = 0.0f;
  float static_ = 0.0f;  // the "static" multiplier
  float rate = 1.0f;
  float speed = 1.0f;
  float tyre_slip = 0.0f;

  bool operator==(const Kickup&) const = default;
};

struct SurfaceParticle {
  std::array<std::uint8_t, 4> code{};  // the surface material's four-byte name
  std::string particle;

  bool operator==(const SurfaceParticle&) const = default;
};

// Every "System" and "emitter" element of the document, wherever it stands. Errors have offset 0.
[[nodiscard]] Result<Systems> read_systems(const binxml::Document& document);

// The finished kick-up records of the dry "effect" inside each named PARTICLE's "kickup", in file
// order. A reader fault and every later error carry the byte position of the failing event.
[[nodiscard]] Result<std::vector<Kickup>> read_materials(Bytes bytes);

// (code, particle) of each "MATERIAL" with a four-byte name whose first "PARTICLE" child is named.
std::vector<SurfaceParticle> surface_particles(const binxml::Document& document);

// The first attribute called `name` as three numbers between ASCII white space ("wrong particle
// vector length" unless exactly three), or `absent`.
[[nodiscard]] Result<Vec3> floats(std::span<const binxml::Attribute> attributes, std::string_view name, Vec3 absent);

// The text without surrounding white space as a finite 32-bit float, else "invalid kick-up
// number" at `offset`.
[[nodiscard]] Result<float> number(std::string_view text, std::uint64_t offset);

}  // namespace quor_formats::kickup
