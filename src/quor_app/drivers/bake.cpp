/*
 * Poses skinned meshes on the CPU. A palette is built first, one matrix per skin joint; bake then
 * blends four of those matrices per vertex by weight and writes the moved positions and normals
 * into an unskinned copy. The mesh's joint indices count into the palette, and so into the skin's
 * joint list, not into the pose.
 */
#include "quor_app/drivers/bake.hpp"

#include <array>
#include <cmath>
#include <cstring>

#include "quor_app/cars/matrix4.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_app::exterior_driver {

namespace {

namespace engine_mesh = quor_engine::render::mesh;
using quor_engine::gpu::VertexFormat;

// Reads an attribute as tightly packed groups of N values, so 24 bytes of f32x3 give two. A
// missing attribute, another format or a partial last group gives nullopt.
template <typename T, std::size_t N>
std::optional<std::vector<std::array<T, N>>> values(const engine_mesh::Mesh& mesh, std::uint64_t id, VertexFormat format) {
  const engine_mesh::Attribute* a = mesh.get(id);
  if (a == nullptr || a->format != format || a->bytes.size() % sizeof(std::array<T, N>) != 0) return std::nullopt;
  std::vector<std::array<T, N>> out(a->bytes.size() / sizeof(std::array<T, N>));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!out.empty()) std::memcpy(out.data(), a->bytes.data(), a->bytes.size());
  return out;
}

}  // namespace

std::vector<Matrix4> palette(std::span<const std::size_t> skin_joints, std::span<const Matrix4> inverse_binds,
                             std::span<const Matrix4> pose) {
  std::vector<Matrix4> out;
  for (std::size_t k = 0; k < skin_joints.size(); ++k) {
    const Matrix4& joint = skin_joints[k] < pose.size() ? pose[skin_joints[k]] : quor_formats::scene::identity;
    // A missing inverse bind also counts as the identity, so the palette keeps one entry per skin
    // joint and later indices do not shift.
    const Matrix4& inverse = k < inverse_binds.size() ? inverse_binds[k] : quor_formats::scene::identity;
    // The inverse bind applies first, taking the vertex into the joint's space, and the joint's
    // pose then carries it out.
    out.push_back(matrix4::multiply(joint, inverse));
  }
  return out;
}

std::vector<Matrix4> palette(const driver::Driver& driver, std::span<const Matrix4> pose) {
  return palette(driver.skin_joints, driver.inverse_binds, pose);
}

std::optional<engine_mesh::Mesh> bake(const engine_mesh::Mesh& mesh, std::span<const Matrix4> palette) {
  namespace attribute = engine_mesh::attribute;
  const auto positions = values<float, 3>(mesh, attribute::position, VertexFormat::f32x3);
  const auto normals = values<float, 3>(mesh, attribute::normal, VertexFormat::f32x3);
  const auto joints = values<std::uint16_t, 4>(mesh, attribute::joint_index, VertexFormat::u16x4);
  const auto weights = values<float, 4>(mesh, attribute::joint_weight, VertexFormat::f32x4);
  if (!positions || !normals || !joints || !weights) return std::nullopt;
  const std::size_t n = positions->size();
  if (normals->size() != n || joints->size() != n || weights->size() != n) return std::nullopt;
  std::vector<quor_engine::math::Vec3> out_positions(n), out_normals(n);
  for (std::size_t v = 0; v < n; ++v) {
    // The vertex's blended matrix, as the GPU's skinning forms it; a joint the palette lacks
    // counts as the identity.
    Matrix4 m{};
    for (std::size_t j = 0; j < 4; ++j) {
      const float w = (*weights)[v][j];
      const std::size_t k = (*joints)[v][j];
      const Matrix4& joint = k < palette.size() ? palette[k] : quor_formats::scene::identity;
      // Weights are used as stored and are not scaled to sum to one.
      for (std::size_t e = 0; e < 16; ++e) m[e] += w * joint[e];
    }
    const auto& p = (*positions)[v];
    const auto& q = (*normals)[v];
    std::array<float, 3> position{}, normal{};
    for (std::size_t r = 0; r < 3; ++r) {
      // Matrices are column-major with the translation in elements 12 to 14; normals leave it out
      // because they are directions.
      position[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
      normal[r] = m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2];
    }
    const float length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
    // A zero normal stays zero, which avoids dividing by zero.
    if (std::isfinite(length) && length > 0.0f) {
      for (float& c : normal) c /= length;
    } else if (!std::isfinite(length)) {
      normal = {0.0f, 0.0f, 0.0f};
    }
    out_positions[v] = {position[0], position[1], position[2]};
    out_normals[v] = {normal[0], normal[1], normal[2]};
  }
  engine_mesh::Mesh out = mesh;
  out.attributes.erase(attribute::joint_index);
  out.attributes.erase(attribute::joint_weight);
  out.set_f32x3(attribute::position, out_positions);
  out.set_f32x3(attribute::normal, out_normals);
  return out;
}

}  // namespace quor_app::exterior_driver
