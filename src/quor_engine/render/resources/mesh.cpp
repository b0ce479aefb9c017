/*
 * Turns meshes held as separate attribute arrays into interleaved vertex bytes and keeps those
 * bytes in shared GPU slabs. On the CPU side a layout is derived from the attribute map, and
 * packing, normals and tangents work from it or from the raw arrays. Once per extraction, changed
 * meshes are copied into a pending list in the render world; the prepare step then frees removed
 * meshes and uploads the pending ones through the frame's encoder. Handles whose data may be
 * dropped travel back through an inbox shared by both worlds, and the main world empties those
 * assets in its first stage.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/resources/mesh.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "quor_base/result.hpp"
#include "quor_engine/assets/events.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"

namespace quor_engine::render::mesh {

// The size of one value of a format, in bytes. The result is nonzero for each case and for the
// fallback below the switch, which `Attribute::count` and `Mesh::packed_vertices` rely on because
// they divide by it.
std::uint32_t format_bytes(gpu::VertexFormat format) noexcept {
  switch (format) {
    case gpu::VertexFormat::f32: return 4;
    case gpu::VertexFormat::f32x2: return 8;
    case gpu::VertexFormat::f32x3: return 12;
    case gpu::VertexFormat::f32x4: return 16;
    case gpu::VertexFormat::u8x4_unorm: return 4;
    case gpu::VertexFormat::u16x2: return 4;
    case gpu::VertexFormat::u16x4: return 8;
    case gpu::VertexFormat::u32: return 4;
    case gpu::VertexFormat::u32x4: return 16;
    case gpu::VertexFormat::i16x2_snorm: return 4;
  }
  return 4;
}

// Rounds down: 50 bytes of f32x3 count as 4 values with 2 bytes left over. A caller that needs
// whole values has to check the remainder as well, as `packed_vertices` does.
std::uint32_t Attribute::count() const noexcept {
  return static_cast<std::uint32_t>(bytes.size() / format_bytes(format));
}

// The allocator uses this string to decide which slabs a mesh may share, so everything that
// changes how vertex bytes are read goes into it: the stride, then each attribute's id in hex,
// format and offset.
std::string VertexLayout::key() const {
  std::string out = fmt::format("v{}", stride);
  for (const auto& e : attributes) out += fmt::format(":{:x}/{}/{}", e.id, static_cast<int>(e.format), e.offset);
  return out;
}

const VertexLayout::Entry* VertexLayout::find(std::uint64_t id) const noexcept {
  auto it = std::ranges::find(attributes, id, &Entry::id);
  return it == attributes.end() ? nullptr : &*it;
}

namespace {

// Copies values in their memory layout, without conversion. The size check keeps `memcpy` away
// from the null pointer that an empty span may hold.
template <class T>
std::vector<std::uint8_t> as_bytes(std::span<const T> values) {
  std::vector<std::uint8_t> out(values.size_bytes());
  if (!out.empty()) std::memcpy(out.data(), values.data(), out.size());
  return out;
}

// Copies the bytes out instead of casting the pointer, since a byte vector holds no objects of
// type T. The format is not looked at here, so the caller must have matched it to T; bytes short
// of a whole value are left out.
template <class T>
std::vector<T> read_values(const Attribute& a) {
  std::vector<T> out(a.bytes.size() / sizeof(T));
  if (!out.empty()) std::memcpy(out.data(), a.bytes.data(), out.size() * sizeof(T));
  return out;
}

// The triangle corners of a list, as vertex numbers; empty for other topologies.
std::vector<std::uint32_t> triangle_corners(const Mesh& mesh) {
  std::vector<std::uint32_t> out;
  if (mesh.topology != gpu::Topology::triangle_list) return out;
  if (const auto* i16 = std::get_if<std::vector<std::uint16_t>>(&mesh.indices)) {
    out.assign(i16->begin(), i16->end());
  } else if (const auto* i32 = std::get_if<std::vector<std::uint32_t>>(&mesh.indices)) {
    out = *i32;
  } else {
    // Without indices the vertices are taken in order, so vertices 0, 1, 2 form the first
    // triangle.
    for (std::uint32_t v = 0; v < mesh.vertex_count(); ++v) out.push_back(v);
  }
  // Drops an unfinished last triangle, so that callers can step by three and read t + 1 and t + 2:
  // 7 corners become 6.
  out.resize(out.size() / 3 * 3);
  return out;
}

}  // namespace

void Mesh::set(std::uint64_t id, gpu::VertexFormat format, std::vector<std::uint8_t> bytes) {
  // Nothing is checked at this point: a count that disagrees with the positions only surfaces as
  // an error when the vertices are packed.
  attributes[id] = Attribute{format, std::move(bytes)};
}
void Mesh::set_f32x2(std::uint64_t id, std::span<const std::array<float, 2>> values) {
  set(id, gpu::VertexFormat::f32x2, as_bytes(values));
}
void Mesh::set_f32x3(std::uint64_t id, std::span<const math::Vec3> values) {
  // The values are copied as raw memory, so a `Vec3` with padding would not match the 12 bytes of
  // an f32x3.
  static_assert(sizeof(math::Vec3) == 12);
  set(id, gpu::VertexFormat::f32x3, as_bytes(values));
}
void Mesh::set_f32x4(std::uint64_t id, std::span<const std::array<float, 4>> values) {
  set(id, gpu::VertexFormat::f32x4, as_bytes(values));
}
void Mesh::set_u16x4(std::uint64_t id, std::span<const std::array<std::uint16_t, 4>> values) {
  set(id, gpu::VertexFormat::u16x4, as_bytes(values));
}

// The pointer leads into the map: it survives changes to other attributes, but not the erasing of
// this one.
const Attribute* Mesh::get(std::uint64_t id) const {
  auto it = attributes.find(id);
  return it == attributes.end() ? nullptr : &it->second;
}

std::vector<math::Vec3> Mesh::positions() const {
  const Attribute* p = get(attribute::position);
  // Positions in another format give an empty result, the same as no positions. `vertex_count`
  // makes no such distinction and counts them in whatever format they have.
  if (p == nullptr || p->format != gpu::VertexFormat::f32x3) return {};
  return read_values<math::Vec3>(*p);
}

std::uint32_t Mesh::vertex_count() const noexcept {
  const Attribute* p = get(attribute::position);
  return p == nullptr ? 0 : p->count();
}

std::uint32_t Mesh::index_count() const noexcept {
  if (const auto* i16 = std::get_if<std::vector<std::uint16_t>>(&indices)) return static_cast<std::uint32_t>(i16->size());
  if (const auto* i32 = std::get_if<std::vector<std::uint32_t>>(&indices)) return static_cast<std::uint32_t>(i32->size());
  return 0;
}

// Walks the map in ascending id, with the stride so far serving as the next offset. For a quad
// that gives position at 0, normal at 12, uv0 at 24 and a final stride of 32.
VertexLayout Mesh::layout() const {
  VertexLayout out;
  for (const auto& [id, a] : attributes) {
    out.attributes.push_back({id, a.format, out.stride});
    out.stride += format_bytes(a.format);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> Mesh::packed_vertices() const {
  const std::uint32_t n = vertex_count();
  const VertexLayout l = layout();
  for (const auto& [id, a] : attributes) {
    // The second test catches what the rounding in `count` hides: a buffer with the right number
    // of values and a few stray bytes. With no positions n is 0, so any attribute that has values
    // is refused here.
    if (a.count() != n || a.bytes.size() % format_bytes(a.format) != 0) {
      return std::unexpected(fmt::format("mesh attribute {:#x} has {} values for {} vertices", id, a.count(), n));
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * l.stride);
  for (const VertexLayout::Entry& e : l.attributes) {
    const Attribute& a = attributes.at(e.id);
    const std::uint32_t size = format_bytes(a.format);
    for (std::uint32_t v = 0; v < n; ++v) {
      // Value v of the attribute goes to v * stride + offset. In a quad's 32-byte vertices, the
      // uv0 of vertex 2 is copied from byte 16 of its own array to byte 2 * 32 + 24 = 88.
      std::memcpy(out.data() + static_cast<std::size_t>(v) * l.stride + e.offset, a.bytes.data() + static_cast<std::size_t>(v) * size, size);
    }
  }
  return out;
}

std::vector<std::uint8_t> Mesh::index_bytes() const {
  if (const auto* i16 = std::get_if<std::vector<std::uint16_t>>(&indices)) return as_bytes(std::span<const std::uint16_t>(*i16));
  if (const auto* i32 = std::get_if<std::vector<std::uint32_t>>(&indices)) return as_bytes(std::span<const std::uint32_t>(*i32));
  return {};
}

std::optional<math::Aabb> Mesh::aabb() const {
  const auto p = positions();
  if (p.empty()) return std::nullopt;
  // Starting from the first position, not from zero, keeps the origin out of a box that does not
  // contain it.
  math::Vec3 lo = p[0];
  math::Vec3 hi = p[0];
  for (const math::Vec3& v : p) {
    lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
    hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
  }
  return math::Aabb::from_min_max(lo, hi);
}

std::expected<void, std::string> Mesh::compute_smooth_normals() {
  // Other topologies yield no corners, so without this check every normal would be the normalized
  // form of a zero sum.
  if (topology != gpu::Topology::triangle_list) return std::unexpected(std::string("smooth normals need a triangle list"));
  const auto p = positions();
  if (p.empty()) return std::unexpected(std::string("smooth normals need f32x3 positions"));
  std::vector<math::Vec3> normals(p.size());
  const auto corners = triangle_corners(*this);
  for (std::size_t t = 0; t < corners.size(); t += 3) {
    const std::uint32_t a = corners[t], b = corners[t + 1], c = corners[t + 2];
    // Indices come from the mesh's data and are checked before they address `p` and `normals`. The
    // mesh is still untouched at this point, since the attribute is only set after the loop.
    if (a >= p.size() || b >= p.size() || c >= p.size()) return std::unexpected(std::string("mesh index past the last vertex"));
    // The cross product's length is twice the face's area: larger faces weigh more.
    const math::Vec3 face = math::cross(p[b] - p[a], p[c] - p[a]);
    normals[a] += face;
    normals[b] += face;
    normals[c] += face;
  }
  // Normalizing waits until all faces are added; doing it earlier would lose the area weights.
  for (math::Vec3& n : normals) n = math::normalize(n);
  set_f32x3(attribute::normal, normals);
  return {};
}

// For each triangle, solves for the directions in which u and v grow, sums them per vertex, and
// then squares the summed tangent against the normal. The mesh changes only at the end, so an
// error leaves its attributes as they were. Normals must already be present:
// `compute_smooth_normals` can supply them beforehand.
std::expected<void, std::string> Mesh::generate_tangents() {
  const auto p = positions();
  const Attribute* n_attr = get(attribute::normal);
  const Attribute* uv_attr = get(attribute::uv0);
  // Formats are compared before the bytes are read as `Vec3` or float pairs, and counts before the
  // arrays are indexed side by side by vertex number.
  if (p.empty() || n_attr == nullptr || uv_attr == nullptr || n_attr->format != gpu::VertexFormat::f32x3 ||
      uv_attr->format != gpu::VertexFormat::f32x2 || n_attr->count() != p.size() || uv_attr->count() != p.size()) {
    return std::unexpected(std::string("tangents need positions, normals and uv0 for every vertex"));
  }
  if (topology != gpu::Topology::triangle_list) return std::unexpected(std::string("tangents need a triangle list"));
  const auto normals = read_values<math::Vec3>(*n_attr);
  const auto uvs = read_values<std::array<float, 2>>(*uv_attr);
  std::vector<math::Vec3> tan(p.size()), bitan(p.size());
  const auto corners = triangle_corners(*this);
  for (std::size_t t = 0; t < corners.size(); t += 3) {
    const std::uint32_t a = corners[t], b = corners[t + 1], c = corners[t + 2];
    if (a >= p.size() || b >= p.size() || c >= p.size()) return std::unexpected(std::string("mesh index past the last vertex"));
    const math::Vec3 e1 = p[b] - p[a];
    const math::Vec3 e2 = p[c] - p[a];
    const float du1 = uvs[b][0] - uvs[a][0], dv1 = uvs[b][1] - uvs[a][1];
    const float du2 = uvs[c][0] - uvs[a][0], dv2 = uvs[c][1] - uvs[a][1];
    // Twice the signed area of the triangle in uv space. For a quad of half size 1, corners 0, 1,
    // 2 have (du1, dv1) = (1, 0) and (du2, dv2) = (1, -1), so det is -1.
    const float det = du1 * dv2 - du2 * dv1;
    // Corners whose uvs coincide or lie on a line give no direction, and dividing by their zero
    // determinant would spread infinities or NaNs to the shared vertices.
    if (det == 0.0f) continue;
    const float r = 1.0f / det;
    // Continuing that quad, e1 = (2, 0, 0), e2 = (2, 2, 0) and r = -1 give sdir = (2, 0, 0) and
    // tdir = (0, -2, 0): u grows along +X and v along -Y.
    const math::Vec3 sdir = (e1 * dv2 - e2 * dv1) * r;
    const math::Vec3 tdir = (e2 * du1 - e1 * du2) * r;
    for (std::uint32_t v : {a, b, c}) {
      tan[v] += sdir;
      bitan[v] += tdir;
    }
  }
  std::vector<std::array<float, 4>> out(p.size());
  for (std::size_t v = 0; v < p.size(); ++v) {
    const math::Vec3 n = normals[v];
    // Removes the part of the summed tangent that points along the normal, so the two are
    // perpendicular even where smoothed normals lean away from the face.
    const math::Vec3 t = math::normalize(tan[v] - n * math::dot(n, tan[v]));
    // The sign tells whether cross(n, t) points the way v grows. In the quad it is +Y while the
    // summed bitangent points to -Y, so w is -1. A dot product of exactly zero counts as +1.
    const float w = math::dot(math::cross(n, t), bitan[v]) < 0.0f ? -1.0f : 1.0f;
    out[v] = {t.x, t.y, t.z, w};
  }
  set_f32x4(attribute::tangent, out);
  return {};
}

// Each face gets four vertices of its own, 24 in all with 36 indices, because corners shared
// between faces would need three different normals.
Mesh cube() {
  Mesh m;
  std::vector<math::Vec3> p, n;
  std::vector<std::array<float, 2>> uv;
  std::vector<std::uint16_t> idx;
  const math::Vec3 axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const math::Vec3& normal : axes) {
    // Two axes spanning the face, chosen so that (u, v, normal) is right-handed.
    const math::Vec3 u = std::fabs(normal.y) > 0.5f ? math::Vec3{1, 0, 0} : math::cross(math::Vec3{0, 1, 0}, normal);
    const math::Vec3 v = math::cross(normal, u);
    // Taken before the face's corners are pushed, this is the number of its first vertex: 0, 4, 8
    // and so on up to 20.
    const auto base = static_cast<std::uint16_t>(p.size());
    const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
      p.push_back(normal * 0.5f + u * (c[0] * 0.5f) + v * (c[1] * 0.5f));
      n.push_back(normal);
      // v is flipped, so it is 0 at the corner furthest along the face's v axis. For the +Z face,
      // corner (-1, -1) lies at (-0.5, -0.5, 0.5) and has uv (0, 1).
      uv.push_back({(c[0] + 1.0f) * 0.5f, (1.0f - c[1]) * 0.5f});
    }
    for (std::uint16_t k : {0, 1, 2, 0, 2, 3}) idx.push_back(static_cast<std::uint16_t>(base + k));
  }
  m.set_f32x3(attribute::position, p);
  m.set_f32x3(attribute::normal, n);
  m.set_f32x2(attribute::uv0, uv);
  m.indices = std::move(idx);
  return m;
}

Mesh quad(float half_width, float half_height) {
  Mesh m;
  const std::vector<math::Vec3> p{{-half_width, -half_height, 0}, {half_width, -half_height, 0},
                                  {half_width, half_height, 0}, {-half_width, half_height, 0}};
  const std::vector<math::Vec3> n(4, math::Vec3{0, 0, 1});
  const std::vector<std::array<float, 2>> uv{{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  m.set_f32x3(attribute::position, p);
  m.set_f32x3(attribute::normal, n);
  m.set_f32x2(attribute::uv0, uv);
  // Both triangles run counter-clockwise seen from +Z, which matches the stored normals.
  m.indices = std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3};
  return m;
}

std::expected<std::vector<math::Mat4>, std::string> joint_palette(const std::vector<math::Affine>& joints,
                                                                  const InverseBindPoses& poses) {
  if (joints.size() != poses.matrices.size()) {
    return std::unexpected(fmt::format("a skin of {} joints has {} inverse bind poses", joints.size(), poses.matrices.size()));
  }
  std::vector<math::Mat4> out;
  out.reserve(joints.size());
  // The order of the product matters: the inverse bind pose acts first and takes a vertex into the
  // joint's space, then the joint's transform places it.
  for (std::size_t i = 0; i < joints.size(); ++i) out.push_back(math::Mat4::from_affine(joints[i]) * poses.matrices[i]);
  return out;
}

// Allocator.

namespace {
using app::handle_key;


// Where the engine's shaders read each attribute.
std::optional<std::uint32_t> shader_location(std::uint64_t id) {
  // Locations are not the ids: tangent has id 4 but location 3, and uv1 has id 3 but location 7.
  // Custom attributes have no location; they still take up room in the packed vertex and its
  // stride.
  switch (id) {
    case attribute::position: return 0;
    case attribute::normal: return 1;
    case attribute::uv0: return 2;
    case attribute::tangent: return 3;
    case attribute::colour: return 4;
    case attribute::joint_index: return 5;
    case attribute::joint_weight: return 6;
    case attribute::uv1: return 7;
    default: return std::nullopt;
  }
}

}  // namespace

// Takes the first free run that is long enough from a slab with the same key, or creates a slab.
// Slabs are only ever appended, so the slab number in a `Slot` stays valid for the allocator's
// life. Creating one can move the vector's storage, though, so pointers to buffers must not be
// held across this call.
std::expected<Slot, std::string> Allocator::allocate(gpu::Device& device, const std::string& key, std::uint32_t element_bytes,
                                                     std::uint32_t count, bool index) {
  for (std::uint32_t s = 0; s < slabs_.size(); ++s) {
    Slab& slab = slabs_[s];
    if (slab.key != key) continue;
    for (std::size_t f = 0; f < slab.free.size(); ++f) {
      auto& [first, free_count] = slab.free[f];
      if (free_count < count) continue;
      // `first` and `free_count` are references into the free list, so the slot has to be recorded
      // before they are advanced. A run (4, 100) asked for 24 yields first 4 and leaves (28, 76).
      const Slot slot{s, first, count};
      first += count;
      free_count -= count;
      if (free_count == 0) slab.free.erase(slab.free.begin() + static_cast<std::ptrdiff_t>(f));
      return slot;
    }
  }
  // At the default 1 MiB, 32-byte vertices give room for 32768. A mesh with more than that gets a
  // slab of exactly its own size, which then starts without a free run.
  const std::uint32_t capacity = std::max(count, slab_bytes_ / element_bytes);
  QUOR_TRY(auto buffer, device.create_buffer({fmt::format("mesh slab {}", key),
                                              static_cast<std::uint64_t>(capacity) * element_bytes,
                                              (index ? gpu::buffer_usage::index : gpu::buffer_usage::vertex) |
                                                  gpu::buffer_usage::copy_dst,
                                              gpu::Memory::device}));
  Slab slab{std::move(buffer), element_bytes, capacity, {}, key};
  if (capacity > count) slab.free.emplace_back(count, capacity - count);
  slabs_.push_back(std::move(slab));
  return Slot{static_cast<std::uint32_t>(slabs_.size() - 1), 0, count};
}

// The run must have the length that was allocated, not merely the part in use; `remove` restores
// the padding of u16 indices for that reason.
void Allocator::release(const Slot& slot) {
  if (slot.slab >= slabs_.size() || slot.count == 0) return;
  auto& free = slabs_[slot.slab].free;
  free.emplace_back(slot.first, slot.count);
  // Merging only compares a run with the one before it, so the list must be in order of `first`.
  // Pairs sort that way by default.
  std::ranges::sort(free);
  // Neighbouring runs merge, so the slab does not splinter.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merged;
  for (const auto& run : free) {
    // Runs touch when one ends where the next begins: (0, 4) and (4, 4) become (0, 8), while (0,
    // 4) and (8, 4) stay apart.
    if (!merged.empty() && merged.back().first + merged.back().second == run.first) {
      merged.back().second += run.second;
    } else {
      merged.push_back(run);
    }
  }
  free = std::move(merged);
}

std::expected<void, std::string> Allocator::upload(gpu::Device& device, gpu::Encoder& encoder,
                                                   const assets::Handle<Mesh>& handle, const Mesh& mesh) {
  // The old slots go first so that the new data can reuse them. An upload refused further down
  // therefore leaves the handle without a GPU mesh.
  remove(handle);
  QUOR_TRY(auto vertices, mesh.packed_vertices());
  GpuMesh gpu;
  gpu.layout = mesh.layout();
  gpu.topology = mesh.topology;
  gpu.aabb = mesh.aabb();
  if (gpu.layout.stride == 0 || mesh.vertex_count() == 0) return std::unexpected(std::string("a mesh needs positions"));
  gpu.buffer_layout.stride = gpu.layout.stride;
  for (const auto& e : gpu.layout.attributes) {
    // Attributes without a shader location are skipped here but remain in the slab, so the offsets
    // and the stride still describe the full vertex.
    if (auto location = shader_location(e.id)) gpu.buffer_layout.attributes.push_back({*location, e.format, e.offset});
  }
  QUOR_TRY(gpu.vertices, allocate(device, gpu.layout.key(), gpu.layout.stride, mesh.vertex_count(), false));
  QUOR_TRY(encoder.write_buffer(slabs_[gpu.vertices.slab].buffer,
                                static_cast<std::uint64_t>(gpu.vertices.first) * gpu.layout.stride, vertices));
  if (mesh.index_count() > 0) {
    const bool wide = std::holds_alternative<std::vector<std::uint32_t>>(mesh.indices);
    gpu.index_format = wide ? gpu::IndexFormat::u32 : gpu::IndexFormat::u16;
    const std::uint32_t size = wide ? 4 : 2;
    // Two-byte indices are padded to whole four-byte words, as buffer copies want.
    const std::uint32_t count = wide ? mesh.index_count() : (mesh.index_count() + 1) / 2 * 2;
    QUOR_TRY(auto slot, allocate(device, wide ? "i32" : "i16", size, count, true));
    auto bytes = mesh.index_bytes();
    bytes.resize(static_cast<std::size_t>(count) * size, 0);
    QUOR_TRY(encoder.write_buffer(slabs_[slot.slab].buffer, static_cast<std::uint64_t>(slot.first) * size, bytes));
    // The stored count is the real number of indices, without the padding element.
    slot.count = mesh.index_count();
    gpu.indices = slot;
  }
  if (mesh.keep_cpu_copy) gpu.cpu = mesh;
  meshes_[handle_key(handle)] = std::move(gpu);
  // Reached only when all writes were recorded, so refused uploads are not counted.
  ++uploads_;
  return {};
}

void Allocator::remove(const assets::Handle<Mesh>& handle) {
  auto it = meshes_.find(handle_key(handle));
  if (it == meshes_.end()) return;
  release(it->second.vertices);
  if (it->second.indices) {
    Slot padded = *it->second.indices;
    // Repeats the rounding of `upload`: a mesh with 7 indices hands back 8, otherwise one element
    // would be lost to the slab with each release.
    if (it->second.index_format == gpu::IndexFormat::u16) padded.count = (padded.count + 1) / 2 * 2;
    release(padded);
  }
  meshes_.erase(it);
}

const GpuMesh* Allocator::get(const assets::Handle<Mesh>& handle) const {
  auto it = meshes_.find(handle_key(handle));
  return it == meshes_.end() ? nullptr : &it->second;
}

std::expected<void, std::string> Allocator::write_vertices(gpu::Encoder& encoder, const assets::Handle<Mesh>& handle,
                                                           std::uint32_t first_vertex, std::uint32_t stride,
                                                           std::span<const std::uint8_t> bytes) {
  const GpuMesh* gpu = get(handle);
  if (gpu == nullptr) return std::unexpected(std::string("the mesh has no vertex slot"));
  // This comparison also protects the modulo below from a zero divisor, since `upload` accepts no
  // mesh with a stride of 0.
  if (stride != gpu->layout.stride) {
    return std::unexpected(fmt::format("a write of stride {} into a vertex slot of stride {}", stride, gpu->layout.stride));
  }
  if (bytes.size() % stride != 0) {
    return std::unexpected(fmt::format("a write of {} bytes is not whole vertices of {} bytes", bytes.size(), stride));
  }
  const std::uint64_t count = bytes.size() / stride;
  // `count` has 64 bits, so the sum cannot wrap around and slip under the limit.
  if (first_vertex + count > gpu->vertices.count) {
    return std::unexpected(fmt::format("a write of vertices {}..{} into a slot of {}", first_vertex, first_vertex + count,
                                       gpu->vertices.count));
  }
  // `first_vertex` counts from the mesh's own slot. For a 32-byte mesh whose slot starts at 4,
  // writing from vertex 2 begins at byte (4 + 2) * 32 = 192.
  return encoder.write_buffer(slabs_[gpu->vertices.slab].buffer,
                              (static_cast<std::uint64_t>(gpu->vertices.first) + first_vertex) * stride, bytes);
}

// The pointer leads into the slab vector, so a later upload that adds a slab can invalidate it.
const gpu::Buffer* Allocator::vertex_buffer(const GpuMesh& mesh) const {
  return mesh.vertices.slab < slabs_.size() ? &slabs_[mesh.vertices.slab].buffer : nullptr;
}
const gpu::Buffer* Allocator::index_buffer(const GpuMesh& mesh) const {
  return mesh.indices && mesh.indices->slab < slabs_.size() ? &slabs_[mesh.indices->slab].buffer : nullptr;
}

namespace {

// Work handed from extraction to the prepare step. `changed` owns full copies of the meshes, so
// the upload does not depend on what the main world does with its asset afterwards.
struct PendingMeshes {
  std::vector<std::pair<assets::Handle<Mesh>, Mesh>> changed;
  std::vector<assets::Handle<Mesh>> removed;
};

// Meshes taken by the renderer whose main-world data is to be dropped (in both worlds).
struct DroppedMeshes {
  std::shared_ptr<app::ToMain<assets::Handle<Mesh>>> inbox = std::make_shared<app::ToMain<assets::Handle<Mesh>>>();
};

}  // namespace

void install(App& main, app::RenderApp& render) {
  assets::add_asset_events<Mesh>(main);
  main.world().insert_resource_if_absent<assets::Assets<InverseBindPoses>>();
  render.world().insert_resource(Allocator{});
  render.world().insert_resource(PendingMeshes{});
  // Both worlds receive a copy of this resource, and the copies share one inbox through the
  // pointer: extraction posts into it and the main world's system takes from it.
  const DroppedMeshes dropped;
  render.world().insert_resource(dropped);
  main.world().insert_resource(dropped);
  main.add_system(Stage::first, "drop_mesh_copies", [](ecs::World& world) {
    const auto* inbox = world.resource<DroppedMeshes>();
    if (inbox == nullptr) return;
    auto handles = inbox->inbox->take();
    if (handles.empty()) return;
    auto* store = world.resource_mut<assets::Assets<Mesh>>();
    if (store == nullptr) return;
    for (const auto& handle : handles) {
      const Mesh* mesh = store->get(handle);
      // Looks through `get` first because `get_mut` marks the asset as modified even if nothing is
      // written. The handle may by now be gone, or name a mesh that keeps its copy.
      if (mesh == nullptr || mesh->keep_cpu_copy || mesh->data_dropped) continue;
      Mesh* taken = store->get_mut(handle);
      taken->attributes.clear();
      taken->indices = std::monostate{};
      // Emptying the asset is itself a change that extraction will see; this flag stops it from
      // replacing the GPU mesh with an empty one.
      taken->data_dropped = true;
    }
  });
  render.add_system(app::Stage::extract, "extract_meshes",
                    with_resources([changes = app::AssetChanges<Mesh>{}](const app::MainWorld& main_world,
                                                                         PendingMeshes& pending,
                                                                         const DroppedMeshes& dropped) mutable {
                      // The reader lives in the lambda and carries its state from run to run,
                      // which is why the lambda is mutable.
                      changes.read(
                          main_world,
                          [&](const assets::Handle<Mesh>& handle, const Mesh& mesh) {
                            // What the main world dropped stays on the GPU as it was.
                            if (mesh.data_dropped) return;
                            if (!mesh.keep_cpu_copy) dropped.inbox->post(handle);
                            // One copy per frame, however often the mesh was touched.
                            std::erase_if(pending.changed, [&](const auto& p) { return p.first == handle; });
                            pending.changed.emplace_back(handle, mesh);
                          },
                          [&](const assets::Handle<Mesh>& handle) { pending.removed.push_back(handle); });
                    }));
  render.add_system(app::Stage::prepare_assets, std::string(prepare_label),
                    with_resources([](const app::RenderDevice& device, const app::Frame& frame, PendingMeshes& pending,
                                      Allocator& meshes) -> SystemResult {
          // Without a frame there is no encoder to record into. Both lists are kept and wait for a
          // later run.
          if (!frame) return {};
          // Removals come before uploads so that the freed slots are available to this frame's new
          // meshes.
          for (const auto& handle : pending.removed) meshes.remove(handle);
          pending.removed.clear();
          std::string failures;
          for (const auto& [handle, mesh] : pending.changed) {
            // A refused mesh does not hold up the others; the messages are joined with "; " and
            // returned together.
            if (auto done = meshes.upload(*device.device, *frame.encoder, handle, mesh); !done) {
              failures += (failures.empty() ? "" : "; ") + ("mesh " + handle_key(handle) + " refused: " + done.error());
            }
          }
          // Refused meshes are cleared as well, so they are tried again only after their asset
          // changes.
          pending.changed.clear();
          if (!failures.empty()) return std::unexpected(failures);
          return {};
        }))
      .after(app::labels::begin_frame);
}

}  // namespace quor_engine::render::mesh
