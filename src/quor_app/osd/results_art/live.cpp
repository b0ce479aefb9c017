/*
 * Turns prepared screen layouts into world entities: an offscreen camera, a backdrop and a display
 * node in the window, and one hidden mesh entity for each row an item appears in. The camera
 * renders into an image that the display node shows, and the handles, materials, items and motions
 * needed later are kept in the `Live` resource. Building has to come first, since resizing does
 * nothing until that resource exists. After that, resizing passes on the size of another camera's
 * view for the image to follow.
 */
#include "quor_app/osd/results_art/live.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/osd/display.hpp"
#include "quor_app/osd/front_end_art/live_art.hpp"
#include "quor_app/osd/results_art/loading.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::results_art {

namespace rv = quor_engine::render::view;
namespace ui = quor_engine::ui::node;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

namespace {

// The camera and the art entities both carry this layer, which is what brings the art into the
// camera's view.
constexpr rv::RenderLayers art_layer{std::uint64_t{1} << layer};
// Pi / 180: the poses hold their field of view in degrees and the projection is given radians, so
// 45 becomes about 0.785.
constexpr float per_degree = 0.017453292f;

// Slots 0 and 1 hold the first and second state colours, 2 the activated look and 3 the
// deactivated one. A state the definition leaves out reuses the base handle, so a plain definition
// adds one material and returns it four times.
std::array<MaterialHandle, 4> material_slots(Assets<StandardMaterial>& materials, const MaterialDef& def,
                                             const fe3d::Constants& constants, const fe3d::Images& images) {
  const MaterialHandle base = materials.add(fe3d::material(def.values, constants, images));
  const auto coloured = [&](const std::optional<Rgb>& colour) {
    if (!colour) return base;
    fe3d::Values values = def.values;
    // Only red, green and blue are replaced; the fourth component stays that of the definition.
    values.colour = {(*colour)[0], (*colour)[1], (*colour)[2], values.colour[3]};
    return materials.add(fe3d::material(values, constants, images));
  };
  const auto at_event = [&](const std::optional<fe3d::Values>& values) {
    return values ? materials.add(fe3d::material(*values, constants, images)) : base;
  };
  return {coloured(def.colours.first), coloured(def.colours.second), at_event(def.activated), at_event(def.deactivated)};
}

// Viewer cameras are tried first, then the default UI camera, and the first one with a view gives
// the size. The empty result means that neither kind has a view yet.
std::optional<std::array<std::uint32_t, 2>> wanted_size(World& world) {
  const auto size_of = [&](Entity e) -> std::optional<std::array<std::uint32_t, 2>> {
    // The results camera draws into the very image being sized, so counting it would make the
    // image follow itself.
    if (world.get<ResultsCamera>(e) != nullptr) return std::nullopt;
    const auto* view = world.get<rv::CameraView>(e);
    if (view == nullptr) return std::nullopt;
    return std::array{view->target_width, view->target_height};
  };
  for (const Entity e : world.query<const ViewerCamera>().entities()) {
    if (auto size = size_of(e)) return size;
  }
  for (const Entity e : world.query<const ui::DefaultUiCamera>().entities()) {
    if (auto size = size_of(e)) return size;
  }
  return std::nullopt;
}

Entity spawn_node(World& world, Entity main, std::int32_t z, bool backdrop, const Handle<Image>& target) {
  const Entity e = world.spawn_with(live_art::full_window(), ui::GlobalZIndex{z}, ui::Pickable{false}, ui::TargetCamera{main},
                                    ui::Visibility::hidden);
  if (backdrop) {
    world.insert(e, Backdrop{});
    world.insert(e, ui::BackgroundColour{ui::Colour::from_linear(0.0f, 0.0f, 0.0f, 0.5f)});
  } else {
    world.insert(e, DisplayNode{});
    world.insert(e, osd_scene::display::OsdDisplay{target}.node());
  }
  return e;
}

}  // namespace

Transform camera_transform(const Pose& pose) {
  Transform t = Transform::from_translation({pose.eye[0], pose.eye[1], pose.eye[2]});
  const Point d{pose.target[0] - pose.eye[0], pose.target[1] - pose.eye[1], pose.target[2] - pose.eye[2]};
  // With eye and target at the same point there is no direction to look in, so only the
  // translation is kept.
  if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f) return t;  // looks along -Z
  return t.looking_at({pose.target[0], pose.target[1], pose.target[2]}, {0.0f, 1.0f, 0.0f});
}

// Lists the rows an item is spawned for; an empty entry stands for a single copy outside any row.
// A strip cell takes precedence over the template row, and a template item with `rows` at 0 yields
// no copies.
std::vector<std::optional<std::size_t>> instance_rows(const Item& item, const std::optional<Strip>& strip,
                                                      std::size_t rows) {
  std::vector<std::optional<std::size_t>> out;
  if (item.strip_cell) {
    const std::size_t c = item.strip_cell->line;
    const std::size_t defined = strip ? strip->lines.size() : 0;
    if (c + 1 < defined) {
      out.emplace_back(c);
    } else {
      for (std::size_t line = c; line < board_lines; ++line) out.emplace_back(line);
    }
  } else if (item.template_row) {
    for (std::size_t k = 0; k < rows; ++k) out.emplace_back(k);
  } else {
    out.emplace_back(std::nullopt);
  }
  return out;
}

