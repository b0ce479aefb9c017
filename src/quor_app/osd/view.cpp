/*
 * Puts a loaded display scene into the world and keeps it running there. `spawn` consumes the
 * `Loaded` resource once: it makes a target image, a camera that draws into it, an interface node
 * that shows it, and one entity per scene node, then stores the bookkeeping as the `Osd` resource.
 * The systems that follow find their work through that resource or the display camera and do
 * nothing before it exists. On the render side, the target's handle is copied across once and a
 * trace line reports when the image's binding or size changes.
 */
#include "quor_app/osd/view.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/osd/animate.hpp"
#include "quor_app/osd/display.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/render/render.hpp"

namespace quor_app::osd_scene::view {

namespace rv = quor_engine::render::view;
namespace ui = quor_engine::ui::node;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

namespace {

// Carried by both the display camera and the display meshes; a mesh without it would not be on the
// layer this camera draws.
constexpr rv::RenderLayers display_layer{std::uint64_t{1} << layer};

// With several viewer cameras, the first in query order is used.
std::optional<Entity> main_camera(World& world) {
  const auto cameras = world.query<const ViewerCamera>().entities();
  if (cameras.empty()) return std::nullopt;
  return cameras.front();
}

Entity spawn_camera(World& world, const Loaded& loaded, const quor_engine::assets::Handle<Image>& target) {
  constexpr float per_degree = 0.017453292f;
  // The scene gives its field of view in degrees and the projection takes radians: 60 becomes
  // about 1.047.
  const rv::Perspective perspective{loaded.fov * per_degree, camera_near(loaded.near), loaded.far};
  return world.spawn_with(OsdCamera{}, quor_engine::camera::Camera{camera_order, false, true},
                          rv::RenderTarget{rv::ImageTarget{target}}, rv::Projection{perspective},
                          matrix4::transform_of(loaded.camera_world), GlobalTransform{},
                          quor_engine::camera::Tonemapping::None, quor_engine::camera::Msaa::Sample4, display_layer,
                          // Pixels no display mesh covers stay fully transparent for the composite.
                          rv::ClearColour{{0.0f, 0.0f, 0.0f, 0.0f}});
}

// The node covers the whole of the main camera's target, so it is made unpickable; otherwise it
// could take the pointer from whatever lies beneath it.
void spawn_node(World& world, const quor_engine::assets::Handle<Image>& target, Entity main) {
  ui::Node full;
  full.position = ui::Position::absolute;
  full.width = ui::Val::percent(100.0f);
  full.height = ui::Val::percent(100.0f);
  world.spawn_with(OsdNode{}, full, display::OsdDisplay{target}.node(), ui::GlobalZIndex{stacking},
                   ui::Pickable{false}, ui::TargetCamera{main});
}

// The order of the result, left, right, bottom, top, is the one `TextNode::box` expects. The
// maxima start from `lowest()` because `min()` is the smallest positive float and would be wrong
// for a mesh lying wholly below zero. A mesh without positions gives an inverted box, left above
// right.
std::array<float, 4> box_of(const quor_formats::osd::Mesh& mesh) {
  float left = std::numeric_limits<float>::max();
  float bottom = std::numeric_limits<float>::max();
  float right = std::numeric_limits<float>::lowest();
  float top = std::numeric_limits<float>::lowest();
  for (const auto& p : mesh.positions) {
    left = std::min(left, p[0]);
    right = std::max(right, p[0]);
    bottom = std::min(bottom, p[1]);
    top = std::max(top, p[1]);
  }
  return {left, right, bottom, top};
}

// The default interface camera decides the size if it has a view; otherwise the first viewer
// camera with one does. Both queries ask for `CameraView`, so the lookup at the end finds it.
std::optional<std::array<std::uint32_t, 2>> interface_size(World& world) {
  auto uis = world.query<const ui::DefaultUiCamera, const rv::CameraView>().entities();
  std::optional<Entity> camera;
  if (!uis.empty()) camera = uis.front();
  if (!camera) {
    auto mains = world.query<const ViewerCamera, const rv::CameraView>().entities();
    if (!mains.empty()) camera = mains.front();
  }
  if (!camera) return std::nullopt;
  const auto* view = world.get<rv::CameraView>(*camera);
  return std::array{view->target_width, view->target_height};
}

}  // namespace

// Raises a near plane closer than 1 to 1: 0.1 becomes 1, while 5 stays 5.
float camera_near(float scene_near) { return std::max(scene_near, 1.0f); }

bool spawn(World& world) {
  // This runs each frame, so the checks come before anything is changed: until the assets and a
  // main camera are there, `Loaded` stays in the world for a later try.
  if (!world.contains_resource<Loaded>() || !world.contains_resource<Assets<Image>>() ||
      !world.contains_resource<Assets<Mesh>>() || !world.contains_resource<Assets<StandardMaterial>>()) {
    return false;
  }
  const auto main = main_camera(world);
  if (!main) return false;
  // Taking the resource out is what makes the spawn happen once per load.
  Loaded loaded = std::move(*world.remove_resource<Loaded>());

  Image image;
  // A small starting size; `resize` gives the image the interface's size as soon as that is known.
  image.width = 16;
  image.height = 16;
  image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  image.render_target = true;
  const auto target = world.resource_mut<Assets<Image>>()->add(std::move(image));

  Osd osd;
  osd.target = target;
  osd.camera = spawn_camera(world, loaded, target);
  spawn_node(world, target, *main);

  const auto& nodes = loaded.scene.nodes;
  // Kept parallel to `nodes`, so that index i means the same node in both; parents, meshes and
  // animation targets rely on it.
  std::vector<Entity> entities;
  entities.reserve(nodes.size());
  for (const auto& node : nodes) {
    const Entity e = world.spawn_with(matrix4::transform_of(node.local), GlobalTransform{}, rv::Visibility::inherited);
    // A parent is linked if it was spawned earlier in this loop, that is, if it has a lower index.
    // A node whose parent comes later in the list stays unparented.
    if (node.parent && *node.parent < entities.size()) quor_engine::ecs::set_parent(world, e, entities[*node.parent]);
    entities.push_back(e);
    // For a repeated id the first node keeps the entry.
    osd.node_index.try_emplace(node.id, e);
    osd.nodes.push_back(NodeRecord{node.parent, node.id, node.bounds, {node.local[12], node.local[13], node.local[14]}});
  }

  auto& meshes = *world.resource_mut<Assets<Mesh>>();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& node = nodes[i];
    // Nodes without a mesh or with a material index out of range keep their entity, so children
    // still hang from them, but get nothing to draw.
    if (!node.render || node.render->material >= loaded.materials.size()) continue;
    const Entity e = entities[i];
    std::optional<quor_engine::assets::Handle<Mesh>> mesh;
    // Fonts are looked up by the node's name, while the text node is stored further down under its
    // id, the key to use when setting a text.
    const auto font = loaded.text_fonts.find(std::string(node.name()));
    if (font != loaded.text_fonts.end() && font->second < loaded.fonts.size()) {
      text::TextNode t;
      t.box = box_of(node.render->mesh);
      t.font = font->second;
      // An empty text lays out as one degenerate triangle, so the mesh has contents from the
      // start. Its vertex count and indices are recorded as last uploaded, which lets the first
      // real text be compared with what is really in the mesh.
      const auto geometry = text::layout(loaded.fonts[t.font], "", t.box[0], t.box[1], t.box[2], t.box[3]);
      t.vertices = geometry.positions.size();
      t.indices = geometry.indices;
      t.mesh = meshes.add(text::engine_mesh(geometry));
      t.entity = e;
      // The handle is copied out before the text node is moved into the map.
      mesh = t.mesh;
      osd.text_nodes.insert_or_assign(node.id, std::move(t));
    } else if (i < loaded.meshes.size()) {
      // Meshes are listed by node index. A text node whose font is out of range also ends up here
      // and shows its own mesh instead.
      mesh = loaded.meshes[i];
    }
    if (!mesh) continue;
    world.insert(e, Mesh3d{*mesh});
    world.insert(e, MeshMaterial3d{loaded.materials[node.render->material].material});
    world.insert(e, display_layer);
    // Streamed text changes vertices without touching the stored mesh, so bounds taken from that
    // mesh could no longer fit what is drawn.
    world.insert(e, rv::NoFrustumCulling{});
    osd.node_materials.insert_or_assign(e, node.render->material);
  }

