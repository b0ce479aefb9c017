/*
 * Fills the world with the race scene by running a fixed table of steps over one shared `Context`.
 * `setup` picks the `Services`, `fetch` proves that the needed resources exist, and the steps then
 * run in order until one fails. They pass their results on through the context: uploaded textures
 * and the emissive table go to the track materials, and the track leaves glowing materials, start
 * lights and ornaments for later steps. Work that belongs to other modules is reached through the
 * service functions, which an installed `Services` resource can replace. The shadow layout and sun
 * helpers near the end work from their arguments alone.
 */
#include "quor_app/scene/setup.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "quor_app/camera/graphics_camera.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/cars/car_batch.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/lamps/lamp_signals.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/tick/dynamic_props.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_app/scene/car_spawn.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_app/scene/texture_format.hpp"
#include "quor_app/scene/track_label.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/scene/trees/source_trees.hpp"
#include "quor_app/trials/foundation_backing.hpp"
#include "quor_base/env.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::scene_setup {

namespace {

namespace math = quor_engine::math;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::transform::Transform;

// The result refers to the world's own resource, so writing through it changes what other systems
// read. A missing resource becomes an error here instead of a null pointer in a step.
template <class T>
Result<std::reference_wrapper<T>> required(quor_engine::ecs::World& world) {
  T* value = world.resource_mut<T>();
  if (value == nullptr) return quor_engine::resource_missing();
  return std::ref(*value);
}

// A service this build has not got (left empty in `Services`): the start-up goes on without
// what it would give, saying so on standard error.
bool absent(bool present, std::string_view what) {
  if (present) return false;
  quor_base::trace::error_line(std::string(what) + " is not built yet; the run goes on without it");
  return true;
}

// A car's parts are those its append put in a "car{index}/" namespace; everything else the
// scene package holds is the track's (or, in a car scene, the scene's own draws).
bool car_part(const Part& part) {
  const std::string_view shader = part.shader;
  if (!shader.starts_with("car")) return false;
  // Starts just past the three letters of "car".
  std::size_t at = 3;
  while (at < shader.size() && shader[at] >= '0' && shader[at] <= '9') ++at;
  // At least one digit and then a slash are needed: "car0/paint" and "car12/glass" pass, while
  // "car/paint", "cart/wheel" and "car3" do not.
  return at > 3 && at < shader.size() && shader[at] == '/';
}

// Either the part's name or its node may carry the folder, so a part whose own name lacks the
// prefix is still grouped by its node.
bool under(const Part& part, std::string_view folder) {
  return part.name.starts_with(folder) || part.node.starts_with(folder);
}

// Only `text` is folded to lower case, so `word` must be given in lower case: "Old_Fence" contains
// "fence", but nothing contains "Fence".
bool ascii_contains(std::string_view text, std::string_view word) {
  // Written as a sum because `text.size() - word.size()` would wrap when the text is the shorter
  // one.
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      const char c = text[at + i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[i];
    }
    if (same) return true;
  }
  return false;
}

