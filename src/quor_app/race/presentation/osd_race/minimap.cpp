/*
 * Draws the race map inside the "track_mask" node of the display scene. `minimap` collects the
 * track line and the car poses into a MapFrame, and `step` places a camera behind the player,
 * projects the line into a ribbon mesh cut to a circle, and moves one marker per car. On the first
 * frame with a line and the mask node, `first_run` measures the circle, replaces the mask's mesh
 * with the ribbon and prepares the markers; the Minimap state keeps those handles for later
 * frames. Ribbon and markers share one camera, centre and radius, which keeps them aligned.
 */
#include "quor_app/race/presentation/osd_race/minimap.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "quor_app/osd/material.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_app/osd/view.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/presentation/track_model.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_app::race_osd {

namespace {

namespace rv = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::math::Mat4;
using quor_engine::math::Vec3;
using quor_engine::math::Vec4;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;

constexpr std::size_t polygon_sides = 64;
constexpr std::size_t max_vertices = 65535;
// A polygon whose corners all lie this close to the centre needs no cut against the 64 edges.
constexpr float inner_share = 0.99879545f;  // cos(pi / 64)

struct P2 {
  float x = 0.0f;
  float y = 0.0f;
};

// Transforms a ground point: the height is taken as 0, so the second column drops out and hills do
// not bend the map. The cars go through the same function and so stay on the ribbon.
Vec3 to_view(const Mat4& m, float x, float z) {
  const auto& c = m.columns;
  return {c[0].x * x + c[2].x * z + c[3].x, c[0].y * x + c[2].y * z + c[3].y, c[0].z * x + c[2].z * z + c[3].z};
}

// The point where the segment a-b crosses the near plane.
Vec3 near_cut(Vec3 a, Vec3 b) {
  // Called for ends on opposite sides of the plane, so their depths differ and the divisor is not
  // 0.
  const float t = (near_depth - a.z) / (b.z - a.z);
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, near_depth};
}

// The polygon's part in front of the near plane (z at or below it).
std::vector<Vec3> clip_near(const std::array<Vec3, 4>& quad) {
  std::vector<Vec3> out;
  // Cutting a convex four-sided shape with one plane leaves at most five corners.
  out.reserve(5);
  for (std::size_t i = 0; i < quad.size(); ++i) {
    const Vec3 a = quad[i];
    const Vec3 b = quad[(i + 1) % quad.size()];
    const bool a_in = a.z <= near_depth;
    const bool b_in = b.z <= near_depth;
    if (a_in) out.push_back(a);
    if (a_in != b_in) out.push_back(near_cut(a, b));
  }
  return out;
}

// Divides by w, which is the distance in front of the camera, so points must be past the near
// plane first. The view's -1 .. 1 range then becomes centre - radius .. centre + radius.
P2 project(const Mat4& projection, Vec3 v, std::array<float, 2> centre, float radius) {
  const Vec4 clip = projection * Vec4{v.x, v.y, v.z, 1.0f};
  return {centre[0] + clip.x / clip.w * radius, centre[1] + clip.y / clip.w * radius};
}

// Positive when p lies to the left of a-b, which is the inside of a counter-clockwise polygon; 0
// on the line.
float side(P2 a, P2 b, P2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// The polygon cut to the inside of the edge a-b of a counter-clockwise convex polygon.
void clip_edge(std::vector<P2>& polygon, std::vector<P2>& scratch, P2 a, P2 b) {
  scratch.clear();
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const P2 p = polygon[i];
    const P2 q = polygon[(i + 1) % polygon.size()];
    const float sp = side(a, b, p);
    const float sq = side(a, b, q);
    if (sp >= 0.0f) scratch.push_back(p);
    if ((sp >= 0.0f) != (sq >= 0.0f)) {
      // One of the two values is negative and the other is not, so the difference cannot be 0.
      // With sp = 3 and sq = -1 the cut lies at 0.75 of the way to q.
      const float t = sp / (sp - sq);
      scratch.push_back({p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t});
    }
  }
  // Swapping lets the two buffers keep their storage through the many cuts of a frame.
  polygon.swap(scratch);
}

