#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/graphics/choices.hpp"
#include "quor_app/package/car.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}

// The player car's lamp optics: its lamp glass (lens) and lamp pod (reflector) parts get their
// own copies of the standard material with glass-like or reflector-like values, and optionally
// the lamp normal map. Opponents and the matt lamp materials stay as they are.
namespace quor_app::lamp_materials {

// off: nothing; pbr: the optical values only; normals: the normal map only; combined: both.
using Mode = graphics::LampMaterials;
bool uses_pbr(Mode mode);
bool uses_normals(Mode mode);

// The mode that governs a part by its material name ("car0/" ignored): the lens mode for "Head
// Lights Glass" and "Rear Lights Glass", the reflector mode for "Head Lights Pod" and "Rear
// Lights Pod" (exact, case-sensitive); off for every other name.
Mode selected_mode(std::string_view part, Mode reflectors, Mode lenses);

// On a spawned player part that one of the modes governs: its material name.
struct LampPart {
  std::string material;
};

// The shared lamp normal texture (none when no mode needs normals or it was not there), and the
// lamp parts whose tangent frames were prepared (at first the selected parts, by material name).
struct Prepared {
  std::optional<quor_engine::assets::Handle<quor_engine::image::Image>> normal;
  std::vector<std::string> parts;
};

// The texture the normal map is read from, with and without the player car's folder.
inline constexpr std::string_view normal_texture = "car0/lac_lights_nm.tga";

// The player car's selected parts and, when a mode needs normals, the normal texture of the car's
// banks uploaded once as linear data. With a mode on, prints "lamp_reflectors mode=... lenses=...
// parts=..." and, after an upload, "lamp_reflector_normal srgb=false format=...". Both modes
// off: nothing is uploaded or printed. A texture that does not upload is an error.
[[nodiscard]] Result<Prepared> upload_normal(Mode reflectors, Mode lenses, std::span<const Part> parts,
                                             std::span<const TextureBank> banks,
                                             quor_engine::assets::Assets<quor_engine::image::Image>& images);

// The tangent frames of the spawned lamp parts: generated where a normals mode needs them and
// the mesh has none ("lamp_tangent draw=... frame=mikktspace authored=true", or "lamp tangent
// {part}: {error}" on standard error), removed where the part's mode uses no normals. Lists the
// prepared parts in `Prepared`.
void prepare_frames(quor_engine::ecs::World& world, Mode reflectors, Mode lenses);

// "lamp reflector normal resource/parts absent" when a mode needs normals and the texture or the
// prepared parts are missing; "lamp reflector source tangent frame unavailable" for a normals
// part without a tangent frame.
[[nodiscard]] Result<> validate(quor_engine::ecs::World& world, Mode reflectors, Mode lenses);

// Gives each selected part its own copy of its material with the mode's values, one copy per
// source material and part name; the source material stays shared and unchanged. A part whose
// material cannot be copied keeps it ("lamp material skipped part={}: source lamp material" on
// standard error). Prints "lamp_reflector_materials attached_parts=... lens_mode=...".
void attach(quor_engine::ecs::World& world, Mode reflectors, Mode lenses);

// After the scene spawn, when the set-up gave `Prepared`: frames, validation (a failure reported
// on standard error leaves the materials as they are), then attach; nothing with both modes off.
void install(quor_engine::App& app, Mode reflectors, Mode lenses);

// The values a copy takes: the lens values of a glass part, the reflector pair of a pod part
// (front pods 0.18 with metallic 1, rear pods 0.24 with metallic 0.9).
struct Optics {
  float perceptual_roughness = 0.0f;
  float metallic = 0.0f;
  std::optional<float> reflectance;
  std::optional<float> ior;
};
std::optional<Optics> optics(std::string_view part);

}  // namespace quor_app::lamp_materials
