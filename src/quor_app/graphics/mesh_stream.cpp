/*
 * Carries vertex bytes and sort centres from producers in the main world to the mesh slots and
 * draw order of the render world. Producers append under one lock, the extract stage swaps the
 * filled lists out, and prepare-assets checks each record with place() against the slot as it is
 * then. A record that does not fit is skipped without a report, which leaves the slot's earlier
 * vertices showing. QuadMesh is a producer built on this: an update either rebuilds the mesh asset
 * or streams its full capacity, not both.
 */
#include "quor_app/graphics/mesh_stream.hpp"

#include <cstring>
#include <string>

#include "quor_engine/render/app.hpp"
#include "quor_engine/render/phase.hpp"

namespace quor_app::mesh_stream {

namespace mesh = quor_engine::render::mesh;
namespace app = quor_engine::render::app;

void Writes::clear() {
  bytes.clear();
  writes.clear();
  sort_centres.clear();
}

MeshStream::MeshStream() : shared_(std::make_shared<Shared>()) {}

// The callback runs with the lock held, so it must not call back into this stream: std::mutex is
// not recursive and the call would not return. It must only append, since the record is the
// stretch between the sizes before and after it.
void MeshStream::write(const MeshHandle& handle, const std::function<void(std::vector<std::uint8_t>&)>& fill) const {
  const std::lock_guard hold(shared_->lock);
  Writes& w = shared_->writes;
  // With 96 bytes already pending and a fill of 480, the record spans 96 to 576. Offsets are kept
  // instead of pointers because the vector may move as it grows.
  const std::size_t start = w.bytes.size();
  fill(w.bytes);
  w.writes.push_back({start, w.bytes.size(), handle, std::nullopt});
}

// First vertex and stride are recorded unchecked; place() judges them at upload, when the slot's
// size and stride are known.
void MeshStream::write_range(const MeshHandle& handle, std::uint32_t first_vertex, std::size_t stride,
                             const std::function<void(std::vector<std::uint8_t>&)>& fill) const {
  const std::lock_guard hold(shared_->lock);
  Writes& w = shared_->writes;
  const std::size_t start = w.bytes.size();
  fill(w.bytes);
  w.writes.push_back({start, w.bytes.size(), handle, Range{first_vertex, stride}});
}

void MeshStream::sort_centre(quor_engine::ecs::Entity entity, quor_engine::math::Vec3 centre) const {
  const std::lock_guard hold(shared_->lock);
  shared_->writes.sort_centres.emplace_back(entity, centre);
}

void MeshStream::exchange(Writes& into) const {
  // The storage of this list goes back to the producers in the swap, so entries left in it would
  // be sent a second time. Swapping copies no bytes while the lock is held, and both sides keep
  // reusing their capacity.
  into.clear();
  const std::lock_guard hold(shared_->lock);
  std::swap(into.bytes, shared_->writes.bytes);
  std::swap(into.writes, shared_->writes.writes);
  std::swap(into.sort_centres, shared_->writes.sort_centres);
}

void MeshStream::clear() const {
  const std::lock_guard hold(shared_->lock);
  shared_->writes.clear();
}

Writes MeshStream::pending() const {
  const std::lock_guard hold(shared_->lock);
  return shared_->writes;
}

std::optional<Placed> place(const Write& write, std::uint32_t slot_vertices, std::uint32_t slot_stride) {
  // A reversed span would wrap the unsigned subtraction to a huge length, and a zero stride would
  // divide by zero further down.
  if (write.end < write.start || slot_stride == 0) return std::nullopt;
  const std::size_t length = write.end - write.start;
  if (write.range) {
    const Range& r = *write.range;
    if (r.stride != slot_stride || length % slot_stride != 0) return std::nullopt;
    // The sum is made in 64 bits so that a first vertex near the 32-bit limit cannot wrap to a
    // small number and pass. In a slot of 10 vertices, 2 vertices from 8 end at 10 and fit, while
    // 2 from 9 end at 11 and do not.
    if (std::uint64_t{r.first_vertex} + length / slot_stride > slot_vertices) return std::nullopt;
    return Placed{r.first_vertex, length};
  }
  // The explicit zero test matters because an empty write would otherwise match an empty slot's 0
  // bytes.
  if (slot_vertices == 0 || length != std::size_t{slot_vertices} * slot_stride) return std::nullopt;
  return Placed{0, length};
}

namespace {

constexpr std::size_t quad_stride = 48;

// The caller must have sized the buffer already. Copying with memcpy puts no alignment demand on
// the byte offset.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, const float* values, std::size_t count) {
  std::memcpy(bytes.data() + at, values, count * sizeof(float));
}

// All four corners stay at the origin, so both triangles have no area and draw nothing. The
// normals point up so that they are not zero vectors.
Quad filler() {
  Quad q;
  q.normals.fill({0.0f, 1.0f, 0.0f});
  return q;
}

}  // namespace