std::optional<std::size_t> node_of(const osd_scene::Osd& osd, std::string_view name) {
  const auto found = std::ranges::find(osd.nodes, name, &osd_scene::NodeRecord::name);
  if (found == osd.nodes.end()) return std::nullopt;
  return static_cast<std::size_t>(found - osd.nodes.begin());
}

std::optional<Entity> entity_of(const osd_scene::Osd& osd, std::string_view name) {
  const auto found = osd.node_index.find(name);
  if (found == osd.node_index.end()) return std::nullopt;
  return found->second;
}

// The ribbon's material: a flat, slightly transparent grey over the scene's mask images.
StandardMaterial ribbon_material(const osd_scene::material::Textures& textures) {
  namespace slot = osd_scene::material::slot;
  osd_scene::material::Block block = osd_scene::material::default_block();
  block[slot::colour] = 0.8235294f;
  block[slot::colour + 1] = 0.8235294f;
  block[slot::colour + 2] = 0.8235294f;
  block[slot::alpha] = 0.9372549f;
  const std::array<float, 4> a{1.0f, 0.01f, 1.0f, 1.0f};
  const std::array<float, 4> b{1.0f, 0.0f, 0.0f, 1.0f};
  // Each group of four fills consecutive slots, starting at `scroll_x` and at `mode`, so this
  // relies on the order of the slots in the block.
  std::copy(a.begin(), a.end(), block.begin() + slot::scroll_x);
  std::copy(b.begin(), b.end(), block.begin() + slot::mode);
  return osd_scene::material::osd_material(block, textures);
}

// The mask's own images, which the ribbon draws through.
osd_scene::material::Textures mask_textures(World& world, Entity mask) {
  // Stays empty when the material or its store is missing, and the ribbon is then made without
  // images.
  osd_scene::material::Textures textures;
  const auto* material = world.get<MeshMaterial3d>(mask);
  const auto* store = world.resource<Assets<StandardMaterial>>();
  if (material == nullptr || store == nullptr) return textures;
  if (const StandardMaterial* m = store->get(material->material)) {
    textures.diffuse = m->base_colour_texture;
    textures.glow = m->emissive_texture;
  }
  return textures;
}

// Runs once: the flag is set first, so an early return below is not retried. What was found by
// then still counts, and `step` works with a missing ribbon or an empty marker list.
void first_run(World& world, Minimap& m, const osd_scene::Osd& osd, const osd_scene::NodeRecord& record, Entity mask,
               std::size_t entrants) {
  m.initialised = true;
  const auto& b = record.bounds;
  m.centre = std::array<float, 2>{(b[0] + b[3]) * 0.5f, (b[1] + b[4]) * 0.5f};
  // The smaller side decides, so the circle fits the node: bounds of 20 by 16 give a radius of 8.
  m.radius = std::min(b[3] - b[0], b[4] - b[1]) * 0.5f;
  auto* meshes = world.resource_mut<Assets<Mesh>>();
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  if (meshes == nullptr || materials == nullptr) return;
  // Starts as an empty mesh; the kept handle lets `step` rewrite its contents each frame without
  // touching the entity.
  m.ribbon = meshes->add(osd_scene::text::engine_mesh(quor_formats::osd::Mesh{}));
  const auto textures = mask_textures(world, mask);
  // The mask entity stays as the ribbon's parent, but its own shape must no longer be drawn over
  // the map.
  world.remove<Mesh3d>(mask);
  const auto material = materials->add(ribbon_material(textures));
  const rv::RenderLayers layer{std::uint64_t{1} << osd_scene::view::layer};
  const Entity ribbon =
      world.spawn_with(Mesh3d{*m.ribbon}, MeshMaterial3d{material}, Transform{},
                       quor_engine::transform::GlobalTransform{}, rv::Visibility::inherited, layer, rv::NoFrustumCulling{});
  quor_engine::ecs::set_parent(world, ribbon, mask);

  const auto player = entity_of(osd, "player");
  const auto opponent = entity_of(osd, "opponent") ? entity_of(osd, "opponent") : player;
  if (!player || !opponent) return;
  // The template's depth and scale are remembered because `step` overwrites both on the markers;
  // later values are worked out from these.
  if (const auto* t = world.get<Transform>(*opponent)) {
    m.marker_depth = t->translation.z;
    m.marker_scale = t->scale;
  }
  // The index in this list is the car's index in MapFrame::poses: the player is 0, the scene's
  // opponent node 1, and the copies below follow from 2.
  m.markers = {*player, *opponent};
  if (entrants < 3) return;
  // Copies: spawning and inserting may move the template's components.
  const auto copy_of = [&](const auto* component) {
    return component != nullptr ? std::optional(*component) : std::nullopt;
  };
  const auto mesh = copy_of(world.get<Mesh3d>(*opponent));
  const auto look = copy_of(world.get<MeshMaterial3d>(*opponent));
  const auto transform = copy_of(world.get<Transform>(*opponent));
  const auto parent = copy_of(world.get<quor_engine::ecs::Parent>(*opponent));
  for (std::size_t k = 2; k < entrants; ++k) {
    const Entity copy = world.spawn_with(transform.value_or(Transform{}), quor_engine::transform::GlobalTransform{},
                                         rv::Visibility::inherited, layer, rv::NoFrustumCulling{});
    if (mesh) world.insert(copy, *mesh);
    if (look) world.insert(copy, *look);
    if (parent) quor_engine::ecs::set_parent(world, copy, parent->entity);
    m.markers.push_back(copy);
  }
}

}  // namespace

