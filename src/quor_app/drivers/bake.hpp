#pragma once

#include <optional>
#include <span>
#include <vector>

#include "quor_app/cockpit/driver/driver.hpp"
#include "quor_engine/render/resources/mesh.hpp"

// Drivers seen in other cars never move: their skinned meshes are posed once on the CPU and
// drawn as plain meshes.
namespace quor_app::exterior_driver {

// The skin's matrices for a pose: for skin joint k, the model-space matrix of its joint in
// `pose` times its inverse bind matrix (the identity for a joint the pose does not have).
std::vector<Matrix4> palette(const driver::Driver& driver, std::span<const Matrix4> pose);
std::vector<Matrix4> palette(std::span<const std::size_t> skin_joints, std::span<const Matrix4> inverse_binds,
                             std::span<const Matrix4> pose);

// A copy of a skinned mesh posed by `palette`: every position and normal taken through its four
// joints' matrices by their weights (the normal renormalised; zero where its length is not
// finite), without the joint index and weight attributes. None when the mesh lacks positions,
// normals, joint indices or weights, or they disagree in count.
std::optional<quor_engine::render::mesh::Mesh> bake(const quor_engine::render::mesh::Mesh& mesh,
                                                    std::span<const Matrix4> palette);

}  // namespace quor_app::exterior_driver