quor_formats::osd::Matrix row_matrix(const Item& item, const Point& pitch, std::optional<std::size_t> row) {
  quor_formats::osd::Matrix m = item.matrix;
  const auto k = static_cast<float>(row.value_or(0));
  // Elements 12 to 14 are the translation, so the pitch is added after the item's own rotation and
  // scale. Row 3 at a pitch of -1.5 in y moves down by 4.5; row 0 or no row leaves the matrix as
  // it was.
  for (std::size_t i = 0; i < 3; ++i) m[12 + i] += k * pitch[i];
  return m;
}

// Consumes `prepared`: textures, meshes, items, motions and fonts are moved out of it. Textures
// are added before the materials, which are built from their handles.
void build(World& world, Prepared&& prepared, Entity main) {
  auto& images = world.insert_resource_if_absent<Assets<Image>>();
  const auto textures = live_art::Textures::add(images, std::move(prepared.cubes), std::move(prepared.textures));

  const fe3d::Constants constants = prepared.lights.constants(std::nullopt, 0.0f);

  const Handle<Image> target = images.add(live_art::target_image());

  // The first layout sets the camera's starting view. Without layouts the camera still spawns,
  // with a default pose, 45 degrees and the 0.1 to 10000 depth range.
  const Layout* first = prepared.layouts.empty() ? nullptr : &prepared.layouts.front();
  const Pose pose = first != nullptr ? first->camera.pose : Pose{};
  const rv::Perspective perspective{(first != nullptr ? first->camera.pose.fov : 45.0f) * per_degree,
                                    first != nullptr ? first->camera.near : 0.1f,
                                    first != nullptr ? first->camera.far : 10000.0f};
  const Transform first_camera = camera_transform(pose);
  const Entity camera = world.spawn_with(ResultsCamera{}, quor_engine::camera::Camera{camera_order, false, false},
                                         rv::RenderTarget{rv::ImageTarget{target}}, rv::Projection{perspective},
                                         first_camera, GlobalTransform{}, art_layer);
  const Entity backdrop = spawn_node(world, main, backdrop_z, true, target);
  const Entity display = spawn_node(world, main, display_z, false, target);

  Live live;
  live.backdrop = backdrop;
  live.display = display;
  live.target = target;
  live.camera = camera;
  live.camera_world = first_camera;
  live.lights = prepared.lights;

  auto& meshes = world.insert_resource_if_absent<Assets<quor_engine::render::mesh::Mesh>>();
  auto& materials = world.insert_resource_if_absent<Assets<StandardMaterial>>();
  // The index `s` picks the layout, its meshes and its entry in `screens` alike, so layouts must
  // arrive in the order of that list. A layout without a mesh list is left out.
  const std::size_t n = std::min({prepared.layouts.size(), prepared.meshes.size(), max_screens});
  for (std::size_t s = 0; s < n; ++s) {
    Layout& l = prepared.layouts[s];
    const Screen screen = screens[s];
    LiveScreen shown;
    // Copied, not moved, because `instance_rows` still reads the layout's strip below.
    shown.strip = l.strip;
    shown.camera = camera_transform(l.camera.pose);
    shown.fov = l.camera.pose.fov;
    shown.near = l.camera.near;
    shown.far = l.camera.far;
    shown.row_pitch = l.row_pitch;
    shown.rows = screen_layout(screen).rows;
    for (const MaterialDef& def : l.materials) {
      shown.materials.push_back(material_slots(materials, def, constants, textures.bound(def)));
    }
    for (std::size_t i = 0; i < l.items.size(); ++i) {
      const Item& item = l.items[i];
      Handle<quor_engine::render::mesh::Mesh> mesh;
      // The mesh is moved into the assets once and its handle shared by all rows of the item. An
      // item without a mesh still gets its entities, with a default handle.
      if (i < prepared.meshes[s].size() && prepared.meshes[s][i]) mesh = meshes.add(std::move(*prepared.meshes[s][i]));
      for (const auto row : instance_rows(item, l.strip, shown.rows)) {
        // Strip cells keep their laid-out matrix, as the table's row pitch does not apply to board
        // lines.
        const auto matrix = item.strip_cell ? item.matrix : row_matrix(item, l.row_pitch, row);
        MaterialHandle material;
        // Strip cells start in the deactivated look (slot 3), everything else in the second state
        // colour (slot 1).
        if (item.material < shown.materials.size()) material = shown.materials[item.material][item.strip_cell ? 3 : 1];
        world.spawn_with(Art{row, std::nullopt, i, screen}, matrix4::transform_of(matrix), GlobalTransform{},
                         rv::Visibility::hidden, Mesh3d{mesh}, MeshMaterial3d{material}, art_layer,
                         rv::NoFrustumCulling{});
      }
    }
    // Moved only after the loop, which holds references into these items. Order is kept, so the
    // index `i` stored in each `Art` still finds its item here.
    shown.items = std::move(l.items);
    shown.motions = std::move(l.motions);
    live.screens.push_back(std::move(shown));
  }
  live.fonts = std::move(prepared.fonts);
  world.insert_resource(std::move(live));
  // Set last, once `Live` is in the world, so whoever sees the flag raised also finds the
  // resource.
  world.insert_resource_if_absent<Ready>().ready = true;
}

void resize(World& world) {
  auto* live = world.resource_mut<Live>();
  if (live == nullptr) return;
  live_art::follow_size(world, wanted_size(world), live->size, live->target, live->display);
}

void drop_sun_cascades(World& world) {
  live_art::drop_sun_cascades(world, world.query<const ResultsCamera>().entities());
}

}  // namespace quor_app::results_art
