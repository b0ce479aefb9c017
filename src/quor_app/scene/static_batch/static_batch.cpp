/*
 * Merges still track draws at start-up into larger meshes and afterwards shows or hides single
 * parts of them by rewriting index lists. merge runs once per material kind: it collects
 * candidates, groups them by cell, material and vertex layout, and hands them to run_pass, which
 * cuts the groups into chunks, has build bake each one and spawns a Batch. Parts left alone get a
 * second pass with cells four times as wide. Merged track entities are despawned; intact ones stay
 * without a mesh, because refresh reads their visibility to decide which index ranges are drawn.
 */
#include "quor_app/scene/static_batch/static_batch.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>

#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/scene/track_surface/attach.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::static_batch {
namespace {

namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::Opt;
using quor_engine::ecs::World;
using quor_engine::gpu::VertexFormat;
using quor_engine::math::Affine;
using quor_engine::math::Vec3;
using quor_engine::render::material::AlphaMode;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;

// Entity names decide how a part is treated: intact parts are merged but can still be hidden one
// by one, pieces are left out of merging.
constexpr std::string_view intact_prefix = "dynamic/intact/";
constexpr std::string_view piece_prefix = "dynamic/piece/";

// Zero doubles as "not supported": batch_layout and build both refuse an attribute for which it is
// returned.
std::size_t floats_of(VertexFormat format) {
  switch (format) {
    case VertexFormat::f32x2: return 2;
    case VertexFormat::f32x3: return 3;
    case VertexFormat::f32x4: return 4;
    default: return 0;
  }
}

// The unit vector along v; zero when its length is zero or not finite.
Vec3 unit_or_zero(Vec3 v) {
  const float length = quor_engine::math::length(v);
  // The comparison is negated so that a NaN length fails it too.
  if (!(length > 0.0f) || !std::isfinite(length)) return {};
  return v * (1.0f / length);
}

// The signed volume of the three columns. It is negative for a mirroring transform: columns
// (-1,0,0), (0,1,0), (0,0,1) give -1.
float determinant(const Affine& a) {
  const auto& [x, y, z] = a.columns;
  return x.x * (y.y * z.z - z.y * y.z) - y.x * (x.y * z.z - z.y * x.z) + z.x * (x.y * y.z - y.y * x.z);
}

// The inverse transpose of the linear part: the cofactors divided by the determinant.
Affine normal_axes(const Affine& a) {
  const auto& [x, y, z] = a.columns;
  // For a scale of 2 along x, d is 2 and the columns become (0.5,0,0), (0,1,0), (0,0,1), so
  // normals keep square to the stretched surface. A flattened transform has d = 0 and yields
  // infinite or NaN columns; unit_or_zero then turns the normals into zero vectors.
  const float d = determinant(a);
  // Column j of the inverse transpose is the cofactor column of a's column j.
  Affine out;
  // Just the linear part is filled in, so the result is for directions and not for points.
  out.columns[0] = quor_engine::math::cross(y, z) * (1.0f / d);
  out.columns[1] = quor_engine::math::cross(z, x) * (1.0f / d);
  out.columns[2] = quor_engine::math::cross(x, y) * (1.0f / d);
  return out;
}

// +1 when the determinant's sign bit is clear, -1 when set, NaN for a NaN determinant.
float handedness(float d) {
  // Tested first because the sign bit of a NaN carries no meaning.
  if (std::isnan(d)) return std::nanf("");
  return std::signbit(d) ? -1.0f : 1.0f;
}

// Relies on colour having the highest id of the attributes handled here. A mesh with a higher one
// is refused by batch_layout and stays an ordinary draw.
bool known_attribute(std::uint64_t id) { return id <= mesh::attribute::colour; }

// Modes not named here keep their own draws and are counted as blended. Alpha to coverage is
// merged for the raw pass alone.
bool batchable(Kind kind, AlphaMode mode) {
  switch (mode) {
    case AlphaMode::opaque:
    case AlphaMode::mask: return true;
    case AlphaMode::alpha_to_coverage: return kind == Kind::raw_pass;
    default: return false;
  }
}

// Whether a material belongs to the kind: the standard one has no extension, the others carry
// their extension's kind name.
bool of_kind(const StandardMaterial& material, Kind kind) {
  switch (kind) {
    case Kind::standard: return !material.extension.has_value();
    case Kind::surface: return material.extension && material.extension->kind == track_surface::kind_name;
    case Kind::raw_pass: return material.extension && material.extension->kind == raw_pass_kind_name;
  }
  return false;
}

// Whether the kind's materials can exist in this run: the extension kinds only once registered.
bool collection_present(World& world, Kind kind) {
  // When this is false, merge returns at once and prints no line for the kind. Past it, merge may
  // use the material store without a null check.
  if (world.resource<Assets<StandardMaterial>>() == nullptr) return false;
  if (kind == Kind::standard) return true;
  const auto* kinds = world.resource<quor_engine::render::material::Kinds>();
  if (kinds == nullptr) return false;
  return kinds->contains(kind == Kind::surface ? track_surface::kind_name : raw_pass_kind_name);
}

Affine affine_of(const quor_engine::transform::Transform& t) { return t.affine(); }

// The identity of a material asset, for ordering.
std::tuple<int, std::uint64_t, std::uint64_t> material_id(const MaterialHandle& handle) {
  // The leading 0 or 1 keeps the two forms of handle apart, so index 5 and id 5 never compare
  // equal. The generation separates a reused index from its former owner.
  if (const auto* index = std::get_if<MaterialHandle::Index>(&handle.address)) {
    return {0, index->index, index->generation};
  }
  return {1, std::get<MaterialHandle::Id>(handle.address).value, 0};
}

std::vector<std::tuple<std::uint64_t, int>> layout_id(const Layout& layout) {
  std::vector<std::tuple<std::uint64_t, int>> out;
  for (const auto& [id, format] : layout) out.emplace_back(id, static_cast<int>(format));
  return out;
}

// What draws must share to be merged, ordered as the groups are made into batches: intact flag,
// cell column, cell row, then material and layout so that runs repeat.
struct Key {
  bool intact = false;
  std::int32_t column = 0;
  std::int32_t row = 0;
  std::tuple<int, std::uint64_t, std::uint64_t> material;
  std::vector<std::tuple<std::uint64_t, int>> layout_order;
  // Layout and handle ride along for building and take no part in the comparison. They add nothing
  // to it, as material and layout_order are derived from them; a change to one side must be made
  // to the other.
  Layout layout;
  MaterialHandle handle;

