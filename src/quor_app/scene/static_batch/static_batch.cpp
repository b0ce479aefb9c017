#include "quor_app/scene/static_batch/static_batch.hpp"

#include <cmath>
#include <cstring>
#include <string>

#include "quor_engine/scene/matrix.hpp"

namespace quor_app::static_batch {
namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::gpu::VertexFormat;
using quor_engine::math::Affine;
using quor_engine::math::Vec3;

std::size_t floats_of(VertexFormat format) {
  switch (format) {
    case VertexFormat::f32x2: return 2;
    case VertexFormat::f32x3: return 3;
    case VertexFormat::f32x4: return 4;
    default: return 0;
  }
}

Vec3 normalised(Vec3 v) {
  const float length = quor_engine::math::length(v);
  return length > 0.0f ? v * (1.0f / length) : v;
}

// The inverse transpose of the transform's axes, which carries normals.
Affine normal_axes(const Affine& a) {
  const Affine inverse = quor_engine::math::inverse(a);
  const auto& c = inverse.columns;
  Affine out;
  out.columns = {Vec3{c[0].x, c[1].x, c[2].x}, Vec3{c[0].y, c[1].y, c[2].y}, Vec3{c[0].z, c[1].z, c[2].z}};
  return out;
}

}  // namespace

Result<mesh::Mesh> build(std::span<const Part> parts, const quor_engine::assets::Assets<mesh::Mesh>& meshes,
                         const Layout& layout) {
  std::vector<std::vector<float>> columns(layout.size());
  std::vector<std::uint32_t> indices;
  std::uint32_t base = 0;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const Part& part = parts[p];
    const mesh::Mesh* source = meshes.get(part.mesh);
    const std::string which = "batch part " + std::to_string(p);
    if (source == nullptr) return fail(which + " has no mesh");
    if (source->data_dropped) return fail(which + " keeps no mesh data");
    if (source->topology != quor_engine::gpu::Topology::triangle_list || std::holds_alternative<std::monostate>(source->indices)) {
      return fail(which + " is not an indexed triangle list");
    }
    const std::uint32_t count = source->vertex_count();
    const Affine normals = normal_axes(part.transform);
    for (std::size_t a = 0; a < layout.size(); ++a) {
      const auto [id, format] = layout[a];
      const mesh::Attribute* attribute = source->get(id);
      const std::size_t width = floats_of(format);
      if (attribute == nullptr || attribute->format != format || width == 0 || attribute->count() != count) {
        return fail(which + " lacks attribute " + std::to_string(id) + " of the batch's layout");
      }
      std::vector<float>& out = columns[a];
      const std::size_t start = out.size();
      out.resize(start + std::size_t{count} * width);
      std::memcpy(out.data() + start, attribute->bytes.data(), std::size_t{count} * width * sizeof(float));
      for (std::uint32_t v = 0; v < count; ++v) {
        float* value = out.data() + start + std::size_t{v} * width;
        if (width < 3) continue;
        const Vec3 original{value[0], value[1], value[2]};
        Vec3 moved = original;
        if (id == mesh::attribute::position) {
          moved = part.transform.transform_point(original);
        } else if (id == mesh::attribute::normal) {
          moved = normalised(normals.transform_vector(original));
        } else if (id == mesh::attribute::tangent) {
          moved = normalised(part.transform.transform_vector(original));
        } else {
          continue;
        }
        value[0] = moved.x;
        value[1] = moved.y;
        value[2] = moved.z;
      }
    }
    std::visit(
        [&](const auto& list) {
          if constexpr (!std::is_same_v<std::decay_t<decltype(list)>, std::monostate>) {
            for (const auto index : list) indices.push_back(base + static_cast<std::uint32_t>(index));
          }
        },
        source->indices);
    base += count;
  }
  mesh::Mesh merged;
  for (std::size_t a = 0; a < layout.size(); ++a) {
    std::vector<std::uint8_t> bytes(columns[a].size() * sizeof(float));
    std::memcpy(bytes.data(), columns[a].data(), bytes.size());
    merged.set(layout[a].first, layout[a].second, std::move(bytes));
  }
  if (base <= 65536) {
    merged.indices = std::vector<std::uint16_t>(indices.begin(), indices.end());
  } else {
    merged.indices = std::move(indices);
  }
  return merged;
}

}  // namespace quor_app::static_batch
