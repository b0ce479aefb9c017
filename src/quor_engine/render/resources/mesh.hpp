#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::gpu {
class Device;
class Encoder;
}  // namespace quor_engine::gpu
namespace quor_engine::render::app {
class RenderApp;
}

// Meshes: vertex attributes by id (the engine's own and custom ones), u16 or u32 indices, the
// bounding box, smooth normals and tangents; and on the render side the allocator that keeps
// each mesh's vertices and indices in a slot of a slab shared by every mesh of the same layout.
// A mesh is uploaded when it is added or modified, never again while it stays the same.
namespace quor_engine::render::mesh {

// The engine's attribute ids, in the order a packed vertex holds them (ascending id). Custom
// attributes take ids of their own (0x6FE3D001 and the like) and follow in id order.
namespace attribute {
inline constexpr std::uint64_t position = 0;      // f32x3
inline constexpr std::uint64_t normal = 1;        // f32x3
inline constexpr std::uint64_t uv0 = 2;           // f32x2
inline constexpr std::uint64_t uv1 = 3;           // f32x2
inline constexpr std::uint64_t tangent = 4;       // f32x4, w the handedness
inline constexpr std::uint64_t colour = 5;        // f32x4, linear
inline constexpr std::uint64_t joint_weight = 6;  // f32x4
inline constexpr std::uint64_t joint_index = 7;   // u16x4
}  // namespace attribute

std::uint32_t format_bytes(gpu::VertexFormat format) noexcept;

struct Attribute {
  gpu::VertexFormat format = gpu::VertexFormat::f32x3;
  std::vector<std::uint8_t> bytes;  // packed values, one per vertex
  std::uint32_t count() const noexcept;
};

using Indices = std::variant<std::monostate, std::vector<std::uint16_t>, std::vector<std::uint32_t>>;

struct VertexLayout {
  struct Entry {
    std::uint64_t id = 0;
    gpu::VertexFormat format = gpu::VertexFormat::f32x3;
    std::uint32_t offset = 0;
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> attributes;  // ascending id
  std::uint32_t stride = 0;
  const Entry* find(std::uint64_t id) const noexcept;
  // Equal for equal layouts: "v{stride}:{id}/{format}/{offset}...".
  std::string key() const;
  friend bool operator==(const VertexLayout&, const VertexLayout&) = default;
};

struct Mesh {
  gpu::Topology topology = gpu::Topology::triangle_list;
  std::map<std::uint64_t, Attribute> attributes;
  Indices indices;
  // False: once the mesh is on the GPU neither world keeps its data; the main world's asset is
  // left without attributes and indices, marked `data_dropped`, and no longer uploaded (a new
  // mesh put in its place is).
  bool keep_cpu_copy = true;
  bool data_dropped = false;

  // Replaces an attribute; the format's size must divide the bytes.
  void set(std::uint64_t id, gpu::VertexFormat format, std::vector<std::uint8_t> bytes);
  void set_f32x2(std::uint64_t id, std::span<const std::array<float, 2>> values);
  void set_f32x3(std::uint64_t id, std::span<const math::Vec3> values);
  void set_f32x4(std::uint64_t id, std::span<const std::array<float, 4>> values);
  void set_u16x4(std::uint64_t id, std::span<const std::array<std::uint16_t, 4>> values);
  const Attribute* get(std::uint64_t id) const;
  std::vector<math::Vec3> positions() const;