  bool operator<(const Key& o) const {
    return std::tie(intact, column, row, material, layout_order) <
           std::tie(o.intact, o.column, o.row, o.material, o.layout_order);
  }
};

using Groups = std::map<Key, std::vector<Part>>;

// Totals for the trace line at the end of merge. Parts and batches leave out the intact ones,
// which have their own counts, while vertices covers both.
struct Counters {
  std::uint32_t parts = 0;
  std::uint32_t batches = 0;
  std::uint32_t intact_parts = 0;
  std::uint32_t intact_batches = 0;
  std::uint64_t vertices = 0;
  std::uint32_t blended = 0;
  std::uint32_t unsupported = 0;
  std::uint32_t single = 0;
};

// Column -1 and row 3 of the track give "static_batch/track/-1_3". The name is not unique: other
// materials, layouts, chunks and the wide pass can produce it again.
std::string batch_name(bool intact, std::int32_t column, std::int32_t row) {
  return std::string("static_batch/") + (intact ? "intact" : "track") + "/" + std::to_string(column) + "_" +
         std::to_string(row);
}

// The merged mesh's box, zero when it yields none.
quor_engine::math::Aabb box_of(const mesh::Mesh& m) { return m.aabb().value_or(quor_engine::math::Aabb{}); }

// One pass over the groups with cell edge `edge`; lone parts of the first pass go to `leftover`.
void run_pass(World& world, Assets<mesh::Mesh>& meshes, Groups groups, float edge, bool first, Groups* leftover,
              Counters& counts) {
  auto& commands = world.commands();
  for (auto& [key, parts] : groups) {
    // Fixes the order of parts by entity, so which parts share a chunk does not depend on the
    // order of the query or, in the second pass, on which narrow cell they came from.
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.entity < b.entity; });
    std::vector<std::vector<Part>> chunks;
    std::uint64_t filled = 0;
    for (const Part& part : parts) {
      // Fills chunks in order and does not go back to earlier ones. With room for 65,536 vertices,
      // parts of 40,000, 20,000 and 10,000 give one chunk of 60,000 and a second of 10,000. A
      // single part fits, since batch_layout refused larger meshes.
      if (chunks.empty() || filled + part.vertices > max_batch_vertices) {
        chunks.emplace_back();
        filled = 0;
      }
      chunks.back().push_back(part);
      filled += part.vertices;
    }
    for (std::vector<Part>& chunk : chunks) {
      // A lone track part gains nothing from merging. A lone intact part still becomes a batch of
      // one, so that refresh handles it like the others.
      if (chunk.size() == 1 && !key.intact) {
        const Part& part = chunk.front();
        // The second pass is called with no leftover map, so this branch must stay tied to the
        // first pass.
        if (first) {
          Key wide = key;
          // The shift divides by four and rounds down for negative cells as well: 5 becomes 1 and
          // -1 stays -1. That matches the second pass, whose edge is four times as long; a plain
          // division would put -1 into cell 0.
          wide.column = key.column >> 2;
          wide.row = key.row >> 2;
          (*leftover)[wide].push_back(part);
        } else if (const mesh::Mesh* m = meshes.get(part.mesh)) {
          // The part keeps its own entity and gets a fixed box instead of one worked out later. A
          // mesh without a box is left untouched and is not counted.
          if (const auto box = m->aabb()) {
            ++counts.single;
            commands.entity(part.entity).insert(view::Aabb{*box}).insert(view::NoAutoAabb{});
          }
        }
        continue;
      }
      // The middle of the cell at height zero. With an edge of 64, column 2 gives x = 160 and
      // column -1 gives -32. Vertices are stored relative to this point, which keeps them small
      // and saves float precision far from the world's origin.
      const Vec3 origin{edge * (static_cast<float>(key.column) + 0.5f), 0.0f,
                        edge * (static_cast<float>(key.row) + 0.5f)};
      auto built = build(chunk, meshes, origin, key.layout);
      if (!built) {
        // The merge checked every precondition, so only a changed mesh store gets here.
        quor_base::trace::error_line("static batch " + batch_name(key.intact, key.column, key.row) +
                                     " not built: " + built.error());
        // Nothing has been spawned or removed yet, so the parts of this chunk go on drawing by
        // themselves.
        continue;
      }
      std::uint64_t sum = 0;
      for (const Part& part : chunk) sum += part.vertices;
      if (key.intact) {
        counts.intact_parts += static_cast<std::uint32_t>(chunk.size());
        ++counts.intact_batches;
      } else {
        counts.parts += static_cast<std::uint32_t>(chunk.size());
        ++counts.batches;
      }
      counts.vertices += sum;
      Batch batch;
      // The full index list is kept beside the mesh. refresh cuts the mesh's own list down when
      // parts are hidden, and needs this copy to bring them back.
      batch.indices = built->indices;
      for (std::size_t k = 0; k < chunk.size(); ++k) {
        // The order of the parts is the order build received them in, so range k belongs to part
        // k. Track parts store no entity because theirs is despawned below.
        batch.parts.emplace_back(chunk[k].intact ? std::optional<Entity>(chunk[k].entity) : std::nullopt,
                                 built->ranges[k]);
      }
      // Matches the fresh mesh, which contains the indices of all its parts.
      batch.shown.assign(chunk.size(), true);
      // Has to be read before the next line moves the mesh into the store.
      const auto box = box_of(built->mesh);
      const auto handle = meshes.add(std::move(built->mesh));
      // The transform adds back the origin that build subtracted, so the parts appear where they
      // stood.
      commands.spawn(quor_engine::ecs::Name{batch_name(key.intact, key.column, key.row)}, mesh::Mesh3d{handle},
                     MeshMaterial3d{chunk.front().material}, quor_engine::transform::Transform::from_translation(origin),
                     std::move(batch), view::Aabb{box}, view::NoAutoAabb{}, view::Visibility::inherited);
      for (const Part& part : chunk) {
        if (part.intact) {
          // Loses what makes it draw, or it would appear twice, but keeps its entity and
          // visibility for refresh.
          commands.entity(part.entity).remove<mesh::Mesh3d>().remove<MeshMaterial3d>().remove<view::Aabb>();
        } else {
          commands.entity(part.entity).despawn();
        }
      }
    }
  }
}

}  // namespace

