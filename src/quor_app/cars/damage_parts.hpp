#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/scene/math.hpp"
#include "quor_tools/vehicle/loose/loose_parts.hpp"

// The visible side of a car's loose parts: the glass shard points of each car model, the hinges
// that loose panels swing on, and the per-tick motion of detached panels and lost wheels as
// falling, bouncing bodies. Everything advanced here is deterministic: the same ticks and readings
// give the same motion, which rewinding relies on.
namespace quor_engine::render::material {
struct StandardMaterial;
}
namespace quor_engine::render::mesh {
struct Mesh;
}
namespace quor_engine::image {
struct Image;
}

namespace quor_app::damage_parts {

using Vec3 = quor_engine::math::Vec3;
using Quat = quor_engine::math::Quat;
// Column-major, 32-bit floats (the car package's matrices).
using Matrix4 = std::array<float, 16>;
using quor_tools::loose_parts::State;

// The hinge record of a car part entity: the key the damage parts know the part by.
struct Joint {
  std::string key;  // the entity name after its first "_" (the whole name without one)

  static Joint make(std::string_view entity_name) {
    const std::size_t underscore = entity_name.find('_');
    return Joint{std::string(underscore == std::string_view::npos ? entity_name : entity_name.substr(underscore + 1))};
  }
  friend bool operator==(const Joint&, const Joint&) = default;
};

// ---- Shard points ------------------------------------------------------------------------------

struct ShardPoint {
  Vec3 position;
  Vec3 vector;
  friend bool operator==(const ShardPoint&, const ShardPoint&) = default;
};
using ShardPoints = std::map<std::string, std::vector<ShardPoint>>;

inline constexpr std::uint32_t max_ppts_entries = 64;
inline constexpr std::uint32_t max_ppts_points = 4096;

// An entry name's key: the name after its first "_", then cut before its last "_"; empty when
// what is left after the first cut holds no "_" ("lac_window_fl_0" gives "window_fl").
std::string ppts_key(std::string_view name);

// A ".ppts" file: entries of 40 bytes after a count (a 32-byte name, a point count, a byte offset),
// each pointing at its six-float points. Points with a non-finite value are dropped. Errors:
// "truncated ppts", "too many ppts entries", "truncated ppts name", "ppts points outside file".
[[nodiscard]] std::expected<ShardPoints, std::string> read_ppts(std::span<const std::uint8_t> bytes);

// ---- Hinges ------------------------------------------------------------------------------------

struct Box {
  Vec3 min;
  Vec3 max;
  friend bool operator==(const Box&, const Box&) = default;
};

struct Hinge {
  Vec3 pivot;
  Vec3 axis;   // unit
  float limit = 0.0f;  // the largest opening angle (radians)
  Vec3 swing;  // where the part's centre moves when it opens; zero when that has no direction
};

// The hinge of a named panel on its box in car model space; none for parts that do not swing
// (among them "bumper_fm", the wing mirrors and the windows).
std::optional<Hinge> hinge(std::string_view name, const Box& box, float boot_limit_degrees, float exhaust_reference);

// ---- Bodies ------------------------------------------------------------------------------------

// The ground height under a world point, or none where there is no ground.
using Ground = std::function<std::optional<float>(Vec3)>;

struct Debris {
  enum class Kind : std::uint8_t { point, box };

  Matrix4 base{};  // the part's world matrix when it came off
  Quat orientation = Quat::identity();
  Kind kind = Kind::point;
  // Box bodies.
  int thin_axis = 0;
  std::array<Vec3, 3> axes{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};  // base's axes, normalised
  Vec3 core;
  float margin = 0.0f;
  Vec3 inverse_inertia;
  float angular_damping = 0.2f;
  Vec3 ground_normal{0, 1, 0};
  float rest_timer = 0.0f;
  float contact_timer = 0.0f;
  // Both kinds.
  Vec3 centre;
  Vec3 position;
  Vec3 velocity;
  Vec3 angular_velocity;
  float ground = 0.0f;
  float clearance = 0.0f;  // point bodies: the centre's height above the ground at rest
  bool at_rest = false;

  // The box's eight corners in the world, each moved by the margin against the ground normal.
  std::array<Vec3, 8> supports() const;
  // One tick. Returns true when a box body came to rest in this step.
  bool step(const Ground& ground);
  // translate(position) * rotate(orientation) * translate(-centre) * base.
  Matrix4 matrix() const;
};

struct Physics {
  Matrix4 rest{};
  Matrix4 current{};
};

struct Part {
  State state = State::attached;
  float angle = 0.0f;
  float angular_velocity = 0.0f;
  float previous_angle = 0.0f;
  std::optional<Matrix4> previous_world;
  std::optional<Physics> physics;  // when the shared physics world carries the detached panel
  std::optional<Debris> debris;

  // A detached part's world matrix; none without a body.
  std::optional<Matrix4> world() const;
};

struct LostWheel {
  std::optional<Physics> physics;
  std::optional<Matrix4> previous_world;
  std::optional<Debris> debris;
  Matrix4 detached{};  // the wheel's world matrix when it came off

