#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quor_formats/collision/physparams.hpp"
#include "quor_world/body/physical_constructor.hpp"
#include "quor_world/collision/collision_mesh.hpp"
#include "quor_world/core/error.hpp"

// Rigid pieces of breakable props and of parts that come off a car: convex hulls of simple
// primitives with their mass properties, several primitives composed into one piece about its
// principal axes, the matrix helpers the prop catalog and the prop world share, and the ready-made
// pieces of a detached panel and a detached wheel.
//
// Matrices are 4 × 4 single precision stored as four columns, the fourth the translation; a rigid
// matrix has an orthonormal rotation and a last row (0, 0, 0, 1).
namespace quor_tools::dynamic_props {

using Matrix = std::array<float, 16>;
using Vec3 = std::array<float, 3>;
using Mat3 = std::array<Vec3, 3>;  // rows

inline constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
inline constexpr float unbounded = 3.4028235e38f;

// Full edge lengths along local x, y, z.
struct Box {
  Vec3 size{};
  bool operator==(const Box&) const = default;
};
// Axis along local y.
struct Cylinder {
  float radius = 0.0f;
  float length = 0.0f;
  bool operator==(const Cylinder&) const = default;
};
struct Sphere {
  float radius = 0.0f;
  bool operator==(const Sphere&) const = default;
};
// Tags 0, 1 and 2, in this order.
using Primitive = std::variant<Box, Cylinder, Sphere>;

struct PieceShape {
  quor_world::collision_mesh::Mesh mesh;
  std::vector<std::array<float, 4>> vertices;  // w = 1, in the shape's own frame
  std::vector<std::array<std::uint32_t, 3>> triangles;  // wound outwards
  Primitive primitive;
  std::optional<Matrix> frame;  // the shape in its piece's body frame; none is the identity
  float margin = 0.0f;
  bool round = false;

  // The primitive's hull (8, 24 or 12 vertices), every face turned away from the origin.
  [[nodiscard]] static quor_world::Result<PieceShape> make(const Primitive& primitive, bool round,
                                                           std::optional<Matrix> frame, float margin);
};

// The collision shape of a loose wheel of each size met so far, made once and kept: a car loses
// wheels of the same few sizes again and again, and making a shape's mesh was most of a launch's
// work and of its heap use. Copies share the shapes, which nothing changes once made.
struct PieceSpec;

class WheelShapes {
 public:
  // At most this many sizes are kept; a wheel of another size past them gets a shape of its own.
  static constexpr std::size_t most = 64;

  // The shape of a wheel of this radius and width (to the bit), made at the first asking; the same
  // as `PieceShape::make` gives the wheel's cylinder.
  [[nodiscard]] quor_world::Result<std::shared_ptr<const PieceShape>> of(float radius, float width);
  // The whole piece of a loose wheel of this radius, width and mass (to the bit) at the identity
  // pose, made at the first asking around the kept shape and kept too, so that a launch of a
  // wheel that came off before asks nothing of the heap; "invalid loose wheel shape". The same
  // piece as `PieceSpec::loose_wheel` makes at the identity.
  [[nodiscard]] std::expected<std::shared_ptr<const PieceSpec>, std::string> piece(float radius, float width,
                                                                                    float mass);
  [[nodiscard]] std::size_t size() const noexcept { return kept_.size(); }
  [[nodiscard]] std::size_t pieces() const noexcept { return pieces_.size(); }
  // The most triangles and vertices of the shapes kept (0 and 0 for none).
  [[nodiscard]] std::pair<std::size_t, std::size_t> largest_mesh() const noexcept;

 private:
  struct Kept {
    std::uint32_t radius = 0;
    std::uint32_t width = 0;
    std::shared_ptr<const PieceShape> shape;
  };
  struct KeptPiece {
    std::uint32_t radius = 0;
    std::uint32_t width = 0;
    std::uint32_t mass = 0;
    std::shared_ptr<const PieceSpec> piece;
  };
  std::vector<Kept> kept_;
  std::vector<KeptPiece> pieces_;
};

// The piece of a loose panel of each size, margin, mass and damping met so far, made once at the
// identity pose and kept: a car's panels come off at the same few sizes race after race, and a
// launch that made its box's mesh afresh asked the heap each time. Copies share the pieces, which
// nothing changes once made.
class PanelPieces {
 public:
  // At most this many are kept; a panel past them gets a piece of its own.
  static constexpr std::size_t most = 64;

