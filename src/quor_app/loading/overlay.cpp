/*
 * Builds the loading screen's statistics panel and moves it frame by frame. `install` supplies the
 * program's own sources to `install_with`, which first runs `assemble` to read the game's files
 * into a `Parts` without touching the application, then `spawn` to turn those parts into assets,
 * materials, line entities and one `Live` resource. The system that `spawn` adds calls `update`,
 * which keeps its timers, slide, fact index and glow phase in `Live` and pushes the results out to
 * the entities and materials. `lines`, `fonts`, `entities` and `materials` are matched by index,
 * so they must be filled in the same order.
 */
#include "quor_app/loading/overlay.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/osd/material.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/trials/geometry/cpu_mesh.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd_font.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::loading_stats {

namespace {

namespace fs = std::filesystem;
namespace osd = quor_formats::osd;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;
using quor_engine::render::mesh::Mesh;
using quor_engine::render::mesh::Mesh3d;
using quor_engine::render::view::Visibility;
using quor_engine::transform::Transform;

// Far above what the files hold.
constexpr std::size_t max_scene_bytes = 256u << 20;
constexpr std::size_t max_text_bytes = 4u << 20;
constexpr std::size_t max_font_bytes = 64u << 20;

constexpr std::string_view database_file = "frontend/fePersistentDatabase.pssg";
constexpr std::string_view common_file = "frontend/persistentdatacommon.xml";
constexpr std::string_view param_file = "frontend/fe_paramcontrol.xml";
constexpr std::string_view persistent_file = "frontend/b_persistent.pssg";
constexpr std::string_view reflection_cube = "reflection_load.dds";

// The path put before the error is relative to the game root, so a message reads the same wherever
// the game is installed.
Result<std::vector<std::uint8_t>> read(const fs::path& root, std::string_view relative, std::size_t limit) {
  auto bytes = quor_base::file::read(root / relative, limit);
  if (!bytes) return fail(std::string(relative) + ": " + bytes.error().message());
  return std::move(*bytes);
}

// Only the read can fail here; the bytes then go through a lossy conversion that has no error to
// return. The result owns its characters, since `bytes` ends with this function.
Result<std::string> read_text(const fs::path& root, std::string_view relative) {
  QUOR_TRY(const auto bytes, read(root, relative, max_text_bytes));
  return quor_base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<quor_formats::pssg::Tree> tree_of(std::span<const std::uint8_t> bytes, std::string_view relative) {
  auto tree = quor_formats::pssg::read_tree(bytes);
  if (!tree) return fail(std::string(relative) + ": " + tree.error().text());
  return std::move(*tree);
}

// Wrap modes other than `Clamp` fall to repeat.
quor_engine::image::SamplerAddress address(quor_formats::texture::Wrap wrap) {
  return wrap == quor_formats::texture::Wrap::Clamp ? quor_engine::image::SamplerAddress::clamp_to_edge
                                                    : quor_engine::image::SamplerAddress::repeat;
}

Transform transform_of(const Matrix& m) {
  const auto trs = cpu_mesh::decompose(m);
  Transform t;
  t.translation = {trs.translation[0], trs.translation[1], trs.translation[2]};
  t.rotation = trs.rotation;
  t.scale = {trs.scale[0], trs.scale[1], trs.scale[2]};
  return t;
}

// Sets `time` as well as the range, so the lines jump to the span's start in the same frame:
// variant 1 ends its hide at 5.666667 and begins its show at 6.0. `seconds` is real time and need
// not match the span's length; that show covers 1.333333 animation seconds in 1.3. It must not be
// zero, because `update` divides by it.
void start(Live& live, const Span& span, float seconds) {
  live.from = span.from;
  live.to = span.to;
  live.duration = seconds;
  live.elapsed = 0.0f;
  live.time = span.from;
  live.running = true;
}

// The fact's texts on the lines: a mesh for each text that is not blank, the line hidden else.
void show_fact(World& world, Live& live) {
  // `fact_index` starts one past the last fact, so `update` has to advance it before calling this.
  const Fact& fact = live.facts[live.fact_index];
  auto* meshes = world.resource_mut<Assets<Mesh>>();
  for (std::size_t i = 0; i < live.lines.size() && i < live.entities.size(); ++i) {
    const Entity entity = live.entities[i];
    if (!world.alive(entity)) continue;
    const Line& line = live.lines[i];
    const std::string& text = fact[line.slot];
    if (quor_base::unicode::trim(text).empty()) {
      // A mesh from an earlier fact may still be on the entity; hiding is enough, and the next
      // text that is not blank replaces it.
      world.insert(entity, Visibility::hidden);
      continue;
    }
    if (meshes == nullptr || i >= live.fonts.size()) continue;
    const auto geometry = osd_scene::text::text_mesh(live.fonts[i], text, osd_scene::text::Layout::from(line.layout), line.bounds);
    auto mesh = live.art.mesh(geometry, line.bounds, line.effect.family);
    // A text that cannot be made into a mesh leaves the line with the mesh and visibility it had.
    if (!mesh) continue;
    world.insert(entity, Mesh3d{meshes->add(std::move(*mesh))});
    // Undoes the hidden state set by `spawn` or by an earlier blank text.
    world.insert(entity, Visibility::inherited);
  }
  quor_base::trace::line("loading_stats fact=" + std::to_string(live.fact_index) + " n=" + std::to_string(live.choice) +
                         " lines=" + quor_base::text::list(fact));
}

}  // namespace

// With a peak of 0.25, phase 0.125 gives 0.125 / 0.25 = 0.5 on the way up, and phase 0.625 gives 1
// - 0.375 / 0.75 = 0.5 on the way down. A peak of 0 skips the first branch for phases from 0 up,
// so nothing is divided by zero.
float pulse(float phase, float peak) noexcept {
  return phase < peak ? phase / peak : 1.0f - (phase - peak) / (1.0f - peak);
}

// Returns at the first step that fails, so the order of the reads decides which error is reported,
// and the trace record at the end is printed for a complete panel only.
Result<Parts> assemble(const fs::path& game_root, const Sources& sources) {
  Parts parts;
  // The panel's lines.
  QUOR_TRY(const auto database_bytes, read(game_root, database_file, max_scene_bytes));
  QUOR_TRY(const auto database, tree_of(database_bytes, database_file));
  auto scene = osd::read_scene(database);
  if (!scene) return fail(std::string(database_file) + ": " + scene.error().text());
  QUOR_TRY(parts.lines, lines(*scene, sources.art.effect));

  // Its times and its lights.
  QUOR_TRY(const auto common, read_text(game_root, common_file));
  QUOR_TRY(parts.timing, Timing::read(common));
  QUOR_TRY(const auto params, read_text(game_root, param_file));
  QUOR_TRY(auto lights, sources.art.lights(params, "loading", "zone_09"));
  // An empty result means the file has no such light set, which is not an error; a failed read has
  // already returned above.
  if (!lights) {
    QUOR_TRY(lights, sources.art.default_lights());
  }
  parts.lights = std::move(*lights);

  // The reflection cube and the lines' textures.
  QUOR_TRY(const auto persistent_bytes, read(game_root, persistent_file, max_scene_bytes));
  QUOR_TRY(const auto persistent, tree_of(persistent_bytes, persistent_file));
  auto cubes = osd::read_cubemaps(persistent);
  if (!cubes) return fail(std::string(persistent_file) + ": " + cubes.error().text());
  const auto cube = std::ranges::find_if(*cubes, [](const osd::Cubemap& c) { return c.id == reflection_cube; });
  if (cube == cubes->end()) return fail(std::string(persistent_file) + ": no " + std::string(reflection_cube));
  auto reflection = osd_scene::material::cube(*cube);
  if (!reflection) return fail(std::string(persistent_file) + ": " + reflection.error());
  parts.reflection = std::move(*reflection);
  for (const Line& line : parts.lines) {
    for (const auto& name : {line.dirt, line.pattern}) {
      // Both names are optional, and lines may share a texture, so a name already loaded is passed
      // over. The map is keyed by name because `spawn` looks the handles up that way.
      if (!name || parts.textures.contains(*name)) continue;
      const std::string_view wanted[] = {*name};
      auto textures = quor_formats::texture::read_named(persistent, wanted);
      if (!textures) return fail(std::string(persistent_file) + ": " + textures.error().text());
      for (const auto& texture : *textures) {
        auto wrap = quor_formats::texture::wrap(persistent, texture.id);
        if (!wrap) return fail(std::string(persistent_file) + ": " + wrap.error().text());
        quor_engine::image::ImageSampler sampler;
        sampler.address_u = address(wrap->first);
        sampler.address_v = address(wrap->second);
        sampler.mag = sampler.min = sampler.mipmap = quor_engine::image::SamplerFilter::linear;
        sampler.anisotropy = 1.0f;
        const auto dds = texture.validated_dds();
        // The front-end materials work on the stored, gamma-encoded values.
        auto image = texture_upload::image_with_color_space(dds.bytes, sampler, false);
        if (!image) return fail(std::string(texture.id) + ": " + image.error());
        parts.textures.insert_or_assign(std::string(texture.id), std::move(*image));
      }
    }
  }

  // The lines' fonts.
  std::map<std::string, std::size_t, std::less<>> loaded;
  for (const Line& line : parts.lines) {
    // A font shared by several lines is read from disk once, but still pushed once per line, so
    // that `fonts[i]` belongs to `lines[i]`. `loaded` remembers the index of the first copy.
    if (const auto known = loaded.find(line.font); known != loaded.end()) {
      parts.fonts.push_back(parts.fonts[known->second]);
      continue;
    }
    std::optional<std::string> relative;
    // Both spellings are tried because the file system may tell upper case from lower; the first
    // that exists wins.
    for (const char* extension : {".PSSG", ".pssg"}) {
      const std::string candidate = "frontend/fonts/" + line.font + extension;
      // With an error code, a path that cannot be examined counts as not found instead of
      // throwing.
      std::error_code error;
      if (fs::is_regular_file(game_root / candidate, error)) {
        relative = candidate;
        break;
      }
    }
    if (!relative) return fail("font " + line.font + " missing");
    QUOR_TRY(const auto font_bytes, read(game_root, *relative, max_font_bytes));
    QUOR_TRY(const auto font_tree, tree_of(font_bytes, *relative));
    auto record = osd::read_font(font_tree);
    if (!record) return fail(*relative + ": " + record.error().text());
    // Must come before the push: the current size is the index the new font is about to get.
    loaded.emplace(line.font, parts.fonts.size());
    parts.fonts.push_back(osd_scene::text::font(*record));
  }

  // The facts.
  const Stats stats = Stats::read(sources.data_dir);
  const pause_menu::Labels labels = pause_menu::Labels::load(game_root);
  parts.seed = sources.seed;
  // The order of the facts is settled here once; `update` only steps through the list. The same
  // seed is kept in `parts` to drive the choice of animation variants later.
  parts.facts = facts(stats, order(stats, parts.seed), labels);

  std::size_t animated = 0;
  std::vector<std::string> fonts;
  for (const Line& line : parts.lines) {
    if (std::ranges::any_of(line.links, [](const Link& l) { return !l.channels.empty(); })) ++animated;
    fonts.push_back(line.font);
  }
  quor_base::trace::line("loading_stats lines=" + std::to_string(parts.lines.size()) + " animated=" +
                         std::to_string(animated) + " facts=" + std::to_string(parts.facts.size()) +
                         " mask=" + std::to_string(stats.mask()) + " on=" + quor_base::text::plain(parts.timing.on) +
                         " off=" + quor_base::text::plain(parts.timing.off) +
                         " animations=" + std::to_string(parts.timing.animations) +
                         " fonts=" + quor_base::text::list(fonts) + " textures=" + std::to_string(parts.textures.size()));
  return parts;
}

Result<> spawn(quor_engine::App& app, Parts parts, std::optional<Entity> camera, Art art) {
  // Comes before anything is put into the world, so an application that cannot take the plug-in is
  // left without resources from this panel.
  QUOR_TRY(art.plugin(app));
  QUOR_TRY(const Constants constants, art.constants(parts.lights, std::nullopt, 0.0f));
  World& world = app.world();
  // Inserted only if absent, so assets the application already holds are kept.
  world.insert_resource_if_absent<Assets<Image>>();
  world.insert_resource_if_absent<Assets<Mesh>>();
  auto& images = *world.resource_mut<Assets<Image>>();
  const auto reflection = images.add(std::move(parts.reflection));
  std::map<std::string, quor_engine::assets::Handle<Image>, std::less<>> textures;
  for (auto& [name, image] : parts.textures) textures.emplace(name, images.add(std::move(image)));

  // A name that is not set and a name without a loaded texture both give no handle; the material
  // is then made without that texture rather than refused.
  const auto image_of = [&](const std::optional<std::string>& name) -> std::optional<quor_engine::assets::Handle<Image>> {
    if (!name) return std::nullopt;
    const auto found = textures.find(*name);
    if (found == textures.end()) return std::nullopt;
    return found->second;
  };
  Live live;
  for (const Line& line : parts.lines) {
    // All materials are made before the first entity is spawned, so a failure here leaves no line
    // entities and no `Live` behind.
    QUOR_TRY(const MaterialId material,
             art.material(world, MaterialParts{line.effect, constants, image_of(line.dirt), image_of(line.pattern), reflection}));
    live.materials.push_back(material);
  }
  // A line has no mesh until its first fact's text gives it one, and stays hidden till then: an
  // empty mesh is no mesh the renderer can prepare.
  for (std::size_t i = 0; i < parts.lines.size(); ++i) {
    // Time 0 is also the initial `Live::time`, so the first `update` finds the lines already in
    // place.
    const Entity e = world.spawn_with(transform_of(parts.lines[i].world(0.0f)), quor_engine::transform::GlobalTransform{},
                                      Visibility::hidden);
    art.draw_with(world, e, live.materials[i]);
    live.entities.push_back(e);
  }
  live.lines = std::move(parts.lines);
  live.fonts = std::move(parts.fonts);
  live.facts = std::move(parts.facts);
  live.animations = parts.timing.animations;
  live.on = parts.timing.on;
  live.off = parts.timing.off;
  live.camera = camera;
  live.fact_index = live.facts.size();
  live.lights = std::move(parts.lights);
  live.seed = parts.seed;
  live.art = std::move(art);
  world.insert_resource(std::move(live));
  app.add_system(quor_engine::Stage::update, "quor_app::loading_stats::update", [](World& w) {
    // Without a time resource the step is 0: the timers and the glow stand still, though the first
    // fact is still put on the lines.
    const auto* time = w.resource<quor_engine::time::Time>();
    update(w, time != nullptr ? time->delta_secs() : 0.0f);
  });
  return {};
}

Result<> install_with(quor_engine::App& app, const fs::path& game_root, std::optional<Entity> camera, const Sources& sources) {
  QUOR_TRY(Parts parts, assemble(game_root, sources));
  return spawn(app, std::move(parts), camera, sources.art);
}

Result<> install(quor_engine::App& app, const fs::path& game_root, std::optional<Entity> camera) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return install_with(app, game_root, camera, Sources{front_end_art(), settings::data_dir(), seed_from(now.count())});
}

