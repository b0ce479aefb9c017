/*
 * Scatters grass billboards over a track's cover triangles and keeps them turned towards the
 * camera. At assembly, install reads the track's files, runs scatter and parks the result in a
 * PendingDetail resource. The first update's start consumes that resource, sorts the instances
 * into four subsets and builds one mesh for each subset in use. After the camera systems have run,
 * present has billboards rewrite those meshes' vertices. The scatter is deterministic: the random
 * draws are seeded from grid cells, so equal input gives equal grass.
 */
#include "quor_app/scene/ground_detail/ground_detail.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string_view>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/ground_effect_assets.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_app::ground_detail {
namespace {

namespace gc = quor_formats::ground_cover;
namespace math = quor_engine::math;
namespace mesh = quor_engine::render::mesh;
namespace material = quor_engine::render::material;
using V3 = std::array<float, 3>;

V3 minus(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// One row of a type's sprite table. The cumulative value is the running share of the type's
// weight, so a draw in [0, 1) picks the first row above it. Height and width hold the two ends of
// the range a size is drawn from.
struct SpriteEntry {
  std::uint16_t quad = 0;
  float cumulative = 0.0f;
  std::array<float, 2> height{};
  std::array<float, 2> width{};
};

// A cover type that passed the checks in scatter, with the column its weight occupies in each
// vertex's weight row. Its sprite list is not empty, which the fallback to the last sprite relies
// on.
struct UsableType {
  std::size_t column = 0;  // type number - 1
  std::vector<SpriteEntry> sprites;
};

// The cell pattern of the four subsets: every cell of a 4 x 4 block holds each subset in a
// different place from its neighbours.
constexpr std::array<std::uint8_t, 16> subsets = {0, 1, 2, 3, 3, 2, 1, 0, 1, 0, 3, 2, 2, 3, 0, 1};

// Cells beyond this index (on either side) cannot be hashed as the grid's 32-bit columns intend.
constexpr double max_cell_index = 2'147'483'647.0;

}  // namespace

// The multiplication wraps modulo 2^32 by design of unsigned arithmetic. Sixteen bits fit a float
// exactly, so the result lies in [0, 1) and never rounds up to 1. From state 1 the low bits become
// 39548, which gives 0.60345458984375.
float Draws::next() {
  state = state * 1'103'515'245u + 1'079'528'463u;
  return static_cast<float>(state & 0xFFFFu) / 65536.0f;
}

// Negative cells wrap to large unsigned values, so -1 hashes as 4294967295 and no sign handling is
// needed. Cell (0, 0) leaves just the axis as its seed. The axis keeps the same cell numbers on
// differently projected triangles from sharing draws.
std::uint32_t cell_seed(std::int64_t ca, std::int64_t cb, std::uint32_t axis) {
  return (static_cast<std::uint32_t>(ca) * 2'654'435'769u) ^ axis ^ (static_cast<std::uint32_t>(cb) * 2'246'822'507u);
}

// Works in two stages: first it reduces the types to weighted sprite tables and collects their
// quads, then it walks each triangle's grid cells and tries one candidate point in each. Only too
// many quads make it fail; unusable types and triangles are passed over.
Result<Scatter> scatter(std::span<const gc::Patch> patches, std::span<const gc::CoverType> types) {
  Scatter out;
  std::vector<UsableType> usable;
  for (const gc::CoverType& type : types) {
    // The number must lie in 1 to cover_types because number - 1 later indexes a weight row.
    if (type.second != 0 || type.sprites.empty() || type.number < 1 || type.number > gc::cover_types) continue;
    float total = 0.0f;
    for (const gc::Sprite& s : type.sprites) total += std::max(s.user[0], 0.0f);
    // Written as a negation so that a NaN total is rejected too. A positive total also makes the
    // division below well defined.
    if (!(total > 0.0f)) continue;
    // Checked before any quad of this type is added, so the highest index stored is 65535 and the
    // cast to 16 bits below loses nothing.
    if (out.quads.size() + type.sprites.size() > max_quads) return fail("ground cover sprites exceed 65536 quads");
    UsableType entry{type.number - 1, {}};
    float running = 0.0f;
    for (const gc::Sprite& s : type.sprites) {
      // Negative weights count as zero here as in the total. Weights 1 and 3 give cumulative
      // values 0.25 and 1. A sprite of weight zero repeats the value before it and so is never the
      // first one above a draw.
      running += std::max(s.user[0], 0.0f);
      Quad quad{};
      for (std::size_t c = 0; c < 4; ++c) {
        quad[c] = s.corners[c];
        quad[4 + c] = s.texture[c];
      }
      entry.sprites.push_back({static_cast<std::uint16_t>(out.quads.size()), running / total, {s.user[1], s.user[2]},
                               {s.user[3], s.user[4]}});
      out.quads.push_back(quad);
    }
    usable.push_back(std::move(entry));
  }
  // The quad list is empty as well at this point, and no triangle is examined, so skipped stays 0.
  if (usable.empty()) return out;

  std::vector<float> weights(usable.size());
  for (const gc::Patch& patch : patches) {
    for (const auto& triangle : patch.triangles) {
      // A triangle that names a missing vertex is dropped before any position is read, and is not
      // counted in skipped.
      if (std::ranges::any_of(triangle, [&](std::uint16_t i) { return i >= patch.positions.size(); })) continue;
      const V3& p0 = patch.positions[triangle[0]];
      const V3& p1 = patch.positions[triangle[1]];
      const V3& p2 = patch.positions[triangle[2]];
      const bool finite = std::ranges::all_of(std::array{p0, p1, p2}, [](const V3& p) {
        return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
      });
      // This has to precede the grid arithmetic, since converting a NaN or infinite cell bound to
      // an integer is undefined.
      if (!finite) {
        ++out.skipped;
        continue;
      }
      const V3 e1 = minus(p1, p0);
      const V3 e2 = minus(p2, p0);
      V3 n = cross(e1, e2);
      const float length2 = dot(n, n);
      // Slivers and collapsed triangles have no usable normal, and dividing by their length would
      // blow up. An overflowing length is refused too. Neither case counts as skipped.
      if (length2 < 1e-12f || !std::isfinite(length2)) continue;
      const float length = std::sqrt(length2);
      for (float& c : n) c /= length;
      std::uint32_t axis = 0;
      // The bound is the cosine of 45 degrees: surfaces tilted no more than that are gridded from
      // above. Their normal is turned upwards whatever the winding, while steeper faces keep the
      // side their winding gives.
      if (std::fabs(n[1]) >= 0.70710677f) {
        axis = 1;
        if (n[1] < 0.0f) {
          for (float& c : n) c = -c;
        }
      } else {
        // Steep faces are gridded along the larger horizontal part of the normal, with ties going
        // to x. Dropping the dominant axis keeps the projected triangle from becoming an edge-on
        // line.
        axis = std::fabs(n[0]) >= std::fabs(n[2]) ? 0 : 2;
      }

      float total = 0.0f;
      for (std::size_t t = 0; t < usable.size(); ++t) {
        const std::size_t column = usable[t].column;
        // The three corners' weights are averaged over the whole triangle, not interpolated at
        // each candidate. A vertex without a weight row counts as 0: corners of 1, 1 and a missing
        // one give 2/3.
        const auto at = [&](std::uint16_t v) { return v < patch.weights.size() ? patch.weights[v][column] : 0.0f; };
        weights[t] = (at(triangle[0]) + at(triangle[1]) + at(triangle[2])) / 3.0f;
        total += weights[t];
      }
      if (!(total > 0.0f)) continue;

      const auto project = [axis](const V3& p) -> std::array<float, 2> {
        if (axis == 1) return {p[0], p[2]};
        if (axis == 0) return {p[1], p[2]};
        return {p[0], p[1]};
      };
      const auto [a0, b0] = project(p0);
      const auto [a1, b1] = project(p1);
      const auto [a2, b2] = project(p2);
      // Twice the signed area of the projected triangle. Its sign follows the winding and cancels
      // in u and v below, so both windings work. The negated comparison also rejects NaN.
      const float d = (a1 - a0) * (b2 - b0) - (a2 - a0) * (b1 - b0);
      if (!(std::fabs(d) >= 1e-9f)) continue;

      // Cells are half a metre wide, so a coordinate is doubled and floored: 0 to 1 covers cells 0
      // to 2, and -0.3 falls in cell -1. The bounds stay in double until they are known to fit an
      // integer.
      const double ca_first = std::floor(2.0 * std::min({a0, a1, a2}));
      const double ca_last = std::floor(2.0 * std::max({a0, a1, a2}));
      const double cb_first = std::floor(2.0 * std::min({b0, b1, b2}));
      const double cb_last = std::floor(2.0 * std::max({b0, b1, b2}));
      const bool in_grid = std::fabs(ca_first) <= max_cell_index && std::fabs(ca_last) <= max_cell_index &&
                           std::fabs(cb_first) <= max_cell_index && std::fabs(cb_last) <= max_cell_index;
      // The count is that of the bounding rectangle, which is what the loops would visit, however
      // thin the triangle is. Multiplying in double avoids an integer overflow for huge triangles.
      if (!in_grid || (ca_last - ca_first + 1.0) * (cb_last - cb_first + 1.0) > static_cast<double>(max_triangle_cells)) {
        ++out.skipped;
        continue;
      }
      for (auto ca = static_cast<std::int64_t>(ca_first); ca <= static_cast<std::int64_t>(ca_last); ++ca) {
        for (auto cb = static_cast<std::int64_t>(cb_first); cb <= static_cast<std::int64_t>(cb_last); ++cb) {
          // The seed depends on the cell and axis alone, so triangles sharing a cell and a
          // projection get the same candidate point, and neighbours do not each invent one. Draws
          // are consumed in a fixed order (two for position, then type, density, sprite, height,
          // width, mirror); inserting or moving one changes the scattered grass.
          Draws draws{cell_seed(ca, cb, axis)};
          const float r1 = draws.next();
          const float r2 = draws.next();
          // The cell's centre moved by up to 0.1 m either way, so the point stays inside its own
          // cell. In cell 0 a draw of 0.60345 gives 0.25 + 0.02069 = 0.27069.
          const float pa = (static_cast<float>(ca) + 0.5f) * 0.5f + (2.0f * r1 - 1.0f) * 0.1f;
          const float pb = (static_cast<float>(cb) + 0.5f) * 0.5f + (2.0f * r2 - 1.0f) * 0.1f;
          // Solves p = p0 + u * e1 + v * e2 in the projected plane. The point is inside when both
          // are non-negative and their sum is at most 1; the test is negated so that NaN fails it.
          const float u = ((b2 - b0) * (pa - a0) - (a2 - a0) * (pb - b0)) / d;
          const float v = ((a1 - a0) * (pb - b0) - (b1 - b0) * (pa - a0)) / d;
          if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f)) continue;

          // A roulette over the types: with weights 0.2 and 0.6, x runs up to 0.8 and the second
          // type wins whenever x is 0.2 or more.
          const float x = total * draws.next();
          std::optional<std::size_t> chosen;
          float running = 0.0f;
          for (std::size_t t = 0; t < usable.size(); ++t) {
            running += weights[t];
            if (running > x) {
              chosen = t;
              break;
            }
          }
          if (!chosen) continue;
          // The chosen type's weight also acts as density. A weight of 0.3 keeps about three
          // candidates in ten, and one of 1 or more keeps each of them.
          if (!(draws.next() < weights[*chosen])) continue;

          const auto& sprites = usable[*chosen].sprites;
          const float r5 = draws.next();
          // The last sprite stands in if no cumulative value exceeds the draw, so the pointer is
          // never null.
          const SpriteEntry* sprite = &sprites.back();
          for (const SpriteEntry& s : sprites) {
            if (s.cumulative > r5) {
              sprite = &s;
              break;
            }
          }
          const float height = sprite->height[0] + (sprite->height[1] - sprite->height[0]) * draws.next();
          const float width = sprite->width[0] + (sprite->width[1] - sprite->width[0]) * draws.next();
          const bool mirror = draws.next() < 0.5f;
          Instance instance;
          // The point was chosen in the flat projection, but u and v are applied to the full
          // edges, so the instance lies on the sloping triangle itself.
          for (std::size_t c = 0; c < 3; ++c) instance.position[c] = p0[c] + u * e1[c] + v * e2[c];
          instance.normal = n;
          instance.size = {width, height};
          instance.quad = sprite->quad;
          // Masking with 3 also works for negative cells, where a remainder would turn negative:
          // cell (-1, 2) gives row 3, column 2, and so subset 0.
          instance.subset = subsets[4 * static_cast<std::size_t>(ca & 3) + static_cast<std::size_t>(cb & 3)];
          instance.mirror = mirror ? 1 : 0;
          out.instances.push_back(instance);
        }
      }
    }
  }
  return out;
}

