#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/crowd/crowd_pose.hpp"

namespace quor_formats::pssg {
class Tree;
}

// The one near crowd actor of the crowd preview: the female spectator of the USA crowd package
// ("anims/cr_female_usa.pssg"), skinned on the CPU in its saved pose, with an authored
// left-forearm pose or a stored key of clip "f_gs_s1_ex_03" ("anims/crowd_anims.pssg"), and the
// data of a forearm sweep the preview animates step by step. Matrices and skinning are those of
// crowd_pose. Failures are fixed messages; file and reader errors pass through as their text.
//
// What the package must be:
// - Exactly one SKINNODE ("expected one USA skin"), whose "skeleton" is "#!A" naming one SKELETON
//   ("expected selected skeleton !A"); the skin has exactly one MODIFIERNETWORKINSTANCE and it
//   draws "#!C" ("selected USA skin envelope differs"); its "jointCount" equals its SKINJOINT
//   count ("selected USA transform count differs"); the skeleton's "matrixCount" and its
//   INVERSEBINDMATRIX count equal the joint count ("USA inverse count differs"); the joint count
//   is 23 ("USA ordered palette count differs"); each SKINJOINT names, with "#", exactly one
//   JOINTNODE of this tree ("nonlocal joint").
// - Render source "!C": 786 vertices, each with a finite position, normal and texture
//   coordinate, four weights and four palette indices; 3468 indices; no rigid skin-index stream
//   and no further texture-coordinate set ("female !C geometry contract differs").
// - Textures "cr_female_usa_d.tga" (diffuse) and "cr_female_usa_m.tga" (tint), both DXT5.
//
// The clip bank: its size 1 to 16 MiB ("selected crowd bank size differs") and unchanged while it
// is read ("selected crowd bank changed size"); one NeAnimClip "f_gs_s1_ex_03" whose packetCount
// equals its NeAnimClipPacketRef count, one of them "#packet235", and one NeAnimPacket_S4
// "packet235" with one data leaf ("selected bank ID absent/duplicate"). Channel 0 drives the
// biped's root and channel k + 1 palette joint k, so channel 16 must be the forearm's, with a key
// ("selected forearm channel differs"); keys 0 and 1 are the swept interval. The packet must also
// hold the finger control "Bip_01 L Finger01", a node of the rig ("selected finger control
// absent").
//
// The neutral record: bounds are the box of the skinned neutral positions (minimum/maximum,
// each "[x, y, z]"), valid when finite with a positive extent on every axis; the foot offset
// brings the lowest point to the ground and centres the box across: (-0.5 (min x + max x),
// -min y, -0.5 (min z + max z)). Displacements are Euclidean distances from the neutral mesh; a
// vertex is influenced when one of its non-zero weights names the forearm or a joint below it.
// Float fields are in their shortest plain form; "bits" fields are "0x" and eight hex digits.
namespace quor_app::crowd_rig {

using crowd_pose::Matrix;
using crowd_pose::Vec3;

inline constexpr std::uint64_t max_package_bytes = 16'777'216;
inline constexpr std::string_view package_file = "anims/cr_female_usa.pssg";
inline constexpr std::string_view bank_file = "anims/crowd_anims.pssg";
inline constexpr std::string_view clip_id = "f_gs_s1_ex_03";
inline constexpr std::string_view packet_id = "packet235";
inline constexpr std::string_view forearm_name = "Bip_01 L Forearm";
inline constexpr std::string_view finger_name = "Bip_01 L Finger01";
inline constexpr std::size_t contract_vertices = 786;
inline constexpr std::size_t contract_indices = 3468;
inline constexpr std::size_t contract_joints = 23;
inline constexpr std::size_t forearm_palette = 15;
inline constexpr std::size_t forearm_channel = 16;
inline constexpr std::size_t sweep_influenced = 104;
inline constexpr std::uint8_t sweep_steps = 30;  // steps 0 to 30 of the stored interval

// The actor's hierarchy, palette joint names and inverse binds.
struct Rig {
  std::vector<crowd_pose::Node> nodes;
  std::vector<std::string> joint_names;
  std::vector<Matrix> inverse_binds;
};

struct Key {
  std::array<float, 4> q{};  // x, y, z, w
  float time = 0.0f;
};

// Where in the stored interval a sample lies.
struct StoredCoordinate {
  enum class Kind : std::uint8_t { Left, Mid, Right, Step };
  Kind kind = Kind::Left;
  std::uint8_t step = 0;  // for `Step`