std::string_view label(Kind kind) noexcept {
  switch (kind) {
    case Kind::standard: return "StandardMaterial";
    case Kind::surface: return "Surface>";
    case Kind::raw_pass: return "RawPass>";
  }
  return "";
}

// A value that is unset, unreadable, not finite or below the minimum gives the default edge; it is
// not raised to the minimum.
float cell_metres_of(const std::optional<std::string>& value) {
  if (!value) return default_cell_metres;
  const auto parsed = quor_base::parse::f32(*value);
  // An infinite edge would put every draw in one cell and its batch origin at infinity.
  if (!parsed || !std::isfinite(*parsed) || !(*parsed >= min_cell_metres)) return default_cell_metres;
  return *parsed;
}

float cell_metres() { return cell_metres_of(quor_base::env::var("QUOR_STATIC_BATCH_CELL")); }

std::pair<std::int32_t, std::int32_t> cell_of(float x, float z, float c) noexcept {
  // Rounds down instead of toward zero. With c = 64, x = -1 falls into column -1; cutting off the
  // fraction would join -64 to 64 into one double-width cell 0. The cast saturates, so a
  // coordinate far outside stays a valid cell number.
  return {quor_base::saturating_cast<std::int32_t>(std::floor(x / c)),
          quor_base::saturating_cast<std::int32_t>(std::floor(z / c))};
}

