/*
 * Turns tree cards, sheets and facing quads towards the camera on the CPU by rewriting their
 * vertices. FacingSource::from_mesh reads what a part's mesh provides, FacingSource::placed joins
 * that with one tree's matrix, and place_sheets stores the result on the entity as a Facing. After
 * that, present runs in the update stage and has turned write fresh vertex bytes into each visible
 * tree's mesh through the MeshStream. sun_faced does a similar turn towards the sun and returns a
 * whole mesh. Each turn starts from the stored centres and corners, never from the last result, so
 * errors don't build up over frames.
 */
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <numbers>
#include <span>

#include "quor_app/assembly.hpp"
#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_app/scene/trees/shadow_twins.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_app/camera/orbit.hpp"

namespace quor_app::source_trees {

namespace {

namespace mesh = quor_engine::render::mesh;
using quor_engine::math::Vec3;

// Gives nothing for a missing attribute or one that is not two floats. Each pair takes 8 bytes,
// and the bytes are copied out instead of being read in place as floats.
std::optional<std::vector<std::array<float, 2>>> pairs(const mesh::Attribute* attribute) {
  if (attribute == nullptr || attribute->format != quor_engine::gpu::VertexFormat::f32x2) return std::nullopt;
  std::vector<std::array<float, 2>> out(attribute->bytes.size() / 8);
  std::memcpy(out.data(), attribute->bytes.data(), out.size() * 8);
  return out;
}

using quor_engine::math::dot;
using quor_engine::math::length;

// The unit vector, or `fallback` for a zero or non-finite length.
Vec3 unit(Vec3 v, Vec3 fallback) {
  const float l = length(v);
  // Written as !(l > 0) so that a NaN length also takes the fallback; isfinite then catches
  // infinity.
  if (!(l > 0.0f) || !std::isfinite(l)) return fallback;
  return v * (1.0f / l);
}

// The inverse of the linear part by its adjugate; zero columns for a singular one.
std::array<Vec3, 3> inverse_linear(const std::array<Vec3, 3>& c) {
  const Vec3 a = c[0], b = c[1], d = c[2];
  const Vec3 r0{b.y * d.z - b.z * d.y, b.z * d.x - b.x * d.z, b.x * d.y - b.y * d.x};  // b × d
  const Vec3 r1{d.y * a.z - d.z * a.y, d.z * a.x - d.x * a.z, d.x * a.y - d.y * a.x};  // d × a
  const Vec3 r2{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};  // a × b
  // The determinant is a · (b × d). For a uniform scale of 2, r0 is (4, 0, 0) and det is 8, so the
  // first inverse column is (0.5, 0, 0).
  const float det = dot(a, r0);
  // With zero columns every corner offset becomes zero, so the quads of a singular placement
  // shrink to their centres instead of filling with infinities.
  if (det == 0.0f || !std::isfinite(det)) return {};
  const float k = 1.0f / det;
  // Rows of the inverse are r0, r1, r2; its columns gather their components.
  return {Vec3{r0.x * k, r1.x * k, r2.x * k}, Vec3{r0.y * k, r1.y * k, r2.y * k}, Vec3{r0.z * k, r1.z * k, r2.z * k}};
}

Vec3 apply(const std::array<Vec3, 3>& m, Vec3 v) { return m[0] * v.x + m[1] * v.y + m[2] * v.z; }

bool write3(std::span<std::uint8_t> vertex, std::uint32_t offset, Vec3 v) {
  // The span is a single vertex, so this keeps a write from running into the next one. On false
  // nothing has been written.
  if (offset + 12 > vertex.size()) return false;
  const float f[3]{v.x, v.y, v.z};
  std::memcpy(vertex.data() + offset, f, 12);
  return true;
}
bool write2(std::span<std::uint8_t> vertex, std::uint32_t offset, float a, float b) {
  if (offset + 8 > vertex.size()) return false;
  const float f[2]{a, b};
  std::memcpy(vertex.data() + offset, f, 8);
  return true;
}

}  // namespace

std::optional<FacingSource> FacingSource::from_mesh(std::string_view name, const mesh::Mesh& m) {
  if (name.size() < 11) return std::nullopt;
  // The prefix decides how the part turns. Cards and sheets turn about the vertical axis, and
  // cards also choose a view from an atlas; facing parts follow the camera's right and up axes.
  const bool card = name.starts_with("trees/card/");
  const bool sheet = name.starts_with("trees/sheet/");
  const bool facing = name.starts_with("trees/facing/");
  if (!card && !sheet && !facing) return std::nullopt;
  FacingSource out;
  if (card) {
    out.atlas = pairs(m.get(mesh::attribute::uv0));
    if (!out.atlas) return std::nullopt;
  }
  const mesh::Attribute* positions = m.get(mesh::attribute::position);
  auto corners = pairs(m.get(mesh::attribute::uv1));
  if (positions == nullptr || positions->format != quor_engine::gpu::VertexFormat::f32x3 || !corners) return std::nullopt;
  out.centres = m.positions();
  // Position holds the centre of a vertex's quad and uv1 its corner offset from there. They are
  // paired by index, so the counts must match.
  if (corners->size() != out.centres.size()) return std::nullopt;
  out.corners = std::move(*corners);
  auto packed = m.packed_vertices();
  if (!packed) return std::nullopt;
  // Shared by all placements of the part; each Facing gets its own working copy in placed.
  out.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*packed));
  out.layout = m.layout();
  out.cylindrical = card || sheet;
  out.not_sheet = !sheet;
  return out;
}