  for (auto& animation : loaded.scene.animations) {
    const std::string owner(animation.owner());
    const auto found = std::ranges::find_if(nodes, [&](const auto& n) { return n.id == owner; });
    // An animation whose owner matches no node is still kept; `resolve` then gets no owner index.
    const std::optional<std::size_t> owner_index =
        found == nodes.end() ? std::nullopt : std::optional(static_cast<std::size_t>(found - nodes.begin()));
    // Targets must be resolved while the animation is intact, as the next line moves it away. They
    // are then set on the entry just added at the back.
    auto targets = animate::resolve(animation, owner_index, osd.nodes, entities, loaded.material_names);
    osd.add_animation(std::move(animation));
    osd.animations.back().targets = std::move(targets);
  }

  // Moved last, because the loops above still read the materials and fonts.
  osd.materials = std::move(loaded.materials);
  osd.fonts = std::move(loaded.fonts);
  // Inserting the resource is the final step, so the systems waiting for an `Osd` find it
  // complete.
  world.insert_resource(std::move(osd));
  return true;
}

bool resize(World& world) {
  auto* osd = world.resource_mut<Osd>();
  if (osd == nullptr) return false;
  const auto size = interface_size(world);
  // A zero side, as a window may report while minimised, is ignored and the former size kept. An
  // equal size ends here too, so the image is not touched on frames without a change.
  if (!size || (*size)[0] == 0 || (*size)[1] == 0 || *size == osd->target_size) return false;
  osd->target_size = *size;
  if (auto* images = world.resource_mut<Assets<Image>>()) {
    if (Image* image = images->get_mut(osd->target)) {
      image->width = (*size)[0];
      image->height = (*size)[1];
      image->layers = 1;
    }
  }
  // The interface node takes the image again so that it binds the resized texture; the
  // display camera's aspect follows its target's size.
  world.query<const OsdNode>().for_each([&](Entity e, const OsdNode&) {
    if (auto* node = world.get_mut<ui::MaterialNode>(e)) node->image = osd->target;
  });
  return true;
}