// None means the mesh keeps its own draw, counted as unsupported by merge. The checks made here
// are those build depends on later: indexed triangles, known attributes and float formats.
std::optional<Layout> batch_layout(const mesh::Mesh& m) {
  if (m.topology != quor_engine::gpu::Topology::triangle_list || std::holds_alternative<std::monostate>(m.indices) ||
      m.vertex_count() >= max_batch_vertices) {
    return std::nullopt;
  }
  Layout layout;
  for (const auto& [id, attribute] : m.attributes) {
    if (!known_attribute(id) || floats_of(attribute.format) == 0) return std::nullopt;
    layout.emplace_back(id, attribute.format);
  }
  return layout;
}

// Expects parts that share this layout. Any failure returns an error without touching the mesh
// store, so the caller can go on with the sources as they are.
Result<Built> build(std::span<const Part> parts, const Assets<mesh::Mesh>& meshes, Vec3 origin, const Layout& layout) {
  Built out;
  const mesh::Mesh* first = parts.empty() ? nullptr : meshes.get(parts.front().mesh);
  out.mesh.topology = quor_engine::gpu::Topology::triangle_list;
  // Follows the first part, and is on for an empty list. It matters later: refresh can rewrite the
  // index list only while the mesh still has its data in main memory.
  out.mesh.keep_cpu_copy = first == nullptr || first->keep_cpu_copy;
  // One float array per attribute, with the parts appended one after another, so vertex n is at
  // the same place in each of them.
  std::vector<std::vector<float>> columns(layout.size());
  std::vector<std::uint32_t> indices;
  std::uint32_t base = 0;
  for (const Part& part : parts) {
    const mesh::Mesh* source = meshes.get(part.mesh);
    if (source == nullptr) return fail("batched source mesh");
    if (source->data_dropped) return fail("batched source mesh keeps no processor-side copy");
    const std::uint32_t count = source->vertex_count();
    // Added in 64 bits so that the sum cannot wrap round and slip under the limit.
    if (std::uint64_t{base} + count > max_batch_vertices) {
      return fail("batched parts exceed " + std::to_string(max_batch_vertices) + " vertices");
    }
    const Affine& m = part.transform;
    const Affine normals = normal_axes(m);
    const float s = handedness(determinant(m));
    for (std::size_t a = 0; a < layout.size(); ++a) {
      const auto [id, format] = layout[a];
      const mesh::Attribute* attribute = source->get(id);
      const std::size_t width = floats_of(format);
      // An attribute with fewer or more entries than the part has vertices would shift the values
      // of the parts after it.
      if (attribute == nullptr || width == 0 || attribute->count() != count) return fail("batched layout");
      if (attribute->format != format) return fail("internal error: entered unreachable code: layout checked by merge");
      std::vector<float>& values = columns[a];
      const std::size_t start = values.size();
      values.resize(start + std::size_t{count} * width);
      // The guard keeps memcpy away from the null pointers that empty vectors may hand out.
      if (count > 0) std::memcpy(values.data() + start, attribute->bytes.data(), std::size_t{count} * width * sizeof(float));
      const bool position = id == mesh::attribute::position && width == 3;
      const bool normal = id == mesh::attribute::normal && width == 3;
      const bool tangent = id == mesh::attribute::tangent && width == 4;
      // Other attributes, such as colours, do not depend on the transform and stay as copied.
      if (!position && !normal && !tangent) continue;
      for (std::uint32_t v = 0; v < count; ++v) {
        float* value = values.data() + start + std::size_t{v} * width;
        const Vec3 original{value[0], value[1], value[2]};
        Vec3 moved;
        if (position) {
          // First to world space, then relative to the cell: with the origin at x = 160, a vertex
          // at world x = 170 is stored as 10.
          moved = m.transform_point(original) - origin;
        } else if (normal) {
          moved = unit_or_zero(normals.transform_vector(original));
        } else {
          // Tangents lie in the surface and so move with the transform itself, unlike normals,
          // which need the inverse transpose.
          moved = unit_or_zero(m.transform_vector(original));
          // The fourth value gives the side of the bitangent. A mirroring transform turns it
          // round, so +1 becomes -1.
          value[3] *= s;
        }
        value[0] = moved.x;
        value[1] = moved.y;
        value[2] = moved.z;
      }
    }
    if (std::holds_alternative<std::monostate>(source->indices)) return fail("indexed");
    const std::uint32_t before = static_cast<std::uint32_t>(indices.size());
    std::visit(
        [&](const auto& list) {
          // A mesh without indices has already been refused above, but visit still has to compile
          // for that alternative.
          if constexpr (!std::is_same_v<std::decay_t<decltype(list)>, std::monostate>) {
            // Shifts the index past the vertices of the parts before: after a first part of 100
            // vertices, index 5 becomes 105.
            for (const auto index : list) indices.push_back(base + static_cast<std::uint32_t>(index));
          }
        },
        source->indices);
    // Start and end in the merged list, with the end not included. The ranges follow each other
    // without gaps.
    out.ranges.push_back({before, static_cast<std::uint32_t>(indices.size())});
    // Advanced last, since the indices of this part need the old value.
    base += count;
  }
  for (std::size_t a = 0; a < layout.size(); ++a) {
    if (!known_attribute(layout[a].first)) return fail("known attribute");
    std::vector<std::uint8_t> bytes(columns[a].size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), columns[a].data(), bytes.size());
    out.mesh.set(layout[a].first, layout[a].second, std::move(bytes));
  }
  // Every index is below 65,536: the vertex total was refused above it.
  out.indices.reserve(indices.size());
  for (const std::uint32_t index : indices) out.indices.push_back(static_cast<std::uint16_t>(index & 0xFFFFu));
  // A copy, not a move: the caller keeps out.indices as the full list from which refresh rebuilds.
  out.mesh.indices = out.indices;
  return out;
}

