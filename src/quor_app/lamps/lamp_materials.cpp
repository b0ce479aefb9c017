/*
 * Gives the player's lamp glass and pod parts their own copies of the standard material, chosen by
 * two modes, one for reflectors and one for lenses. upload_normal runs first, and its result must
 * be in the world as the `Prepared` resource before the system added by install runs. That system
 * prepares the tangents, validates them and only then swaps the materials. `Prepared` is the
 * shared state: its parts start as material names and are replaced by draw names once the frames
 * are done.
 */
#include "quor_app/lamps/lamp_materials.hpp"

#include <utility>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/scene/texture_format.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"

namespace quor_app::lamp_materials {

namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
namespace mesh = quor_engine::render::mesh;

// The enumerator's value is the index, so the word table has to keep the order of the enumerators.
std::string_view word(Mode mode) { return graphics::words(mode)[static_cast<std::size_t>(mode)]; }

// Only the player's folder is removed. "car1/Head Lights Pod" keeps its prefix, matches no lamp
// name below and so gets the mode off.
std::string_view bare(std::string_view part) {
  if (part.starts_with("car0/")) part.remove_prefix(5);
  return part;
}

bool glass(std::string_view name) { return name == "Head Lights Glass" || name == "Rear Lights Glass"; }
bool pod(std::string_view name) { return name == "Head Lights Pod" || name == "Rear Lights Pod"; }

bool any_on(Mode reflectors, Mode lenses) { return reflectors != Mode::off || lenses != Mode::off; }
bool normals_needed(Mode reflectors, Mode lenses) { return uses_normals(reflectors) || uses_normals(lenses); }

// Holds copies of the texts and the entity's id, no pointers into the world, so callers can look
// up components and change them while they walk the list.
struct Selected {
  Entity entity;
  std::string name;  // the entity's name, the part's draw
  std::string material;
  Mode mode;
};

// The spawned parts a mode governs, in spawn order.
std::vector<Selected> selected(quor_engine::ecs::World& world, Mode reflectors, Mode lenses) {
  std::vector<Selected> out;
  for (const Entity e : world.query<const LampPart>().entities()) {
    const LampPart& part = *world.get<LampPart>(e);
    const Mode mode = selected_mode(part.material, reflectors, lenses);
    if (mode == Mode::off) continue;
    const auto* name = world.get<quor_engine::ecs::Name>(e);
    out.push_back({e, name != nullptr ? name->value : part.material, part.material, mode});
  }
  return out;
}

// Returns the stored mesh itself, not a copy, so a change to its attributes is seen by every
// entity that draws the same mesh handle. Null when the mesh store or the entity's mesh component
// is missing.
mesh::Mesh* mesh_of(quor_engine::ecs::World& world, Entity e) {
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  const auto* drawn = world.get<mesh::Mesh3d>(e);
  if (meshes == nullptr || drawn == nullptr) return nullptr;
  return meshes->get_mut(drawn->mesh);
}

}  // namespace

bool uses_pbr(Mode mode) { return mode == Mode::pbr || mode == Mode::combined; }
bool uses_normals(Mode mode) { return mode == Mode::normals || mode == Mode::combined; }

// The two modes are independent: with reflectors on pbr and lenses off, "Head Lights Pod" gives
// pbr and "Head Lights Glass" gives off.
Mode selected_mode(std::string_view part, Mode reflectors, Mode lenses) {
  const std::string_view name = bare(part);
  if (glass(name)) return lenses;
  if (pod(name)) return reflectors;
  return Mode::off;
}

// For the glass, 0.58 / 2.58 is about 0.224806, and dividing by 0.4, the root of 0.16, gives the
// reflectance 0.562015. Pods leave reflectance and index empty, which makes attach keep the source
// material's values.
std::optional<Optics> optics(std::string_view part) {
  const std::string_view name = bare(part);
  // Glass of index 1.58: F0 = ((1.58 - 1) / (1.58 + 1))^2, and the engine's F0 is 0.16 r^2.
  if (glass(name)) return Optics{0.045f, 0.0f, 0.5620155f, 1.58f};
  // Head lamp reflectors are polished for the beam, rear ones a little duller.
  if (name == "Head Lights Pod") return Optics{0.18f, 1.0f, std::nullopt, std::nullopt};
  if (name == "Rear Lights Pod") return Optics{0.24f, 0.9f, std::nullopt, std::nullopt};
  return std::nullopt;
}

