/*
 * Prepares the results art away from the main thread and hands it over to the world. `install`
 * starts `load` as a job, which runs `prepare` and stores its value or error in a slot shared with
 * the app; `spawn` later takes that outcome on the main thread, prints its records and passes the
 * value to `build`. Preparation starts with the layouts, since they decide which textures, fonts
 * and meshes are needed. An error at nearly any step ends the whole preparation; lights that
 * cannot be found in the parameter file are the exception and fall back to defaults.
 */
#include "quor_app/osd/results_art/loading.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/display.hpp"
#include "quor_app/osd/front_end_art/live_art.hpp"
#include "quor_app/osd/material.hpp"
#include "quor_app/osd/results_art/live.hpp"
#include "quor_app/osd/results_art/update.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd_font.hpp"

namespace quor_app::results_art {

namespace osd = quor_formats::osd;

namespace {

// Whether a failed preparation failed for a file that is not there at all.
bool is_absence(std::string_view error) {
  const std::string missing = ": " + quor_base::file::Error::absent().message();
  return error.ends_with(missing) || (error.starts_with("font ") && error.ends_with(" missing"));
}

// The font package of `name`: the upper-case extension first, then the lower-case one.
Result<std::string> font_path(const std::filesystem::path& root, std::string_view name) {
  // Anything at a name is the font, for the read to refuse by name if it is no file.
  for (const char* extension : {"PSSG", "pssg"}) {
    std::string relative = fmt::format("frontend/fonts/{}.{}", name, extension);
    if (!quor_base::file::absent(root / relative)) return relative;
  }
  return fail(fmt::format("font {} missing", name));
}

}  // namespace

Result<osd_scene::text::Font> read_font(const std::filesystem::path& root, std::string_view name,
                                        const std::function<void(std::string_view)>& on_read) {
  QUOR_TRY(const std::string relative, font_path(root, name));
  QUOR_TRY(const auto bytes, art_loader::read_file(root, relative, on_read));
  QUOR_TRY(const auto tree, art_loader::read_tree(bytes, relative));
  const auto record = osd::read_font(tree);
  // The record error is given the package's relative path here, so the text still names its file
  // once it has passed up through `load_fonts` and `prepare`.
  if (!record) return fail(fmt::format("{}: {}", relative, record.error().text()));
  return osd_scene::text::font(*record);
}

Result<Prepared> prepare(const std::filesystem::path& root) {
  QUOR_TRY(const auto scenes, art_loader::read_scenes(root, databases));

  Prepared prepared;
  // The layouts go in the order of `screens`; `spawn` relies on this when it pairs layout i with
  // screens[i] for the records.
  for (const Screen screen : screens) {
    QUOR_TRY(auto laid_out, layout(scenes, screen_layout(screen)));
    prepared.layouts.push_back(std::move(laid_out));
  }

  // The set merges names used by several materials or screens, so each texture is asked for once,
  // and in sorted order.
  std::set<std::string, std::less<>> wanted;
  for (const Layout& l : prepared.layouts) {
    for (const MaterialDef& m : l.materials) {
      for (const auto* name : {&m.dirt, &m.pattern, &m.diffuse}) {
        if (*name) wanted.insert(**name);
      }
    }
  }
  {
    // The block ends the life of the package's bytes and tree before the cubes and fonts are read.
    QUOR_TRY(const auto bytes, art_loader::read_file(root, texture_package));
    QUOR_TRY(const auto tree, art_loader::read_tree(bytes, texture_package));
    const std::vector<std::string> names(wanted.begin(), wanted.end());
    QUOR_TRY(prepared.textures, art_loader::upload(tree, names, texture_package));
  }

  const osd_scene::material::CubeSource source{std::string(cube_package), "env_soft.dds", "env_sharp.dds"};
  QUOR_TRY(auto cubes, osd_scene::material::cubes(
                           [&](std::string_view path) { return art_loader::read_file(root, path); }, std::span(&source, 1)));
  prepared.cubes = {std::move(cubes.soft), std::move(cubes.sharp)};

  QUOR_TRY(prepared.fonts, load_fonts(root, prepared.layouts));

  for (const Layout& l : prepared.layouts) {
    auto& meshes = prepared.meshes.emplace_back();
    for (const Item& item : l.items) {
      if (const auto* mesh = std::get_if<osd::Mesh>(&item.shape)) {
        meshes.emplace_back(fe3d::mesh(*mesh, item.bounds, item.family));
      } else {
        // A text item gets an empty entry rather than none, so that a mesh keeps the same index as
        // its item.
        meshes.emplace_back(std::nullopt);
      }
    }
  }

  // The file itself is required, as a failed read ends the preparation; only a file without these
  // lights leaves the default ones in place.
  QUOR_TRY(const auto params, art_loader::read_file(root, param_file));
  const std::string text = quor_base::utf8::lossy(
      std::string_view(reinterpret_cast<const char*>(params.data()), params.size()));
  if (auto lights = fe3d::Lights::read(text, "ingame", "leaderboards")) {
    prepared.lights = *lights;
  } else {
    quor_base::trace::error_line(fmt::format(
        "warning: {}: no lights for ingame/leaderboards; the results art takes its default lights", param_file));
  }
  return prepared;
}

Result<Fonts> load_fonts(const std::filesystem::path& root, std::span<const Layout> layouts,
                         const std::function<void(std::string_view)>& on_read) {
  Fonts fonts;
  for (const Layout& l : layouts) {
    for (const Item& item : l.items) {
      const auto* text = std::get_if<TextShape>(&item.shape);
      // The check spans all layouts because `fonts` is shared: two screens naming the same font
      // cause one read.
      if (text == nullptr || fonts.contains(text->layout.font_name)) continue;
      QUOR_TRY(auto font, read_font(root, text->layout.font_name, on_read));
      fonts.emplace(text->layout.font_name, std::move(font));
    }
  }
  return fonts;
}

void load(const std::filesystem::path& game_root, const std::shared_ptr<Slot>& slot) {
  // `guarded` turns an exception into an error outcome, so the slot below is filled on that path
  // too and `spawn` has something to report.
  Result<Prepared> outcome = art_loader::guarded<Prepared>("the results art", [&] { return prepare(game_root); });
  // The record of a failed load waits for a screen that may never come (a window-less run has
  // none): a file that is there but unusable is news now, a missing one is not.
  if (!outcome && !is_absence(outcome.error())) {
    quor_base::trace::error_line("warning: the results art is unavailable: " + outcome.error());
  }
  art_loader::fill(*slot, std::move(outcome));
}

std::string failed_record(std::string_view error) {
  // Quoting escapes quotes and line breaks, which keeps the record on one line whatever the error
  // says.
  return fmt::format("results_art version=1 loaded=false error={}", quor_base::text::quoted(error));
}

std::string loaded_record(const Layout& layout, std::size_t textures, Screen screen) {
  const Pose& pose = layout.camera.pose;
  return fmt::format(
      "results_art version=1 loaded=true items={} materials={} textures={} pose_time={:.3f} eye={:.1f},{:.1f},{:.1f} "
      "fov={:.2f} skipped={} screen={}",
      layout.items.size(), layout.materials.size(), textures, pose.time, pose.eye[0], pose.eye[1], pose.eye[2],
      pose.fov, layout.skipped_text(), screen_name(screen));
}

Switches Switches::from_diagnostics() {
  const auto& d = settings::diagnostics();
  return Switches{d.results_art_off, d.results_shot};
}

void install(quor_engine::App& app, const std::filesystem::path& game_root, const Switches& switches,
             const Starter& start) {
  auto& world = app.world();
  // `Shown` and the capture are set up before the `off` return, so a page can be asked for and
  // captured without the art. An existing `Shown` is kept.
  world.insert_resource_if_absent<Shown>();
  if (switches.shot) add_shot(app, *switches.shot);
  if (switches.off) return;

  auto slot = std::make_shared<Slot>();
  // The job holds its own copies of the path and the slot, because it may still be running after
  // the app is gone. The slot is moved into the app only afterwards, once the job has its share.
  art_loader::start(start, *slot, [root = game_root, slot]() { load(root, slot); });
  world.insert_resource_if_absent<Ready>();
  live_art::install(app, std::move(slot), "quor_app::results_art", {spawn, resize, update, drop_sun_cascades});
}

void spawn(quor_engine::ecs::World& world) {
  auto taken = live_art::take<Prepared>(world);
  // Nothing is taken while the main view camera is missing or the load is still running, nor after
  // the outcome has been taken, so calling this each frame prints the records once.
  if (!taken) return;
  if (!taken->outcome) {
    quor_base::trace::line(failed_record(taken->outcome.error()));
    return;
  }
  Prepared& prepared = *taken->outcome;
  // The records come before `build` because it is given the prepared value by move, and the
  // layouts must not be read after that.
  for (std::size_t i = 0; i < prepared.layouts.size() && i < screens.size(); ++i) {
    quor_base::trace::line(loaded_record(prepared.layouts[i], prepared.textures.size(), screens[i]));
  }
  build(world, std::move(prepared), taken->main);
}

}  // namespace quor_app::results_art