quor_engine::SystemResult merge(World& world, Kind kind) {
  if (!collection_present(world, kind)) return {};
  auto& materials = *world.resource<Assets<StandardMaterial>>();
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  const float c = cell_metres();
  Counters counts;
  Groups groups;
  // Takes source parts that stand still and alone. Merging drops a part's own entity or mesh, so
  // anything that moves, has a parent or children, or carries settings of its own for layers,
  // shadows or visible range is left out.
  auto query = world.query<const quor_engine::ecs::Name, const mesh::Mesh3d, const MeshMaterial3d,
                           const quor_engine::transform::Transform, Opt<const view::Visibility>>();
  query.with<track_surface::SourcePart>()
      .without<source_trees::Facing>()
      .without<MovingPart>()
      .without<OpponentPart>()
      .without<quor_engine::ecs::Parent>()
      .without<quor_engine::ecs::Children>()
      .without<view::RenderLayers>()
      .without<quor_engine::render::shadow::NotShadowCaster>()
      .without<view::VisibilityRange>();
  // The values are copied out first, so the grouping below does not run inside the query.
  std::vector<std::tuple<Entity, std::string, MeshHandle, MaterialHandle, Affine, bool>> found;
  query.for_each([&](Entity e, const quor_engine::ecs::Name& name, const mesh::Mesh3d& m, const MeshMaterial3d& material,
                     const quor_engine::transform::Transform& transform, const view::Visibility* visibility) {
    // An entity without a visibility is drawn as one that inherits it.
    const bool inherited = visibility == nullptr || *visibility == view::Visibility::inherited;
    found.emplace_back(e, name.value, m.mesh, material.material, affine_of(transform), inherited);
  });
  for (const auto& [entity, name, mesh_handle, material_handle, transform, inherited] : found) {
    // Pieces, and parts that are hidden or forced visible, are passed over without being counted.
    if (name.starts_with(piece_prefix)) continue;
    if (!inherited) continue;
    const StandardMaterial* material = materials.get(material_handle);
    if (material == nullptr) {
      // The material's kind cannot be told when it is missing, so each of the up to three runs
      // meets this part. Counting it in the standard run alone reports it once.
      if (kind == Kind::standard) ++counts.blended;
      continue;
    }
    // Not counted, because the run for the material's own kind deals with it.
    if (!of_kind(*material, kind)) continue;
    if (!batchable(kind, material->alpha_mode)) {
      ++counts.blended;
      continue;
    }
    const mesh::Mesh* source = meshes != nullptr ? meshes->get(mesh_handle) : nullptr;
    // A mesh whose data left for the GPU cannot be merged; it stays an ordinary draw.
    if (source == nullptr || source->data_dropped) {
      ++counts.unsupported;
      continue;
    }
    auto layout = batch_layout(*source);
    if (!layout) {
      ++counts.unsupported;
      continue;
    }
    const auto box = source->aabb();
    // The cell is chosen by the middle of the box in world space, so a long mesh belongs to one
    // cell even if it reaches into others. Without a box the mesh's own origin is used.
    const Vec3 centre = transform.transform_point(box ? box->centre : Vec3{});
    const auto [column, row] = cell_of(centre.x, centre.z, c);
    const bool intact = name.starts_with(intact_prefix);
    // The order inside the braces matters: they are evaluated from left to right, so layout_id
    // reads the layout before it is moved away.
    Key key{intact, column, row, material_id(material_handle), layout_id(*layout), std::move(*layout), material_handle};
    groups[key].push_back(Part{transform, source->vertex_count(), entity, material_handle, mesh_handle, intact});
  }
  if (meshes != nullptr) {
    Groups wide;
    // The narrow pass must finish first, as it fills the map the wide pass works on. Parts merged
    // here do not come back in the second pass.
    run_pass(world, *meshes, std::move(groups), c, true, &wide, counts);
    run_pass(world, *meshes, std::move(wide), 4.0f * c, false, nullptr, counts);
  }
  quor_base::trace::line(
      "static_batch version=1 material=" + std::string(label(kind)) + " parts=" + std::to_string(counts.parts) +
      " batches=" + std::to_string(counts.batches) + " intact_parts=" + std::to_string(counts.intact_parts) +
      " intact_batches=" + std::to_string(counts.intact_batches) + " vertices=" + std::to_string(counts.vertices) +
      " blended=" + std::to_string(counts.blended) + " unsupported=" + std::to_string(counts.unsupported) +
      " single=" + std::to_string(counts.single) + " cell_m=" + quor_base::text::plain(c));
  return {};
}

