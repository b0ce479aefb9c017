/*
 * Turns the car parts of a loaded package into entities: each placement of a part gets a mesh of
 * its own, a material shared within its car, and markers that tie it to its car and wheel. The
 * steps share one Context and depend on their order. Tread sources come before the normal maps
 * made from them, and maps, refined tyres and lamp receipts must be in place before the spawns
 * that read them. A spawn moves its car's parts out of the package, so a later step no longer
 * finds them there. Opponents also bring a livery and, with batching, a shadow body and low levels
 * of detail.
 */
#include "quor_app/scene/car_spawn.hpp"

#include <map>
#include <utility>

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/cars/car_batch.hpp"
#include "quor_app/cars/car_materials.hpp"
#include "quor_app/cars/damage_parts.hpp"
#include "quor_app/cars/matrix4.hpp"
#include "quor_app/cars/mesh_attributes.hpp"
#include "quor_app/cars/tyre_visual.hpp"
#include "quor_app/cockpit/cockpit.hpp"
#include "quor_app/effects/sidewall_filter.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/lamps/lamp_materials.hpp"
#include "quor_app/lamps/lamp_signals.hpp"
#include "quor_app/package/part_mesh.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/part_model.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_formats/render/scene.hpp"
#include "quor_formats/vehicle/vehicle.hpp"

namespace quor_app::scene_setup {

namespace {

namespace mesh = quor_engine::render::mesh;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using ImageTable = std::map<std::string, Handle<Image>>;

// The material name without its car's "car{N}/" namespace.
std::string_view bare_material(std::string_view shader) {
  // "car1/Car Body Paint" gives "Car Body Paint", while a shader that names no model keeps its
  // whole text. The result is a view into the argument, so it must not outlive that string.
  if (part_model(shader)) return shader.substr(shader.find('/') + 1);
  return shader;
}

// Strips the player's prefix and no other: "car0/Tyre Wall" and a plain "Tyre Wall" match,
// "car1/Tyre Wall" does not.
bool tyre_part(std::string_view shader) {
  std::string_view name = quor_base::unicode::trim(shader);
  if (name.starts_with("car0/")) name.remove_prefix(5);
  return name == "Tyre Wall" || name == "Tyre Tread";
}

// A tyre's sidewall, which the wheel blur and the sidewall filter follow.
bool tyre_wall(std::string_view shader) { return quor_base::unicode::trim(bare_material(shader)) == "Tyre Wall"; }

// A part without a name goes by its material, so its entity can still be told apart in the world
// and in the trace.
std::string part_name(const Part& part) { return part.name.empty() ? std::string(bare_material(part.shader)) : part.name; }

// "body_panel" gives "panel"; a name that ends in "_" gives an empty suffix.
std::string suffix_of(std::string_view name) {
  const std::size_t underscore = name.rfind('_');
  return std::string(underscore == std::string_view::npos ? name : name.substr(underscore + 1));
}

// None both for a part without a wheel and for a joint number past the four known ones.
std::optional<std::size_t> part_wheel(const Part& part) {
  if (!part.wheel) return std::nullopt;
  return runtime_wheel(*part.wheel);
}

// The materials of one car, one per material name, built as its parts ask for them: the car of
// slot `slot` in the race (0 the player's), drawn from model `model` of the package.
class Materials {
 public:
  // Two numbers pick the car's data: `model` indexes the tread normal maps, `slot` finds the
  // occlusion and paint maps. The material store is held by reference, so that resource must exist
  // before this is built and stay in place while it lives.
  Materials(Context& c, const ImageTable* livery, std::size_t model, std::size_t slot)
      : c_(c), livery_(livery), model_(model), store_(*c.world.resource_mut<Assets<StandardMaterial>>()) {
    if (c.masks.occlusion != nullptr) {
      if (const auto found = c.masks.occlusion->uploaded.find(slot); found != c.masks.occlusion->uploaded.end()) {
        occlusion_ = found->second;
      }
    }
    if (c.masks.reflection != nullptr) paint_map_ = c.masks.reflection->of(slot);
  }