  // The piece of a loose panel of these values (to the bit) at the identity pose, made at the
  // first asking; the same piece as `PieceSpec::loose_panel` makes there, with its refusal.
  [[nodiscard]] std::expected<std::shared_ptr<const PieceSpec>, std::string> piece(const Vec3& size, float margin,
                                                                                    float mass, float coefficient);
  [[nodiscard]] std::size_t size() const noexcept { return kept_.size(); }

 private:
  struct Kept {
    std::array<std::uint32_t, 6> key{};  // the size's three values, the margin, the mass, the damping
    std::shared_ptr<const PieceSpec> piece;
  };
  std::vector<Kept> kept_;
};

// What the physics body of a piece is made from: the 23 values of a rigid-body property set, then
// the last value: 50 for catalog pieces, unbounded for posts and loose parts.
struct BodySettings {
  quor_formats::physparams::Body body;
  float last = unbounded;

  bool operator==(const BodySettings&) const = default;
};

inline constexpr float catalog_piece_last = 50.0f;

struct PieceSpec {
  std::string name;    // the piece's first name text: the renderable root holding its draws
  std::string anchor;  // the second: its anchor node under that root
  std::vector<PieceShape> shapes;
  Matrix pose = identity;  // the body frame in the world: principal axes at the centre of mass
  float mass = 1.0f;
  Vec3 inertia{1.0f, 1.0f, 1.0f};  // principal moments
  BodySettings settings;

  // A detached body panel: one box of `size` with its collision margin; "invalid loose panel shape".
  [[nodiscard]] static std::expected<PieceSpec, std::string> loose_panel(const Vec3& size, const Matrix& pose,
                                                                         float margin, float mass, float coefficient);
  // A detached wheel: one cylinder; "invalid loose wheel shape".
  [[nodiscard]] static std::expected<PieceSpec, std::string> loose_wheel(const Matrix& pose, float radius, float width,
                                                                         float mass);
  // The same wheel, its shape taken from (or first made into) `shapes`.
  [[nodiscard]] static std::expected<PieceSpec, std::string> loose_wheel(const Matrix& pose, float radius, float width,
                                                                         float mass, WheelShapes& shapes);
};

struct MassProperties {
  float mass = 0.0f;
  Vec3 inertia{};  // principal moments about the primitive's axes
};

// The mass and moments of a primitive grown by `margin`, the volume worked in double precision.
MassProperties mass_properties(const Primitive& primitive, float density, float margin);

struct CompoundItem {
  Primitive primitive;
  float margin = 0.0f;
  Matrix placement = identity;  // the shape in the piece
  float mass = 0.0f;
  Vec3 inertia{};
};

struct Compound {
  float mass = 0.0f;
  Vec3 centre{};
  Mat3 inertia{};  // about the centre of mass
};

// Total mass, centre of mass and inertia of several shapes; none gives zeros.
Compound compound_mass(std::span<const CompoundItem> items);

struct Principal {
  Vec3 moments{};
  Mat3 axes{};  // the axes as rows of this table: axes[k] is axis k; a proper rotation
};

// The principal moments and axes of a symmetric tensor by cyclic Jacobi rotations.
Principal principal_axes(const Mat3& inertia);

// The matrix with its first three columns made unit, and their lengths; a column shorter than
// 1e-5 gives the identity rotation at the matrix's translation and scale (1, 1, 1).
std::pair<Matrix, Vec3> split_scale(const Matrix& m);

// A shape's placement under a non-uniform scale of its piece, and its primitive scaled to fit.
std::pair<Matrix, Primitive> scaled_shape(const Matrix& pose, const Primitive& primitive, const Vec3& scale);

Matrix rigid_inverse(const Matrix& m);
// outer × inner: `inner` applies first.
Matrix compose(const Matrix& inner, const Matrix& outer);

// The current (published) pose of a body of the physical world, from its record's words.
Matrix body_pose(std::span<const std::uint32_t> body);

// The physics body of a piece at its pose, moving with the two velocities.
[[nodiscard]] quor_world::Result<quor_world::physical_constructor::State> piece_body(const PieceSpec& description,
                                                                                     const Vec3& linear_velocity,
                                                                                     const Vec3& angular_velocity);
// The same at `pose` in place of the piece's own.
[[nodiscard]] quor_world::Result<quor_world::physical_constructor::State> piece_body(const PieceSpec& description,
                                                                                     const Matrix& pose,
                                                                                     const Vec3& linear_velocity,
                                                                                     const Vec3& angular_velocity);

}  // namespace quor_tools::dynamic_props
