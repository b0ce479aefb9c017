#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_tools::route {
class Route;
}
namespace quor_formats::material {
struct ShaderConstants;
}
namespace quor_formats::track_environment {
struct Lighting;
}
namespace quor_engine::render::shader {
class Shaders;
}

// The track's authored light-shaft cards (sun rays through trees, dust in beams): parts of the
// track's object library whose source material is of the light-shaft family, drawn with a
// material of their own whose look comes from the source material's constants scaled by the
// track environment's light-shaft values.
namespace quor_app::light_shafts {

using Vec4 = std::array<float, 4>;

// The material's three uniform blocks.
struct Shaft {
  Vec4 colour{1.0f, 1.0f, 1.0f, 1.0f};    // GodColour x lightShaft_colour x sun colour; 1
  Vec4 controls{1.0f, 1.0f, 1.0f, 0.0f};  // strength, density, smoke scale, the time in seconds
  Vec4 motion{};                          // dust speed x, y (texture units a second), fade start, end (m)
  friend bool operator==(const Shaft&, const Shaft&) = default;
};

// The track environment's light-shaft values, each 1 when the lighting lacks it.
struct Environment {
  std::array<float, 3> colour{1.0f, 1.0f, 1.0f};  // "lightShaft_colour"
  float strength = 1.0f;                          // "lightShaft_strength"
  float density = 1.0f;                           // "lightShaft_density"
  std::array<float, 3> sun{1.0f, 1.0f, 1.0f};     // "backlight_suncolour"
};
Environment environment_of(const quor_formats::track_environment::Lighting& lighting);

// Fades of a material without them, in metres from the eye.
inline constexpr float default_fade_start = 100.0f;
inline constexpr float default_fade_end = 150.0f;

// A source material's shaft: an absent colour, strength, density or smoke scale counts as 1, an
// absent dust speed as 0.
Shaft shaft_of(const quor_formats::material::ShaderConstants& constants, const Environment& environment);

// The light-shaft materials of the object library, by material name ("objects/{id}"); the flag
// marks a material of the family's base effect ("god_rays.fx").
struct Source {
  std::map<std::string, std::pair<Shaft, bool>, std::less<>> materials;
  std::set<std::string, std::less<>> skipped;  // parts whose base material was gone, said once
  // The shaft materials the attachment made, whose time the dust follows.
  std::vector<quor_engine::assets::Handle<quor_engine::render::material::StandardMaterial>> attached;
};

// Bindings of the material's set.
namespace binding {
inline constexpr std::uint32_t colour = 100;
inline constexpr std::uint32_t controls = 101;
inline constexpr std::uint32_t motion = 102;
}  // namespace binding
inline constexpr std::string_view kind_name = "light_shafts::Shaft";
inline constexpr std::uint64_t fragment_shader = 0x5155'4f52'4c53'0001;
inline constexpr std::string_view shader_label = "quor_light_shafts.wgsl";
std::string_view fragment_text() noexcept;
quor_engine::render::material::Extension extension();
void add_shader(quor_engine::render::shader::Shaders& shaders);

// The standard material `base` drawn as a shaft card: its base colour texture is the card's,
// blended by alpha, lit by nothing but its own colour.
quor_engine::render::material::StandardMaterial shaft_material(quor_engine::render::material::StandardMaterial base,
                                                              const Shaft& shaft);
std::vector<std::uint8_t> vec4_bytes(const Vec4& value);

// The alpha's geometric terms as the fragment stage computes them: the distance fade between
// motion.z and motion.w, the facing |n . v| and the near-plane fade (0 within 0.5 m).
struct Fragment {
  std::array<float, 3> position{};  // world
  std::array<float, 3> normal{0.0f, 0.0f, 1.0f};
  std::array<float, 3> eye{};
  float vertex_alpha = 1.0f;
};
float alpha(const Shaft& shaft, float body, const Fragment& fragment);

// "light_shafts prepared materials={} lightShaft_colour={:?} strength={} density={} sun={:?}".
std::string prepared_line(std::size_t materials, const Environment& environment);

inline constexpr std::string_view attach_label = "quor_app::light_shafts::attach";
inline constexpr std::string_view dust_label = "quor_app::light_shafts::advance_dust";

// Reads the track's "objects.pssg" and keeps its light-shaft materials. An absent file or one
// without such a material installs nothing; any other failure of the file is returned. With
// materials: inserts the `Source`, prints the prepared line, and with a renderer registers the
// shader and the material kind and adds the attachment to the update stage.
[[nodiscard]] Result<> install(quor_engine::App& app, const std::filesystem::path& game_root,
                               const quor_tools::route::Route& route);

// Gives every scene part of a shaft material that still draws its standard material the shaft
// material, casting no shadow; a part whose material is gone is skipped and said once. Prints
// "light_shafts attached draws={} materials={}" when it attached any.
quor_engine::SystemResult attach(quor_engine::ecs::World& world);
// Writes the frame clock's elapsed seconds into every attached material (controls.w), so the
// dust moves along its speeds; a material already at that time is left unchanged.
quor_engine::SystemResult advance_dust(quor_engine::ecs::World& world);

}  // namespace quor_app::light_shafts