// Treats the matrix as column-major with the translation in elements 12 to 14, and the point as
// having w = 1. The bottom row is not read, so this suits placements and not projections.
math::Vec3 apply(const Matrix4& m, math::Vec3 p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// 1. What the renderer runs on.
Result<> renderer(Context& c) {
  quor_base::trace::line(adapter_line(c.adapter));
  return {};
}

// 2. The paint masks: the occlusion maps, taken from their preparation, one image per car slot;
// the reflection masks one per part index.
Result<> paint_masks(Context& c) {
  auto& images = *c.world.resource_mut<Assets<Image>>();
  // The exchange leaves the resource's map empty, so the prepared maps go away with this local
  // instead of staying beside the uploaded images. A second run would find nothing to upload.
  const body_occlusion::MaskMap maps = std::exchange(c.masks.occlusion->maps, {});
  QUOR_TRY(c.masks.occlusion->uploaded, body_occlusion::upload(maps, images, {}));
  c.masks.reflection->upload(images);
  return {};
}

// 3. Every package texture; an override image takes the place of the package's.
Result<> textures(Context& c) {
  auto& images = *c.world.resource_mut<Assets<Image>>();
  const auto* overrides = c.world.resource<texture_overrides::Active>();
  for (const TextureBank& bank : c.car.texture_banks) {
    for (const auto& [key, dds] : bank) {
      if (overrides != nullptr) {
        if (const auto found = overrides->images.find(key); found != overrides->images.end()) {
          const Image& image = found->second;
          quor_base::trace::line("texture_override_image key=" + key + " format=" +
                                 std::string(format_name(image.format)) + " size=" + std::to_string(image.width) +
                                 "x" + std::to_string(image.height) + " mip_levels=" +
                                 std::to_string(image.mip_levels) +
                                 " scope=after-device-selection-shared-helper");
          // `insert_or_assign` lets a later bank replace the handle an earlier bank left under the
          // same key, for overrides and package images alike.
          c.textures.insert_or_assign(key, images.add(image));
          continue;
        }
      }
      auto image = texture_upload::image_with_color_space(dds, {}, true);
      // One texture that cannot be turned into an image stops the whole start-up.
      if (!image) return fail("validated DDS image");
      c.textures.insert_or_assign(key, images.add(std::move(*image)));
    }
  }
  // The track objects' diffuse maps, from the texture containers the packages share.
  for (const Part& part : c.car.parts) {
    // Skips names the banks or overrides already supplied, and names an earlier part brought in,
    // so a shared map is uploaded once.
    if (!part.diffuse_texture || c.textures.contains(*part.diffuse_texture)) continue;
    const auto shared = c.car.shared_textures.find(*part.diffuse_texture);
    // Not an error at this point; if the part is the track's, `track` refuses it later with the
    // names of the material and the texture.
    if (shared == c.car.shared_textures.end()) continue;
    auto image = texture_upload::image_with_color_space(shared->second, {}, true);
    if (!image) return fail("validated DDS image");
    c.textures.emplace(shared->first, images.add(std::move(*image)));
  }
  return {};
}

// These two are called without the `absent` test, so `Services` must have them filled in. The same
// holds for the tyre, tree, car, pose and capture functions.
Result<> tread_sources(Context& c) { return c.services.tread_sources(c); }
Result<> tread_normals(Context& c) { return c.services.upload_tread_normals(c); }

// 6. The lamp materials (which must be there) and the signal atlas.
Result<> lamps(Context& c) {
  // Two cases are kept apart: a service that is not there is reported and skipped, while one that
  // runs and comes back empty stops the start-up.
  if (!absent(static_cast<bool>(c.services.upload_lamp_materials), lamp_materials_service)) {
    QUOR_TRY(auto prepared, c.services.upload_lamp_materials(c));
    if (!prepared) return fail("prepared actual lamp banks");
    c.world.insert_resource(std::move(*prepared));
  }
  auto& images = *c.world.resource_mut<Assets<Image>>();
  // Inserted whether or not the lamp material service was there.
  c.world.insert_resource(lamp_signals::upload(images, c.masks.lamp_signals));
  return {};
}

// 7 and 8. The track's emissive and night-lit material names, unless object emission is off.
Result<> emissive_table(Context& c) {
  // The comparison is exact and an unset variable does not match. Leaving `c.emissive` empty is
  // enough to switch the glow off: `track` then makes no glowing materials and `emissive` reports
  // zeros.
  if (quor_base::env::var("QUOR_OBJECT_EMISSIVE") == std::optional<std::string>("off")) return {};
  if (absent(static_cast<bool>(c.services.emissive_materials), emissive_materials_service)) return {};
  QUOR_TRY(auto table, c.services.emissive_materials(c.car));
  c.emissive = std::move(table);
  return {};
}

Result<> lamp_receipts(Context& c) {
  if (absent(static_cast<bool>(c.services.lamp_receipts), lamp_receipts_service)) return {};
  return c.services.lamp_receipts(c);
}
Result<> refine_tyres(Context& c) { return c.services.refine_tyres(c); }

// How an object's shader family draws: glass blends; the two-sided mesh family culls no face,
// lights its back faces and resolves its cut-out edges with the raw-pass material, which refuses
// a base it cannot draw (the load stops with the material and the reason).
Result<StandardMaterial> object_family(const Car& package, const std::string& key, StandardMaterial material) {
  // Set before the two-sided branch, so a material in both sets carries its blending into the
  // raw-pass conversion.
  if (package.glass_materials.contains(key)) material.alpha_mode = quor_engine::render::material::AlphaMode::blend;
  if (!package.two_sided_materials.contains(key)) return material;
  material.cull = std::nullopt;
  material.double_sided = true;
  auto base = foundation_backing::source_material(material);
  // Adds the material's name to the reason, since the base check is handed the material without
  // its key.
  if (!base) return fail("source object material " + key + ": " + base.error());
  return foundation_backing::raw_pass_material(std::move(*base));
}

// 11. The track's draws, each with its own material (one per material name) and the name of its
// source material.
Result<> track(Context& c) {
  auto& meshes = *c.world.resource_mut<Assets<Mesh>>();
  auto& materials = *c.world.resource_mut<Assets<StandardMaterial>>();
  std::map<std::string, Handle<StandardMaterial>> by_shader;
  // Pointers into `c.car.parts`, good as long as that vector is not resized; the car parts are
  // therefore left in place until the spawning below is done.
  std::vector<Part*> parts;
  // The route's emissive unit scales every glow, as the night update does later.
  const float unit = object_materials::emissive_unit(c.graphics.preset.kind == graphics::Preset::Kind::enhanced);
  for (Part& part : c.car.parts) {
    if (car_part(part)) continue;
    parts.push_back(&part);
    // The first part with a given shader name decides the texture of the shared material; later
    // parts with that name reuse it.
    if (by_shader.contains(part.shader)) continue;
    StandardMaterial material;
    if (part.diffuse_texture) {
      const auto image = c.textures.find(*part.diffuse_texture);
      if (image == c.textures.end()) {
        return fail("source object material " + part.shader + ": diffuse texture " + *part.diffuse_texture +
                    " was not uploaded");
      }
      material.base_colour_texture = image->second;
    } else if (ascii_contains(part.shader, "fence")) {
      // A fence cannot go without its texture; another material that names none goes on
      // untextured.
      return fail("fence diffuse required");
    }
    std::optional<object_materials::EmissiveEntry> glow;
    if (c.emissive) {
      if (const auto found = c.emissive->emissive.find(part.shader); found != c.emissive->emissive.end()) {
        glow = found->second;
        const auto& colour = glow->colour;
        // With strength 4 and unit 0.5, k is 2 and a colour channel of 0.3 becomes 0.6.
        const float k = glow->strength * unit;
        material.emissive = {colour[0] * k, colour[1] * k, colour[2] * k, 1.0f};
      }
    }
    // Comes after the texture and glow are set, so the family's checks and conversion work on the
    // finished material.
    QUOR_TRY(material, object_family(c.car, part.shader, std::move(material)));
    const auto handle = materials.add(std::move(material));
    by_shader.emplace(part.shader, handle);
    // The entry is stored unscaled; `emissive` passes the unit on beside it, so scaling it here as
    // well would count the unit twice.
    if (glow) c.glowing.push_back({part.shader, handle, *glow});
  }
  quor_base::trace::line("source_object_coverage prepared_parts=" + std::to_string(parts.size()) +
                         " materials=" + std::to_string(by_shader.size()) +
                         " family=object_simple_mesh backend=actual_samples scope=prepared_materials_not_queued_draws");
  std::vector<Entity> trees;
  for (Part* part : parts) {
    // The mesh is moved out of the package once per part and its handle shared by the part's
    // placements, so the part has no mesh of its own after this line.
    const auto mesh = meshes.add(std::move(part->mesh));
    // The three tests do not exclude one another, and the part's name and node may point to
    // different folders, so an entity can land in more than one list below.
    const bool tree = under(*part, "trees/");
    const bool start_light = under(*part, "objects/start_lights");
    const bool ornament = under(*part, "ornaments/");
    for (const Matrix4& placement : part->transforms) {
      const Entity entity = c.world.spawn_with(quor_engine::ecs::Name{part->name}, Mesh3d{mesh},
                                               MeshMaterial3d{by_shader.at(part->shader)}, matrix4::transform_of(placement));
      c.world.insert(entity, track_surface::SourcePart{part->shader});
      c.world.insert(entity, quor_engine::render::view::Visibility::inherited);
      // Breakable props: intact copies and pieces are told apart by their names.
      auto commands = c.world.commands().entity(entity);
      // The entity was spawned directly and not through commands, so its transform can already be
      // read back here.
      dynamic_props::tag(commands, part->name, *c.world.get<Transform>(entity));
      // The lookup is by part name, so the copies of a part get the same skin.
      if (const auto skin = c.car.piece_skins.find(part->name); skin != c.car.piece_skins.end()) {
        dynamic_props::attach_skin(c.world, entity, skin->second);
      }
      if (part->bounds) {
        const auto& b = *part->bounds;
        c.world.insert(entity, quor_engine::render::view::Aabb{math::Aabb::from_min_max(
                                   {b.min[0], b.min[1], b.min[2]}, {b.max[0], b.max[1], b.max[2]})});
      }
      if (start_light) c.start_light_parts.push_back(entity);
      if (tree) trees.push_back(entity);
      if (ornament) c.ornaments.push_back(entity);
    }
  }
  // The spawned draws leave the package; what stays is the cars' for the car spawn.
  std::erase_if(c.car.parts, [](const Part& part) { return !car_part(part); });
  // The erase above has made the pointers in `parts` stale, so from here on only the entity lists
  // may be used. The tree service is not called for a track without trees.
  if (!trees.empty()) return c.services.tree_cards(c, trees);
  return {};
}

// The car steps come after `track`, which has by now cut the package's parts down to those of the
// cars.
Result<> player_car(Context& c) { return c.services.spawn_player(c); }
Result<> opponents(Context& c) { return c.services.spawn_opponents(c); }

// 14. The reflection responses the car spawn chose, then the glowing materials drawn.
Result<> emissive(Context& c) {
  // `try_emplace` keeps a response that is already there, so the package's value only fills gaps.
  for (const auto& [material, response] : c.car.reflective) c.reflective.response.try_emplace(material, response);
  // The context's copy is moved away here, so a later step must read the resource instead.
  c.world.insert_resource(std::move(c.reflective));
  object_materials::NightEmissive night;
  night.unit = object_materials::emissive_unit(c.graphics.preset.kind == graphics::Preset::Kind::enhanced);
  // Takes over the list `track` built, handles included, so the night update can reach the same
  // materials the track is drawn with.
  night.entries = std::move(c.glowing);
  // Without a table the factor is zero.
  night.night = c.emissive ? c.emissive->factor : 0.0f;
  const std::size_t night_names = c.emissive ? c.emissive->night.size() : 0;
  const float time = c.emissive ? c.emissive->time : 0.0f;
  quor_base::trace::line("object_emissive drawn=" + std::to_string(night.entries.size()) +
                         " night=" + std::to_string(night_names) + " emissive_time=" + quor_base::text::plain(time) +
                         " unit=" + quor_base::text::plain(night.unit));
  c.world.insert_resource(std::move(night));
  return {};
}

// 15. The start lights, only for a race with a start sequence on a track that has them.
Result<> start_lights(Context& c) {
  const auto* sequence = c.world.resource<StartSequence>();
  // In both cases no `StartLights` resource is inserted, so readers have to allow for its absence.
  // Past this line there is at least one light.
  if (sequence == nullptr || c.start_light_parts.empty()) return {};
  StartLights lights;
  lights.lights = std::move(c.start_light_parts);
  // The dark image is not counted as a stage: five textures give four stages. The empty case is
  // taken apart because `size() - 1` would wrap around to a huge number.
  lights.stages = sequence->textures.empty() ? 0 : sequence->textures.size() - 1;
  lights.sequence_seconds = sequence->time;
  // The stage images as the sequence names them, dark first, and the lights' material they are
  // switched into. A stage whose image was not uploaded leaves the list empty: the lights then
  // stay as drawn rather than skip a stage.
  for (const std::string& name : sequence->textures) {
    const auto image = c.textures.find(name);
    if (image == c.textures.end()) {
      // Dropping the images found so far keeps positions honest: a gap would shift the later
      // images one stage forward.
      lights.images.clear();
      break;
    }
    lights.images.push_back(image->second);
  }
  // `front()` is valid because of the early return above. One handle can serve several lights
  // because `track` makes one material per shader name.
  if (const auto* material = c.world.get<MeshMaterial3d>(lights.lights.front())) lights.material = material->material;
  quor_base::trace::line("start_lights enabled=true stages=" + std::to_string(lights.stages) +
                         " sequence_seconds=" + quor_base::text::plain(lights.sequence_seconds));
  c.world.insert_resource(std::move(lights));
  return {};
}

// 16. The ground plane, the sun, the ornaments' levels of detail and the camera.
Result<> ground_sun_and_camera(Context& c) {
  // A wide plane just under the track, so nothing shows the clear colour below the horizon.
  StandardMaterial earth;
  earth.base_colour = {0.18f, 0.16f, 0.12f, 1.0f};
  earth.perceptual_roughness = 1.0f;
  c.world.spawn_with(quor_engine::ecs::Name{"ground plane"}, Mesh3d{c.world.resource_mut<Assets<Mesh>>()->add(plane_mesh(4000.0f))},
                     MeshMaterial3d{c.world.resource_mut<Assets<StandardMaterial>>()->add(std::move(earth))},
                     Transform::from_translation({0.0f, -0.05f, 0.0f}));

  const ShadowLayout layout = shadow_layout(c.graphics, graphics::engine_shadow_layout());
  // With the engine's own layout both the record and the map size are empty, so nothing is printed
  // and the world's shadow map size is left alone.
  if (layout.record) quor_base::trace::line(*layout.record);
  if (layout.map_size) c.world.insert_resource(quor_engine::camera::DirectionalLightShadowMapSize{*layout.map_size});
  const Entity sun = c.world.spawn_with(quor_engine::ecs::Name{"sun"}, sun_light(layout.cascades), c.graphics.sun_transform(),
                                        layout.cascades, quor_engine::render::view::RenderLayers{});
  // No config means the engine's default cascades; the sun then keeps whatever the engine gives
  // it.
  if (auto config = sun_cascade_config(layout.cascades)) c.world.insert(sun, std::move(*config));
  c.world.insert_resource(ornament_lod::Lods{std::move(c.ornaments)});

  Transform eye;
  if (const auto pose = c.services.driving_pose(c.world)) {
    // The offsets are in the car's own axes and go through its pose. An unturned car at (100, 0,
    // 50) puts the eye at (92, 6, 38), looking at (100, 1, 50), a little above the car's origin.
    // Without a drive the orbit camera decides instead.
    eye = Transform::from_translation(apply(*pose, {-8.0f, 6.0f, -12.0f})).looking_at(apply(*pose, {0.0f, 1.0f, 0.0f}),
                                                                                        {0.0f, 1.0f, 0.0f});
  } else {
    eye = camera_transform(c.orbit);
  }
  const Entity camera = c.world.spawn_with(quor_engine::ecs::Name{"viewer camera"}, quor_engine::camera::Camera{}, eye,
                                           ViewerCamera{}, quor_engine::render::view::RenderLayers{});
  // Copies the world's clear colour onto the camera when there is one; otherwise the camera gets
  // no colour of its own here.
  if (const auto* clear = c.world.resource<quor_engine::render::view::ClearColour>()) c.world.insert(camera, *clear);
  auto& media = *c.world.resource_mut<Assets<quor_engine::camera::ScatteringMedium>>();
  graphics::configure(c.world.commands(), camera, c.graphics, media);
  // `driving_text` dereferences this without a test, so that step has to stay after this one.
  c.camera = camera;
  return {};
}

// 17. The driving text, and the off-screen target of a render capture.
Result<> driving_text(Context& c) {
  const Entity camera = *c.camera;
  namespace ui = quor_engine::ui;
  ui::node::Node node;
  node.position = ui::node::Position::absolute;
  node.offsets.left = ui::node::Val::px(12.0f);
  node.offsets.top = ui::node::Val::px(12.0f);
  node.padding = ui::node::Edges::all(ui::node::Val::px(6.0f));
  c.world.spawn_with(DrivingHud{}, ui::text::Text{c.field.player.label() + " / " + track_label(c.field.route)},
                     ui::text::TextFont{ui::text::default_font(), 18.0f}, ui::text::TextColour{ui::node::Colour::white()},
                     ui::node::BackgroundColour{ui::node::Colour::from_linear(0.0f, 0.0f, 0.0f, 0.45f)}, node,
                     ui::node::TargetCamera{camera});
  if (c.services.capture(c.world)) {
    Image target;
    // The size comes from the graphics settings, so the captured picture does not depend on a
    // window.
    target.width = c.graphics.width;
    target.height = c.graphics.height;
    target.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
    target.render_target = true;
    const auto image = c.world.resource_mut<Assets<Image>>()->add(std::move(target));
    // From here the camera draws into the image.
    c.world.insert(camera, quor_engine::render::view::RenderTarget{quor_engine::render::view::ImageTarget{image}});
  }
  return {};
}

// The order carries the data. `textures` and `emissive_table` must come before `track`, which
// looks up both; `track` before the cars, `emissive`, `start_lights` and the ornaments' resource,
// which use what it leaves; and the camera before the text aimed at it. A new step also needs the
// array size raised, and a size larger than the list would leave an entry with no function to run.
constexpr std::array<Step, 16> table{{
    {"renderer", renderer},
    {"paint_masks", paint_masks},
    {"textures", textures},
    {"tread_sources", tread_sources},
    {"tread_normals", tread_normals},
    {"lamps", lamps},
    {"emissive_table", emissive_table},
    {"lamp_receipts", lamp_receipts},
    {"refine_tyres", refine_tyres},
    {"track", track},
    {"player_car", player_car},
    {"opponents", opponents},
    {"emissive", emissive},
    {"start_lights", start_lights},
    {"ground_sun_and_camera", ground_sun_and_camera},
    {"driving_text", driving_text},
}};

}  // namespace

