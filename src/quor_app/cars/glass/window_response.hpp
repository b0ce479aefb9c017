#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/graphics/choices.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine::ecs {
class World;
}
namespace quor_engine::render::shader {
class Shaders;
}

// The player car's glass drawn through an optional layer of its own: a material extension of the
// standard material that changes only how the glass reflects (an environment mix, a Fresnel
// increment for clear panes, depth writing, or a diagnostic of the base colour's mip bias). The
// layer is drawn by a proxy beside each glass part, which itself moves to a layer the viewer does
// not draw; the sort systems order the car's transparent draws by the centres of their own bounds.
namespace quor_app::window_response {

// The option's modes are the graphics settings' own choice ("--glass-pilot"), parsed there once.
using Mode = graphics::GlassPilot;

using MaterialHandle = quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>;

// The extension's kind and its uniform block's binding.
inline constexpr std::string_view kind_name = "quor_app::window_response::WindowLayer";
inline constexpr std::uint32_t controls_binding = 100;
// The window fragment shader's fixed id, and its label.
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'5752'0001;
inline constexpr std::string_view shader_label = "quor_window_response.wgsl";

// The values the controls take in the modes that use them.
inline constexpr float environment_mix = 62.0f / 255.0f;
inline constexpr float environment_roughness = 0.15f;
inline constexpr float fresnel_increment = 0.04f;
inline constexpr float clear_pane_scale = 255.0f / 90.0f;

// What the layer's pipelines differ by.
struct Key {
  bool depth_write = false;
  bool base_mip_diagnostic = false;
  bool base_mip_zero = false;
  friend bool operator==(Key, Key) = default;
};

// The extension's own data: x environment mix, y the environment reflection's perceptual
// roughness, z the Fresnel increment, w the clear-pane scale.
struct WindowLayer {
  std::array<float, 4> controls{};
  Key key;

  static WindowLayer of(Mode mode) noexcept;
  // The material's extension data: the kind and the controls at binding 100.
  quor_engine::render::material::ExtensionData data() const;
  // Depth writing where the pipeline has a depth state; in the drawn passes of the base-mip
  // modes the diagnostic's defines, which need a fragment stage.
  static std::expected<void, std::string> specialize(Key key, quor_engine::render::pipeline::Descriptor& descriptor,
                                                     const quor_engine::render::material::PipelineKey& pipeline);
};

inline constexpr std::string_view base_mip_define = "QUOR_WINDOW_BASE_MIP_DIAGNOSTIC";
inline constexpr std::string_view base_mip_zero_define = "QUOR_WINDOW_BASE_MIP_ZERO";

// The extension as the material registry takes it, specialising for one mode's key.
quor_engine::render::material::Extension extension(Key key);

// The window fragment shader, and the check that it holds exactly one conditional import of the
// PBR fragment library: "window fragment conditional import signature absent or ambiguous".
std::string_view fragment_text() noexcept;
[[nodiscard]] Result<> check_conditional_import(std::string_view text);

// One layered material per source standard material (a main-world resource), so that all glass
// parts sharing a source material share one layered material.
class Cache {
 public:
  // The layered material of `source`: created on first use as a copy of `value` (textures,
  // colours, alpha, sides) with the mode's layer; after that the same handle, its copy refreshed
  // when `value` differs from the copy it was made from.
  MaterialHandle material(const MaterialHandle& source, const quor_engine::render::material::StandardMaterial& value,
                          Mode mode, quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>& store);
  std::size_t size() const noexcept { return made_.size(); }

 private:
  struct Made {
    MaterialHandle source;
    MaterialHandle layered;
    std::vector<std::uint8_t> seen;  // the source's uniform bytes and textures when last copied
  };
  std::vector<Made> made_;
};

// A proxy entity: the glass part whose drawing it took over.
struct Proxy {
  quor_engine::ecs::Entity source;
};
// A glass part whose drawing has been handed to its proxy.
struct HiddenSource {
  quor_engine::ecs::Entity proxy;
};

inline constexpr std::string_view proxy_name = "window response render proxy";
// The layer hidden sources move to: no camera draws it.
inline constexpr std::uint64_t hidden_layer = std::uint64_t{1} << 31;

// The player car's window glass: a part of the player's car whose material, without its car
// prefix and surrounding blanks, is "Window Glass" (letter case aside) or that name with a
// "_" suffix ("Window Glass_01"). Opponents' parts are never counted.
bool window_glass(std::string_view material) noexcept;

// The systems' own state and the resource they share.
struct Settings {
  Mode mode = Mode::off;
};

// Attaches a proxy to every player glass part with a standard material, mesh and bounding box
// that is not hidden yet; prints the attachment records after a frame that attached parts.
void attach(quor_engine::ecs::World& world);
// Brings each proxy up to its hidden source's material (its handle or its value), mesh and
// bounding box; the source's layers stay excluded.
void sync(quor_engine::ecs::World& world);

// The sort centre of each player glass part (and its proxy) or, for the car sort, of each player
// part whose material blends: the centre of its current local bounding box in world space,
// handed to the mesh stream every frame. Returns the map it handed over.
std::vector<std::pair<quor_engine::ecs::Entity, quor_engine::math::Vec3>> queue_current_sort_centres(
    quor_engine::ecs::World& world);
std::vector<std::pair<quor_engine::ecs::Entity, quor_engine::math::Vec3>> queue_current_car_sort_centres(
    quor_engine::ecs::World& world);

// The base-mip diagnostic's patched library, derived from the stock PBR fragment library.
inline constexpr std::string_view stock_import_line = "// #define_import_path quor_pbr_fragment";
inline constexpr std::string_view patched_import_line = "// #define_import_path quor_window_base_mip_pbr_fragment";
inline constexpr std::string_view patched_library_name = "quor_window_base_mip_pbr_fragment.glsl";
struct Pending {};
struct Derived {
  std::string text;
  std::string record;
};
// The libraries as the render world holds them (name to text): pending while no library carries
// the stock import path; an error when the library cannot be recognised; else the copy whose base
// colour sample takes `QUOR_WINDOW_BASE_MIP_BIAS` (0 with the zero define, the view's bias
// otherwise) and the ready record.
[[nodiscard]] std::expected<std::variant<Pending, Derived>, std::string> derive_base_mip_library(
    const std::map<std::string, std::string>& libraries, Mode mode);

// The per-frame system of the base-mip modes: derives the library once, prints the pending record
// once while waiting, and stops the diagnostic with the error when the library is unrecognised.
struct PrepareBaseMipLibrary {
  Mode mode = Mode::base_mip_control;
  bool pending_printed = false;
  bool done = false;
  void operator()(quor_engine::render::shader::Shaders& shaders);
};

// Registers the window shader, the layered material kind and the Cache with the systems; nothing
// with the mode off.
[[nodiscard]] Result<> install(quor_engine::App& app, Mode mode);
// The current window sort, and the current sort of the car's blended parts, each with its record.
void install_current_sort(quor_engine::App& app);
void install_current_car_sort(quor_engine::App& app);

}  // namespace quor_app::window_response