  // The position count (0 without positions).
  std::uint32_t vertex_count() const noexcept;
  std::uint32_t index_count() const noexcept;
  VertexLayout layout() const;
  // Every vertex interleaved in the layout's order; an error names an attribute whose count
  // differs from the positions'.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> packed_vertices() const;
  std::vector<std::uint8_t> index_bytes() const;
  // The box around the positions; none without positions.
  std::optional<math::Aabb> aabb() const;
  // Per-vertex normals as the area-weighted sum of the faces that use the vertex.
  [[nodiscard]] std::expected<void, std::string> compute_smooth_normals();
  // Tangents from positions, normals and uv0 (w = handedness of the uv space).
  [[nodiscard]] std::expected<void, std::string> generate_tangents();
};

// A unit cube (edge 1, centred at the origin): positions, normals, uv0, u16 indices.
Mesh cube();
// A quad in the XY plane facing +Z, with the given half size.
Mesh quad(float half_width, float half_height);

// Skinning: the inverse bind poses of a skin, and the joints an entity is posed by.
struct InverseBindPoses {
  std::vector<math::Mat4> matrices;
};
struct SkinnedMesh {
  assets::Handle<InverseBindPoses> inverse_bind_poses;
  std::vector<ecs::Entity> joints;
};

// The mesh an entity draws.
struct Mesh3d {
  assets::Handle<Mesh> mesh;
};

// The render side.

// A run of consecutive elements (vertices or indices) in a slab.
struct Slot {
  std::uint32_t slab = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend bool operator==(const Slot&, const Slot&) = default;
};

struct GpuMesh {
  VertexLayout layout;
  gpu::VertexBufferLayout buffer_layout;  // the attributes the engine's shaders read
  Slot vertices;
  std::optional<Slot> indices;
  gpu::IndexFormat index_format = gpu::IndexFormat::u16;
  gpu::Topology topology = gpu::Topology::triangle_list;
  std::optional<math::Aabb> aabb;
  std::optional<Mesh> cpu;  // kept when the mesh asks for it
};

// Slabs of vertices, one set per layout, and of indices, one set per index format. A slot is
// taken by first fit from a slab's free runs; a slab too full for a mesh is joined by a new one.
class Allocator {
 public:
  explicit Allocator(std::uint32_t slab_bytes = 1u << 20) : slab_bytes_(slab_bytes) {}

  // Uploads the mesh into fresh slots (the mesh's old slots are freed first).
  [[nodiscard]] std::expected<void, std::string> upload(gpu::Device& device, gpu::Encoder& encoder,
                                                        const assets::Handle<Mesh>& handle, const Mesh& mesh);
  void remove(const assets::Handle<Mesh>& handle);
  const GpuMesh* get(const assets::Handle<Mesh>& handle) const;
  // Every uploaded mesh, by its handle's key (`app::handle_key`).
  const std::map<std::string, GpuMesh>& meshes() const noexcept { return meshes_; }

  // Overwrites vertices of a mesh's slot from `first_vertex` on. Refused when the mesh has no
  // slot, when `stride` is not the slot's stride, or when the bytes are not whole vertices
  // that fit the slot.
  [[nodiscard]] std::expected<void, std::string> write_vertices(gpu::Encoder& encoder, const assets::Handle<Mesh>& handle,
                                                                std::uint32_t first_vertex, std::uint32_t stride,
                                                                std::span<const std::uint8_t> bytes);

  const gpu::Buffer* vertex_buffer(const GpuMesh& mesh) const;
  const gpu::Buffer* index_buffer(const GpuMesh& mesh) const;
  // Whole-mesh uploads so far.
  std::uint64_t uploads() const noexcept { return uploads_; }
  std::size_t slab_count() const noexcept { return slabs_.size(); }

 private:
  struct Slab {
    gpu::Buffer buffer;
    std::uint32_t element_bytes = 0;
    std::uint32_t capacity = 0;  // elements
    std::vector<std::pair<std::uint32_t, std::uint32_t>> free;  // (first, count), sorted by first
    std::string key;
  };
  [[nodiscard]] std::expected<Slot, std::string> allocate(gpu::Device& device, const std::string& key,
                                                          std::uint32_t element_bytes, std::uint32_t count, bool index);
  void release(const Slot& slot);

  std::uint32_t slab_bytes_;
  std::vector<Slab> slabs_;
  std::map<std::string, GpuMesh> meshes_;
  std::uint64_t uploads_ = 0;
};

// The per-entity record extraction leaves in the render world.
struct ExtractedSkin {
  std::vector<math::Mat4> palette;  // joint world transform times inverse bind pose
};

// The main world's mesh store and its events; the render world's `Allocator`, filled in
// prepare-assets (`prepare_label`) from what changed since the last frame. Writes into slots
// go after it.
inline constexpr std::string_view prepare_label = "prepare_meshes";
void install(App& main, app::RenderApp& render);

// The joint palette of a skin: for joint i, its world transform times inverse bind pose i. An
// error when a joint has no world transform or the pose count differs from the joint count.
[[nodiscard]] std::expected<std::vector<math::Mat4>, std::string> joint_palette(const std::vector<math::Affine>& joints,
                                                                                const InverseBindPoses& poses);

}  // namespace quor_engine::render::mesh
