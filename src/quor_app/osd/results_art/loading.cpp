#include "quor_app/osd/results_art/loading.hpp"

#include <exception>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/osd/display.hpp"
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
#include "quor_formats/render/texture.hpp"

namespace quor_app::results_art {

namespace osd = quor_formats::osd;

namespace {

// A file below the game root; a failure names the relative path and quotes the system.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& root, std::string_view relative) {
  auto bytes = quor_base::file::read(root / relative, viewer_limit);
  if (!bytes) return fail(fmt::format("{}: {}", relative, bytes.error().message()));
  return std::move(*bytes);
}

// Whether a failed preparation failed for a file that is not there at all.
bool is_absence(std::string_view error) {
  const std::string missing = ": " + quor_base::file::Error::absent().message();
  return error.ends_with(missing) || (error.starts_with("font ") && error.ends_with(" missing"));
}

Result<quor_formats::pssg::Tree> read_tree(const std::vector<std::uint8_t>& bytes, std::string_view name) {
  auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(fmt::format("{}: {}", name, tree.error().text()));
  return std::move(*tree);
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
  if (on_read) on_read(relative);
  QUOR_TRY(const auto bytes, read_file(root, relative));
  QUOR_TRY(const auto tree, read_tree(bytes, relative));
  const auto record = osd::read_font(tree);
  if (!record) return fail(fmt::format("{}: {}", relative, record.error().text()));
  return osd_scene::text::font(*record);
}

quor_engine::image::ImageSampler sampler_for(const quor_formats::pssg::Tree& tree, std::string_view id) {
  using quor_engine::image::SamplerAddress;
  using quor_formats::texture::Wrap;
  quor_engine::image::ImageSampler sampler;
  sampler.lod_min = 0.0f;
  sampler.lod_max = 32.0f;
  sampler.anisotropy = 1.0f;
  sampler.address_w = SamplerAddress::clamp_to_edge;
  if (const auto wrap = quor_formats::texture::wrap(tree, id)) {
    sampler.address_u = wrap->first == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
    sampler.address_v = wrap->second == Wrap::Clamp ? SamplerAddress::clamp_to_edge : SamplerAddress::repeat;
  }
  return sampler;
}

Result<Prepared> prepare(const std::filesystem::path& root) {
  std::vector<osd::Scene> scenes;
  for (const std::string_view name : databases) {
    QUOR_TRY(const auto bytes, read_file(root, name));
    QUOR_TRY(const auto tree, read_tree(bytes, name));
    auto scene = osd::read_scene(tree);
    if (!scene) return fail(fmt::format("{}: {}", name, scene.error().text()));
    // The scene's texture and cube-map payloads are views into the file, which goes here.
    scene->textures.clear();
    scene->cubemaps.clear();
    scenes.push_back(std::move(*scene));
  }

  Prepared prepared;
  for (const Screen screen : screens) {
    QUOR_TRY(auto laid_out, layout(scenes, screen_layout(screen)));
    prepared.layouts.push_back(std::move(laid_out));
  }

  std::set<std::string, std::less<>> wanted;
  for (const Layout& l : prepared.layouts) {
    for (const MaterialDef& m : l.materials) {
      for (const auto* name : {&m.dirt, &m.pattern, &m.diffuse}) {
        if (*name) wanted.insert(**name);
      }
    }
  }
  {
    QUOR_TRY(const auto bytes, read_file(root, texture_package));
    QUOR_TRY(const auto tree, read_tree(bytes, texture_package));
    const std::vector<std::string_view> ids(wanted.begin(), wanted.end());
    const auto textures = quor_formats::texture::read_named(tree, ids);
    if (!textures) return fail(fmt::format("{}: {}", texture_package, textures.error().text()));
    for (const auto& texture : *textures) {
      const auto dds = texture.validated_dds();
      auto image = texture_upload::image_with_color_space(dds.bytes, sampler_for(tree, texture.id), false);
      if (!image) return fail(fmt::format("{}: {}", quor_base::utf8::lossy(texture.id), image.error()));
      image->keep_cpu_copy = false;
      prepared.textures.insert_or_assign(quor_base::utf8::lossy(texture.id), std::move(*image));
    }
  }

  const osd_scene::material::CubeSource source{std::string(cube_package), "env_soft.dds", "env_sharp.dds"};
  QUOR_TRY(auto cubes, osd_scene::material::cubes(
                           [&](std::string_view path) { return read_file(root, path); }, std::span(&source, 1)));
  prepared.cubes = {std::move(cubes.soft), std::move(cubes.sharp)};

  QUOR_TRY(prepared.fonts, load_fonts(root, prepared.layouts));

  for (const Layout& l : prepared.layouts) {
    auto& meshes = prepared.meshes.emplace_back();
    for (const Item& item : l.items) {
      if (const auto* mesh = std::get_if<osd::Mesh>(&item.shape)) {
        meshes.emplace_back(fe3d::mesh(*mesh, item.bounds, item.family));
      } else {
        meshes.emplace_back(std::nullopt);
      }
    }
  }

  QUOR_TRY(const auto params, read_file(root, param_file));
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
      if (text == nullptr || fonts.contains(text->layout.font_name)) continue;
      QUOR_TRY(auto font, read_font(root, text->layout.font_name, on_read));
      fonts.emplace(text->layout.font_name, std::move(font));
    }
  }
  return fonts;
}