Result<Prepared> upload_normal(Mode reflectors, Mode lenses, std::span<const Part> parts,
                               std::span<const TextureBank> banks, Assets<Image>& images) {
  Prepared prepared;
  if (!any_on(reflectors, lenses)) return prepared;
  for (const Part& part : parts) {
    // The player's parts only: an appended opponent's names carry its own folder.
    if (part.shader.starts_with("car") && !part.shader.starts_with("car0/")) continue;
    if (selected_mode(part.shader, reflectors, lenses) == Mode::off) continue;
    // Names are kept once, in the order first seen, so the traced count is that of distinct
    // material names: two parts with the same material count as one.
    if (std::find(prepared.parts.begin(), prepared.parts.end(), part.shader) == prepared.parts.end()) {
      prepared.parts.push_back(part.shader);
    }
  }
  quor_base::trace::line("lamp_reflectors mode=" + std::string(word(reflectors)) + " lenses=" +
                         std::string(word(lenses)) + " parts=" + std::to_string(prepared.parts.size()) +
                         " scope=player-lamp-pilot matt=unchanged state_material=standard source_parity=false");
  if (!normals_needed(reflectors, lenses)) return prepared;
  const std::vector<std::uint8_t>* dds = nullptr;
  for (const std::string_view key : {normal_texture, bare(normal_texture)}) {
    for (const TextureBank& bank : banks) {
      // The first hit wins. The name with the folder is tried in all banks before the bare name is
      // tried in any, so a bare entry in the first bank loses to a prefixed one in the last.
      if (const auto found = bank.find(std::string(key)); found != bank.end() && dds == nullptr) dds = &found->second;
    }
  }
  // A missing texture is no error at this point; `normal` stays empty and validate refuses it
  // later.
  if (dds == nullptr) return prepared;
  // The texels are directions, not colours, so they are uploaded as linear data; an sRGB decode
  // would bend the normals.
  auto image = texture_upload::image_with_color_space(*dds, {}, false);
  if (!image) return fail("lamp normal texture " + std::string(normal_texture) + ": " + image.error());
  // The format is read before the image is moved into the store on the next line.
  const std::string format(format_name(image->format));
  prepared.normal = images.add(std::move(*image));
  quor_base::trace::line("lamp_reflector_normal srgb=false format=" + format +
                         " frame=source-or-mikktspace approximate=true upload=shared-helper");
  return prepared;
}

void prepare_frames(quor_engine::ecs::World& world, Mode reflectors, Mode lenses) {
  std::vector<std::string> prepared;
  for (const Selected& s : selected(world, reflectors, lenses)) {
    mesh::Mesh* m = mesh_of(world, s.entity);
    if (m == nullptr) continue;
    // Parts of a pbr mode lose their tangents and do not enter the list, so with no normals mode
    // on the list ends up empty.
    if (!uses_normals(s.mode)) {
      m->attributes.erase(mesh::attribute::tangent);
      continue;
    }
    if (!m->attributes.contains(mesh::attribute::tangent)) {
      // A failure concerns this part only and the loop goes on, but the mesh stays without
      // tangents, and validate then rejects the whole set.
      if (auto made = m->generate_tangents(); !made) {
        quor_base::trace::error_line("lamp tangent " + s.name + ": " + made.error());
        continue;
      }
    }
    quor_base::trace::line("lamp_tangent draw=" + s.name + " frame=mikktspace authored=true");
    prepared.push_back(s.name);
  }
  if (auto* p = world.resource_mut<Prepared>()) p->parts = std::move(prepared);
}

