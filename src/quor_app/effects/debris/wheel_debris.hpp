#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/effects/debris/particles.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/race/presentation/wheel_ground.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_formats/scene/kickup.hpp"

// Grit, dust and stones thrown up behind the wheels of every car: the installation's kick-up
// tables say which particle system each surface kicks up and how strongly at each speed; the
// non-smoke emitters of those systems throw ballistic particles from every wheel in contact, one
// fixed step per new wheel sample, and each frame draws them as camera-facing sprites, one mesh
// per texture. (The smoke emitters of the same systems are the tyre smoke's.)
namespace quor_app::wheel_debris {

using Vec3 = quor_engine::math::Vec3;
using Code = std::array<std::uint8_t, 4>;

inline constexpr std::size_t particle_limit = 12'000;
inline constexpr float step_seconds = 0.016f;
inline constexpr std::uint32_t first_seed = 0x5EEDD1E5u;
inline constexpr float far_distance = 400.0f;  // other cars farther from the viewer throw nothing

// What one surface kicks up.
struct Kick {
  std::optional<std::size_t> system;     // the kick-up material's effect "name"
  std::optional<std::size_t> ai_system;  // its "AIName": other cars' front wheels use it alone
  float high = 0.0f;
  float medium = 0.0f;
  float low = 0.0f;
  float static_ = 0.0f;
  float rate = 1.0f;
  float speed = 1.0f;
  float tyreslip = 0.0f;

  bool operator==(const Kick&) const = default;
};

// One kept emitter of a system (docs/WHEEL_DEBRIS.md says which file value feeds which field).
struct EmitterSettings {
  std::vector<float> frame_weights;  // running sums: frame i is picked while r < weight i
  particles::Particle templ;         // the leading fields are copied into every particle
  float spawn_rate = 0.0f;           // per second at rate 1
  float life = 1.0f;
  float life_variance = 0.0f;  // relative
  float base_speed = 0.0f;
  float speed_variation = 0.0f;
  float divergence = 0.0f;  // radians
  float inherit = 0.0f;
  Vec3 offset;       // wheel frame: x side, y up, z forward
  float tilt = 0.0f;  // radians towards the rolling direction
  float scale_variance = 0.0f;     // percent; only for the exponential size curve
  float rotation_variance = 0.0f;  // radians
  float spin_variance = 0.0f;      // radians per second

  bool operator==(const EmitterSettings&) const = default;
};
using System = std::vector<EmitterSettings>;

struct TextureEntry {
  std::string name;
  bool lit = false;
  bool operator==(const TextureEntry&) const = default;
};

// The textures the tyre smoke draws: their emitters are left out here.
bool smoke_texture(std::string_view name) noexcept;
// The emitter's material text starts with "lit".
bool lit_material(std::string_view text) noexcept;
// The settings from one emitter and its birth; `group` is its texture entry.
EmitterSettings settings_of(const quor_formats::kickup::Emitter& emitter, const quor_formats::kickup::Birth& birth,
                 std::uint64_t group);

// The bytes of "effects/particle_systems/{name}.xml", binary XML, under the game root.
using SystemFile = std::function<Result<std::vector<std::uint8_t>>(std::string_view name)>;

// The kick-up table, the systems it uses and their textures, in first-use order.
struct Table {
  std::map<Code, Kick> kicks;
  std::vector<System> systems;
  std::vector<TextureEntry> textures;
};

// Loads particle systems by name once each into a table.
class Loader {
 public:
  explicit Loader(SystemFile file) : file_(std::move(file)) {}
  // "none" in any letter case: no system; a name seen before: its index. Errors: "invalid
  // particle system name", "particle system absent", "birth names an absent emitter", or the
  // file's and reader's.
  Result<std::optional<std::size_t>> load(std::string_view name);
  Table& table() noexcept { return table_; }

 private:
  SystemFile file_;
  Table table_;
  std::vector<std::pair<std::string, std::size_t>> loaded_;
};

// The table of these surfaces (in order; a later code replaces an earlier one) and kick-up
// materials (the first of a name counts); a surface kicking up no system is left out.
Result<Table> build_table(std::span<const quor_formats::kickup::SurfaceParticle> surfaces,
                          std::span<const quor_formats::kickup::Kickup> materials, SystemFile file);

// The table with each texture entry's bytes from the texture package.
struct Loaded {
  Table table;
  std::vector<std::vector<std::uint8_t>> texture_bytes;  // per entry; empty when the package lacks it
};

// Reads the installation's kick-up files, the systems they name and their textures.
Result<Loaded> load(const std::filesystem::path& game_root);

// What `install` read, until `start` makes the resource of it.
struct PendingDebris {
  Loaded loaded;
};

// "wheel_debris enabled=true surfaces={} systems={} textures={} limit=12000 smoke=excluded
// fidelity=experimental".
std::string install_line(const Table& table);
// "debris_trace tick={} emitted={} live={}".
std::string trace_line(std::uint64_t tick, std::uint64_t emitted, std::size_t live);

// What reproduces the debris exactly.
struct Saved {
  particles::Store store;
  std::vector<std::array<std::vector<float>, 4>> accumulators;
  std::uint32_t seed = first_seed;
  Vec3 viewer;
  std::uint64_t seen_generation = 0;
  std::uint64_t emitted = 0;
  bool operator==(const Saved&) const = default;
};

// One texture entry's sprites on a device.
struct Sprites {
  mesh_stream::MeshHandle mesh;
  mesh_stream::QuadMesh quads;
};

// The resource.
struct WheelDebris {
  std::vector<System> systems;
  std::map<Code, Kick> kicks;
  particles::Store store{particle_limit};
  std::size_t limit = particle_limit;
  // Per car, per wheel, per emitter of the system that wheel last used: particles owed.
  std::vector<std::array<std::vector<float>, 4>> accumulators;
  std::uint64_t seen_generation = 0;
  std::uint64_t emitted = 0;
  std::uint32_t seed = first_seed;
  Vec3 viewer;
  std::vector<Sprites> sprites;  // per texture entry, when drawn

  // The next random value in 0..1.
  float random();
  // One fixed step: every particle moves, then every wheel in contact with a kick-up surface
  // throws what it owes (cars[0] is the player's).
  void step(std::span<const std::array<wheel_ground::Wheel, 4>> cars, std::optional<Vec3> viewer_position);
  // No particles and no accumulators; seed, viewer and emitted stay.
  void reset();

  Saved save() const;
  void restore(const Saved& saved);
};

// The rate factor of the speed level at car speed `v`, and of the wheel's load `q`.
float speed_level(const Kick& kick, float v);
float load_factor(float q);

// The systems.
quor_engine::SystemResult simulate(quor_engine::ecs::World& world);
quor_engine::SystemResult start(quor_engine::ecs::World& world);
quor_engine::SystemResult present(quor_engine::ecs::World& world);
// Nanoseconds spent in `simulate` and `present` since the process started.
std::uint64_t nanoseconds() noexcept;

// Reads the files, prints the install line and adds the systems.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root);

}  // namespace quor_app::wheel_debris