// Runs in three parts: the slide or the timers, then the lines' transforms, then the glow. With
// `on` 3 and `off` 2 a cycle is 2 s hidden, 1.3 s sliding in, 3 s shown and 0.8 s sliding out,
// each rounded up to whole frames.
void update(World& world, float dt) {
  Live* live = world.resource_mut<Live>();
  if (live == nullptr || live->facts.empty()) return;

  if (live->running) {
    live->elapsed += dt;
    // Capped at 1 so that a long frame cannot carry the lines past the end of the span.
    const float k = std::min(live->elapsed / live->duration, 1.0f);
    live->time = live->from + k * (live->to - live->from);
    if (k >= 1.0f) live->running = false;
  } else {
    // The variant has to be chosen before the timers run, because they index the span tables with
    // it. The flag is copied since it is cleared here but needed again below for the fact.
    const bool chose = live->choose;
    if (chose) {
      live->choose = false;
      const std::uint32_t r = advance(live->seed);
      // Keeps the choice within 1 to 5, the size of the span tables. With 3 animations a draw of 7
      // gives 7 % 3 = 1, so variant 2; with 9 a draw of 17 gives 8, capped to 4, so variant 5; 0
      // animations count as one.
      live->choice = 1 + std::min(r % std::max(live->animations, 1u), 4u);
    }
    if (live->showing) {
      live->shown += dt;
      if (live->shown >= live->on) {
        live->showing = false;
        // Set as the slide out begins but acted on only once it has ended, since this branch does
        // not run during a slide. The hide therefore uses the same variant as the show before it,
        // and the text changes after the lines have gone.
        live->choose = true;
        live->hidden = 0.0f;
        start(*live, hide_spans[live->choice - 1], hide_seconds);
      }
    } else {
      live->hidden += dt;
      if (live->hidden >= live->off) {
        live->showing = true;
        live->shown = 0.0f;
        start(*live, show_spans[live->choice - 1], show_seconds);
      }
    }
    if (chose) {
      // Wraps at the end of the list; with a single fact, 0 + 1 >= 1 brings the same one back.
      live->fact_index = live->fact_index + 1 >= live->facts.size() ? 0 : live->fact_index + 1;
      show_fact(world, *live);
    }
  }

  // Placed on every frame, but written only when different, so lines at rest are not marked as
  // changed.
  for (std::size_t i = 0; i < live->lines.size() && i < live->entities.size(); ++i) {
    if (!world.alive(live->entities[i])) continue;
    (void)world.set_if_neq(live->entities[i], transform_of(live->lines[i].world(live->time)));
  }

  live->phase += dt * live->lights.rate;
  // `floor` also handles a frame spanning several cycles: 2.75 becomes 0.75. Exactly 1 is left
  // alone, which for a peak below 1 gives the same blend as phase 0.
  if (live->phase > 1.0f) live->phase -= std::floor(live->phase);
  const float blend = pulse(live->phase, live->lights.peak);

  std::optional<quor_engine::math::Affine> camera;
  if (live->camera) {
    // A camera that has no global transform is treated as no camera.
    if (const auto* global = world.get<quor_engine::transform::GlobalTransform>(*live->camera)) camera = global->affine;
  }
  const auto constants = live->art.constants(live->lights, camera, blend);
  // On failure the materials keep the constants of an earlier frame.
  if (!constants) return;
  for (const MaterialId material : live->materials) {
    const auto current = live->art.constants_of(world, material);
    if (current && *current != *constants) live->art.write_constants(world, material, *constants);
  }
}

}  // namespace quor_app::loading_stats