void visibility(World& world) {
  const auto* osd = world.resource<Osd>();
  if (osd == nullptr) return;
  // Shown nodes are set to inherited, not forced visible, so a hidden ancestor still hides them.
  // Setting just on a difference avoids marking unchanged nodes as changed each frame.
  for (const auto& [entity, shown] : osd->visibility) {
    (void)world.set_if_neq(entity, shown ? rv::Visibility::inherited : rv::Visibility::hidden);
  }
}

// Removes the display cameras' entries from the directional lights' shadow cascades, so that no
// cascades remain for those views. Entries of other cameras stay.
void drop_sun_cascades(World& world) {
  const auto cameras = world.query<const OsdCamera>().entities();
  if (cameras.empty()) return;
  for (const Entity light : world.query<const quor_engine::render::light::DirectionalLight,
                                        const quor_engine::render::shadow::Cascades>()
                                .entities()) {
    const auto* cascades = world.get<quor_engine::render::shadow::Cascades>(light);
    // The read-only look comes first, so that mutable access is taken just for lights that hold an
    // entry to erase.
    if (cascades == nullptr || !std::ranges::any_of(cameras, [&](Entity c) { return cascades->by_view.contains(c); })) continue;
    auto* mutable_cascades = world.get_mut<quor_engine::render::shadow::Cascades>(light);
    for (const Entity camera : cameras) mutable_cascades->by_view.erase(camera);
  }
}

