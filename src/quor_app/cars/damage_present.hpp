#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/cars/damage_parts.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app::camera {
enum class OwnCar : std::uint8_t;
}

// What a frame shows of the damage state: the layout each car model's part entities give, the
// pose and visibility of every part, windows that crack and smash and lamps that break as the
// body deforms, and the glass shards thrown out of a smashed window. The functions here work on
// plain values; the presentation system feeds them from the world.
namespace quor_app::damage_parts {

// ---- Layout ------------------------------------------------------------------------------------

// One spawned part of the car a model's layout is taken from.
struct LayoutSource {
  std::string name;  // its joint key
  Box box;           // the entity's own box
  Matrix4 rest{};    // its rest matrix in car space
  // The vertices of its deforming mesh and the matrix that places them in car space; none for a
  // part that does not deform.
  std::optional<std::span<const Vec3>> deforming;
  Matrix4 deforming_matrix{};
};

// The window order of the glass states and the glass-break messages, by layout name.
inline constexpr std::array<std::string_view, window_count> window_names{"window_b",  "window_bl", "window_br",
                                                                          "window_f",  "window_fl", "window_fr"};
std::optional<std::size_t> window_index(std::string_view name);

// The boxes of every name met (rest-matrix corners and deforming vertices), filtered to the damage
// part and window names, the window quads and the lamp clusters in candidate order.
Layout layout(std::span<const LayoutSource> parts);

// The layout of a car model as the spawn would place its parts, taken from the car's own files for
// a run that spawns none (nothing is drawn): every draw of the car's high-detail package (its
// draws of `prefix`) with its box, at its place in the package after the car's model offset, the
// cockpit's draws left out as the spawn leaves them out of the damage parts. The package's load
// error when it cannot be read.
[[nodiscard]] std::expected<Layout, std::string> file_layout(const std::filesystem::path& game_root,
                                                             const quor_tools::car::Car& car, std::string_view prefix,
                                                             const Matrix4& model_offset);

// ---- Drawn state and poses ---------------------------------------------------------------------

// A part as a replay frame records it: detached with an affine pose (x, y, z axes, translation),
// else loose with its hinge angle first.
struct ReplayPart {
  std::uint8_t id = 0;
  bool detached = false;
  std::array<float, 12> values{};
};
using ReplayRecord = std::vector<ReplayPart>;

// A part's number in a replay record, "bonnet" 0 to "wing_mirror_r" 21; none for other names.
std::optional<std::uint8_t> replay_part_id(std::string_view name);

struct Drawn {
  State state = State::loose;  // never attached
  float angle = 0.0f;
  std::optional<Matrix4> world;
};

// The shown state of part `name`: from the replay record when there is one, else the live part
// blended between its last two ticks by `fraction`; none for an attached or unknown part.
std::optional<Drawn> drawn(const std::map<std::string, Part>& parts, const ReplayRecord* record, std::string_view name,
                           float fraction, const Blend& blend);

// The part of the door a follower swings with ("window_fl" with "door_fl", the mirrors only when
// they move with the doors); none for other names.
std::optional<std::string_view> followed_door(std::string_view name, bool mirrors_on_doors);

// One part entity as a frame visits it.
struct PartVisit {
  std::size_t car = 0;
  std::string_view name;  // its joint key
  Matrix4 rest{};
  bool interior = false;
};

struct VisitResult {
  std::optional<Matrix4> pose;   // the world matrix to set; none leaves the transform alone
  bool detached = false;         // posed as a flying part
  bool hidden = false;           // else inherited
};

// What the frame does to one part: its pose (hinged, carried by a door or flying) and whether the
// view hides it. `car_pose` is the car's shown pose, `own` the view's relation to the player's
// car, `cockpit_visible` the exterior names a cockpit view keeps.
VisitResult visit(const DamageParts& parts, const PartVisit& part, const ReplayRecord* record, const Matrix4& car_pose,
                  float fraction, camera::OwnCar own, std::span<const std::string> cockpit_visible,
                  const Blend& blend);

// ---- Glass and lamps ---------------------------------------------------------------------------

// Each car-space point moved by the car's deformation, in order; none when it cannot be had.
using Displaced = std::function<std::optional<std::vector<Vec3>>(std::span<const Vec3>)>;

// The state one window's quad takes from its displaced points (highest of its four triangles).
Glass window_glass(const WindowQuad& rest, const WindowQuad& displaced, float crack_cos, float smash_cos,
                   bool crack_only);

struct GlassBreakMessage {
  std::size_t car = 0;
  std::size_t window = 0;
  bool smashed = false;
  friend bool operator==(const GlassBreakMessage&, const GlassBreakMessage&) = default;
};

struct GlassOutcome {
  bool restore = false;  // a glass state went down or a lamp mended: put the looks back
  std::vector<std::pair<std::size_t, std::string>> smashed;  // (car, window) newly smashed
  std::vector<GlassBreakMessage> breaks;
};

// The crack-only switch of each window, in window order, from the model's configuration.
std::array<bool, window_count> crack_only(const quor_tools::loose_parts::Config& config);

// One car's windows and lamps for a deformation of key `key`: nothing when the car's stored key
// equals it. Live damage only rises and prints "drive_damage_glass" and "drive_damage_light"
// lines; replayed damage follows the record. The first reading sends no glass-break messages.
void glass_and_lamps(CarDamage& car, std::size_t car_index, const ModelDamage& model, std::vector<std::uint32_t> key,
                     const Displaced& displaced, bool replayed, std::uint64_t runtime_tick, GlassOutcome& outcome,
                     std::ostream& trace);

// Leaving a replay: every car's glass intact, lamps whole and deformation read again.
void leave_replay(DamageParts& parts);

// Whether part `name` of a car shows a damage texture: true for broken lamp glass, false for a
// cracked window, none for neither.
std::optional<bool> damage_texture_kind(const ModelDamage& model, const CarDamage& car, std::string_view name);

// ---- Shards ------------------------------------------------------------------------------------

inline constexpr std::array<Vec3, 3> shard_triangle{Vec3{0.0f, 0.03f, 0.0f}, Vec3{-0.025f, -0.02f, 0.0f},
                                                    Vec3{0.025f, -0.015f, 0.0f}};
inline constexpr float shard_lifetime = 1.5f;

struct Shard {
  Vec3 velocity;
  float age = 0.0f;
};

struct ShardSpawn {
  std::string name;
  Vec3 translation;
  Quat rotation;
  Shard shard;
};

// The shards of `window` of car `car_index` for each of its model's shard points, moving with
// the car; the window joins the car's shattered list.
std::vector<ShardSpawn> shards_for(CarDamage& car, std::size_t car_index, const ModelDamage& model,
                                   std::string_view window, const Matrix4& car_pose);

// One frame of a shard: false once it has lived past its lifetime (despawn it).
bool move_shard(Shard& shard, Vec3& translation, Quat& rotation, float frame_delta);

// ---- The damage camera -------------------------------------------------------------------------

struct CameraPlace {
  Vec3 translation;
  Quat rotation;
};
// The viewer's place for the damage camera's (car, eye x, y, z) over the cars' poses; none when
// the car is not among them.
std::optional<CameraPlace> damage_camera(const std::array<float, 4>& camera, std::span<const Matrix4> car_poses);

}  // namespace quor_app::damage_parts
