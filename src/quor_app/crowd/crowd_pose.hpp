#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_formats::pssg {
class Tree;
}

// One skinned spectator actor as a CPU skinning source: the node hierarchy with its saved local
// transforms, the skeleton's inverse bind matrices, the four-weight mesh and the normals used
// for skinning, deformed on the CPU from a set of local transforms. Pure computation over data
// already read. Failures are fixed messages; reader errors pass through as their text.
//
// Matrices are 16 floats, row-major with the row-vector convention: a point maps to
// x·row0 + y·row1 + z·row2 + row3 (translation in elements 12, 13, 14); A then B is A·B.
// Directions go through the upper-left 3 x 3 only. Arithmetic stays in single precision.
namespace quor_app::crowd_pose {

using Matrix = std::array<float, 16>;
using Vec3 = std::array<float, 3>;

inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Nodes and joints of one actor, and the length of a hierarchy chain.
inline constexpr std::size_t max_rig_nodes = 128;

// One sampled animation channel: the node it drives and its value, a rotation quaternion
// (x, y, z, w) or a translation (x, y, z; the fourth lane is ignored).
struct PoseChannel {
  std::string target;
  std::array<float, 4> value{};
  bool rotation = false;

  bool operator==(const PoseChannel&) const = default;
};

// One hierarchy node: its nearest listed ancestor, its "id" and its saved local transform.
struct Node {
  std::optional<std::size_t> parent;
  std::string name;
  Matrix local = identity;

  bool operator==(const Node&) const = default;
};

struct VertexBuffers {
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;
};

struct Palette {
  std::vector<Matrix> matrices;  // one per joint, in joint order
  float error = 0.0f;            // the largest element difference of a matrix from the identity
};

struct SkinnedVertex {
  Vec3 position{};
  Vec3 normal{};
};

// (largest neutral skinning displacement, palette cancellation error, largest inverse-bind
// affine deviation).
struct Diagnostics {
  float displacement = 0.0f;
  float palette_error = 0.0f;
  float inverse_affine_error = 0.0f;
};

struct QuaternionRow {
  Matrix matrix = identity;
  float norm_squared = 0.0f;
};

struct Inverse {
  Matrix matrix = identity;
  float deviation = 0.0f;  // max(|m3|, |m7|, |m11|, |m15 - 1|)
};

// Everything one actor needs. After `checked`: at least one vertex; `normals` empty or one per
// vertex; `repaired_normals`, `weights`, `joints` and `uvs` one per vertex; positions and
// texture coordinates finite; every index below the vertex count; the saved locals deform.
struct Source {
  std::string modifier_shader;  // the skin source's shader reference, without "#"
  std::vector<Node> nodes;      // every NODE, JOINTNODE, SKINNODE and ROOTNODE, in tree order
  std::vector<std::string> joint_names;  // palette order
  std::vector<Matrix> inverse_binds;     // palette order
  std::vector<Vec3> positions;
  std::vector<Vec3> normals;  // as authored; may be empty
  std::vector<Vec3> repaired_normals;
  std::vector<std::array<float, 4>> weights;
  std::vector<std::array<std::uint8_t, 4>> joints;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;

  // Binds the SKINNODE `skin_id` and its skin source `modifier_id`.
  [[nodiscard]] static Result<Source> read(const quor_formats::pssg::Tree& tree, std::string_view skin_id,
                                           std::string_view modifier_id);
  // Validates, fills `repaired_normals` and proves the saved pose deforms.
  [[nodiscard]] static Result<Source> checked(Source source);

  std::vector<Matrix> saved_locals() const;
  [[nodiscard]] Result<VertexBuffers> deform_with_locals(std::span<const Matrix> locals) const;
  // The locals with the channels applied: a rotation replaces the target's 3 x 3, a translation
  // its elements 12 to 14.
  [[nodiscard]] Result<VertexBuffers> sample(std::span<const Matrix> prior_locals, std::span<const PoseChannel> channels,
                                             bool mirror) const;
  [[nodiscard]] Result<Diagnostics> diagnostics() const;
};

// Every NODE, JOINTNODE, SKINNODE and ROOTNODE of the tree, in tree order, each with its local
// transform and its nearest listed ancestor.
[[nodiscard]] Result<std::vector<Node>> hierarchy(const quor_formats::pssg::Tree& tree);
// The node's world transform: local · parent local · ... · top local.
[[nodiscard]] Result<Matrix> world(std::span<const Node> nodes, std::size_t index);
// The palette inverse_bind[k] · world[node named joint k]; with `check_cancellation` an error
// above 1e-5 is refused.
[[nodiscard]] Result<Palette> palette_values(std::span<const Node> nodes, std::span<const std::string> joint_names,
                                             std::span<const Matrix> inverse_binds, bool check_cancellation);
// Weights are used as stored (not renormalised); a normal whose skinned length vanishes comes out
// as (0, 0, 0), which only an input normal of (0, 0, 0) may do.
[[nodiscard]] Result<SkinnedVertex> skin_vertex(const Vec3& position, const Vec3& normal, const std::array<float, 4>& weights,
                                                const std::array<std::uint8_t, 4>& joints, std::span<const Matrix> palette);
// The authored normals when all are finite; else the engine's area-weighted smooth normals over
// the whole index stream, with one "crowd_pose_normal_repair" record.
[[nodiscard]] Result<std::vector<Vec3>> render_normals(std::span<const Vec3> positions, std::span<const Vec3> normals,
                                                       std::span<const std::uint16_t> indices);
[[nodiscard]] Result<QuaternionRow> diagnostic_quaternion_row(const std::array<float, 4>& q);
// The one node of element `element_name` whose "id" is `id`.
[[nodiscard]] Result<std::size_t> unique(const quor_formats::pssg::Tree& tree, std::string_view element_name,
                                         std::string_view id);
// A 64-byte payload of 16 big-endian floats.
[[nodiscard]] Result<Inverse> inverse(std::span<const std::uint8_t> bytes);

Vec3 transform_direction(const Matrix& m, const Vec3& n);

// The trace record's name of the normal repair routine.
inline constexpr std::string_view normal_repair_policy = "engine-area-weighted-smooth-normals";

}  // namespace quor_app::crowd_pose
