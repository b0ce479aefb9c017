/*
 * Fills an `Art` with lambdas that translate between the panel's plain types and those of `fe3d`.
 * Parameter blocks cross over as raw bits, and a material is known to the caller by one 64-bit
 * number instead of a typed handle. `material` creates the asset and yields that number;
 * `constants_of`, `write_constants` and `draw_with` turn it back into a handle to reach the same
 * asset in the world. The lambdas keep no state of their own except one shared slot for the white
 * image.
 */
#include "quor_app/loading/front_end_art.hpp"

#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "quor_app/osd/front_end_art/fe3d.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_app::loading_stats {

namespace {

using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::image::Image;
using quor_engine::render::material::MeshMaterial3d;
using quor_engine::render::material::StandardMaterial;
using Materials = Assets<StandardMaterial>;

// The paired types must keep the same size, because blocks are copied between them bit for bit and
// position alone gives a number its meaning. A field added to one side only stops the build here.
static_assert(sizeof(fe3d::Values) == sizeof(Effect::values));
static_assert(sizeof(fe3d::Constants) == sizeof(Constants));

fe3d::Values values_of(const Effect& effect) { return std::bit_cast<fe3d::Values>(effect.values); }
Constants constants_of(const fe3d::Constants& c) { return std::bit_cast<Constants>(c); }
fe3d::Constants block_of(const Constants& c) { return std::bit_cast<fe3d::Constants>(c); }

// Peak and rate are copies of two fields that also stay inside the set, so changing one later does
// not change the other.
Lights from(const fe3d::Lights& set) { return Lights{set, set.g_swing, set.g_rate}; }

// A material's number is its asset's slot and generation; fixed-id assets are never the panel's.
MaterialId id_of(const Handle<StandardMaterial>& handle) {
  // `std::get` throws if the address holds another kind than an index. The generation takes the
  // upper 32 bits and the slot the lower ones: generation 2, slot 5 gives 0x2'0000'0005.
  const auto& index = std::get<Handle<StandardMaterial>::Index>(handle.address);
  return (static_cast<MaterialId>(index.generation) << 32) | index.index;
}

// The inverse of `id_of`: the low half becomes the slot and the high half the generation, in the
// order `Index` takes them.
Handle<StandardMaterial> handle_of(MaterialId id) {
  return Handle<StandardMaterial>{Handle<StandardMaterial>::Index{static_cast<std::uint32_t>(id & 0xFFFF'FFFFu),
                                                                  static_cast<std::uint32_t>(id >> 32)}};
}

// The image an absent binding samples: one opaque white texel, read as stored.
Image white() {
  Image image;
  image.format = quor_engine::image::TextureFormat::Rgba8Unorm;
  image.data = {255, 255, 255, 255};
  return image;
}

}  // namespace

Art front_end_art() {
  Art art;
  art.effect = [](const quor_formats::osd::Material& material) -> Result<std::optional<Effect>> {
    const auto family = fe3d::family(material.shader_group);
    const auto values = fe3d::values(material);
    // A material without a family or without values is not an error: the result succeeds and holds
    // an empty optional.
    if (!family || !values) return std::optional<Effect>{};
    Effect effect;
    effect.family = *family;
    effect.values = std::bit_cast<decltype(effect.values)>(*values);
    return std::optional<Effect>{effect};
  };
  art.lights = [](std::string_view text, std::string_view group, std::string_view zone) -> Result<std::optional<Lights>> {
    const auto set = fe3d::Lights::read(text, group, zone);
    if (!set) return std::optional<Lights>{};
    return std::optional<Lights>{from(*set)};
  };
  art.default_lights = []() -> Result<Lights> { return from(fe3d::Lights{}); };
  art.constants = [](const Lights& lights, const std::optional<quor_engine::math::Affine>& camera,
                     float pulse) -> Result<Constants> {
    std::optional<fe3d::CameraMatrix> columns;
    if (camera) {
      columns.emplace();
      // Only the first three columns are handed on, x, y and z of each. Without a camera `columns`
      // stays empty, which `constants` receives as no matrix at all.
      for (std::size_t c = 0; c < 3; ++c) {
        (*columns)[c] = {camera->columns[c].x, camera->columns[c].y, camera->columns[c].z};
      }
    }
    return constants_of(lights.set.constants(columns, pulse));
  };
  art.plugin = [](quor_engine::App& app) -> Result<> { return fe3d::plugin(app); };
  // The white image is made once for all of this art's materials.
  auto blank = std::make_shared<std::optional<Handle<Image>>>();
  // The slot sits behind a `shared_ptr`, so copies of this `std::function` see the handle that the
  // first call stored.
  art.material = [blank](quor_engine::ecs::World& world, const MaterialParts& parts) -> Result<MaterialId> {
    auto& images = world.insert_resource_if_absent<Assets<Image>>();
    if (!*blank) *blank = images.add(white());
    const fe3d::Images bound{parts.reflection, parts.dirt.value_or(**blank), parts.pattern.value_or(**blank), **blank};
    auto& materials = world.insert_resource_if_absent<Materials>();
    return id_of(materials.add(fe3d::material(values_of(parts.effect), block_of(parts.constants), bound)));
  };
  art.constants_of = [](const quor_engine::ecs::World& world, MaterialId id) -> std::optional<Constants> {
    const auto* materials = world.resource<Materials>();
    const StandardMaterial* material = materials != nullptr ? materials->get(handle_of(id)) : nullptr;
    if (material == nullptr || !material->extension) return std::nullopt;
    // The uniform is raw bytes, so its size is compared with the 160 bytes of 40 floats before the
    // copy; a missing or differently sized block reads as none.
    const auto found = material->extension->uniforms.find(fe3d::binding::constants);
    if (found == material->extension->uniforms.end() || found->second.size() != sizeof(Constants)) return std::nullopt;
    Constants out{};
    std::memcpy(out.data(), found->second.data(), sizeof out);
    return out;
  };
  art.write_constants = [](quor_engine::ecs::World& world, MaterialId id, const Constants& constants) {
    auto* materials = world.resource_mut<Materials>();
    if (materials == nullptr) return;
    // A number whose asset is gone yields null here and the write is dropped silently.
    if (StandardMaterial* material = materials->get_mut(handle_of(id))) fe3d::set_constants(*material, block_of(constants));
  };
  art.mesh = [](const osd_scene::text::Geometry& geometry, const quor_formats::osd::Bounds& bounds,
                std::uint32_t family) -> Result<quor_engine::render::mesh::Mesh> {
    quor_formats::osd::MeshLists record;
    record.positions = geometry.positions;
    record.normals = geometry.normals;
    record.uvs = geometry.uvs;
    record.indices.reserve(geometry.indices.size());
    for (const std::uint32_t index : geometry.indices) {
      // The record stores 16-bit indices. Index 65,535 still fits; 65,536 would wrap to 0 in the
      // cast and join the wrong vertex, so the text is refused instead.
      if (index > 0xFFFFu) return fail("a front-end text of more than 65,536 vertices");
      record.indices.push_back(static_cast<std::uint16_t>(index));
    }
    return fe3d::mesh(quor_formats::osd::Mesh::copy_of(record), bounds, family);
  };
  art.draw_with = [](quor_engine::ecs::World& world, quor_engine::ecs::Entity entity, MaterialId id) {
    world.insert(entity, MeshMaterial3d{handle_of(id)});
  };
  return art;
}

}  // namespace quor_app::loading_stats
