#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/mesh.hpp"
#include "quor_engine/scene/math.hpp"

// Merging meshes that share a material into one mesh, each placed by its own transform, so that
// they are drawn as one.
namespace quor_app::static_batch {

// On an entity that draws a merged mesh of the track scene (the track's own batching is not
// built yet, so nothing inserts it).
struct Batch {};

struct Part {
  quor_engine::math::Affine transform;
  quor_engine::assets::Handle<quor_engine::render::mesh::Mesh> mesh;
  quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial> material;
};

using Layout = std::vector<std::pair<std::uint64_t, quor_engine::gpu::VertexFormat>>;

// One mesh holding every part's geometry placed by its transform, with exactly the attributes of
// `layout` (32-bit float vectors: positions and tangents are moved, normals turned, the rest
// copied). Indices are 16-bit while the vertices fit them. An error names a part whose mesh is
// missing, has no CPU data, is not an indexed triangle list or lacks an attribute of the layout.
Result<quor_engine::render::mesh::Mesh> build(std::span<const Part> parts,
                                                         const quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>& meshes,
                                                         const Layout& layout);

}  // namespace quor_app::static_batch
