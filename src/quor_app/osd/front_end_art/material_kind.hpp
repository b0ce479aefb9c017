#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_engine {
class App;
}

// What the front end's own material kinds (the front-end material, the front-end world's
// surface) do alike: their vertex stage reads the mesh's attributes at fixed locations, and their
// plug-in adds the kind and its shader once per application.
namespace quor_app::material_kind {

// A mesh attribute a kind's vertex stage reads, at its location.
struct Input {
  std::uint64_t id;
  std::uint32_t location;
  std::string_view name;
};

// The vertex buffer of the mesh `key` draws, laid out for `inputs` in their order; refused with
// "missing vertex attribute {name} (id {id:#x}) at location {location}" for the first input the
// mesh lacks.
[[nodiscard]] std::expected<quor_engine::gpu::VertexBufferLayout, std::string> vertex_layout(
    const quor_engine::render::material::PipelineKey& key, std::span<const Input> inputs);

struct Kind {
  std::string_view plugin;  // the plug-in's name
  quor_engine::render::material::Extension (*extension)();
  std::uint64_t shader_id;
  std::string_view shader_label;
  std::string_view shader_source;  // both stages
  std::string_view no_kinds;       // the failure of an application without material kinds
};

// Adds `kind` to the application's material kinds and its shader to the renderer (when there is
// one), once however often it is called.
[[nodiscard]] Result<void> add(quor_engine::App& app, const Kind& kind);

}  // namespace quor_app::material_kind
