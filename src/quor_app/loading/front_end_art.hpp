#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/loading/loading_stats.hpp"
#include "quor_app/osd/front_end_art/lights.hpp"
#include "quor_app/osd/text.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// What the statistics panel asks of the front-end art: the front-end material family of a scene
// material with its parameter block, the light set read from the lighting parameter file with its
// glow pulse, the light constants, the material assets, the text meshes with their extra vertex
// vector, and the material's plug-in. `front_end_art` answers them with the program's front-end
// material (`quor_app::fe3d`); tests hand in their own services.
namespace quor_app::loading_stats {

// The front-end light set, with the glow pulse's peak fraction and its rate (cycles a second)
// taken out of it.
struct Lights {
  fe3d::Lights set;
  float peak = 0.25f;
  float rate = 0.0f;
  bool operator==(const Lights&) const = default;
};

// The light block of a front-end material: ten rows of four.
using Constants = std::array<float, 40>;

// A front-end material as the panel asks for it; absent textures take the art's default image.
struct MaterialParts {
  Effect effect;
  Constants constants{};
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> dirt;
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> pattern;
  quor_engine::assets::Handle<quor_engine::image::Image> reflection;
};

// A material asset of the art, by its number (the program's art: the asset's slot and generation).
using MaterialId = std::uint64_t;

struct Art {
  EffectOf effect;  // fe3d::family and fe3d::values
  // fe3d::Lights::read over the lighting file's text, a group and a zone; none when absent.
  std::function<Result<std::optional<Lights>>(std::string_view text, std::string_view group, std::string_view zone)> lights;
  // The light set used when the file has none: zeros, four fields of 1.0 and one of 0.25.
  std::function<Result<Lights>()> default_lights;
  // fe3d::Lights::constants with an optional camera matrix and a pulse value.
  std::function<Result<Constants>(const Lights&, const std::optional<quor_engine::math::Affine>&, float)> constants;
  std::function<Result<>(quor_engine::App&)> plugin;  // fe3d::plugin
  std::function<Result<MaterialId>(quor_engine::ecs::World&, const MaterialParts&)> material;
  // The constants a material holds now (none when its asset is gone), and writing them (marks
  // the asset modified).
  std::function<std::optional<Constants>(const quor_engine::ecs::World&, MaterialId)> constants_of;
  std::function<void(quor_engine::ecs::World&, MaterialId, const Constants&)> write_constants;
  // fe3d::mesh: the engine mesh of a text's geometry in a node's box, for the family; its
  // material drawn on the entity.
  std::function<Result<quor_engine::render::mesh::Mesh>(const osd_scene::text::Geometry&,
                                                        const quor_formats::osd::Bounds&, std::uint32_t family)>
      mesh;
  std::function<void(quor_engine::ecs::World&, quor_engine::ecs::Entity, MaterialId)> draw_with;
};

// The program's front-end art: the front-end material, its lights and its meshes. Absent dirt and
// pattern images, and the diffuse image the panel's texts never have, are one white image.
Art front_end_art();

}  // namespace quor_app::loading_stats
