#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_app/trials/foundation_front.hpp"
#include "quor_app/trials/trial_context.hpp"

namespace quor_engine {
class App;
}

// The grandstand-backing foundation trial, composed over the front trial; and the raw-pass
// material that draws the track objects' cut-out meshes from their texture alpha as the source
// game resolves it: hardware coverage straight from alpha in the four-sample pass, fixed alpha
// cuts in the single-sample, prepass and shadow passes.
namespace quor_app::foundation_backing {

struct Mode {
  enum class Kind : std::uint8_t { off, control, raw_a2c };
  Kind kind = Kind::off;

  // "off", "control", "raw-a2c".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;

  // Nothing for an admitted run, else the refusal. Off is always admitted.
  [[nodiscard]] Result<> validate(const TrialContext& context, foundation_front::Mode front) const;

  bool operator==(const Mode&) const = default;
};

// The raw-pass extension of the standard material: one 16-byte uniform block at binding 100,
// zero-filled, that its shaders do not read.
inline constexpr std::string_view kind_name = "foundation_backing::RawPass";
inline constexpr std::uint32_t uniform_binding = 100;
inline constexpr std::size_t uniform_bytes = 16;
// Its two fragment shaders: the main pass, and the prepass and shadow passes.
inline constexpr std::uint64_t raw_fragment_shader = 0x5155'4f52'4642'0001;
inline constexpr std::uint64_t aux_fragment_shader = 0x5155'4f52'4642'0002;
inline constexpr std::string_view raw_fragment_label = "foundation_backing_raw.glsl";
inline constexpr std::string_view aux_fragment_label = "object_coverage_aux.glsl";
std::string raw_fragment_text();
std::string aux_fragment_text();

quor_engine::render::material::Extension extension();

// The base of a raw-pass material: a copy of an object's standard material drawn forward with
// alpha-to-coverage. Only a textured, fully opaque material that does not glow, lets nothing
// through, has no normal map and culls no face is admitted; anything else is refused
// ("source coverage requires non-emissive non-transmissive textured unit-alpha/no-normal-map/no-cull base").
[[nodiscard]] Result<quor_engine::render::material::StandardMaterial> source_material(
    const quor_engine::render::material::StandardMaterial& material);
// The base with its zero raw-pass block.
quor_engine::render::material::StandardMaterial raw_pass_material(quor_engine::render::material::StandardMaterial base);

// The checks of the four-sample form's colour and depth attachments: nothing, or the reason.
[[nodiscard]] Result<> attachment(const quor_engine::render::pipeline::Descriptor& descriptor);
// The extension's hook over every pipeline built for the material: the descriptor adjusted in
// place, or the reason it is refused.
[[nodiscard]] Result<> specialize(quor_engine::render::pipeline::Descriptor& descriptor,
                                  const quor_engine::render::material::PipelineKey& key);

// Stores the two shaders and registers the kind; a second call finds it and does nothing.
[[nodiscard]] Result<> register_source_material(quor_engine::App& app);

}  // namespace quor_app::foundation_backing