// The functions a normal run uses; `setup` falls back on them when the world holds no `Services`
// resource. The lambdas fit functions of other modules to the signatures the steps call.
Services Services::current() {
  Services s;
  s.tread_sources = collect_tread_sources;
  s.upload_tread_normals = upload_tread_normal_maps;
  s.upload_lamp_materials = [](Context& c) -> Result<std::optional<lamp_materials::Prepared>> {
    QUOR_TRY(auto prepared, lamp_materials::upload_normal(c.graphics.lamp_reflectors, c.graphics.lamp_lenses, c.car.parts,
                                                          c.car.texture_banks,
                                                          *c.world.resource_mut<Assets<Image>>()));
    return prepared;
  };
  s.emissive_materials = [](const Car& car) -> Result<object_materials::EmissiveTable> {
    return object_materials::emissive_table(car);
  };
  s.lamp_receipts = resolve_lamp_receipts;
  s.tree_cards = [](Context& c, std::span<const Entity> trees) -> Result<> {
    source_trees::place_sheets(c.world, trees);
    return {};
  };
  s.refine_tyres = refine_player_tyres;
  s.spawn_player = spawn_player_car;
  // Whether cars are batched is asked when the step runs, not when this table of services is
  // built.
  s.spawn_opponents = [](Context& c) { return spawn_opponent_cars(c, car_batch::enabled()); };
  s.driving_pose = [](const quor_engine::ecs::World& world) -> std::optional<Matrix4> {
    const auto* driving = world.resource<Driving>();
    // Having no drive is an ordinary case, answered with an empty pose that sends the camera to
    // the orbit view.
    if (driving == nullptr) return std::nullopt;
    return flat_pose(driving->car().pose());
  };
  s.opponent_pose = [](const quor_engine::ecs::World& world, std::size_t car) -> std::optional<Matrix4> {
    const auto* driving = world.resource<Driving>();
    if (driving == nullptr) return std::nullopt;
    const auto pose = driving->shown_pose(car);
    if (!pose) return std::nullopt;
    Matrix4 out{};
    // Each entry of the pose fills four neighbouring floats: entry 1 goes to elements 4 to 7 and
    // entry 3 to 12 to 15, the place where `apply` reads the translation.
    for (std::size_t axis = 0; axis < 4; ++axis) {
      const auto& row = (*pose)[axis];
      out[4 * axis] = row.x;
      out[4 * axis + 1] = row.y;
      out[4 * axis + 2] = row.z;
      out[4 * axis + 3] = row.w;
    }
    return out;
  };
  // The presence of the resource is the switch; its contents are not looked at.
  s.capture = [](const quor_engine::ecs::World& world) { return world.contains_resource<capture::Capture>(); };
  return s;
}