// Finds the track row through the route's model and reads its three map values. A missing
// database, table, row or value gives a default MapView, never a partly filled one.
MapView MapView::load(const std::filesystem::path& game_root, std::string_view route) {
  const auto database = quor_tools::read_database(game_root);
  if (!database) return {};
  const auto* tracks = database->table("track");
  const auto model = track_model(*database, route);
  if (tracks == nullptr || !model) return {};
  const auto id = model->int_("track_id");
  if (!id) return {};
  for (const auto values : tracks->rows) {
    const quor_formats::database::Row row(*tracks, values);
    // A row without an id does not match, since an empty optional differs from the id found above.
    if (row.int_("id") != id) continue;
    const auto zoom = row.float_("minimap_zoom");
    const auto behind = row.float_("minimap_dist_behind");
    const auto above = row.float_("minimap_dist_above");
    if (!zoom || !behind || !above) return {};
    return {*zoom, *behind, *above};
  }
  return {};
}

std::string view_line(std::string_view route, const MapView& view) {
  namespace text = quor_base::text;
  return fmt::format("osd_minimap version=1 event=view route={} zoom={} behind={} above={}", route,
                     text::plain(view.zoom), text::plain(view.behind), text::plain(view.above));
}

// Builds a right-handed view matrix: the rows of the rotation are the side, up and backward axes,
// so what lies ahead has a negative z. `eye` and `target` must differ, and their line must not run
// along `up`, or the side axis has no direction.
Mat4 look_at(Vec3 eye, Vec3 target, Vec3 up) noexcept {
  namespace m = quor_engine::math;
  const Vec3 f = m::normalize(target - eye);
  const Vec3 s = m::normalize(m::cross(f, up));
  const Vec3 u = m::cross(s, f);
  Mat4 out;
  out.columns[0] = {s.x, u.x, -f.x, 0.0f};
  out.columns[1] = {s.y, u.y, -f.y, 0.0f};
  out.columns[2] = {s.z, u.z, -f.z, 0.0f};
  out.columns[3] = {-m::dot(s, eye), -m::dot(u, eye), m::dot(f, eye), 1.0f};
  return out;
}

