#include "quor_app/loading/front_end_art.hpp"

#include <string>

namespace quor_app::loading_stats {

namespace {

std::string not_built(std::string_view service) { return "fe3d::" + std::string(service) + " is not built yet"; }

}  // namespace

Art front_end_art() {
  Art art;
  art.effect = [](const quor_formats::osd::Material&) -> Result<std::optional<Effect>> { return fail(not_built("family")); };
  art.lights = [](std::string_view, std::string_view, std::string_view) -> Result<std::optional<Lights>> {
    return fail(not_built("Lights::read"));
  };
  art.default_lights = []() -> Result<Lights> { return fail(not_built("Lights")); };
  art.constants = [](const Lights&, const std::optional<quor_engine::math::Affine>&, float) -> Result<Constants> {
    return fail(not_built("Lights::constants"));
  };
  art.plugin = [](quor_engine::App&) -> Result<> { return fail(not_built("plugin")); };
  art.material = [](quor_engine::ecs::World&, const MaterialParts&) -> Result<MaterialId> {
    return fail(not_built("Fe3dMaterial"));
  };
  art.constants_of = [](const quor_engine::ecs::World&, MaterialId) -> std::optional<Constants> { return std::nullopt; };
  art.write_constants = [](quor_engine::ecs::World&, MaterialId, const Constants&) {};
  art.mesh = [](const osd_scene::text::Geometry&, const quor_formats::osd::Bounds&,
                std::uint32_t) -> Result<quor_engine::render::mesh::Mesh> { return fail(not_built("mesh")); };
  art.draw_with = [](quor_engine::ecs::World&, quor_engine::ecs::Entity, MaterialId) {};
  return art;
}

}  // namespace quor_app::loading_stats