// The table is a constant with static lifetime, so the span stays valid for the whole run.
std::span<const Step> steps() { return table; }

Result<Context> fetch(quor_engine::ecs::World& world, const Services& services) {
  // The adapter information first: a run without a render device has none.
  QUOR_TRY(auto adapter, required<quor_engine::gpu::Features>(world));
  QUOR_TRY(auto masks, PaintMaskResources::fetch(world));
  QUOR_TRY(auto car, required<Car>(world));
  QUOR_TRY(auto field, required<Field>(world));
  QUOR_TRY(auto graphics, required<graphics::Settings>(world));
  QUOR_TRY(auto orbit, required<Orbit>(world));
  // These four results are dropped on purpose of the check alone: the steps dereference the same
  // resources without a null test, and a missing one has to end the start-up here.
  QUOR_TRY(required<Assets<Mesh>>(world));
  QUOR_TRY(required<Assets<Image>>(world));
  QUOR_TRY(required<Assets<StandardMaterial>>(world));
  QUOR_TRY(required<Assets<quor_engine::camera::ScatteringMedium>>(world));
  // The arguments are positional, so they must follow the field order of `Context`. The empty ones
  // start the fields that the steps fill in as they go.
  return Context{world, car.get(), field.get(), graphics.get(), orbit.get(), adapter.get(), masks, services, {}, {}, {},
                 {}, {}, {}, {}, {}, {}, {}, {}};
}