std::string trace_line(std::string_view track, std::size_t patches, std::size_t types, const Scatter& scatter,
                       const gc::Distances& distances, double read_ms, double total_ms) {
  using quor_base::text::debug;
  using quor_base::text::fixed;
  // The types figure is the count passed in, whereas sprites counts the quads kept from usable
  // types, so the second can be 0 while the first is not.
  return "ground_detail enabled=true track=" + std::string(track) + " patches=" + std::to_string(patches) +
         " types=" + std::to_string(types) + " sprites=" + std::to_string(scatter.quads.size()) +
         " instances=" + std::to_string(scatter.instances.size()) + " lods=[" + debug(distances.lod0) + ", " +
         debug(distances.lod1) + ", " + debug(distances.lod2) + ", " + debug(distances.lod3) +
         "] fade_start=" + debug(distances.fade_start) + " billboards=camera-facing read_ms=" + fixed(read_ms, 3) +
         " total_ms=" + fixed(total_ms, 3) + " fidelity=experimental";
}

// The steps that can fail all come before the first change to the app, so an early return leaves
// the app without resources or systems from here.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, const quor_tools::route::Route& route) {
  const auto began = std::chrono::steady_clock::now();
  const auto since = [&began] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  };
  // Each reader's refusal after the name of the file it read.
  const std::string grass_file = route.track_file("grass.grs");
  QUOR_TRY(const auto grass, read(game_root / grass_file));
  QUOR_TRY(const auto patches, reader(gc::read_patches(grass), grass_file));
  const std::string cover_file = route.track_file("ground_cover.xml");
  QUOR_TRY(const auto xml, read(game_root / cover_file));
  QUOR_TRY(const auto document, reader(quor_formats::binxml::read(xml), cover_file));
  QUOR_TRY(const auto distances, reader(gc::read_distances(document), cover_file));
  const std::string package = route.track_file("ground_cover.pssg");
  QUOR_TRY(const auto bytes, read(game_root / package));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes), package));
  QUOR_TRY(const auto types, reader(gc::read_types(tree), package));
  constexpr std::string_view billboard_name = "gc_billboard.tga";
  QUOR_TRY(auto textures, ground_effect_assets::package(game_root, package, std::span(&billboard_name, 1)));
  const auto billboard = textures.find(billboard_name);
  if (billboard == textures.end()) return fail("ground cover texture absent");
  // Taken after parsing and texture loading, so this covers both; the total logged later adds the
  // scatter.
  const double read_ms = since();

  QUOR_TRY(Scatter scattered, scatter(patches, types));
  // The trace must be written before the instances and quads are moved into PendingDetail, or it
  // would report empty lists.
  quor_base::trace::line(trace_line(route.track_name(), patches.size(), types.size(), scattered, distances, read_ms,
                                    since()));
  if (scattered.skipped > 0) {
    quor_base::trace::line("ground_detail skipped_triangles=" + std::to_string(scattered.skipped) +
                           " reason=nonfinite-or-oversized max_cells=" + std::to_string(max_triangle_cells));
  }
  // A stream already in the world is kept, since other users may have put it there.
  app.world().insert_resource_if_absent<mesh_stream::MeshStream>();
  app.world().insert_resource(PendingDetail{std::move(scattered.instances), std::move(scattered.quads),
                                            std::move(billboard->second),
                                            {distances.lod0, distances.lod1, distances.lod2, distances.lod3},
                                            distances.fade_start});
  // Ordering present after start lets the first frame already have its meshes, and ordering it
  // after the camera systems makes the quads face this frame's camera instead of the last one's.
  app.add_system(quor_engine::Stage::update, "quor_app::ground_detail::start", start);
  app.add_system(quor_engine::Stage::update, "quor_app::ground_detail::present", present)
      .after("quor_app::ground_detail::start")
      .after(assembly::drive_present_label)
      .after("quor_app::replay::frame_camera")
      .after(ground_effect_assets::validation_camera_label);
  ground_effect_assets::install_timing(app);
  return {};
}