  // The wheel's world matrix; none while the wheel is on the car.
  std::optional<Matrix4> matrix() const;
};

// A window's glass, in rising order of damage.
enum class Glass : std::uint8_t { intact = 0, cracked = 1, smashed = 2 };
inline constexpr std::size_t window_count = 6;

struct CarDamage {
  std::array<LostWheel, 4> wheels;
  std::optional<Vec3> previous_velocity;
  Vec3 acceleration;  // body frame, last tick
  std::array<float, quor_tools::loose_parts::zone_count> zones{};
  std::array<bool, 4> wheel_handled{};
  std::map<std::string, Part> parts;
  // What the presentation last made of the car's deformation: the field's key, the glass of each
  // window (in the window order), the broken flag of each lamp cluster and the windows that threw
  // their shards. A restore clears them.
  std::optional<std::vector<std::uint32_t>> deformation_key;
  std::array<Glass, window_count> glass{};
  std::vector<bool> lamps_broken;
  std::vector<std::string> shattered;

  void clear_presentation();
};

// A lamp cluster: its part names and the mean centre of the boxes found for them (car space).
struct LampCluster {
  std::vector<std::string> names;
  Vec3 centre;
  friend bool operator==(const LampCluster&, const LampCluster&) = default;
};

// A window's rest shape: four corners of a diagonal quad through its box and the box centre.
using WindowQuad = std::array<Vec3, 5>;

// What the presentation learns from the spawned part entities, in car model space: the boxes of
// the damage parts and windows, the window quads and the lamp clusters.
struct Layout {
  std::map<std::string, Box> hinge_bounds;
  std::array<std::optional<WindowQuad>, window_count> windows{};
  std::vector<LampCluster> lamps;
};

struct ModelDamage {
  quor_tools::loose_parts::Config config;
  ShardPoints shards;
  std::string glass_texture;  // "car{m}/{car}_glass_dm.tga"
  std::string light_texture;  // "car{m}/{car}_lights_dm.tga"
  std::optional<Layout> layout;
  // The glass and lamp damage textures once loaded (none: missing, the material stays).
  bool textures_loaded = false;
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> glass_image;
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> light_image;
};

// A flashback snapshot.
struct Saved {
  std::optional<std::uint64_t> last_tick;
  std::vector<CarDamage> cars;
};

struct DamageParts {
  std::vector<ModelDamage> models;
  std::vector<std::size_t> car_models;  // per car of the race, its index into models
  std::vector<CarDamage> cars;
  std::optional<std::array<float, 4>> camera;
  bool zones = false;
  std::optional<std::uint64_t> last_tick;
  // The per-car state was thrown away or replaced (rewind, restart, flashback): the presentation
  // puts the parts' looks back and clears it.
  bool rewound = false;
  bool replaying = false;  // the damage shown last frame came from the replay
  std::vector<quor_engine::ecs::Entity> detached;  // parts posed as flying last frame
  // Damaged materials shared per (replaced material, lamp glass), and the shards' mesh and material.
  // Keyed by the replaced handle's kind (index or fixed id) and bits, and the lamp flag.
  std::map<std::tuple<std::size_t, std::uint64_t, bool>,
           quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>>
      damaged_materials;
  std::optional<std::pair<quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>,
                          quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>>>
      shard_assets;
  bool layout_warned = false;  // a deforming mesh without a copy in memory was warned about