Facing FacingSource::placed(const FacingSource& source, const Matrix4& matrix) {
  Facing out;
  // The matrix is column-major: elements 0 to 2, 4 to 6 and 8 to 10 are the axes, and 12 to 14 the
  // translation.
  out.placement.columns = {Vec3{matrix[0], matrix[1], matrix[2]}, Vec3{matrix[4], matrix[5], matrix[6]},
                           Vec3{matrix[8], matrix[9], matrix[10]}};
  out.placement.translation = {matrix[12], matrix[13], matrix[14]};
  out.inverse = inverse_linear(out.placement.columns);
  out.centres = source.centres;
  out.corners = source.corners;
  out.atlas = source.atlas;
  out.layout = source.layout;
  out.original = source.bytes;
  out.bytes = source.bytes ? *source.bytes : std::vector<std::uint8_t>{};
  out.cylindrical = source.cylindrical;
  out.not_sheet = source.not_sheet;
  // The length of the first column stands for the scale of all axes, so corner offsets come out
  // right for uniformly scaled trees.
  out.size = length(out.placement.columns[0]);
  const auto* normal = out.layout.find(mesh::attribute::normal);
  const std::uint32_t stride = out.layout.stride;
  if (normal != nullptr && stride > 0) {
    // World up taken back into the mesh's space, so that it points up again once the tree's
    // placement is applied.
    const Vec3 upright = unit(apply(out.inverse, {0, 1, 0}), {0, 1, 0});
    const std::size_t count = out.bytes.size() / stride;
    for (std::size_t i = 0; i < count; ++i) {
      // Parts that are not cylindrical take the direction from the mesh origin to the quad's
      // centre, which shades the crown like a rounded volume. A centre at the origin, or a vertex
      // without a centre, gets straight up.
      const Vec3 n = out.cylindrical ? upright : (i < out.centres.size() ? unit(out.centres[i], {0, 1, 0}) : Vec3{0, 1, 0});
      write3(std::span(out.bytes).subspan(i * stride, stride), normal->offset, n);
    }
  }
  return out;
}

bool blend_views() {
  // Read once and kept for the whole run. Only the exact value "0" turns blending off; an unset
  // variable leaves it on.
  static const bool on = quor_base::env::var("QUOR_CARD_BLEND") != std::optional<std::string>("0");
  return on;
}

// A full turn spans eight views, one for each π/4. An angle of 0 gives 2 and π/2 gives 0; π gives
// -2 and -π gives 6, which are both view 6, so there is no jump where atan2 wraps.
View view_of(float theta, bool blend) { return view_at(theta * (-4.0f / std::numbers::pi_v<float>) + 2.0f, blend); }

View view_at(float a, bool blend) {
  const float whole = std::floor(a);
  const float f = a - whole;
  // Goes through a signed integer because converting a negative float straight to unsigned is
  // undefined. The mask then wraps in both directions: -2 becomes 6 and 8 becomes 0.
  const auto low3 = [](float v) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(v)) & 7u; };
  // At a = 2.75, blending gives view 2 with weight 0.75. Without blending the nearest view is
  // taken, here 3 with weight 0, and 7.5 rounds up to 8 and wraps to view 0.
  if (blend) return {low3(whole), f};
  return {low3(f >= 0.5f ? whole + 1.0f : whole), 0.0f};
}