std::string adapter_line(const quor_engine::gpu::Features& f) {
  std::vector<std::string> features;
  if (f.texture_compression_bc) features.emplace_back("texture_compression_bc");
  if (f.texture_compression_etc2) features.emplace_back("texture_compression_etc2");
  // A maximum of 1 means no anisotropic filtering, so the feature is listed only above that.
  if (f.max_sampler_anisotropy > 1.0f) features.emplace_back("sampler_anisotropy");
  if (f.timestamps) features.emplace_back("timestamps");
  if (f.descriptor_indexing) features.emplace_back("descriptor_indexing");
  std::string list = "[";
  // The separator goes before each name but the first: two features give "[timestamps,
  // descriptor_indexing]" and none gives "[]".
  for (std::size_t i = 0; i < features.size(); ++i) list += (i == 0 ? "" : ", ") + features[i];
  list += "]";
  return "renderer adapter=" + quor_base::text::quoted(f.device_name) + " backend=" + f.backend +
         " driver=" + quor_base::text::quoted(f.driver_name) + " driver_info=" + quor_base::text::quoted(f.driver_info) +
         " features=" + list;
}

// Three outcomes. The engine's layout without the enhanced preset leaves the cascades to the
// engine; with that preset it gives four cascades up to the set shadow distance; otherwise there
// are three cascades with fixed bounds and a map size chosen by quality. Only the last fills
// `map_size` and `record`.
ShadowLayout shadow_layout(const graphics::Settings& settings, bool engine_layout) {
  ShadowLayout out;
  const bool enhanced = settings.preset.kind == graphics::Preset::Kind::enhanced;
  if (engine_layout) {
    if (!enhanced) {
      // This flag makes `sun_cascade_config` return nothing and `sun_light` keep the engine's
      // biases, so the other cascade fields need no values.
      out.cascades.engine_default = true;
      return out;
    }
    // No far bounds are set on this path; `sun_cascade_config` has them worked out from the count,
    // the distances and `first_far`.
    out.cascades.count = 4;
    out.cascades.minimum_distance = 0.1f;
    out.cascades.maximum_distance = settings.shadow_distance_metres;
    out.cascades.first_far = 18.0f;
    return out;
  }
  using Level = shadow_layout::Quality::Level;
  const Level level = settings.shadow_quality.level;
  // With the enhanced preset a distance of 150 metres gives 152; with another preset the setting
  // is ignored and the far bound is 252.
  const float world_far = enhanced ? settings.shadow_distance_metres + 2.0f : 252.0f;
  out.cascades.enabled = level != Level::off;
  // Must agree with the number of far bounds on the next line.
  out.cascades.count = 3;
  out.cascades.far_bounds = {0.5f, 76.0f, world_far};
  out.cascades.maximum_distance = world_far;
  out.cascades.minimum_distance = 0.4f;
  struct Row {
    const char* name;
    std::uint32_t size;
  };
  constexpr std::array<Row, 5> rows{{{"Off", 1024}, {"Low", 512}, {"Medium", 1024}, {"High", 2048}, {"Ultra", 4096}}};
  // The level's number is the row index, so the rows must stand in the order of the `Level`
  // enumerators, and a level added there needs a row here.
  const Row& row = rows[static_cast<std::size_t>(level)];
  // Off still asks for a map size of 1024, though the record below reports size 0 and no maps.
  // What turns the shadows off is `cascades.enabled`, which `sun_light` reads.
  out.map_size = row.size;
  const bool off = level == Level::off;
  out.record = std::string("shadow_layout quality=") + row.name + " map_size=" + std::to_string(off ? 0 : row.size) +
               " maps=" + (off ? "0" : "3") + " world_far=" + quor_base::text::plain(world_far);
  return out;
}

