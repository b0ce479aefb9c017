#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quor_engine/app/app.hpp"

// When the normal prepass supplies the fragment's normal, the engine's PBR fragment library takes
// the main normal from the prepass and leaves the clear coat's normal unset, so clear-coated paint
// is lit with a wrong coat normal. This module gives the viewer's cameras that prepass and edits
// the loaded library text once so that the coat normal is set too: the surface's own normal, as
// the library's other branch sets it.
namespace quor_app::clearcoat_prepass {

// The library the edit is for, and the block it replaces (the prepass branch of the input's
// normal, up to and including the start of its other branch) with the same block setting the
// coat normal as well.
inline constexpr std::string_view library_name = "quor_pbr_fragment.glsl";
inline constexpr std::string_view anchor =
    "#ifdef QUOR_LOAD_PREPASS_NORMALS\n"
    "  pbr.N = quor_prepass_normal(gl_FragCoord, 0);\n"
    "#else\n";
inline constexpr std::string_view replacement =
    "#ifdef QUOR_LOAD_PREPASS_NORMALS\n"
    "  pbr.N = quor_prepass_normal(gl_FragCoord, 0);\n"
    "  pbr.coat_N = normalize(world_normal);\n"
    "#else\n";

// The system's state: once `done`, it acts no more, whatever the outcome was.
struct Patch {
  bool done = false;
};

// What one run decided: nothing yet (the library is not loaded), a refusal for standard error,
// or the patched text with its line for standard output.
struct Refusal {
  std::string line;
};
struct Patched {
  std::string text;
  std::string line;
};
struct Outcome {
  std::optional<Refusal> refusal;
  std::optional<Patched> patched;
  bool waiting = false;
};

// The decision over the render world's libraries; `normal_prepass_views` counts the viewer
// cameras with a normal prepass, for the success line.
Outcome decide(const std::map<std::string, std::string>& libraries, std::size_t normal_prepass_views);

// Adds `patch_loaded_library` to the update stage; each of its runs first gives the viewer
// cameras their normal prepass.
void install(quor_engine::App& app);

// Gives every viewer camera without one a normal prepass (`camera::NormalPrepass`): the prepass
// whose normals the patched library loads. Other cameras (capture views, probes) draw as before.
void give_normal_prepass(quor_engine::ecs::World& main);

// The viewer cameras that have a normal prepass.
std::size_t normal_prepass_views(quor_engine::ecs::World& main);

// One run: while not done and the library is loaded, patches it (or refuses) once.
void patch_loaded_library(quor_engine::ecs::World& main, quor_engine::ecs::World* render, Patch& state);

}  // namespace quor_app::clearcoat_prepass