bool turned(const Facing& facing, const Eye& eye, bool blend, std::vector<std::uint8_t>& out) {
  const auto* position = facing.layout.find(mesh::attribute::position);
  const std::uint32_t stride = facing.layout.stride;
  // Refused before anything is appended, so on false `out` is as it was.
  if (position == nullptr || stride == 0 || facing.bytes.size() % stride != 0) return false;
  const std::size_t start = out.size();
  out.insert(out.end(), facing.bytes.begin(), facing.bytes.end());
  // Taken after the insert, which may have moved the buffer.
  const std::span<std::uint8_t> written(out.data() + start, facing.bytes.size());
  const std::size_t vertices = facing.bytes.size() / stride;
  const auto vertex = [&](std::size_t i) { return written.subspan(i * stride, stride); };
  const Vec3 c = eye.position;
  const float s = facing.size;
  // The smallest of the three counts bounds the loop; vertices beyond it keep their stored
  // position.
  const std::size_t count = std::min({facing.centres.size(), facing.corners.size(), vertices});
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 p = facing.centres[i];
    const auto [ox, oy] = facing.corners[i];
    Vec3 w;
    if (facing.cylindrical) {
      const Vec3 q = facing.placement.transform_point(p);
      float dx = c.x - q.x, dz = c.z - q.z;
      // Only the horizontal distance counts, so cards stay upright however high the camera is.
      // Straight above a quad there is no direction, and +z is used instead of dividing by zero.
      const float l = std::sqrt(dx * dx + dz * dz);
      if (l > 0.0f && std::isfinite(l)) {
        dx /= l;
        dz /= l;
      } else {
        dx = 0.0f;
        dz = 1.0f;
      }
      // (dz, 0, -dx) is the horizontal vector at right angles to the camera direction. With the
      // camera towards +z it is (1, 0, 0), so corner (-1, 2) at size 2 becomes (-2, 4, 0).
      w = (Vec3{dz, 0.0f, -dx} * ox + Vec3{0.0f, 1.0f, 0.0f} * oy) * s;
    } else {
      w = (eye.right * ox + eye.up * oy) * s;
    }
    // The offset is in world space while the vertex is in the mesh's own. The inverse undoes the
    // rotation and scale that the placement will apply later: under a plain scale of 2, (-2, 4, 0)
    // is stored as (-1, 2, 0).
    write3(vertex(i), position->offset, p + apply(facing.inverse, w));
  }

  const auto* uv0 = facing.layout.find(mesh::attribute::uv0);
  if (facing.atlas && uv0 != nullptr) {
    const auto& cols = facing.placement.columns;
    const Vec3 o = facing.placement.translation;
    const Vec3 d = unit(c - o, {0, 0, 0});
    const Vec3 x = unit(cols[0], {0, 0, 0});
    const Vec3 z = unit(cols[2], {0, 0, 0});
    // The camera's angle is measured in the tree's own x and z axes, so turning the tree changes
    // the view as walking round it does. One view serves all of the tree's cards. A camera exactly
    // at the origin gives atan2(0, 0) = 0, hence view 2.
    const View view = view_of(std::atan2(dot(z, d), dot(x, d)), blend);
    const auto* uv1 = facing.layout.find(mesh::attribute::uv1);
    const auto* normal = facing.layout.find(mesh::attribute::normal);
    float hx = c.x - o.x, hz = c.z - o.z;
    const float hl = std::sqrt(hx * hx + hz * hz);
    if (hl > 0.0f && std::isfinite(hl)) {
      hx /= hl;
      hz /= hl;
    } else {
      hx = 0.0f;
      hz = 1.0f;
    }
    std::array<float, 2> lo{0, 0}, hi{0, 0};
    for (std::size_t i = 0; i < facing.corners.size(); ++i) {
      for (int a = 0; a < 2; ++a) {
        // The first corner seeds the box; starting from the zeros would stretch it to the origin.
        lo[a] = i == 0 ? facing.corners[i][a] : std::min(lo[a], facing.corners[i][a]);
        hi[a] = i == 0 ? facing.corners[i][a] : std::max(hi[a], facing.corners[i][a]);
      }
    }
    std::array<float, 2> centre{}, half{};
    for (int a = 0; a < 2; ++a) {
      centre[a] = (lo[a] + hi[a]) * 0.5f;
      half[a] = (hi[a] - lo[a]) * 0.5f;
      // Keeps the divisions below finite when all corners share a coordinate.
      if (!(half[a] > 1e-6f)) half[a] = 1e-6f;
    }
    const std::size_t atlas_count = std::min(facing.atlas->size(), vertices);
    for (std::size_t i = 0; i < atlas_count; ++i) {
      const auto [bu, bv] = (*facing.atlas)[i];
      // Each view is an eighth of the atlas wide. The shift is added to the stored base, not to
      // the last frame's value: base 0.05 in view 3 always gives 0.425.
      write2(vertex(i), uv0->offset, bu + static_cast<float>(view.view) * 0.125f, bv);
      // Overwrites the corner offsets in the output with the blend weight. The offsets live on in
      // facing.corners, from which the next turn reads them.
      if (uv1 != nullptr) write2(vertex(i), uv1->offset, view.weight, 0.0f);
      if (normal != nullptr && i < facing.corners.size()) {
        const float u = (facing.corners[i][0] - centre[0]) / half[0];
        const float v = (facing.corners[i][1] - centre[1]) / half[1];
        // Bends the flat card's normals into a rounded shape. The middle (u = v = 0) faces the
        // camera horizontally, and the edges lean outwards: with the camera towards +z, u = 1
        // gives (1, 0, 1), which is 45 degrees to the side.
        const Vec3 n{hx + hz * u, v, hz - hx * u};
        write3(vertex(i), normal->offset, unit(apply(facing.inverse, n), {0, 0, 1}));
      }
    }
  }
  return true;
}

