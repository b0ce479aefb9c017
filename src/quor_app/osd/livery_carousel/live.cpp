/*
 * Shows livery choices, colours, patterns or race numbers, as items on a turning drum, drawn by a
 * camera of its own into an image that a full-window node displays. `spawn` takes the prepared
 * data and hands it to `build`, which creates camera, display node, materials and item entities
 * and keeps their handles in the `Live` resource. From then on `update` reads `Shown`, moves the
 * `Drum` and gives each slot its place, material and mesh. Without `Live`, `update` and `resize`
 * return at once, so a failed preparation leaves them idle.
 */
#include "quor_app/osd/livery_carousel/live.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/osd/display.hpp"
#include "quor_app/osd/front_end_art/live_art.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_tools/career/data.hpp"

namespace quor_app::livery_carousel {

namespace rv = quor_engine::render::view;
namespace ui = quor_engine::ui::node;
namespace osd = quor_formats::osd;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;

namespace {

constexpr rv::RenderLayers carousel_layer{std::uint64_t{1} << layer};
constexpr float per_degree = 0.017453292f;

Transform camera_transform(const Camera& camera) {
  Transform t = Transform::from_translation({camera.eye[0], camera.eye[1], camera.eye[2]});
  if (camera.eye == camera.target) return t;  // looks along -Z
  return t.looking_at({camera.target[0], camera.target[1], camera.target[2]}, {0.0f, 1.0f, 0.0f});
}

fe3d::CameraMatrix columns_of(const Transform& t) {
  const auto x = t.local_x();
  const auto y = t.local_y();
  const auto z = t.local_z();
  return {{{x.x, x.y, x.z}, {y.x, y.y, y.z}, {z.x, z.y, z.z}}};
}

// Takes the size from the first viewer camera that already has a view. The carousel's own camera
// is passed over, since it draws into the very image that is to be sized.
std::optional<std::array<std::uint32_t, 2>> wanted_size(World& world) {
  for (const Entity e : world.query<const ViewerCamera>().entities()) {
    if (world.get<CarouselCamera>(e) != nullptr) continue;
    const auto* view = world.get<rv::CameraView>(e);
    if (view == nullptr) continue;
    return std::array{view->target_width, view->target_height};
  }
  return std::nullopt;
}

// The derived material of an item for a colour or a picture, made once.
MaterialHandle derived(World& world, Live& live, std::size_t item_index, const Content& content) {
  // The item index is part of the key because the same colour on two items can start from two
  // different base materials.
  const auto key = std::pair{item_index, content};
  if (const auto found = live.content_materials.find(key); found != live.content_materials.end()) return found->second;
  const std::size_t def = live.items[item_index].material;
  fe3d::Values values = live.values[def];
  fe3d::Images images = live.images[def];
  if (const auto* colour = std::get_if<Colour>(&content)) {
    for (std::size_t i = 0; i < 3; ++i) values.colour[i] = static_cast<float>(colour->rgb[i]) / 255.0f;
  } else if (const auto* pattern = std::get_if<Pattern>(&content)) {
    images.diffuse = live.pictures.at(pattern->name);
  }
  auto& materials = world.insert_resource_if_absent<Assets<StandardMaterial>>();
  // Built with the constants as they stand; `update` refreshes the content materials later in the
  // same call.
  const MaterialHandle handle = materials.add(fe3d::material(values, live.constants, images));
  live.content_materials.emplace(key, handle);
  return handle;
}

std::optional<MeshHandle> number_mesh(World& world, Live& live, std::size_t item_index, const std::string& text) {
  const Item& item = live.items[item_index];
  if (!item.text || !live.font) return std::nullopt;
  const auto key = std::pair{item_index, text};
  if (const auto found = live.number_meshes.find(key); found != live.number_meshes.end()) return found->second;
  const auto geometry =
      osd_scene::text::text_mesh(*live.font, text, osd_scene::text::Layout::from(*item.text), item.bounds);
  // The scene meshes index with 16 bits; a longer text keeps the mesh it has.
  if (geometry.positions.size() > 65536) return std::nullopt;
  osd::MeshLists record;
  record.positions = geometry.positions;
  record.normals = geometry.normals;
  record.uvs = geometry.uvs;
  record.indices.reserve(geometry.indices.size());
  // The cast loses nothing: at most 65536 positions get this far, so an index into them is at most
  // 65535.
  for (const std::uint32_t i : geometry.indices) record.indices.push_back(static_cast<std::uint16_t>(i));
  auto& meshes = world.insert_resource_if_absent<Assets<Mesh>>();
  const MeshHandle handle = meshes.add(fe3d::mesh(osd::Mesh::copy_of(record), item.bounds, item.family));
  live.number_meshes.emplace(key, handle);
  return handle;
}

}  // namespace

// Builds the list for one kind and finds the current choice in it. With ids 7, 9 and 12 and
// current 9 the index is 1; an unknown id or an empty list gives 0.
View View::of(Kind kind, const quor_tools::career::data::LiveryChoices& choices, std::int32_t current) {
  View view;
  view.kind = kind;
  std::optional<std::size_t> at;
  const auto note = [&](std::int32_t id) {
    // The size before the append is the position of the entry about to be added, so `note` has to
    // run before `emplace_back`. The first match wins when an id occurs twice.
    if (!at && id == current) at = view.contents.size();
  };
  switch (kind) {
    case Kind::Colour:
      for (const auto& c : choices.colours) {
        note(c.id);
        view.contents.emplace_back(Colour{{c.red, c.green, c.blue}});
      }
      break;
    case Kind::Pattern:
      for (const auto& p : choices.patterns) {
        note(p.id);
        view.contents.emplace_back(Pattern{p.file});
      }
      break;
    case Kind::Number:
      // A race number is its own identifier.
      for (const std::int32_t n : choices.numbers) {
        note(n);
        view.contents.emplace_back(Number{std::to_string(n)});
      }
      break;
  }
  view.index = at.value_or(0);
  return view;
}

// Runs from 0 to 1 over `ease_seconds`, moving off at once and coming to rest with zero slope.
// Half way, u = 0.5 gives 0.5 + 0.25 - 0.125 = 0.625. The clamp holds the end values for times
// outside the range.
float ease(float elapsed) {
  const float u = std::clamp(elapsed / ease_seconds, 0.0f, 1.0f);
  return u + u * u - u * u * u;
}

// Nearest whole value, halves away from zero: 2.4 gives 2 and 2.5 gives 3.
std::int32_t base_of(float position) { return static_cast<std::int32_t>(std::lround(position)); }

// Glides within one list. It jumps when the kind or the number of choices differs, or after
// `update` has reset the drum, because the old position means nothing in another list.
void Drum::step(Kind view_kind, std::size_t view_count, std::size_t index, float dt) {
  const auto wanted = static_cast<float>(index);
  if (kind == view_kind && count == view_count) {
    if (wanted != to) {
      // A new target starts from where the drum is now, so nothing jumps. On the way from 2 to 3
      // and sent to 4 at half time, it restarts at 2 + 1 * 0.625 = 2.625. This needs the old `to`
      // and `elapsed`, so both are replaced afterwards.
      from += (to - from) * ease(elapsed);
      to = wanted;
      elapsed = 0.0f;
    }
    elapsed = std::min(elapsed + dt, ease_seconds);
  } else {
    from = to = wanted;
    elapsed = ease_seconds;
    kind = view_kind;
    count = view_count;
  }
}

float Drum::position() const { return from + (to - from) * ease(elapsed); }

osd::Matrix turned(const osd::Matrix& anchor, const osd::Matrix& world, float value, float position) {
  const float theta = (value - position) * angle_per_value;
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  const osd::Matrix ry{c, 0.0f, -s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, s, 0.0f, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const osd::Matrix inverse = matrix4::inverse(anchor).value_or(osd::identity);
  return matrix4::multiply(matrix4::multiply(matrix4::multiply(anchor, ry), inverse), world);
}

std::string failed_record(std::string_view error) {
  return fmt::format("livery_carousel version=1 loaded=false error={}", quor_base::text::quoted(error));
}

std::string loaded_record(const Prepared& prepared) {
  const Layout& l = prepared.layout;
  const auto count = [&](Role role) { return std::ranges::count(l.items, role, &Item::role); };
  return fmt::format(
      "livery_carousel version=1 loaded=true items={} pills={} pictures={} numbers={} arrows={} materials={} "
      "patterns={} cubes={} eye={:.1f},{:.1f},{:.1f} fov={:.2f}",
      l.items.size(), count(Role::pill), count(Role::picture), count(Role::number), count(Role::arrow),
      l.materials.size(), prepared.patterns.size(), prepared.cube_source, l.camera.eye[0], l.camera.eye[1],
      l.camera.eye[2], l.camera.fov);
}

std::string shown_record(const View& view) {
  return fmt::format("livery_carousel version=1 event=shown kind={} pills={} index={}", kind_name(view.kind),
                     view.contents.size(), view.index);
}

// With nothing to take it returns without a record. A failed outcome writes its reason and inserts
// no `Live`.
void spawn(World& world) {
  auto taken = live_art::take<Prepared>(world);
  if (!taken) return;
  if (!taken->outcome) {
    quor_base::trace::line(failed_record(taken->outcome.error()));
    return;
  }
  quor_base::trace::line(loaded_record(*taken->outcome));
  build(world, std::move(*taken->outcome), taken->main);
}

void build(World& world, Prepared&& prepared, Entity main) {
  auto& images = world.insert_resource_if_absent<Assets<Image>>();
  const auto textures = live_art::Textures::add(images, std::move(prepared.cubes), std::move(prepared.textures));

  Live live;
  for (auto& [name, image] : prepared.patterns) live.pictures.emplace(name, images.add(std::move(image)));
  live.lights = prepared.lights;
  // No camera matrix and a zero pulse for now; `update` puts in the current values while the
  // carousel is shown.
  live.constants = prepared.lights.constants(std::nullopt, 0.0f);

  auto& materials = world.insert_resource_if_absent<Assets<StandardMaterial>>();
  Layout& l = prepared.layout;
  // The three lists grow together, so one material number indexes `materials`, `images` and
  // `values`; `derived` relies on it.
  for (const MaterialDef& def : l.materials) {
    const fe3d::Images bound = textures.bound(def);
    live.materials.push_back(materials.add(fe3d::material(def.values, live.constants, bound)));
    live.images.push_back(bound);
    live.values.push_back(def.values);
  }

  live.target = images.add(live_art::target_image());

  const rv::Perspective perspective{l.camera.fov * per_degree, l.camera.near, l.camera.far};
  live.camera_world = camera_transform(l.camera);
  live.camera = world.spawn_with(CarouselCamera{}, quor_engine::camera::Camera{camera_order, false, false},
                                 rv::RenderTarget{rv::ImageTarget{live.target}}, rv::Projection{perspective},
                                 live.camera_world, GlobalTransform{}, carousel_layer);

  live.display = world.spawn_with(live_art::full_window(), ui::GlobalZIndex{-1}, ui::Pickable{false}, ui::TargetCamera{main},
                                  ui::Visibility::hidden, CarouselDisplay{});
  world.insert(live.display, osd_scene::display::OsdDisplay{live.target}.node());

  auto& meshes = world.insert_resource_if_absent<Assets<Mesh>>();
  for (std::size_t i = 0; i < l.items.size(); ++i) {
    const Item& item = l.items[i];
    // A text item has no mesh yet; `update` sets one from `number_mesh` when a number falls on its
    // slot.
    const MeshHandle mesh = item.text ? MeshHandle{} : meshes.add(fe3d::mesh(item.mesh, item.bounds, item.family));
    const MaterialHandle material = item.material < live.materials.size() ? live.materials[item.material] : MaterialHandle{};
    std::vector<std::optional<std::int32_t>> slots;
    // An arrow gets one entity without a slot and stays in place. Other items get one entity for
    // each slot from `first_slot` to `last_slot`, so one item can stand for several neighbouring
    // values.
    if (item.role == Role::arrow) {
      slots.emplace_back(std::nullopt);
    } else {
      for (std::int32_t s = first_slot; s <= last_slot; ++s) slots.emplace_back(s);
    }
    for (const auto slot : slots) {
      world.spawn_with(Pill{slot, i}, matrix4::transform_of(item.world), GlobalTransform{}, rv::Visibility::hidden,
                       Mesh3d{mesh}, MeshMaterial3d{material}, carousel_layer, rv::NoFrustumCulling{});
    }
  }
  live.items = std::move(l.items);
  live.anchors = std::move(l.anchors);
  live.font = std::move(prepared.font);
  world.insert_resource(std::move(live));
}

void update(World& world) {
  auto* live = world.resource_mut<Live>();
  if (live == nullptr) return;
  const auto* shown = world.resource<Shown>();
  const std::optional<View> view = shown != nullptr ? shown->view : std::nullopt;

  live_art::set_active(world, live->camera, view.has_value());
  (void)world.set_if_neq(live->display, view ? ui::Visibility::inherited : ui::Visibility::hidden);
  // Resetting the drum makes the next view start at its own index instead of gliding from an old
  // place. The items are left as they are, since the camera and the display were switched off
  // above.
  if (!view) {
    live->drum.kind.reset();
    live->drum.count = 0;
    return;
  }

  const auto* real = world.resource<quor_engine::time::RealTime>();
  const float dt = real != nullptr ? static_cast<float>(quor_engine::time::seconds(real->delta)) : 0.0f;
  live->drum.step(view->kind, view->contents.size(), view->index, dt);

  if (!live->traced || live->traced->first != view->kind || live->traced->second != view->index) {
    quor_base::trace::line(shown_record(*view));
    live->traced = {view->kind, view->index};
  }

  const float p = live->drum.position();
  // Slots count from the value nearest the drum's position, so at position 2.4 slot 1 stands for
  // value 3. When the position passes a half, the base changes by one and each slot takes over its
  // neighbour's value and place.
  const std::int32_t b = base_of(p);
  const auto anchor = live->anchors.find(view->kind);
  const osd::Matrix a = anchor != live->anchors.end() ? anchor->second : osd::identity;
  const auto count = static_cast<std::int64_t>(view->contents.size());

  for (const Entity e : world.query<const Pill>().entities()) {
    const Pill pill = *world.get<Pill>(e);
    if (!pill.slot) {
      (void)world.set_if_neq(e, rv::Visibility::inherited);
      continue;
    }
    if (pill.item >= live->items.size()) continue;
    const Item& item = live->items[pill.item];
    const std::int64_t c = std::int64_t{*pill.slot} + b;
    // Slots past either end of the list stay empty: at position 0, slot -1 gives value -1 and is
    // hidden. Items made for another kind are hidden too.
    if (!item.kind || *item.kind != view->kind || c < 0 || c >= count) {
      (void)world.set_if_neq(e, rv::Visibility::hidden);
      continue;
    }
    (void)world.set_if_neq(e, matrix4::transform_of(turned(a, item.world, static_cast<float>(c), p)));

    const Content& content = view->contents[static_cast<std::size_t>(c)];
    MaterialHandle material = live->materials[item.material];
    if (item.role == Role::pill && std::holds_alternative<Colour>(content)) {
      material = derived(world, *live, pill.item, content);
    } else if (const auto* pattern = std::get_if<Pattern>(&content);
               item.role == Role::picture && pattern != nullptr && live->pictures.contains(pattern->name)) {
      material = derived(world, *live, pill.item, content);
    }
    if (const auto* number = std::get_if<Number>(&content); item.role == Role::number && number != nullptr) {
      if (const auto mesh = number_mesh(world, *live, pill.item, number->text)) {
        // Inserted only on a difference, so an unchanged entity is not written each frame. If
        // `number_mesh` gives nothing, the old mesh stays.
        if (const auto* current = world.get<Mesh3d>(e); current == nullptr || !(current->mesh == *mesh)) {
          world.insert(e, Mesh3d{*mesh});
        }
      }
    }
    if (const auto* current = world.get<MeshMaterial3d>(e); current == nullptr || !(current->material == material)) {
      world.insert(e, MeshMaterial3d{material});
    }
    (void)world.set_if_neq(e, rv::Visibility::inherited);
  }

  // The hidden case has returned by now, so the pulse stands still while nothing is shown.
  const float blend = live->pulse.advance(dt, live->lights.g_rate, live->lights.g_swing);
  live->constants = live->lights.constants(columns_of(live->camera_world), blend);
  // Shared and derived materials are separate assets, so both lists are rewritten; one left out
  // would keep the camera and pulse of an earlier frame.
  if (auto* materials = world.resource_mut<Assets<StandardMaterial>>()) {
    for (const MaterialHandle& handle : live->materials) {
      if (StandardMaterial* m = materials->get_mut(handle)) fe3d::set_constants(*m, live->constants);
    }
    for (const auto& [key, handle] : live->content_materials) {
      if (StandardMaterial* m = materials->get_mut(handle)) fe3d::set_constants(*m, live->constants);
    }
  }
}

void resize(World& world) {
  auto* live = world.resource_mut<Live>();
  if (live == nullptr) return;
  live_art::follow_size(world, wanted_size(world), live->size, live->target, live->display);
}

// Selected by the `CarouselCamera` mark that `build` puts on its camera, so a camera without it is
// not passed on.
void drop_sun_cascades(World& world) {
  live_art::drop_sun_cascades(world, world.query<const CarouselCamera>().entities());
}

}  // namespace quor_app::livery_carousel
