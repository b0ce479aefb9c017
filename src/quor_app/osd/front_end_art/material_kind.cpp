/*
 * Lays out a mesh's vertex buffer for the attributes a shader reads, and registers a material kind
 * under a plug-in name that marks it as done.
 */
#include "quor_app/osd/front_end_art/material_kind.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quor_engine/app/app.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_app::material_kind {

namespace engine_material = quor_engine::render::material;

std::expected<quor_engine::gpu::VertexBufferLayout, std::string> vertex_layout(const engine_material::PipelineKey& key,
                                                                               std::span<const Input> inputs) {
  quor_engine::gpu::VertexBufferLayout layout;
  // The stride stays that of the whole mesh vertex even when few attributes are read, because the
  // offsets count within that vertex.
  layout.stride = key.vertex_layout.stride;
  for (const Input& w : inputs) {
    const auto found = std::ranges::find(key.attributes, w.id, &engine_material::PipelineKey::Attribute::id);
    if (found == key.attributes.end()) {
      return std::unexpected(fmt::format("missing vertex attribute {} (id {:#x}) at location {}", w.name, w.id, w.location));
    }
    // The location comes from the input, the format and offset from the mesh, so one shader can
    // serve meshes that are packed differently.
    layout.attributes.push_back({w.location, found->format, found->offset});
  }
  return layout;
}

Result<void> add(quor_engine::App& app, const Kind& kind) {
  if (app.has_plugin(kind.plugin)) return {};
  auto* kinds = app.world().resource_mut<engine_material::Kinds>();
  if (kinds == nullptr) return fail(kind.no_kinds);
  if (auto added = kinds->add(kind.extension()); !added) return fail(added.error());
  if (auto* render = quor_engine::render::app::render_app(app)) {
    render->world().insert_resource_if_absent<quor_engine::render::shader::Shaders>().insert(
        kind.shader_id,
        {std::string(kind.shader_label), quor_engine::render::shader::Stage::vertex, std::string(kind.shader_source)});
  }
  // The name is recorded last, so a refused call leaves no mark and a later one tries again.
  app.add_plugin({std::string(kind.plugin), {}, {}, {}, {}});
  return {};
}

}  // namespace quor_app::material_kind
