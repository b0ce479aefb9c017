#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/resources/mesh.hpp"

// Vertex writes into meshes already on the GPU, and sort centres that steer the depth order of
// transparent draws. Producers append packed vertex bytes to one shared, lock-guarded list
// during the frame; once a frame the render world takes the list over by exchange and writes
// each record into its mesh's vertex slot. A write never changes a mesh's vertex count: a
// producer whose count changes replaces the mesh asset instead.
namespace quor_app::mesh_stream {

using MeshHandle = quor_engine::assets::Handle<quor_engine::render::mesh::Mesh>;

// Consecutive vertices from `first_vertex` on, `stride` bytes each.
struct Range {
  std::uint32_t first_vertex = 0;
  std::size_t stride = 0;
};

struct Write {
  std::size_t start = 0;  // in `Writes::bytes`
  std::size_t end = 0;
  MeshHandle mesh;
  std::optional<Range> range;  // none: the mesh's whole vertex slot
};

struct Writes {
  std::vector<std::uint8_t> bytes;
  std::vector<Write> writes;
  std::vector<std::pair<quor_engine::ecs::Entity, quor_engine::math::Vec3>> sort_centres;
  void clear();  // keeps the storage
};

// The main world's shared handle: copies share the one list. Producers need only shared access.
class MeshStream {
 public:
  MeshStream();
  // A whole-slot write: `fill` appends the mesh's complete packed vertex data.
  void write(const MeshHandle& mesh, const std::function<void(std::vector<std::uint8_t>&)>& fill) const;
  // A write of consecutive vertices from `first_vertex` on.
  void write_range(const MeshHandle& mesh, std::uint32_t first_vertex, std::size_t stride,
                   const std::function<void(std::vector<std::uint8_t>&)>& fill) const;
  // The mesh-local point the entity's transparent draw is ordered from; a later one replaces it.
  void sort_centre(quor_engine::ecs::Entity entity, quor_engine::math::Vec3 centre) const;
  // Empties `into` and exchanges its lists with the stream's (extraction's step).
  void exchange(Writes& into) const;
  // Empties the lists (the window-less runs' step, with nothing to draw them).
  void clear() const;
  // A copy of the pending lists, for tests and diagnostics.
  Writes pending() const;

 private:
  struct Shared {
    std::mutex lock;
    Writes writes;
  };
  std::shared_ptr<Shared> shared_;
};

// The render world's writes of the frame being drawn.
struct RenderWrites {
  Writes writes;
};

// Where a write lands in a vertex slot of `slot_vertices` vertices of `slot_stride` bytes: the
// first vertex and the bytes, or none when it does not fit. A whole write must be exactly the
// slot's bytes, a range write of the slot's stride, whole vertices and inside the slot, so that no
// record can spill into another mesh's vertices.
struct Placed {
  std::uint32_t first_vertex = 0;
  std::size_t length = 0;
};
std::optional<Placed> place(const Write& write, std::uint32_t slot_vertices, std::uint32_t slot_stride);

// One billboard of four corners sharing one colour.
struct Quad {
  std::array<quor_engine::math::Vec3, 4> positions{};
  std::array<quor_engine::math::Vec3, 4> normals{};
  std::array<std::array<float, 2>, 4> uvs{};
  std::array<float, 4> colour{};
};

// A growable mesh of independent quads (position, normal, first texture coordinate, colour;
// 48 bytes a vertex, 32-bit indices) that streams its vertices every frame and is rebuilt only
// when it must grow, by a quarter more than asked.
class QuadMesh {
 public:
  // Shows `quads`, each drawn as the two triangles of `corners` (corner numbers 0 to 3).
  void update(std::span<const Quad> quads, const std::array<std::uint32_t, 6>& corners, const MeshHandle& handle,
              quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>& meshes, const MeshStream& stream);
  std::size_t capacity() const noexcept { return capacity_; }
  const std::optional<quor_engine::render::mesh::VertexLayout>& layout() const noexcept { return layout_; }

 private:
  std::optional<quor_engine::render::mesh::VertexLayout> layout_;
  std::size_t capacity_ = 0;
};

// Inserts the stream; with a renderer, its render world's writes, the extraction, and in
// prepare-assets the slot writes (after the meshes are prepared) and the sort centres; without one (window-less runs) the
// lists are emptied at the start of every frame.
void install(quor_engine::App& app);

}  // namespace quor_app::mesh_stream