  Saved save() const { return Saved{last_tick, cars}; }
  // Puts a snapshot back and marks the state as replaced.
  void restore(const Saved& snapshot);
};

// `QUOR_DAMAGE_CAMERA`: pieces split at "," that read as numbers; taken when exactly four remain
// and the first is not negative.
std::optional<std::array<float, 4>> camera_override(std::string_view text);

// ---- Install -----------------------------------------------------------------------------------

struct ModelSource {
  std::string car;  // the car's folder stem
  std::expected<quor_tools::loose_parts::Config, std::string> config;
  // The ".ppts" file's bytes, or the message of reading it.
  std::expected<std::vector<std::uint8_t>, std::string> ppts;
};

// The resource for the race's models (in order) and per-car model indices; none (with the warning
// "Visual damage parts unavailable; driving continues: {error}") when a configuration is
// missing. A shard-point failure warns "Glass shard points unavailable: {error}" and that model
// goes on without them. Writes one "drive_damage_parts" line per model to `trace`.
std::optional<DamageParts> build(std::span<const ModelSource> models, std::span<const std::size_t> car_models,
                                 std::optional<std::array<float, 4>> camera, bool zones, std::ostream& trace,
                                 std::ostream& warnings);

// ---- The tick ----------------------------------------------------------------------------------

struct PartEvent {
  std::string name;
  State state = State::attached;
  float zone = 0.0f;
  float threshold = 0.0f;
};

// One car's state at a tick, taken from its runtime.
struct Reading {
  Matrix4 pose{};
  Vec3 velocity;
  std::array<Matrix4, 4> wheel_matrices{};  // world
  std::array<Vec3, 4> wheel_centres{};      // world
  std::map<std::string, State> parts;
  std::vector<PartEvent> events;
  std::uint8_t detached_wheels = 0;  // bit w: wheel w has come off
  std::optional<float> impact_strength;
  std::array<float, quor_tools::loose_parts::zone_count> zones{};
  float mass = 0.0f;
  std::array<float, 4> wheel_spin{};  // rad/s; non-finite values read as 0
  std::uint64_t runtime_tick = 0;     // the runtime's own count, shown in the trace lines
  Ground ground;
};

using PanelPoses = std::map<std::pair<std::size_t, std::string>, Physics>;
using WheelPoses = std::map<std::pair<std::size_t, std::size_t>, Physics>;

struct TickInput {
  std::uint64_t tick = 0;  // the drive's counter of fixed ticks
  bool hold = false;
  std::vector<Reading> readings;  // the player's car first
  PanelPoses panel_poses;
  WheelPoses wheel_poses;
};

inline constexpr float dt = 0.016f;

void tick(DamageParts& parts, const TickInput& input, std::ostream& trace);

// ---- Lost wheels on screen ---------------------------------------------------------------------

// A car part posed by its wheel: the part's car (0 the player), its wheel, its rest matrix in car
// space and whether it follows a lost wheel.
struct WheelPart {
  std::size_t car = 0;
  std::optional<std::size_t> wheel;
  Matrix4 rest{};
  bool follows = false;
};

// Whether a part of a wheel goes with the wheel when it comes off: all do but those whose name's
// suffix (after its last "_", the whole name without one) is "disc" or "hub", which stay on the
// car's hub ("x_wheel_fl_hub").
bool follows_lost_wheel(std::string_view name);

// The pose a part takes this frame, or none when it stays where the car puts it.
// `blend(previous, current, fraction)` blends two poses.
using Blend = std::function<Matrix4(const Matrix4&, const Matrix4&, float)>;
std::optional<Matrix4> lost_wheel_pose(const DamageParts& parts, const WheelPart& part, float fraction,
                                       const Blend& blend);

}  // namespace quor_app::damage_parts

// ---- Into the program ----------------------------------------------------------------------------

namespace quor_tools::source_vehicle {
class Runtime;
}
namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_app {
struct Driving;
}

namespace quor_app::damage_parts {

// The material a part entity was spawned with, kept while it shows a damage texture.
struct Original {
  quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
};

// One frame of the damage on screen: part layouts on the first frame the parts exist, live or
// replayed glass and lamp damage, part poses and visibility, damage materials, shards and the
// damage camera.
void present(quor_engine::ecs::World& world);

// The glass shards of each smashed (car, window), spawned where the cars stand (`poses`, in the
// drive's car order) with the one shard mesh and material the drive shares.
void spawn_shards(quor_engine::ecs::World& world, DamageParts& parts,
                  std::span<const std::pair<std::size_t, std::string>> smashed, std::span<const Matrix4> poses);

// One car's reading as its runtime stands after its last tick; the ground queries ask the
// runtime, which must outlive the reading.
Reading reading(const quor_tools::source_vehicle::Runtime& runtime);

// The drive's cars, the player first: the shared world's in a race, else the player's runtime.
std::vector<const quor_tools::source_vehicle::Runtime*> cars(const Driving& driving);

// Each frame: every part of a lost wheel that follows it (player's and opponents') at the wheel's
// pose between its last two ticks; the other parts are left where the drive put them.
void present_lost_wheels(quor_engine::ecs::World& world);

// One damage tick of the drive as it stands after its simulation tick: each car's reading, the
// shared world's panel and wheel poses; its records traced. Nothing without `DamageParts` or
// `Driving`. The fixed-rate system, and a flashback's re-simulation after each tick it re-runs.
void run_tick(quor_engine::ecs::World& world);

// Writes each line of `lines` (the records the damage rules traced) as a trace record of its own.
void emit(const std::string& lines);

// Reads every distinct car model of the drive (its loose-parts configuration and its ".ppts"
// below `game_root`), inserts the resource and adds `tick` after the simulation tick, `present`
// after the frame presentation and the replay control, and the lost wheels after the frame
// presentation. A configuration that cannot be read warns "Visual
// damage parts unavailable; driving continues: {error}" and adds nothing: the drive goes on.
// A run that spawns no car parts (`file_prefix`, the car's level of detail, given) lays each model
// out from the files of its first car, as the spawn would place that car's parts, so that its
// panels swing on the same hinges; a model whose files cannot be laid out warns "Damage part
// hinges of {car} unavailable; its panels do not swing: {error}".
void install(quor_engine::App& app, const std::filesystem::path& game_root, const Driving& driving,
             std::optional<std::string_view> file_prefix = std::nullopt);

}  // namespace quor_app::damage_parts
