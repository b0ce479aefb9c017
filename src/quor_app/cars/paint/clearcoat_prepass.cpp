/*
 * Edits one shader library's text in the render world, once, so that its prepass branch also sets
 * the coat normal. On each update the installed system gives the viewer cameras a normal prepass,
 * then tries the patch. The decision is kept apart from its effects: decide works only on the
 * library texts and a count, while patch_loaded_library stores the result and reports it.
 */
#include "quor_app/cars/paint/clearcoat_prepass.hpp"

#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::clearcoat_prepass {

namespace {

// Counts matches that don't overlap. The searched text must not be empty, or the position would
// never advance and the loop would not end.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace

Outcome decide(const std::map<std::string, std::string>& libraries, std::size_t normal_prepass_views) {
  Outcome out;
  // The render world holds one text per library name, and every library is GLSL text: neither
  // an ambiguous library nor one of another form can arise.
  const auto found = libraries.find(std::string(library_name));
  if (found == libraries.end()) {
    out.waiting = true;
    return out;
  }
  const std::string& text = found->second;
  // With no match there is nothing to replace, and with several it is unclear which block is
  // meant. Text that is already patched also counts 0, because the added line splits the anchor.
  if (occurrences(text, anchor) != 1) {
    out.refusal = Refusal{"clearcoat_prepass repaired=false reason=pinned-engine-prepass-signature-absent-or-ambiguous"};
    return out;
  }
  Patched patched;
  patched.text = text;
  patched.text.replace(patched.text.find(anchor), anchor.size(), replacement);
  patched.line = "clearcoat_prepass repaired=true quor_engine=" +
                 std::string(quor_engine::render::material::shader_library_version) +
                 " normal_prepass_views=" + std::to_string(normal_prepass_views) +
                 " normal=geometric shader_validation=unchanged";
  out.patched = std::move(patched);
  return out;
}

void give_normal_prepass(quor_engine::ecs::World& main) {
  for (const quor_engine::ecs::Entity e : main.query<const quor_app::ViewerCamera>().entities()) {
    // This runs on every update, so cameras added later are covered too, and an existing prepass
    // is left alone.
    if (!main.has<quor_engine::camera::NormalPrepass>(e)) main.insert(e, quor_engine::camera::NormalPrepass{});
  }
}

std::size_t normal_prepass_views(quor_engine::ecs::World& main) {
  std::size_t count = 0;
  for (const quor_engine::ecs::Entity e : main.query<const quor_app::ViewerCamera>().entities()) {
    // A viewer entity without a Camera component is not counted, though it is still given the
    // prepass.
    if (main.has<quor_engine::camera::Camera>(e) && main.has<quor_engine::camera::NormalPrepass>(e)) ++count;
  }
  return count;
}

void patch_loaded_library(quor_engine::ecs::World& main, quor_engine::ecs::World* render, Patch& state) {
  if (state.done || render == nullptr) return;
  auto* shaders = render->resource_mut<quor_engine::render::shader::Shaders>();
  if (shaders == nullptr) return;
  Outcome outcome = decide(shaders->libraries(), normal_prepass_views(main));
  // Returning before done is set lets the next update try again until the library is loaded.
  if (outcome.waiting) return;
  // Set for a refusal as well, so its error line is printed once and not on every update.
  state.done = true;
  if (outcome.refusal) {
    quor_base::trace::error_line(outcome.refusal->line);
    return;
  }
  // Stored under the same name that decide looked up, so the patched text takes the place of the
  // loaded one.
  shaders->add_library(std::string(library_name), std::move(outcome.patched->text));
  quor_base::trace::line(outcome.patched->line);
}

void install(quor_engine::App& app) {
  auto* render = quor_engine::render::app::render_app(app);
  // The lambda owns the Patch and is mutable, so done persists between updates. The captured
  // render pointer may be null, in which case the cameras still get their prepass but nothing is
  // patched. The prepass step comes first so that the count in the success line includes cameras
  // given one in the same run.
  app.add_system(quor_engine::Stage::update, "quor_app::clearcoat_prepass::patch_loaded_library",
                 [render, state = Patch{}](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
                   give_normal_prepass(world);
                   patch_loaded_library(world, render != nullptr ? &render->world() : nullptr, state);
                   return {};
                 });
}

}  // namespace quor_app::clearcoat_prepass