// All or nothing: a single normals part without tangents fails the check, and install then
// attaches no copies, not even to parts that only need optical values.
Result<> validate(quor_engine::ecs::World& world, Mode reflectors, Mode lenses) {
  if (!normals_needed(reflectors, lenses)) return {};
  const auto* prepared = world.resource<Prepared>();
  if (prepared == nullptr || !prepared->normal || prepared->parts.empty()) {
    return fail("lamp reflector normal resource/parts absent");
  }
  for (const Selected& s : selected(world, reflectors, lenses)) {
    if (!uses_normals(s.mode)) continue;
    const mesh::Mesh* m = mesh_of(world, s.entity);
    if (m == nullptr || !m->attributes.contains(mesh::attribute::tangent)) {
      return fail("lamp reflector source tangent frame unavailable");
    }
  }
  return {};
}

void attach(quor_engine::ecs::World& world, Mode reflectors, Mode lenses) {
  auto* materials = world.resource_mut<Assets<StandardMaterial>>();
  const auto* prepared = world.resource<Prepared>();
  // Maps a source material and draw name to the copy made for them. Two entities that share both
  // get one copy, yet both count as attached.
  std::vector<std::pair<std::pair<Handle<StandardMaterial>, std::string>, Handle<StandardMaterial>>> clones;
  std::size_t attached = 0;
  for (const Selected& s : selected(world, reflectors, lenses)) {
    auto* drawn = world.get_mut<MeshMaterial3d>(s.entity);
    const StandardMaterial* source = drawn != nullptr && materials != nullptr ? materials->get(drawn->material) : nullptr;
    if (source == nullptr) {
      quor_base::trace::error_line("lamp material skipped part=" + s.name + ": source lamp material");
      continue;
    }
    // The key is taken while the part still holds its source material; the handle is overwritten
    // at the end of the loop body.
    const std::pair key{drawn->material, s.name};
    std::optional<Handle<StandardMaterial>> clone;
    for (const auto& [k, handle] : clones) {
      if (k == key) clone = handle;
    }
    if (!clone) {
      // The copy is complete before add() changes the store, so `source` is not read after that
      // call.
      StandardMaterial copy = *source;
      if (uses_pbr(s.mode)) {
        // The optics go by the material name, since `name` is the draw's name and would match no
        // entry.
        if (const auto o = optics(s.material)) {
          copy.perceptual_roughness = o->perceptual_roughness;
          copy.metallic = o->metallic;
          if (o->reflectance) copy.reflectance = *o->reflectance;
          if (o->ior) copy.ior = *o->ior;
        }
      }
      if (uses_normals(s.mode) && prepared != nullptr && prepared->normal) copy.normal_map_texture = *prepared->normal;
      clone = materials->add(std::move(copy));
      clones.emplace_back(key, *clone);
    }
    drawn->material = *clone;
    ++attached;
  }
  quor_base::trace::line("lamp_reflector_materials attached_parts=" + std::to_string(attached) +
                         " standard=true opponents=unchanged matt=unchanged lens_mode=" + std::string(word(lenses)));
}

// The modes are captured by value because the system runs after this call has returned.
void install(quor_engine::App& app, Mode reflectors, Mode lenses) {
  if (!any_on(reflectors, lenses)) return;
  app.add_system(quor_engine::Stage::post_startup, "quor_app::lamp_materials::attach",
                 [reflectors, lenses](quor_engine::ecs::World& world) {
                   // No scene was spawned (a window-less run): there are no lamp parts.
                   if (!world.contains_resource<Prepared>()) return;
                   prepare_frames(world, reflectors, lenses);
                   // Validation looks at the tangents just prepared, so it has to follow them. On
                   // failure the materials stay untouched, but tangents already added or removed
                   // are not put back.
                   if (auto valid = validate(world, reflectors, lenses); !valid) {
                     quor_base::trace::error_line(valid.error());
                     return;
                   }
                   attach(world, reflectors, lenses);
                 });
}

}  // namespace quor_app::lamp_materials