// Works in two steps: it compares the parts' visibility with the stored flags and notes what
// changed, then writes to the world once the reading is done. warned belongs to the caller and
// lasts between frames.
quor_engine::SystemResult refresh(World& world, bool& warned) {
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  struct Change {
    Entity batch;
    std::optional<std::vector<std::uint16_t>> indices;  // none: hide
    MeshHandle mesh;
  };
  std::vector<Change> changes;
  std::vector<std::pair<Entity, std::vector<bool>>> flags;
  auto batches = world.query<const Batch, const mesh::Mesh3d>();
  for (const Entity e : batches.entities()) {
    const Batch& batch = *world.get<Batch>(e);
    // A copy is changed, so a batch in which nothing happened is not written to.
    std::vector<bool> shown = batch.shown;
    bool changed = false;
    const std::size_t n = std::min(batch.parts.size(), batch.shown.size());
    for (std::size_t i = 0; i < n; ++i) {
      const auto& source = batch.parts[i].first;
      // Merged track parts have no entity to ask and keep their flag at true, so a batch made of
      // them does not change.
      if (!source) continue;
      const auto* visibility = world.get<view::Visibility>(*source);
      // A despawned part counts as hidden, so removing an intact entity takes its triangles out of
      // the batch.
      const bool now = world.alive(*source) && !world.has<Batch>(*source) && visibility != nullptr &&
                       *visibility != view::Visibility::hidden;
      if (now != shown[i]) {
        shown[i] = now;
        changed = true;
      }
    }
    if (!changed) continue;
    Change change{e, std::nullopt, world.get<mesh::Mesh3d>(e)->mesh};
    // With no part left to show, the batch is hidden and its mesh is not touched. When a part
    // comes back its flag differs again, and the list is rebuilt then.
    if (std::find(shown.begin(), shown.end(), true) != shown.end()) {
      std::vector<std::uint16_t> list;
      for (std::size_t i = 0; i < n; ++i) {
        if (!shown[i]) continue;
        // With ranges 0 to 36, 36 to 60 and 60 to 96, hiding the middle part leaves 36 + 36 = 72
        // indices. The vertices of the hidden part stay in the mesh, unused.
        const Range r = batch.parts[i].second;
        // Keeps a range that reaches past the list from reading outside it.
        const std::size_t end = std::min<std::size_t>(r.end, batch.indices.size());
        for (std::size_t k = r.start; k < end; ++k) list.push_back(batch.indices[k]);
      }
      change.indices = std::move(list);
    }
    flags.emplace_back(e, std::move(shown));
    changes.push_back(std::move(change));
  }
  // Stored before the meshes are looked at, so a batch whose mesh cannot be rewritten is not tried
  // again until one of its parts changes.
  for (auto& [e, shown] : flags) world.get_mut<Batch>(e)->shown = std::move(shown);
  for (Change& change : changes) {
    const auto wanted = change.indices ? view::Visibility::inherited : view::Visibility::hidden;
    if (world.get<view::Visibility>(change.batch) == nullptr) {
      world.insert(change.batch, wanted);
    } else {
      world.set_if_neq(change.batch, wanted);
    }
    // A hidden batch needs no list, and its visibility has been set already.
    if (!change.indices || meshes == nullptr) continue;
    const mesh::Mesh* current = meshes->get(change.mesh);
    if (current == nullptr) continue;
    if (current->data_dropped) {
      // Its data left for the GPU: nothing to rewrite here, the batch keeps its last list.
      if (!warned) {
        warned = true;
        quor_base::trace::error_line("static batch mesh keeps no processor-side copy; its index list is left as it was");
      }
      continue;
    }
    // Only the index list is replaced. The box set by merge covers all the parts, so it also holds
    // for any selection of them.
    meshes->get_mut(change.mesh)->indices = std::move(*change.indices);
  }
  return {};
}