  // Looks the shader up among the materials already made and builds one on a miss. The key is the
  // full shader name, so the first part that asks decides the textures, and later parts of the
  // same shader share its handle.
  Handle<StandardMaterial> of(const Part& part) {
    if (const auto found = made_.find(part.shader); found != made_.end()) return found->second;
    StandardMaterial material;
    if (part.diffuse_texture) {
      // A key that neither the livery nor the package holds leaves the material without a base
      // colour texture; it is not an error.
      if (const auto image = find(*part.diffuse_texture)) material.base_colour_texture = *image;
    }
    const std::string_view name = bare_material(part.shader);
    // With another look than the layered one the material keeps its default surface values and
    // takes just its textures. The player's values below must follow apply, which would otherwise
    // write the table's over them.
    if (c_.graphics.car_materials == graphics::CarMaterials::layered) {
      car_materials::apply(name, material);
      // The paint takes the player's coat when the paint controls are given (the table's coat
      // otherwise); the window glass always takes the glass look, whose defaults are the table's.
      if (name == "Car Body Paint" && c_.graphics.paint_controls_given) {
        material.clear_coat = c_.graphics.paint_clearcoat_value;
        material.clear_coat_perceptual_roughness = c_.graphics.paint_coat_roughness_value;
      }
      if (name == "Window Glass") {
        material.perceptual_roughness = c_.graphics.glass_roughness_value;
        material.reflectance = c_.graphics.glass_reflectance_value;
      }
    }
    // The body shares the paint mask's layout: its baked shading is the body's occlusion.
    if (occlusion_ && body_occlusion::body_material(name)) material.occlusion_texture = *occlusion_;
    // The normal map needs a mesh with tangents, a model within the list and a map that was really
    // made for it. When one of these is missing the tread is drawn without the map.
    if (name == "Tyre Tread" && part.mesh.attributes.contains(mesh::attribute::tangent) &&
        model_ < c_.tread_normals.size() && c_.tread_normals[model_]) {
      material.normal_map_texture = *c_.tread_normals[model_];
    }
    const auto handle = store_.add(std::move(material));
    made_.emplace(part.shader, handle);
    // Reached once per shader and car, because a repeated request has returned above; the
    // reflective lists therefore get one entry for each material made here.
    if (const auto found = c_.car.reflective.find(part.shader); found != c_.car.reflective.end()) {
      c_.reflective.materials.emplace_back(handle, found->second);
      if (paint_map_) c_.reflective.paint_maps.emplace_back(handle, *paint_map_);
    }
    return handle;
  }

 private:
  // The livery comes first, so an opponent's own image wins over a package texture with the same
  // key.
  std::optional<Handle<Image>> find(const std::string& key) const {
    if (livery_ != nullptr) {
      if (const auto found = livery_->find(key); found != livery_->end()) return found->second;
    }
    if (const auto found = c_.textures.find(key); found != c_.textures.end()) return found->second;
    return std::nullopt;
  }