Mat4 perspective(float fov_y, float aspect, float near, float far) noexcept {
  const float h = 1.0f / std::tan(fov_y * 0.5f);
  // Maps the near plane to depth 0 and the far plane to 1. The -1 in the third column puts -z into
  // w, which is the distance `project` divides by.
  const float r = far / (near - far);
  Mat4 out;
  out.columns[0] = {h / aspect, 0.0f, 0.0f, 0.0f};
  out.columns[1] = {0.0f, h, 0.0f, 0.0f};
  out.columns[2] = {0.0f, 0.0f, r, -1.0f};
  out.columns[3] = {0.0f, 0.0f, r * near, 0.0f};
  return out;
}

std::optional<MapCamera> map_camera(const MapView& view, Vec3 position, Vec3 forward) {
  const float length = std::hypot(forward.x, forward.z);
  // Written as a negated comparison so that a NaN length fails as well. A car pointing straight up
  // or down has no heading on the map, and then there is no camera.
  if (!(length > 1e-6f) || !std::isfinite(length)) return std::nullopt;
  const float fx = forward.x / length;
  const float fz = forward.z / length;
  // The heading is flattened, so pitch does not move the camera. The eye's height is `above`
  // itself, not added to the car's: with behind = 50, a car at x 100, z 200 facing +z gives an eye
  // at x 100, z 150.
  const Vec3 eye{position.x - view.behind * fx, view.above, position.z - view.behind * fz};
  const Vec3 target{position.x, 10.0f, position.z};
  constexpr float fov = 60.0f * std::numbers::pi_v<float> / 180.0f;
  return MapCamera{look_at(eye, target, {0.0f, 1.0f, 0.0f}), perspective(fov, 1.0f, 0.1f, 10000.0f)};
}