void QuadMesh::update(std::span<const Quad> quads, const std::array<std::uint32_t, 6>& corners,
                      const MeshHandle& handle, quor_engine::assets::Assets<mesh::Mesh>& meshes,
                      const MeshStream& stream) {
  const std::size_t n = quads.size();
  const Quad empty = filler();
  // Places past the given quads yield the filler, which also wipes quads still showing from an
  // earlier, longer update.
  const auto quad_at = [&](std::size_t i) -> const Quad& { return i < n ? quads[i] : empty; };
  if (n > capacity_) {
    // Integer division rounds the spare quarter down: 8 quads make room for 10, 3 quads for just
    // 3.
    capacity_ = n + n / 4;
    std::vector<quor_engine::math::Vec3> positions;
    std::vector<quor_engine::math::Vec3> normals;
    std::vector<std::array<float, 2>> uvs;
    std::vector<std::array<float, 4>> colours;
    std::vector<std::uint32_t> indices;
    for (std::size_t i = 0; i < capacity_; ++i) {
      const Quad& q = quad_at(i);
      for (std::size_t k = 0; k < 4; ++k) {
        positions.push_back(q.positions[k]);
        normals.push_back(q.normals[k]);
        uvs.push_back(q.uvs[k]);
        colours.push_back(q.colour);
      }
      // Each quad owns four vertices, so its corner numbers are shifted by 4 * i: for quad 7,
      // corners 0, 1, 2 become 28, 29, 30.
      for (const std::uint32_t corner : corners) indices.push_back(corner + 4 * static_cast<std::uint32_t>(i));
    }
    mesh::Mesh built;
    built.set_f32x3(mesh::attribute::position, positions);
    built.set_f32x3(mesh::attribute::normal, normals);
    built.set_f32x2(mesh::attribute::uv0, uvs);
    built.set_f32x4(mesh::attribute::colour, colours);
    built.indices = std::move(indices);
    // Read before the mesh is moved into the asset store, since the local one is not to be relied
    // on afterwards.
    layout_ = built.layout();
    if (mesh::Mesh* existing = meshes.get_mut(handle)) *existing = std::move(built);
    // The rebuilt mesh already holds these quads, so there is nothing to stream.
    return;
  }
  // Nothing has been built until the first growth, so an update with no quads on a new QuadMesh
  // ends here.
  if (!layout_) return;
  const auto* position = layout_->find(mesh::attribute::position);
  const auto* normal = layout_->find(mesh::attribute::normal);
  const auto* uv = layout_->find(mesh::attribute::uv0);
  const auto* colour = layout_->find(mesh::attribute::colour);
  if (position == nullptr || normal == nullptr || uv == nullptr || colour == nullptr) return;
  const std::size_t stride = layout_->stride;
  stream.write(handle, [&](std::vector<std::uint8_t>& bytes) {
    // The shared buffer may already hold other records, so vertex offsets count from this point
    // and not from zero.
    const std::size_t start = bytes.size();
    bytes.resize(start + capacity_ * 4 * stride);
    for (std::size_t i = 0; i < capacity_; ++i) {
      const Quad& q = quad_at(i);
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t vertex = start + (4 * i + k) * stride;
        const float p[3] = {q.positions[k].x, q.positions[k].y, q.positions[k].z};
        const float nm[3] = {q.normals[k].x, q.normals[k].y, q.normals[k].z};
        put(bytes, vertex + position->offset, p, 3);
        put(bytes, vertex + normal->offset, nm, 3);
        put(bytes, vertex + uv->offset, q.uvs[k].data(), 2);
        put(bytes, vertex + colour->offset, q.colour.data(), 4);
      }
    }
  });
  // Position, normal, texture coordinate and colour as written above add up to the 48 bytes. The
  // offsets used in the loop come from the layout itself.
  static_assert(quad_stride == 12 + 12 + 8 + 16);
}

