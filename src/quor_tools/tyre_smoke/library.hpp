#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/tyre_smoke/node.hpp"

// The tyre-smoke effects as the installation describes them: which particle system each surface
// kicks up and how strongly, the smoke emitters of those systems, their atlas textures and the
// global particle limits and tuning values. Loaded once and shared read-only.
namespace quor_tools::tyre_smoke {

using Vec3 = std::array<float, 3>;

// One PARTICLE of the particle materials.
struct Kickup {
  std::string effect_name = "none";
  std::optional<std::string> front_wheel_name;
  std::optional<std::string> open_wheel_name;
  std::optional<std::string> ai_name;
  float high = 0.0f;
  float medium = 0.0f;
  float low = 0.0f;
  float static_ = 0.0f;  // the "static" multiplier
  float rate = 0.0f;
  float speed = 0.0f;
  float tyre_slip = 0.0f;
  float downforce = 0.0f;

  bool operator==(const Kickup&) const = default;
};

// The four systems a kick-up material may name, in this order.
enum class Variant : std::uint8_t { default_ = 0, front_wheel = 1, open_wheel = 2, ai = 3 };
inline constexpr std::size_t variant_count = 4;

enum class Location : std::uint8_t { volume, pivot, surface };

enum class ScaleType : std::uint8_t {
  linear,
  quadratic_accelerate,
  quadratic_decelerate,
  cubic_accelerate,
  cubic_decelerate,
};

struct Force {
  float influence = 0.0f;
  float range = 0.0f;

  bool operator==(const Force&) const = default;
};

// Absent float attributes read as 0, except the colours and alpha values, which read as 1 so
// that an emitter without them still shows.
struct Emitter {
  std::uint32_t id = 0;
  std::string name;
  std::string texture;
  bool atlas = false;  // "materialtexture" given
  std::uint32_t frames = 1;
  std::uint32_t columns = 1;
  std::uint32_t rows = 1;
  std::vector<float> frequencies;  // frame weights, empty when absent
  bool horizon_aligned = false;
  std::optional<Force> drag;
  std::optional<Force> angular_drag;
  std::optional<Force> gravity;
  Vec3 shape{};  // length, width, height
  Location location = Location::volume;
  float spawn_rate = 0.0f;
  float spawn_number = 0.0f;
  bool emitter_relative = false;
  float life = 0.0f;
  float life_variance = 0.0f;
  float speed = 0.0f;
  float speed_variation = 0.0f;
  float divergence = 0.0f;  // degrees
  float inherit_amount = 0.0f;
  float spin_rate = 0.0f;      // degrees per second
  float spin_variance = 0.0f;  // degrees per second
  bool world_space_spin = false;
  float initial_rotation_variance = 0.0f;  // degrees
  float initial_width = 0.0f;
  float initial_height = 0.0f;
  float final_width = 0.0f;
  float final_height = 0.0f;
  float scale_variance = 0.0f;  // percent
  ScaleType scale_type = ScaleType::linear;
  float growth = 0.0f;  // percent
  float alpha_start = 1.0f;
  float alpha_middle = 1.0f;
  float alpha_end = 1.0f;
  float alpha_in_time = 0.0f;   // fraction of the life
  float alpha_out_time = 0.0f;  // fraction of the life
  Vec3 colour_start{1.0f, 1.0f, 1.0f};
  Vec3 colour_end{1.0f, 1.0f, 1.0f};

  bool operator==(const Emitter&) const = default;
};

struct Birth {
  std::size_t emitter = 0;  // index into the system's emitters
  float start = 0.0f;
  float end = 0.0f;  // below 0: endless
  Vec3 rel_position{};
  Vec3 rel_orientation{};

  bool operator==(const Birth&) const = default;
};

struct System {
  std::string name;
  std::vector<Emitter> emitters;
  std::vector<Birth> births;

  bool operator==(const System&) const = default;
};

// One MATERIAL of the surface materials and the kick-up material its particle name finds.
struct SurfaceParticle {
  std::optional<std::string> mechanics;
  std::optional<std::string> particle;
  std::optional<std::size_t> kickup;  // index into Library::kickups

  bool operator==(const SurfaceParticle&) const = default;
};

// The effect tweak's values, in the file's order.
struct Tune {
  float ignore_dist = 0.0f;
  float max = 0.0f;
  float min = 0.0f;
  float reduction_dist = 0.0f;
  float front_wheel = 0.0f;
  float front_wheel_ai = 0.0f;
  float max_particle_peak = 0.0f;

  bool operator==(const Tune&) const = default;
};

using VariantSystems = std::array<std::optional<std::size_t>, variant_count>;

inline constexpr std::uint32_t max_total_particles = 100'000;

struct Library {
  std::vector<System> systems;                        // first-use order, each loaded once
  std::vector<std::pair<std::string, Kickup>> kickups;  // sorted by name
  std::vector<VariantSystems> kickup_systems;         // parallel to kickups
  std::vector<SurfaceParticle> surface_particles;     // document order
  std::vector<std::string> textures;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> atlas_layouts;  // parallel to textures
  std::uint32_t total_particles = 0;
  std::array<float, 3> speed_ranges{};  // the "max" of static, low and medium
  Tune tune;

  bool operator==(const Library&) const = default;

  // Reads the installation's effect files at `root`; the first failure ends the load.
  [[nodiscard]] static Result<Library> load(const std::filesystem::path& root);

  std::vector<std::string_view> texture_names() const;
  // The index of a texture name, if listed.
  std::optional<std::size_t> texture_index(std::string_view name) const;
};

// Keeps only the emitters that draw smoke textures, renumbered in order, and the births of
// those emitters.
System smoke_only(System system);

// Whether a variant name may name a system file: "K_" and then letters, digits and "_" only,
// so that it cannot leave the particle systems' folder.
bool system_name_allowed(std::string_view name);

// One atlas texture of the package, as a DDS file image for the upload path.
struct TextureEntry {
  std::string name;
  std::vector<std::uint8_t> dds;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

inline constexpr std::size_t max_texture_package_bytes = 64u << 20;

// Reads the named textures from "effects/textures/pfx_textures.pssg" under `root`, in the
// package's order; names the package lacks are left out.
[[nodiscard]] Result<std::vector<TextureEntry>> load_textures(const std::filesystem::path& root,
                                                              std::span<const std::string_view> names);

}  // namespace quor_tools::tyre_smoke