quor_engine::render::light::DirectionalLight sun_light(const SunCascades& cascades) {
  quor_engine::render::light::DirectionalLight light;
  // With the engine's cascades the shadows are on whatever `enabled` says.
  light.shadows_enabled = cascades.engine_default || cascades.enabled;
  if (!cascades.engine_default) {
    light.shadow_depth_bias = cascades.depth_bias;
    light.shadow_normal_bias = cascades.normal_bias;
  }
  return light;
}

std::optional<quor_engine::render::shadow::CascadeShadowConfig> sun_cascade_config(const SunCascades& cascades) {
  if (cascades.engine_default) return std::nullopt;
  // Explicit bounds win: on this path `count`, `maximum_distance` and `first_far` are not read.
  if (!cascades.far_bounds.empty()) {
    quor_engine::render::shadow::CascadeShadowConfig config;
    config.bounds = cascades.far_bounds;
    config.overlap_proportion = cascades.overlap;
    config.minimum_distance = cascades.minimum_distance;
    return config;
  }
  // Without a `first_far` the first cascade is given the full shadow distance as its far edge.
  return quor_engine::render::shadow::cascade_config(cascades.count, cascades.minimum_distance, cascades.maximum_distance,
                                                     cascades.first_far.value_or(cascades.maximum_distance), cascades.overlap);
}

}  // namespace quor_app::scene_setup

namespace quor_app {

quor_engine::SystemResult setup(quor_engine::ecs::World& world) {
  const auto* installed = world.resource<scene_setup::Services>();
  // Taken by value, so the steps keep the same functions even if the world's resources change
  // while they run.
  const scene_setup::Services services = installed != nullptr ? *installed : scene_setup::Services::current();
  QUOR_TRY(auto context, scene_setup::fetch(world, services));
  // The first failure ends the start-up and its error becomes the system's result. What earlier
  // steps spawned or inserted stays in the world; nothing is rolled back.
  for (const scene_setup::Step& step : scene_setup::steps()) {
    if (auto done = step.run(context); !done) return done;
  }
  return {};
}

}  // namespace quor_app