  static StoredCoordinate left() { return {Kind::Left, 0}; }
  static StoredCoordinate mid() { return {Kind::Mid, 0}; }
  static StoredCoordinate right() { return {Kind::Right, 0}; }
  static StoredCoordinate at(std::uint8_t n) { return {Kind::Step, n}; }
  // "Left", "Mid", "Right", "Step(7)".
  std::string debug() const;
};

struct Spherical {
  std::array<float, 4> q{};
  std::array<float, 2> weights{};
  float time = 0.0f;
  float fraction = 0.0f;
  float dot = 0.0f;
  float norm_squared = 0.0f;
};

// The forearm's stored key: key 0 of channel 16 of packet 235, and the interval from key 0 to
// key 1 when the channel holds two keys or more.
struct StoredRow {
  Key key;
  crowd_pose::QuaternionRow row;
  std::optional<std::array<Key, 2>> interval;
};

// What the request asks of the actor. The sweep reads the stored interval, so it reads the
// clip bank whatever the pose.
enum class Pose : std::uint8_t { Neutral, Authored, KeyHypothesis };
struct PoseSelection {
  Pose pose = Pose::Neutral;
  bool sweep = false;
};

struct PoseStats {
  std::size_t affected_palette = 0;  // palette entries whose matrix changed
  std::size_t affected_bones = 0;    // palette entries at the forearm or below it
  std::size_t affected_nodes = 0;    // hierarchy nodes at the forearm or below it
  std::size_t influenced_vertices = 0;
  std::size_t moved_vertices = 0;
  float max_displacement = 0.0f;
};

// How far the neutral mesh, skinned by its own palette, lies from the stored one: the largest
// position difference, the palette's largest departure from identity and the inverse binds' from
// an affine matrix.
struct NeutralErrors {
  float position = 0.0f;
  float palette = 0.0f;
  float inverse_affine = 0.0f;
};

struct Posed {
  crowd_pose::VertexBuffers buffers;
  std::size_t moved = 0;
  float max_displacement = 0.0f;
};

// Shared and not changed after `prepare_actor` makes it.
struct SweepData {
  std::vector<crowd_pose::Node> nodes;
  std::array<Key, 2> interval{};
  std::size_t forearm = 0;  // node index
  std::vector<Matrix> base_palette;
  std::vector<bool> influenced;                 // per palette entry
  std::vector<std::vector<std::size_t>> chains;  // per palette entry: its node up to the top; empty when not influenced
  std::vector<Matrix> inverse_binds;
  std::vector<Vec3> positions;  // the mesh as stored, skinned again at each step
  std::vector<Vec3> normals;
  crowd_pose::VertexBuffers neutral;  // skinned with the base palette
  std::vector<std::array<float, 4>> weights;
  std::vector<std::array<std::uint8_t, 4>> joints;

  // The forearm at step `step` (0 to 30) of the interval, with one "crowd_sweep_pose" record.
  [[nodiscard]] Result<crowd_pose::VertexBuffers> sample(std::uint8_t step) const;
};

struct Texture {
  std::vector<std::uint8_t> dds;
  std::uint32_t levels = 1;
};

struct Actor {
  crowd_pose::VertexBuffers neutral;
  crowd_pose::VertexBuffers posed;  // the neutral mesh again when no pose is asked for
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;
  Texture diffuse;
  Texture tint;
  std::optional<PoseStats> stats;
  std::shared_ptr<const SweepData> sweep;
  NeutralErrors errors;
};

[[nodiscard]] Result<Actor> prepare_actor(const std::filesystem::path& game_root, const PoseSelection& selection);
[[nodiscard]] Result<Rig> rig(const quor_formats::pssg::Tree& tree);
// Reads the clip bank under the game root; prints one "crowd_key_hypothesis" record.
[[nodiscard]] Result<StoredRow> stored_forearm_row(const std::filesystem::path& game_root, const Rig& rig);
[[nodiscard]] Result<Spherical> stored_spherical(const Key& left, const Key& right, StoredCoordinate coordinate);

// R · local with R the turn of 20 degrees about the local Z axis.
[[nodiscard]] Result<Matrix> rotated_local(std::span<const crowd_pose::Node> nodes, std::size_t index);
// The local with its 3 x 3 taken from `matrix`.
[[nodiscard]] Result<Matrix> replaced_local(std::span<const crowd_pose::Node> nodes, std::size_t index, const Matrix& matrix);
// The node and every node below it, in node order.
[[nodiscard]] Result<std::vector<std::size_t>> descendants(std::span<const crowd_pose::Node> nodes, std::size_t index);
// Skins every vertex with `palette` and compares it with `neutral`.
[[nodiscard]] Result<Posed> pose_vertices(std::span<const Vec3> positions, std::span<const Vec3> normals,
                                          std::span<const std::array<float, 4>> weights,
                                          std::span<const std::array<std::uint8_t, 4>> joints, std::span<const Matrix> palette,
                                          const crowd_pose::VertexBuffers& neutral);
// The largest absolute difference of the nine 3 x 3 elements.
float basis_error(const Matrix& a, const Matrix& b);
// The one node of `element` whose "id" is `id`: "selected bank ID absent/duplicate".
[[nodiscard]] Result<std::size_t> named(const quor_formats::pssg::Tree& tree, std::string_view element, std::string_view id);

}  // namespace quor_app::crowd_rig