  Context& c_;
  // Null for the player's car, which then draws its textures from the package alone.
  const ImageTable* livery_;
  std::size_t model_;
  std::optional<Handle<Image>> occlusion_;
  std::optional<Handle<Image>> paint_map_;  // the car's packed paint map, for its reflection overlays
  Assets<StandardMaterial>& store_;
  // Keyed by the full shader name with its car prefix, as the parts carry it.
  std::map<std::string, Handle<StandardMaterial>> made_;
};

// The dent record of a part drawn with `drawn`, at `rest` in car space: its rest mesh is a copy
// of its own that no one draws, so every projection starts from the mesh as loaded. None when
// the placement cannot be inverted (such a part could not be projected either).
std::optional<DeformingPart> deforming(Context& c, const mesh::Mesh& m, const Matrix4& rest, Handle<mesh::Mesh> drawn) {
  // Adds the undrawn copy after the inverse is known, so a part that is turned away leaves no mesh
  // behind in the store.
  const auto inverse = matrix4::inverse(rest);
  if (!inverse) return std::nullopt;
  DeformingPart d;
  d.rest = matrix4::to_mat4(rest);
  d.rest_inverse = matrix4::to_mat4(*inverse);
  d.bind = d.rest;
  d.rest_mesh = c.world.resource_mut<Assets<mesh::Mesh>>()->add(m);
  d.mesh = drawn;
  return d;
}

// What every car part entity carries: name, its own mesh, material, transform and bounds.
Entity spawn_piece(Context& c, std::string name, mesh::Mesh m, Handle<StandardMaterial> material, const Matrix4& placed,
                   const std::optional<Bounds>& bounds) {
  // Each call adds one mesh, even for two placements of the same part, because a dent replaces the
  // mesh of one entity and must not show on another. Meshes and draws are counted here; parts are
  // counted by the callers, since shadow bodies and low levels are draws but not parts.
  const auto handle = c.world.resource_mut<Assets<mesh::Mesh>>()->add(std::move(m));
  ++c.pieces.meshes;
  ++c.pieces.draws;
  const Entity entity = c.world.spawn_with(quor_engine::ecs::Name{std::move(name)}, mesh::Mesh3d{handle},
                                           MeshMaterial3d{material}, matrix4::transform_of(placed));
  // The box is given in the mesh's own space, without the placement. A piece without bounds gets
  // no box from here.
  if (bounds) {
    c.world.insert(entity, view::Aabb{quor_engine::math::Aabb::from_min_max(
                               {bounds->min[0], bounds->min[1], bounds->min[2]},
                               {bounds->max[0], bounds->max[1], bounds->max[2]})});
  }
  return entity;
}

// The car's frame the runtime poses it by; the identity when there is no pose to undo.
Matrix4 car_frame_inverse(const std::optional<Matrix4>& pose) {
  // A pose that cannot be inverted also gives the identity, so the parts then keep their world
  // placement as their place in the car.
  if (!pose) return quor_formats::scene::identity;
  return matrix4::inverse(*pose).value_or(quor_formats::scene::identity);
}

// Storing and finding a receipt both go through this key, so the two cannot disagree on the order
// of its fields. Parts alike in all three share one receipt.
std::tuple<std::string, std::string, std::string> receipt_key(const Part& part) {
  return {part.shader, part.name, part.node};
}

// A lamp part's receiver, counted by the lamp audit.
void give_receiver(Context& c, Entity entity, const Part& part) {
  // A part without a receipt is no lamp: it gets no receiver and the audit does not count it.
  const auto found = c.receipts.find(receipt_key(part));
  if (found == c.receipts.end()) return;
  c.world.insert(entity, lamp_signals::runtime::Receiver::from_receipt(found->second));
  lamp_signals::audit::spawned(c.world);
}

// Takes the parts of car `model` out of the package, in part order.
std::vector<Part> take_parts(Car& car, std::uint64_t model) {
  // One pass moves each part to one of two lists and keeps the order in both. Parts of other cars,
  // and those of no car, go back into the package; a second call for the same model finds nothing.
  std::vector<Part> taken;
  std::vector<Part> kept;
  for (Part& part : car.parts) {
    (part_model(part.shader) == model ? taken : kept).push_back(std::move(part));
  }
  car.parts = std::move(kept);
  return taken;
}

// `opponent` is the place in the field's list, not the car's model number. A list shorter than the
// field is allowed: the opponent then gets an empty table and its materials fall back to the
// package's textures.
Result<ImageTable> upload_livery(Context& c, std::size_t opponent) {
  ImageTable table;
  const auto& liveries = c.field.presentation.liveries;
  if (opponent >= liveries.size()) return table;
  auto& images = *c.world.resource_mut<Assets<Image>>();
  for (const auto& [key, dds] : liveries[opponent]) {
    auto image = texture_upload::image_with_color_space(dds, {}, true);
    if (!image) return fail("validated livery DDS image");
    table.insert_or_assign(key, images.add(std::move(*image)));
  }
  return table;
}

}  // namespace

// Joint 0, the rear left corner, becomes wheel 3, and joint 2, the front left, becomes wheel 1.
// The range is checked before the table is read, so joint 4 gives none.
std::optional<std::uint8_t> runtime_wheel(std::uint8_t joint) {
  namespace v = quor_formats::vehicle;
  // The package names wheels by corner, rear first; the runtime numbers them front first.
  static constexpr std::array<std::size_t, 4> by_joint{v::rear_left, v::rear_right, v::front_left, v::front_right};
  if (joint >= by_joint.size()) return std::nullopt;
  return static_cast<std::uint8_t>(by_joint[joint]);
}

// Counts over the parts still in the package, so it has to run before the spawns take them out.
Result<> collect_tread_sources(Context& c) {
  const auto cars = field_cars(c.field);
  c.tread_sources = tread_sources(cars, c.car);
  return count_tread_parts(c.tread_sources, c.car, cars);
}

// Reads the sources collected by the step before. The result is indexed by model when a tread's
// material is built, so a spawn that ran earlier would leave its treads without the map.
Result<> upload_tread_normal_maps(Context& c) {
  QUOR_TRY(c.tread_normals,
           upload_tread_normals(c.tread_sources, c.graphics, c.car, *c.world.resource_mut<Assets<Image>>()));
  return {};
}

// Works on the package's meshes in place, before the spawn copies them into entities; a tyre
// refined later would not reach the car on screen.
Result<> refine_player_tyres(Context& c) {
  if (c.graphics.tyre_detail != graphics::TyreDetail::smooth) return {};
  for (Part& part : c.car.parts) {
    // A shader that names no model passes as the player's, in line with the tyre test, which
    // accepts the bare names too.
    if (part_model(part.shader).value_or(0) != 0 || !tyre_part(part.shader)) continue;
    const auto refined = tyre_visual::refine(part.mesh);
    if (!refined) {
      quor_base::trace::error_line(tyre_visual::skipped_line(part.shader, refined.error()));
      continue;
    }
    quor_base::trace::line(tyre_visual::refined_line(part.shader, *refined));
    // The outline moved onto the circle: the box follows it.
    if (const auto positions = mesh_attributes::read<3>(part.mesh, mesh::attribute::position)) {
      part.bounds = bounds_of(*positions);
    }
  }
  return {};
}

// Each part has three outcomes: an error is traced and skipped, an empty answer means no lamp and
// is passed over in silence, and a receipt is kept for the spawn to find.
Result<> resolve_lamp_receipts(Context& c) {
  for (const Part& part : c.car.parts) {
    const auto receipt = lamp_signals::receipt_in(c.car.lamp_packages, {part.name, part.node, part.shader});
    if (!receipt) {
      quor_base::trace::line("lamp_receipt_unavailable part=" + quor_base::text::quoted(part.shader + " " + part.name) +
                             " reason=" + quor_base::text::quoted(receipt.error()));
      continue;
    }
    if (*receipt) c.receipts.insert_or_assign(receipt_key(part), std::move(**receipt));
  }
  return {};
}

Result<> spawn_player_car(Context& c) {
  std::vector<Part> parts = take_parts(c.car, 0);
  // Undoing the car's pose turns a world placement into one in car space: with the car at (5, 0,
  // 0), a part at (5, 0.5, 0) gets the placement (0, 0.5, 0).
  const Matrix4 to_car = car_frame_inverse(c.services.driving_pose(c.world));
  Materials materials(c, nullptr, 0, 0);
  // One counter runs through cockpit and body parts and rises with each placement, so no two
  // entities of the car share an index.
  std::size_t index = 0;
  for (Part& part : parts) {
    const auto material = materials.of(part);
    const std::string name = part_name(part);
    // The cockpit's parts move with the car, on a layer of their own that only views from the
    // seat draw; the mirror glass is marked for the mirror.
    if (part.shader.starts_with(cockpit::material_prefix)) {
      for (const Matrix4& placed : part.transforms) {
        const Entity entity = spawn_piece(c, name, part.mesh, material, placed, part.bounds);
        ++c.pieces.parts;
        c.world.insert(entity, MovingPart{std::nullopt, matrix4::to_mat4(matrix4::multiply(to_car, placed)), index++,
                                          suffix_of(name)});
        c.world.insert(entity, cockpit::InteriorPart{});
        c.world.insert(entity, view::Visibility::inherited);
        // The mask has one bit per layer, so the layer's number is turned into its bit here;
        // `hidden_layer` is such a bit already.
        c.world.insert(entity, view::RenderLayers{std::uint64_t{1} << cockpit::interior_layer});
        if (part.shader.starts_with(cockpit::mirror_prefix)) c.world.insert(entity, cockpit::MirrorGlass{});
      }
      continue;
    }
    for (const Matrix4& placed : part.transforms) {
      const Matrix4 rest = matrix4::multiply(to_car, placed);
      const Entity entity = spawn_piece(c, name, part.mesh, material, placed, part.bounds);
      ++c.pieces.parts;
      c.world.insert(entity, MovingPart{part_wheel(part), matrix4::to_mat4(rest), index++, suffix_of(name),
                                        std::string(bare_material(part.shader)),
                                        damage_parts::follows_lost_wheel(name)});
      c.world.insert(entity, damage_parts::Joint::make(name));
      if (const auto wheel = part_wheel(part); wheel && tyre_wall(part.shader)) {
        c.world.insert(entity, sidewall_filter::Sidewall{0, *wheel});
      }
      give_receiver(c, entity, part);
      if (lamp_materials::selected_mode(part.shader, c.graphics.lamp_reflectors, c.graphics.lamp_lenses) !=
          lamp_materials::Mode::off) {
        c.world.insert(entity, lamp_materials::LampPart{part.shader});
      }
      if (!part.wheel) {
        // The handle is read back from the entity, so the dent record names the very mesh that is
        // drawn. Parts with a wheel joint get no record.
        if (auto d = deforming(c, part.mesh, rest, c.world.get<mesh::Mesh3d>(entity)->mesh)) {
          c.world.insert(entity, std::move(*d));
        }
      }
    }
  }
  return {};
}

Result<> spawn_opponent_cars(Context& c, bool batching) {
  const auto& opponents = c.field.presentation.opponents;
  for (std::size_t k = 0; k < opponents.size(); ++k) {
    const OpponentCar& opponent = opponents[k];
    // `n` is the car's model number and finds its parts, pose and low levels; `k` is its place in
    // the field and finds its livery and, as k + 1, its slot for the mask maps.
    const std::size_t n = opponent.index;
    QUOR_TRY(const ImageTable livery, upload_livery(c, k));
    Materials materials(c, &livery, n, k + 1);
    const auto pose = c.services.opponent_pose(c.world, n);
    // The pose fixes just the car frame that placements are measured in; the entities still spawn
    // where the package puts them. Without a pose the field's placement serves as that frame.
    const Matrix4 to_car = car_frame_inverse(pose ? pose : std::optional<Matrix4>(opponent.placement));
    std::size_t index = 0;
    for (Part& part : take_parts(c.car, n)) {
      const auto material = materials.of(part);
      const std::string name = "opponent" + std::to_string(n) + " " + part_name(part);
      for (const Matrix4& placed : part.transforms) {
        const Matrix4 rest = matrix4::multiply(to_car, placed);
        const Entity entity = spawn_piece(c, name, part.mesh, material, placed, part.bounds);
        ++c.pieces.parts;
        c.world.insert(entity, OpponentPart{n, part_wheel(part), matrix4::to_mat4(rest), index++,
                                            damage_parts::follows_lost_wheel(name)});
        c.world.insert(entity, damage_parts::Joint::make(name));
        if (const auto wheel = part_wheel(part); wheel && tyre_wall(part.shader)) {
          c.world.insert(entity, sidewall_filter::Sidewall{n, *wheel});
        }
        give_receiver(c, entity, part);
        if (!part.wheel) {
          if (auto d = deforming(c, part.mesh, rest, c.world.get<mesh::Mesh3d>(entity)->mesh)) {
            c.world.insert(entity, OpponentDeforming{std::move(*d)});
          }
        }
      }
    }
    // The list of low levels may be shorter than the field. A car past its end, like every car
    // without batching, has its full-detail parts alone.
    if (!batching || n >= c.car.low_lods.size()) continue;
    LowLod& low = c.car.low_lods[n];
    if (low.mesh) {
      StandardMaterial plain;
      const auto material = c.world.resource_mut<Assets<StandardMaterial>>()->add(std::move(plain));
      const Entity body = spawn_piece(c, "opponent" + std::to_string(n) + " shadow body", std::move(*low.mesh), material,
                                      opponent.placement, std::nullopt);
      c.world.insert(body, view::RenderLayers{hidden_layer});
      c.world.insert(body, car_batch::ShadowBody{n});
      // Moving the mesh out leaves the optional engaged, so it is emptied by hand; otherwise it
      // would still claim to hold a body.
      low.mesh.reset();
    }
    for (auto& [level, part] : low.parts) {
      if (level >= 8) {
        // Cars have eight levels of detail (0 to 7); a part of a level beyond them is left out.
        quor_base::trace::error_line("Warning: opponent " + std::to_string(n) + " part " + part_name(part) +
                                     " has level of detail " + std::to_string(level) + ", above 7; it is left out");
        continue;
      }
      const auto material = materials.of(part);
      const std::string name = "opponent" + std::to_string(n) + " LOD" + std::to_string(level) + " " + part_name(part);
      for (const Matrix4& draw : part.transforms) {
        // Low levels are placed in car space, unlike the full-detail parts, so the opponent's
        // placement is applied first. Without a runtime pose, `to_car` undoes it again and the
        // stored placement equals `draw`.
        const Matrix4 placed = matrix4::multiply(opponent.placement, draw);
        const Entity entity = spawn_piece(c, name, part.mesh, material, placed, part.bounds);
        c.world.insert(entity, OpponentPart{n, part_wheel(part), matrix4::to_mat4(matrix4::multiply(to_car, placed)), index++,
                                            damage_parts::follows_lost_wheel(name)});
        c.world.insert(entity, car_batch::LodPart{level});
        if (low.lamps) {
          // These receipts come from the level's own lamp package, because the earlier receipt
          // step walks the full-detail parts alone. An error here is not traced; the part just
          // spawns as no lamp.
          if (const auto receipt = low.lamps->receipt({part.name, part.node, part.shader}); receipt && *receipt) {
            c.world.insert(entity, lamp_signals::runtime::Receiver::from_receipt(**receipt));
            lamp_signals::audit::spawned(c.world);
          }
        }
        c.world.insert(entity, view::RenderLayers{hidden_layer});
        c.world.insert(entity, quor_engine::render::shadow::NotShadowCaster{});
      }
    }
    low.parts.clear();
  }
  // The counters live in the context, so the totals include the player's car when it was spawned
  // before.
  quor_base::trace::line("piece_meshes parts=" + std::to_string(c.pieces.parts) + " draws=" +
                         std::to_string(c.pieces.draws) + " meshes=" + std::to_string(c.pieces.meshes));
  return {};
}

}  // namespace quor_app::scene_setup