// Appends to out rather than replacing its content, and always emits four vertices per member,
// shown or not, so the byte count matches the fixed index list built in start. The subset must be
// 0 to 3.
void billboards(const GroundDetail& detail, std::size_t subset, math::Vec3 eye, const mesh::VertexLayout& layout,
                std::vector<std::uint8_t>& out) {
  const auto* position = layout.find(mesh::attribute::position);
  const auto* normal = layout.find(mesh::attribute::normal);
  const auto* uv = layout.find(mesh::attribute::uv0);
  const std::uint32_t stride = layout.stride;
  const auto& members = detail.subsets[subset];
  const std::size_t start_at = out.size();
  out.resize(start_at + members.size() * 4 * stride);
  const auto put = [&](std::size_t vertex, const mesh::VertexLayout::Entry* entry, const float* values, std::size_t n) {
    // Leaves out an attribute the layout lacks or that would run past the vertex. Its bytes keep
    // the zeros from the resize.
    if (entry == nullptr || entry->offset + 4 * n > stride) return;
    std::memcpy(out.data() + start_at + vertex * stride + entry->offset, values, 4 * n);
  };
  const float reach = detail.distances[subset];
  for (std::size_t k = 0; k < members.size(); ++k) {
    const Instance& i = detail.instances[members[k]];
    const math::Vec3 at{i.position[0], i.position[1], i.position[2]};
    // Upright, turned about world up towards the camera.
    float dx = eye.x - at.x, dz = eye.z - at.z;
    const float flat = std::sqrt(dx * dx + dz * dz);
    // Distance is measured in three dimensions, so a high camera also hides grass, while the
    // facing below uses only the ground plane.
    const bool shown = math::length(eye - at) <= reach;
    // An eye exactly above or below has no horizontal direction. The sprite then faces +Z, which
    // avoids a division by zero.
    if (flat > 0.0f && std::isfinite(flat)) {
      dx /= flat;
      dz /= flat;
    } else {
      dx = 0.0f;
      dz = 1.0f;
    }
    // The horizontal direction to the eye turned by a quarter. An eye along +Z gives dx = 0 and dz
    // = 1, so right is +X.
    const math::Vec3 right{dz, 0.0f, -dx};
    const Quad& quad = detail.quads[i.quad];
    // A mirrored sprite swaps the texture coordinates across (corners 0-1 along the bottom,
    // 2-3 along the top), keeping its winding.
    static constexpr std::array<std::size_t, 4> across = {1, 0, 3, 2};
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t vertex = 4 * k + c;
      math::Vec3 p = at;
      // Beyond reach the four corners coincide at the instance, which gives triangles of no area
      // and draws nothing, without changing the mesh's size.
      if (shown) p = at + right * (quad[c][0] * i.size[0]) + math::Vec3{0, 1, 0} * (quad[c][1] * i.size[1]);
      const float ps[3]{p.x, p.y, p.z};
      put(vertex, position, ps, 3);
      put(vertex, normal, i.normal.data(), 3);
      put(vertex, uv, quad[4 + (i.mirror != 0 ? across[c] : c)].data(), 2);
    }
  }
}