// A bound image of 1280 by 720 gives "osd_display bound=true size=1280x720".
std::string display_line(const DisplayState& state) {
  return fmt::format("osd_display bound={} size={}x{}", state.bound, state.size[0], state.size[1]);
}

void add_systems(quor_engine::App& app) {
  using quor_engine::Stage;
  constexpr std::string_view propagation = quor_engine::labels::transform_propagation;
  // Spawning in the update stage means that the systems in post-update can already work on the new
  // display in the same frame.
  app.add_system(Stage::update, "osd_scene::spawn", [](World& world) { (void)spawn(world); });
  // From here the post-update systems form a chain: resize, animate, texts, visibility. Each runs
  // before transform propagation, so transforms changed by an animation reach the global
  // transforms in the same frame.
  app.add_system(Stage::post_update, "osd_scene::resize", [](World& world) { (void)resize(world); }).before(propagation);
  app.add_system(Stage::post_update, "osd_scene::animate", animate::animate)
      .after("osd_scene::resize")
      .before(propagation);
  app.add_system(Stage::post_update, "osd_scene::texts", text::texts).after("osd_scene::animate").before(propagation);
  app.add_system(Stage::post_update, "osd_scene::visibility", visibility).after("osd_scene::texts").before(propagation);
  // It has to fall between the two shadow steps: earlier, the entries would be written again after
  // the removal; later, frusta would already have been made from them.
  app.add_system(Stage::post_update, "osd_scene::drop_sun_cascades", drop_sun_cascades)
      .after(quor_engine::render::shadow::labels::update_cascades)
      .before(quor_engine::render::shadow::labels::update_cascade_frusta);
}

void add_render_systems(quor_engine::App& app) {
  auto* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return;
  render->add_system(quor_engine::render::app::Stage::extract, "osd_scene::extract_display_ids", [](World& world) {
    // Copied once and then left alone: a resize changes the image behind the handle, not the
    // handle.
    if (world.contains_resource<DisplayIds>()) return;
    const auto* main = world.resource<quor_engine::render::app::MainWorld>();
    if (main == nullptr) return;
    if (const auto* osd = main->get().resource<Osd>()) world.insert_resource(DisplayIds{osd->target});
  });
  render->add_system(quor_engine::render::app::Stage::render, "osd_scene::check_display",
                     [last = std::optional<DisplayState>{}](World& world) mutable {
                       const auto* ids = world.resource<DisplayIds>();
                       const auto* images = world.resource<quor_engine::render::image::GpuImages>();
                       const auto* ui = world.resource<quor_engine::ui::render::ExtractedUi>();
                       if (ids == nullptr || images == nullptr || ui == nullptr) return;
                       const auto* image = images->get(ids->target);
                       // The display's quad is recognised by its kind and fragment shader; the
                       // first match is taken.
                       const auto quad = std::ranges::find_if(ui->quads, [](const auto& q) {
                         return q.kind == quor_engine::ui::render::QuadKind::material &&
                                q.material == display::fragment_shader;
                       });
                       // Nothing is reported until the image is on the GPU and the quad has been
                       // extracted, so early frames give no misleading line.
                       if (image == nullptr || quad == ui->quads.end()) return;
                       // Bound means that the quad has a material image and that it is this
                       // display's target, not some other image.
                       const DisplayState state{quad->material_image && quad->image == ids->target,
                                                {image->width, image->height}};
                       // An empty `last` equals no state, so the first state found is always
                       // traced.
                       if (last == state) return;
                       last = state;
                       quor_base::trace::line(display_line(state));
                     });
}

}  // namespace quor_app::osd_scene::view