mesh::Mesh sun_faced(const Facing& facing, const mesh::Mesh& source, Vec3 right, Vec3 up, Vec3 sun) {
  mesh::Mesh out = source;
  // A viewpoint 10000 units from the tree, against the direction `sun`, is far enough for
  // neighbouring cards to turn almost alike.
  const Vec3 eye = facing.placement.translation - sun * 10000.0f;
  const std::size_t vertices = source.vertex_count();
  // Starts from the source's positions so that vertices without a centre or corner keep theirs.
  std::vector<Vec3> positions = source.positions();
  const std::size_t count = std::min({facing.centres.size(), facing.corners.size(), positions.size()});
  for (std::size_t i = 0; i < count; ++i) {
    const Vec3 p = facing.centres[i];
    const auto [ox, oy] = facing.corners[i];
    Vec3 r = right, u = up;
    if (facing.cylindrical) {
      const Vec3 q = facing.placement.transform_point(p);
      // The same sideways vector as in turned; the x axis is the fallback when the viewpoint is
      // right above the quad.
      r = unit(Vec3{eye.z - q.z, 0.0f, -(eye.x - q.x)}, {1, 0, 0});
      u = {0, 1, 0};
    }
    positions[i] = p + apply(facing.inverse, (r * ox + u * oy) * facing.size);
  }
  out.set_f32x3(mesh::attribute::position, positions);
  auto base = pairs(source.get(mesh::attribute::uv0));
  if (facing.atlas && base) {
    const auto& cols = facing.placement.columns;
    const Vec3 d = unit(eye - facing.placement.translation, {0, 0, 0});
    const float theta = std::atan2(dot(d, unit(cols[2], {0, 0, 0})), dot(d, unit(cols[0], {0, 0, 0})));
    const float a = theta * (-4.0f / std::numbers::pi_v<float>) + 2.0f;
    const float whole = std::floor(a);
    // Takes the lower view whatever the blend setting is; the remaining fraction goes into uv1
    // below. At a = 2.75 the view is 2 and uv1 holds 0.75 twice.
    const auto view = static_cast<float>(static_cast<std::uint32_t>(static_cast<std::int64_t>(whole)) & 7u);
    std::vector<std::array<float, 2>>& uv0 = *base;
    for (std::size_t i = 0; i < uv0.size() && i < facing.atlas->size(); ++i) {
      uv0[i] = {(*facing.atlas)[i][0] + view * 0.125f, (*facing.atlas)[i][1]};
    }
    out.set_f32x2(mesh::attribute::uv0, uv0);
    // uv1 is replaced only where the source has it, so the mesh's set of attributes doesn't
    // change.
    if (source.get(mesh::attribute::uv1) != nullptr) {
      const std::vector<std::array<float, 2>> uv1(vertices, {a - whole, a - whole});
      out.set_f32x2(mesh::attribute::uv1, uv1);
    }
  }
  return out;
}