void load(const std::filesystem::path& game_root, const std::shared_ptr<Slot>& slot) {
  Result<Prepared> outcome = fail("the results art was not prepared");
  try {
    outcome = prepare(game_root);
  } catch (const std::exception& e) {
    outcome = fail(e.what());
  } catch (...) {
    outcome = fail("the results art's preparation failed");
  }
  // The record of a failed load waits for a screen that may never come (a window-less run has
  // none): a file that is there but unusable is news now, a missing one is not.
  if (!outcome && !is_absence(outcome.error())) {
    quor_base::trace::error_line("warning: the results art is unavailable: " + outcome.error());
  }
  const std::lock_guard lock(slot->mutex);
  slot->outcome = std::move(outcome);
}

bool start_detached(std::function<void()> job) {
  try {
    std::thread(std::move(job)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::string failed_record(std::string_view error) {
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
  world.insert_resource_if_absent<Shown>();
  if (switches.shot) add_shot(app, *switches.shot);
  if (switches.off) return;

  auto slot = std::make_shared<Slot>();
  const bool started = start([root = game_root, slot]() { load(root, slot); });
  if (!started) {
    // Decoration only: a refused thread is a failed load, reported as any other.
    const std::lock_guard lock(slot->mutex);
    slot->outcome = fail("failed to spawn thread");
  }
  // Without its material kind the art cannot be drawn; the spawn reports what the load gave.
  (void)fe3d::plugin(app);
  osd_scene::display::display_plugin(app);
  world.insert_resource(Loading{std::move(slot)});
  world.insert_resource_if_absent<Ready>();
  app.add_system(quor_engine::Stage::update, "quor_app::results_art::spawn", spawn);
  constexpr std::string_view propagation = quor_engine::labels::transform_propagation;
  app.add_system(quor_engine::Stage::post_update, "quor_app::results_art::resize", resize).before(propagation);
  app.add_system(quor_engine::Stage::post_update, "quor_app::results_art::update", update)
      .after("quor_app::results_art::resize")
      .before(propagation);
  app.add_system(quor_engine::Stage::post_update, "quor_app::results_art::drop_sun_cascades", drop_sun_cascades)
      .after(quor_engine::render::shadow::labels::update_cascades)
      .before(quor_engine::render::shadow::labels::update_cascade_frusta);
}

void spawn(quor_engine::ecs::World& world) {
  const auto cameras = world.query<const ViewerCamera>().entities();
  if (cameras.empty()) return;
  auto* loading = world.resource_mut<Loading>();
  if (loading == nullptr) return;
  std::optional<Result<Prepared>> outcome;
  {
    const std::lock_guard lock(loading->slot->mutex);
    if (!loading->slot->outcome) return;
    outcome = std::move(loading->slot->outcome);
    loading->slot->outcome.reset();
  }
  world.remove_resource<Loading>();
  if (!*outcome) {
    quor_base::trace::line(failed_record(outcome->error()));
    return;
  }
  Prepared& prepared = **outcome;
  for (std::size_t i = 0; i < prepared.layouts.size() && i < screens.size(); ++i) {
    quor_base::trace::line(loaded_record(prepared.layouts[i], prepared.textures.size(), screens[i]));
  }
  build(world, std::move(prepared), cameras.front());
}

}  // namespace quor_app::results_art