// Runs on each update, but the resource is removed on the first, so later calls return at once.
quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto taken = world.remove_resource<PendingDetail>();
  if (!taken) return {};
  PendingDetail& pending = *taken;
  GroundDetail detail;
  detail.instances = std::move(pending.instances);
  detail.quads = std::move(pending.quads);
  detail.distances = pending.distances;
  detail.fade_start = pending.fade_start;
  // Stores indices into the instance list instead of copies. The clamp keeps a subset above 3
  // inside the array.
  for (std::uint32_t k = 0; k < detail.instances.size(); ++k) {
    detail.subsets[std::min<std::size_t>(detail.instances[k].subset, 3)].push_back(k);
  }
  auto* images = world.resource_mut<quor_engine::assets::Assets<quor_engine::image::Image>>();
  auto* meshes = world.resource_mut<quor_engine::assets::Assets<mesh::Mesh>>();
  auto* materials = world.resource_mut<quor_engine::assets::Assets<material::StandardMaterial>>();
  // Without the asset stores nothing can be drawn, but the sorted instances remain available as a
  // resource. Their mesh handles stay empty, and present passes over those.
  if (images == nullptr || meshes == nullptr || materials == nullptr) {
    world.insert_resource(std::move(detail));
    return {};
  }
  quor_engine::image::ImageSampler sampler;
  auto image = texture_upload::image_with_color_space(pending.billboard, sampler, true);
  if (!image) return fail("ground cover texture: " + image.error());
  material::StandardMaterial grass;
  grass.base_colour_texture = images->add(std::move(*image));
  grass.alpha_mode = material::AlphaMode::mask;
  grass.perceptual_roughness = 1.0f;
  grass.reflectance = 0.0f;
  // With culling cleared, a quad is visible from either side, so its winding towards the eye does
  // not matter.
  grass.cull.reset();
  grass.double_sided = true;
  const auto look = materials->add(std::move(grass));
  std::vector<std::pair<std::size_t, mesh::Mesh>> made;
  for (std::size_t s = 0; s < detail.subsets.size(); ++s) {
    const std::size_t n = detail.subsets[s].size();
    if (n == 0) continue;
    mesh::Mesh m;
    // Four vertices and six indices per instance: three instances make 12 and 18. These sizes must
    // agree with what billboards writes. Indices are 32 bits wide because a subset can need more
    // than 65536 vertices.
    m.set_f32x3(mesh::attribute::position, std::vector<math::Vec3>(4 * n));
    m.set_f32x3(mesh::attribute::normal, std::vector<math::Vec3>(4 * n, math::Vec3{0, 1, 0}));
    m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>(4 * n));
    std::vector<std::uint32_t> indices;
    indices.reserve(6 * n);
    for (std::uint32_t q = 0; q < n; ++q) {
      // Two triangles share the diagonal from corner 0 to corner 2, so the second quad uses 4, 5,
      // 6 and 4, 6, 7.
      for (const std::uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(4 * q + corner);
    }
    // Zero-sized quads until the first frame turns them.
    m.indices = std::move(indices);
    made.emplace_back(s, std::move(m));
  }
  for (auto& [s, m] : made) {
    const auto handle = meshes->add(std::move(m));
    detail.meshes[s] = handle;
    // Instance positions are already in world space, hence the identity transform. Frustum culling
    // is off because the positions at this point are all at the origin and say nothing about where
    // the grass will be.
    world.spawn_with(quor_engine::ecs::Name{"ground cover " + std::to_string(s)}, mesh::Mesh3d{handle},
                     material::MeshMaterial3d{look}, quor_engine::transform::Transform{},
                     quor_engine::render::view::NoFrustumCulling{}, quor_engine::render::shadow::NotShadowCaster{});
  }
  world.insert_resource(std::move(detail));
  return {};
}