void place_sheets(quor_engine::ecs::World& world, std::span<const quor_engine::ecs::Entity> trees) {
  auto* meshes = world.resource_mut<quor_engine::assets::Assets<mesh::Mesh>>();
  if (meshes == nullptr) return;
  std::map<std::string, std::optional<FacingSource>> sources;  // by part name: one mesh per part
  std::set<std::string> taken;  // parts whose own mesh already turns for one placement
  struct Placed {
    quor_engine::ecs::Entity entity;
    Facing facing;
    std::optional<mesh_stream::MeshHandle> own;  // a copy of the part's mesh for a further placement
  };
  std::vector<Placed> placed;
  for (const auto entity : trees) {
    const auto* name = world.get<quor_engine::ecs::Name>(entity);
    const auto* target = world.get<mesh::Mesh3d>(entity);
    const auto* transform = world.get<quor_engine::transform::Transform>(entity);
    if (name == nullptr || target == nullptr || transform == nullptr) continue;
    const mesh::Mesh* m = meshes->get(target->mesh);
    // Each part name is parsed once. A mesh that from_mesh refuses leaves an empty entry, so later
    // trees of that name are skipped without a second attempt.
    auto [at, inserted] = sources.try_emplace(name->value);
    if (inserted && m != nullptr) at->second = FacingSource::from_mesh(name->value, *m);
    if (!at->second || m == nullptr) continue;
    const auto affine = transform->affine();
    const auto& c = affine.columns;
    // Laid out column by column, as FacingSource::placed reads it.
    const Matrix4 matrix{c[0].x, c[0].y, c[0].z, 0, c[1].x, c[1].y, c[1].z, 0, c[2].x, c[2].y, c[2].z, 0,
                         affine.translation.x, affine.translation.y, affine.translation.z, 1};
    // Every placement turns its vertices its own way each frame, so each needs a mesh of its own.
    std::optional<mesh_stream::MeshHandle> own;
    // The first tree of a part keeps the part's mesh and each further one gets a copy, so three
    // trees of one part add two meshes. On a shared mesh the last tree written would decide how
    // all of them turn.
    if (!taken.insert(name->value).second) own = meshes->add(mesh::Mesh(*m));
    Facing facing = FacingSource::placed(*at->second, matrix);
    facing.shadow_twin = !world.has<quor_engine::render::shadow::NotShadowCaster>(entity);
    placed.push_back({entity, std::move(facing), own});
  }
  // Components are inserted after all trees have been read, when the pointers taken from the world
  // above are no longer in use.
  for (auto& p : placed) {
    if (p.own) world.insert(p.entity, mesh::Mesh3d{*p.own});
    world.insert(p.entity, std::move(p.facing));
  }
}

void present(quor_engine::ecs::World& world) {
  using quor_engine::transform::Transform;
  std::vector<Eye> eyes;
  world.query<const ViewerCamera, const Transform>().for_each([&](quor_engine::ecs::Entity, const ViewerCamera&,
                                                                   const Transform& t) {
    eyes.push_back(Eye{t.translation, t.local_x(), t.local_y()});
  });
  // Needs exactly one viewer. With none or several there is no single direction to face, and the
  // meshes keep their last vertices.
  if (eyes.size() != 1) return;
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  if (stream == nullptr) return;
  const Eye eye = eyes.front();
  const bool blend = blend_views();
  world.query<const Facing, const mesh::Mesh3d>().for_each(
      [&](quor_engine::ecs::Entity e, const Facing& facing, const mesh::Mesh3d& target) {
        // Hidden trees are not rewritten; an entity without the visibility component counts as
        // visible.
        if (const auto* seen = world.get<quor_engine::render::view::InheritedVisibility>(e); seen && !seen->visible) return;
        if (facing.layout.find(mesh::attribute::position) == nullptr) return;
        stream->write(target.mesh, [&](std::vector<std::uint8_t>& bytes) {
          const std::size_t before = bytes.size();
          // Cuts the buffer back to its former length, so a refused turn adds no bytes.
          if (!turned(facing, eye, blend, bytes)) bytes.resize(before);
        });
      });
}

void install(quor_engine::App& app) {
  if (const auto value = quor_base::env::var("QUOR_FACING_VISIBILITY")) {
    if (const auto budget = visibility_budget(*value)) {
      // The census itself is not built: only its configuration is read and reported.
      quor_base::trace::line("facing_visibility version=1 budget=" + std::to_string(*budget) +
                             " cap=16384 allocation_generation=unobserved upload_success=unobserved");
    } else {
      quor_base::trace::error_line("facing_visibility disabled=invalid_config expected=N budget=1..360");
    }
  }
  install_shadow_twins(app);
  // present returns at once without this resource. An existing stream is kept.
  app.world().insert_resource_if_absent<mesh_stream::MeshStream>();
  // Has to run after the systems that place the camera, or the trees would face where it stood a
  // frame ago.
  app.add_system(quor_engine::Stage::update, std::string(present_label), present)
      .after(assembly::drive_present_label)
      .after("quor_app::replay::frame_camera");
}

}  // namespace quor_app::source_trees