void install(quor_engine::App& main) {
  auto& world = main.world();
  // Held by value: the copy shares the same lists, and the extract system below captures it to
  // reach them from the render world.
  const MeshStream stream = world.insert_resource_if_absent<MeshStream>();
  app::RenderApp* render = app::render_app(main);
  if (render == nullptr) {
    main.add_system(quor_engine::Stage::first, "quor_app::mesh_stream::clear", [](quor_engine::ecs::World& w) {
      if (const auto* s = w.resource<MeshStream>()) s->clear();
    });
    return;
  }
  render->world().insert_resource_if_absent<RenderWrites>();
  // The exchange empties RenderWrites first, so a frame in which nothing was produced uploads
  // nothing instead of repeating the last one.
  render->add_system(app::Stage::extract, "quor_app::mesh_stream::extract",
                     [stream](quor_engine::ecs::World& w) {
                       if (auto* writes = w.resource_mut<RenderWrites>()) stream.exchange(writes->writes);
                     });
  render->add_system(app::Stage::prepare_assets, "quor_app::mesh_stream::upload",
                     [](quor_engine::ecs::World& w) {
                       const auto* writes = w.resource<RenderWrites>();
                       auto* allocator = w.resource_mut<mesh::Allocator>();
                       const auto* frame = w.resource<app::Frame>();
                       // Without a frame there is no encoder to record into. The writes are not
                       // saved for later, as the next exchange clears them.
                       if (writes == nullptr || allocator == nullptr || frame == nullptr || !*frame) return;
                       const Writes& list = writes->writes;
                       for (const Write& write : list.writes) {
                         const mesh::GpuMesh* slot = allocator->get(write.mesh);
                         if (slot == nullptr || write.end > list.bytes.size()) continue;  // not uploaded yet
                         const auto placed = place(write, slot->vertices.count, slot->layout.stride);
                         if (!placed) continue;  // the mesh was replaced, or the record is not this mesh's
                         const std::span<const std::uint8_t> bytes(list.bytes.data() + write.start, placed->length);
                         // The allocator refuses the rest itself; a refused write is skipped.
                         (void)allocator->write_vertices(*frame->encoder, write.mesh, placed->first_vertex,
                                                         slot->layout.stride, bytes);
                       }
                     })
      .after(mesh::prepare_label);
  // The sort centres go to the renderer's own map, which the queue reads: a later centre for an
  // entity replaces the earlier one and keeps steering its draw until replaced.
  render->add_system(app::Stage::prepare_assets, "quor_app::mesh_stream::resort", [](quor_engine::ecs::World& w) {
    const auto* writes = w.resource<RenderWrites>();
    auto* centres = w.resource_mut<quor_engine::render::phase::SortCentres>();
    if (writes == nullptr || centres == nullptr) return;
    for (const auto& [entity, centre] : writes->writes.sort_centres) centres->set(entity, centre);
  });
}

}  // namespace quor_app::mesh_stream