void install(quor_engine::App& app) {
  // Just the exact text "0" switches batching off; neither merge nor refresh is registered then,
  // and the parts go on drawing one by one.
  if (quor_base::env::var("QUOR_STATIC_BATCH") == std::optional<std::string>("0")) {
    quor_base::trace::line("static_batch version=1 enabled=false");
    return;
  }
  // One merge per kind, standard first, each after the one before and all after the track
  // surface has replaced the road's materials.
  const std::string standard = std::string(merge_label) + "::standard";
  const std::string surface = std::string(merge_label) + "::surface";
  const std::string raw_pass = std::string(merge_label) + "::raw_pass";
  app.add_system(quor_engine::Stage::post_startup, standard, [](World& w) { return merge(w, Kind::standard); })
      .after(track_surface::attach_label);
  app.add_system(quor_engine::Stage::post_startup, surface, [](World& w) { return merge(w, Kind::surface); })
      .after(standard)
      .after(track_surface::attach_label);
  app.add_system(quor_engine::Stage::post_startup, raw_pass, [](World& w) { return merge(w, Kind::raw_pass); })
      .after(surface)
      .after(track_surface::attach_label);
  // The flag lives inside the lambda, so the message about dropped data appears once for this
  // system and not in each frame. Running before visibility is propagated lets a batch hidden here
  // take effect in the same frame.
  app.add_system(quor_engine::Stage::post_update, std::string(refresh_label),
                 [warned = false](World& w) mutable { return refresh(w, warned); })
      .before(view::labels::visibility_propagate);
}

}  // namespace quor_app::static_batch