quor_formats::osd::Mesh map_ribbon(std::span<const std::array<float, 3>> points, bool closed, const Mat4& view,
                                   const Mat4& projection, float half_width, std::array<float, 2> centre,
                                   float radius) {
  quor_formats::osd::MeshLists out;
  const std::size_t n = points.size();
  if (n < 2) return {};
  std::vector<std::array<Vec3, 2>> edges(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The direction at a point runs from its previous to its next neighbour, which gives both
    // adjoining segments the same edge there. A closed line wraps round; the ends of an open one
    // use themselves as the missing neighbour.
    const std::size_t prev = closed ? (i + n - 1) % n : (i == 0 ? 0 : i - 1);
    const std::size_t next = closed ? (i + 1) % n : std::min(i + 1, n - 1);
    float dx = points[next][0] - points[prev][0];
    float dz = points[next][2] - points[prev][2];
    const float length = std::hypot(dx, dz);
    if (length > 0.0f && std::isfinite(length)) {
      dx /= length;
      dz /= length;
    } else {
      // With coinciding neighbours there is no direction, so both edges fall on the point and the
      // ribbon narrows to nothing there instead of spreading NaN.
      dx = 0.0f;
      dz = 0.0f;
    }
    const float x = points[i][0];
    const float z = points[i][2];
    // The offset is at right angles to the direction: heading along +z (dx 0, dz 1) the edges lie
    // at x + half_width and x - half_width.
    edges[i] = {to_view(view, x + half_width * dz, z - half_width * dx),
                to_view(view, x - half_width * dz, z + half_width * dx)};
  }
  std::array<P2, polygon_sides> circle;
  for (std::size_t k = 0; k < polygon_sides; ++k) {
    const float angle = static_cast<float>(k) * 2.0f * std::numbers::pi_v<float> / static_cast<float>(polygon_sides);
    circle[k] = {centre[0] + radius * std::cos(angle), centre[1] + radius * std::sin(angle)};
  }
  const float inner = radius * inner_share;
  // A closed line has one more segment, joining the last point to the first.
  const std::size_t segments = closed ? n : n - 1;
  std::vector<P2> polygon;
  std::vector<P2> scratch;
  for (std::size_t i = 0; i < segments; ++i) {
    const std::size_t j = (i + 1) % n;
    // Ordered so that the corners run round the outline; pairing them straight across would give a
    // crossed shape that cannot be clipped.
    const std::array<Vec3, 4> quad{edges[i][0], edges[i][1], edges[j][1], edges[j][0]};
    // A quad with a corner in front leaves at least that corner after the near cut, which the
    // reads of `polygon.front()` below need.
    if (std::ranges::all_of(quad, [](Vec3 v) { return v.z > near_depth; })) continue;
    const auto front = clip_near(quad);
    polygon.clear();
    for (const Vec3 v : front) polygon.push_back(project(projection, v, centre, radius));
    float x0 = polygon.front().x, x1 = x0, y0 = polygon.front().y, y1 = y0;
    bool inside = true;
    for (const P2 p : polygon) {
      x0 = std::min(x0, p.x);
      x1 = std::max(x1, p.x);
      y0 = std::min(y0, p.y);
      y1 = std::max(y1, p.y);
      inside = inside && std::hypot(p.x - centre[0], p.y - centre[1]) <= inner;
    }
    // Drops segments whose bounding box misses the square around the circle, before the costly cut
    // against 64 edges.
    if (x1 < centre[0] - radius || x0 > centre[0] + radius || y1 < centre[1] - radius || y0 > centre[1] + radius) {
      continue;
    }
    if (!inside) {
      // Cuts against one circle edge after another and stops once nothing with an area is left.
      for (std::size_t k = 0; k < polygon_sides && polygon.size() >= 3; ++k) {
        clip_edge(polygon, scratch, circle[k], circle[(k + 1) % polygon_sides]);
      }
    }
    if (polygon.size() < 3) continue;
    // Indices are 16 bits wide. When the next polygon would not fit, the rest of the line is left
    // out rather than letting indices wrap.
    if (out.positions.size() + polygon.size() > max_vertices) break;
    const auto first = static_cast<std::uint16_t>(out.positions.size());
    for (const P2 p : polygon) {
      out.positions.push_back({p.x, p.y, 0.0f});
      out.normals.push_back({0.0f, 0.0f, 1.0f});
      out.uvs.push_back({0.0f, 0.0f});
    }
    // Fans out from the first corner, which is enough for a convex polygon: four corners give the
    // triangles 0-1-2 and 0-2-3.
    for (std::size_t k = 1; k + 1 < polygon.size(); ++k) {
      out.indices.push_back(first);
      out.indices.push_back(static_cast<std::uint16_t>(first + k));
      out.indices.push_back(static_cast<std::uint16_t>(first + k + 1));
    }
  }
  return quor_formats::osd::Mesh::copy_of(out);
}