// Does nothing until start has stored GroundDetail, and nothing in a world without a mesh store or
// stream.
void present(quor_engine::ecs::World& world) {
  const ground_effect_assets::CostTimer cost(ground_effect_assets::Counter::grass);
  const auto* detail = world.resource<GroundDetail>();
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  const auto* meshes = world.resource<quor_engine::assets::Assets<mesh::Mesh>>();
  if (detail == nullptr || stream == nullptr || meshes == nullptr) return;
  std::vector<math::Vec3> eyes;
  world.query<const ViewerCamera, const quor_engine::transform::Transform>().for_each(
      [&](quor_engine::ecs::Entity, const ViewerCamera&, const quor_engine::transform::Transform& t) {
        eyes.push_back(t.translation);
      });
  // With no viewer camera, or with several, there is no single eye to face, so no new vertices are
  // written.
  if (eyes.size() != 1) return;
  for (std::size_t s = 0; s < detail->meshes.size(); ++s) {
    if (!detail->meshes[s]) continue;
    const mesh::Mesh* m = meshes->get(*detail->meshes[s]);
    if (m == nullptr) continue;
    const mesh::VertexLayout layout = m->layout();
    // The layout comes from the mesh itself, so the written bytes match its packing. The callback
    // holds references to locals of this loop and must therefore run before the iteration ends.
    stream->write(*detail->meshes[s], [&](std::vector<std::uint8_t>& bytes) { billboards(*detail, s, eyes[0], layout, bytes); });
  }
}

}  // namespace quor_app::ground_detail