// Brings the map up to date for one frame. The checks come in order of need: a line, then the mask
// node, then the measured circle, then the player's pose, which is poses[0]. When one is missing,
// the ribbon and markers keep what they had.
void step(World& world, Minimap& m, const osd_scene::Osd& osd, const MapView& view, const MapFrame& frame) {
  if (frame.line.empty()) return;
  const auto index = node_of(osd, "track_mask");
  const auto mask = entity_of(osd, "track_mask");
  if (!index || !mask) return;
  // The marker list is sized here, from the entrants of this first frame.
  if (!m.initialised) first_run(world, m, osd, osd.nodes[*index], *mask, frame.entrants);
  if (!m.centre) return;
  if (frame.poses.empty() || !frame.poses[0]) return;
  const auto camera = map_camera(view, frame.poses[0]->position, frame.poses[0]->forward);
  if (!camera) return;
  const float half_width = view.zoom * 0.03f;

  if (m.ribbon) {
    auto* meshes = world.resource_mut<Assets<Mesh>>();
    if (Mesh* mesh = meshes != nullptr ? meshes->get_mut(*m.ribbon) : nullptr) {
      const auto ribbon =
          map_ribbon(frame.line, frame.closed, camera->view, camera->projection, half_width, *m.centre, m.radius);
      *mesh = osd_scene::text::engine_mesh(ribbon);
    }
  }

  // The ribbon lies at depth 0 of the map node: markers stack above it, or below when the
  // template sits under the ribbon, the player's nearest the viewer.
  const float step_z = 0.0f < m.marker_depth ? -0.002f : 0.002f;
  const std::size_t n = m.markers.size();
  std::optional<float> player_distance;
  struct Placed {
    bool shown = false;
    float x = 0.0f;
    float y = 0.0f;
    float distance = 0.0f;
  };
  const auto place = [&](std::size_t k) {
    Placed p;
    if (k >= frame.poses.size() || !frame.poses[k]) return p;
    const Vec3 at = frame.poses[k]->position;
    const Vec3 v = to_view(camera->view, at.x, at.z);
    // Must precede the projection, which would divide by a zero or negative distance for a car
    // behind the camera.
    if (v.z > near_depth) return p;
    const P2 q = project(camera->projection, v, *m.centre, m.radius);
    if (std::hypot(q.x - (*m.centre)[0], q.y - (*m.centre)[1]) > m.radius) return p;
    return Placed{true, q.x, q.y, -v.z};
  };
  for (std::size_t k = 0; k < n; ++k) {
    auto* t = world.get_mut<Transform>(m.markers[k]);
    if (t == nullptr) continue;
    // Lower indices get more steps: with three markers and a template depth of 0 the player lies
    // at 0.006, the next at 0.004 and the last at 0.002, so overlapping markers have a fixed
    // order.
    t->translation.z = m.marker_depth + step_z * static_cast<float>(n - k);
    const bool allowed = k == 0 || k < frame.entrants;
    const Placed p = allowed ? place(k) : Placed{};
    if (!p.shown) {
      // Hidden by moving it aside, not by removing it, so the same entity returns as soon as its
      // car is back on the map.
      t->translation.x = hidden_x;
      continue;
    }
    t->translation.x = p.x;
    t->translation.y = p.y;
    if (k == 0) {
      t->rotation = quor_engine::math::Quat::identity();
      // Index 0 is handled first, so the distance is known when the opponents are scaled; without
      // it they use 1.
      player_distance = p.distance;
      continue;
    }
    const float dp = player_distance.value_or(1.0f);
    // Scales by distance relative to the player: with the player at 60, a car at 120 is drawn at
    // half size, and one at 10 would be 6 times as large but is held at 4. It multiplies the
    // template's scale, not the current one, which would compound from frame to frame.
    const float factor = std::clamp(dp / p.distance, 0.25f, 4.0f);
    t->scale = m.marker_scale * factor;
  }
}

void minimap(World& world, Minimap& m) {
  const auto* driving = world.resource<Driving>();
  const auto* osd = world.resource<osd_scene::Osd>();
  if (driving == nullptr || osd == nullptr || !driving->line) return;
  MapFrame frame;
  const auto points = driving->line->points();
  frame.line.assign(points.begin(), points.end());
  frame.closed = !driving->line->open();
  const auto& field = driving->opponents;
  if (field && field->standings) frame.entrants = field->standings->cars.size();
  // Reads at least the player's pose, so the map also works without opponents or standings.
  for (std::size_t k = 0; k < std::max<std::size_t>(frame.entrants, 1); ++k) {
    const auto pose = race_hud::car_pose(*driving, k);
    if (!pose) {
      // An empty entry keeps the later poses at their own car's index.
      frame.poses.emplace_back();
      continue;
    }
    // Column-major: the third column is the car's local z axis, its forward direction.
    frame.poses.push_back(MapFrame::Pose{{(*pose)[12], (*pose)[13], (*pose)[14]}, {(*pose)[8], (*pose)[9], (*pose)[10]}});
  }
  const auto* view = world.resource<MapView>();
  step(world, m, *osd, view != nullptr ? *view : MapView{}, frame);
}

std::string install_minimap(quor_engine::App& app, const std::string& after) {
  const std::string name = "quor_app::race_osd::minimap";
  app.add_system(quor_engine::Stage::update, name,
                 [state = Minimap{}](World& world) mutable { minimap(world, state); })
      .after(after);
  return name;
}

}  // namespace quor_app::race_osd
