/*
 * Turns the front end's scene files into everything the carousel needs before it can be spawned:
 * placed items, materials, textures, reflection cubes, a font and lights. Installing starts a job
 * that runs the whole preparation and leaves its outcome, good or bad, in a slot shared with the
 * systems that later build and update the carousel. The preparation works out the layout first,
 * because the layout decides which textures, pattern pictures and font have to be read. Errors are
 * passed up as results, and a required piece that cannot be had ends the load.
 */
#include "quor_app/osd/livery_carousel/loading.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "quor_app/osd/display.hpp"
#include "quor_app/osd/front_end_art/live_art.hpp"
#include "quor_app/osd/front_end_art/pose.hpp"
#include "quor_app/osd/livery_carousel/live.hpp"
#include "quor_app/osd/material.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_formats/display/osd_font.hpp"
#include "quor_formats/display/osd_glyph.hpp"

namespace quor_app::livery_carousel {

namespace osd = quor_formats::osd;

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Colour:
      return "colour";
    case Kind::Pattern:
      return "pattern";
    case Kind::Number:
      return "number";
  }
  // Reached only by a value outside the enumeration; the switch covers each named one.
  return "colour";
}

namespace {

constexpr std::string_view pills_prefix = "component/livery_carousel_pills=";
constexpr std::string_view boarder_anim_prefix = "component/liv_pill_boarder_anim=";
// The closing `=` matters: without it this prefix would also match the `kitpart/liv_pill_boarder=`
// nodes.
constexpr std::string_view pill_prefix = "kitpart/liv_pill=";
constexpr std::string_view items_prefix = "gadget/liv_pill_items=";
constexpr std::string_view boarder_node = "kitpart/liv_pill_boarder=pill_boarder";
constexpr std::string_view param_file = "frontend/fe_paramcontrol.xml";

// The pill groups by their exact names; a name one letter off is no group.
std::optional<Kind> group_kind(std::string_view name) {
  if (name == "component/livery_carousel_pills=colour_pills") return Kind::Colour;
  if (name == "component/livery_carousel_pills=pattern_pills") return Kind::Pattern;
  if (name == "component/livery_carousel_pills=number_pills") return Kind::Number;
  return std::nullopt;
}

// Gives the group's name as the scene files spell it, for the error that reports a missing group.
std::string_view group_text(Kind kind) {
  switch (kind) {
    case Kind::Colour:
      return "colour_pills";
    case Kind::Pattern:
      return "pattern_pills";
    case Kind::Number:
      return "number_pills";
  }
  return "colour_pills";
}

// Elements 12 to 14 of the matrix hold its translation.
Point translation(const osd::Matrix& m) { return {m[12], m[13], m[14]}; }

// The lossy conversion leaves no error path, so stray bytes that are not UTF-8 do not stop the
// load.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return quor_base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// Finds the root node, expands everything below it into placed instances, and sorts those in one
// pass into anchors, items and material definitions. Fails when the root, the camera, its target,
// or any kind's anchor or pill is missing; meshes that do not fit are skipped.
Result<Layout> layout(std::span<const osd::Scene> scenes) {
  std::optional<std::pair<std::size_t, std::size_t>> root;
  // The inner `break` leaves only the node loop, so the outer condition tests `root` too; the
  // first match in scene order wins.
  for (std::size_t s = 0; s < scenes.size() && !root; ++s) {
    for (std::size_t n = 0; n < scenes[s].nodes.size(); ++n) {
      if (scenes[s].nodes[n].name() == root_name) {
        root = {s, n};
        break;
      }
    }
  }
  if (!root) return fail(fmt::format("no {}", root_name));

  std::vector<const osd::Scene*> pointers;
  for (const auto& scene : scenes) pointers.push_back(&scene);
  const osd::Scene& root_scene = scenes[root->first];
  // This is the parent's world matrix, so the root's own local matrix is not yet included; a root
  // without a parent starts from identity.
  const osd::Matrix start =
      root_scene.nodes[root->second].parent ? root_scene.world(*root_scene.nodes[root->second].parent) : osd::identity;
  // The pill boarder is stored in its closed pose; its animations open it by the first second.
  const auto local = [&](std::size_t s, std::size_t n, const osd::Matrix&, std::optional<std::size_t>) {
    const osd::Node& node = scenes[s].nodes[n];
    if (node.name() != boarder_node) return node.local;
    std::vector<const osd::Channel*> channels;
    for (const auto& animation : scenes[s].animations) {
      for (const auto& channel : animation.channels) {
        // A channel may name its target by identifier or by node name, so both are compared.
        if (channel.target == node.id || channel.target == node.name()) channels.push_back(&channel);
      }
    }
    // The pose is sampled once, at one second, and becomes part of the world matrices; the layout
    // keeps no boarder animation to play later.
    return results_art::animated(node.local, channels, 1.0f);
  };
  const auto placed = quor_formats::osd_glyph::expand_with(pointers, root->first, root->second, start, local);
  const auto node_of = [&](const quor_formats::osd_glyph::Placed& p) -> const osd::Node& {
    return scenes[p.scene].nodes[p.node];
  };

  Layout out;
  const auto first_named = [&](std::string_view name) -> const quor_formats::osd_glyph::Placed* {
    for (const auto& p : placed) {
      if (node_of(p).name() == name) return &p;
    }
    return nullptr;
  };
  const auto* camera = first_named("camera=carousel_cam_1");
  if (camera == nullptr) return fail("no camera=carousel_cam_1");
  const auto* target = first_named("target=carousel_cam_1");
  if (target == nullptr) return fail("no target=carousel_cam_1");
  out.camera.eye = translation(camera->world);
  out.camera.target = translation(target->world);
  for (const auto& record : scenes[camera->scene].cameras) {
    // Records point at nodes by index within their own scene, which is why only the camera's scene
    // is searched. With no matching record the lens values stay as the layout was constructed.
    if (record.node == camera->node) {
      out.camera.fov = record.fov;
      // A perspective projection breaks down with a near plane at zero, so a stored 0.01 becomes
      // 0.1 while 0.5 is kept.
      out.camera.near = std::max(record.near, 0.1f);
      out.camera.far = record.far;
      break;
    }
  }

  // The scene is part of the key because material indices start again in each scene: material 3 of
  // one is unrelated to material 3 of another.
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> definitions;  // (scene, material) -> index
  std::vector<std::string_view> chain;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const auto& p = placed[i];
    const osd::Node& node = node_of(p);
    const std::string_view own = node.name();
    chain.clear();
    // Walks from the node itself out to the root, so the first match in `chain` is the nearest
    // one. The views point into names owned by the scenes.
    for (std::optional<std::size_t> at = i; at; at = placed[*at].parent) chain.push_back(node_of(placed[*at]).name());

    const auto first_group = std::ranges::find_if(chain, [](std::string_view n) { return n.starts_with(pills_prefix); });
    // Only the nearest pills group counts. If its name is not one of the three known ones the node
    // has no group, even if a known group lies further out.
    const std::optional<Kind> group = first_group == chain.end() ? std::nullopt : group_kind(*first_group);

    // The anchor is the parent of the first items node of each group, and later ones do not
    // replace it. This and the pattern lookup come before the mesh test, so nodes that draw
    // nothing still count.
    if (own.starts_with(items_prefix) && group && p.parent && !out.anchors.contains(*group)) {
      out.anchors.emplace(*group, placed[*p.parent].world);
    }

    const auto holds = [&](std::string_view name) { return std::ranges::find(chain, name) != chain.end(); };
    if (!out.null_pattern && own.starts_with("library/") && holds("null=pattern")) {
      // Skips the 8 characters of `library/` and stops at the equals sign: `library/abc=def`
      // yields `abc`. Without an equals sign the whole rest is taken.
      const std::string_view rest = own.substr(8);
      out.null_pattern = std::string(rest.substr(0, rest.find('=')));
    }

    if (!node.render) continue;
    // Anything under a boarder animation keeps these defaults: an arrow that belongs to no kind,
    // whether or not it lies in a pill group.
    std::optional<Kind> kind;
    Role role = Role::arrow;
    if (std::ranges::none_of(chain, [](std::string_view n) { return n.starts_with(boarder_anim_prefix); })) {
      if (!group) continue;
      kind = group;
      // The order of these tests decides the role: a mesh below a pill node is a pill even if a
      // text or pattern node is also among its ancestors.
      if (std::ranges::any_of(chain, [](std::string_view n) { return n.size() > 16 && n.starts_with(pill_prefix); })) {
        role = Role::pill;
      } else if (holds("text=numbers")) {
        // Number text counts only in the number group, and pattern pictures below only in the
        // pattern group; elsewhere the mesh is dropped.
        if (*kind != Kind::Number) continue;
        role = Role::number;
      } else if (holds("null=pattern")) {
        if (*kind != Kind::Pattern) continue;
        role = Role::picture;
      } else {
        continue;
      }
    }
    const auto& materials = scenes[p.scene].materials;
    if (node.render->material >= materials.size()) continue;
    const osd::Material& material = materials[node.render->material];
    const auto family = fe3d::family(material.shader_group);
    const auto values = fe3d::values(material);
    // A material with an unsupported shader, or without usable values, drops its mesh silently. It
    // becomes an error only if that leaves a kind without any pill, which is checked at the end.
    if (!family || !values) continue;

    const auto key = std::pair{p.scene, node.render->material};
    auto found = definitions.find(key);
    if (found == definitions.end()) {
      MaterialDef def;
      def.values = *values;
      if (const std::string* name = material.texture("TDirt1")) def.dirt = *name;
      if (const std::string* name = material.texture("TPattern")) def.pattern = *name;
      if (const std::string* name = material.texture("TDiffuseMap")) def.diffuse = *name;
      if (const std::string* tr1 = material.texture("TR1")) def.sharp = tr1->find("sharp") != std::string::npos;
      // The index is taken before the push, so it is the place the new definition is about to
      // fill: 0 for the first, 1 for the second. Items sharing a material share that index.
      found = definitions.emplace(key, out.materials.size()).first;
      out.materials.push_back(std::move(def));
    }
    out.items.push_back(Item{node.render->mesh, node.bounds, p.world, node.text, found->second, *family, kind, role});
  }

  // Each kind needs an anchor to turn about and at least one pill. Arrows, pictures and numbers
  // may be absent.
  for (const Kind kind : kinds) {
    const bool has_pill = std::ranges::any_of(out.items, [&](const Item& item) {
      return item.kind == kind && item.role == Role::pill;
    });
    if (!out.anchors.contains(kind) || !has_pill) return fail(fmt::format("no {} carousel", group_text(kind)));
  }
  return out;
}

Result<Prepared> prepare(const std::filesystem::path& root, std::span<const std::string> pattern_names,
                         const std::function<void(std::string_view)>& on_read) {
  QUOR_TRY(const auto scenes, art_loader::read_scenes(root, results_art::databases, on_read));

  Prepared prepared;
  QUOR_TRY(prepared.layout, layout(scenes));
  const Layout& l = prepared.layout;

  // The set removes duplicates, so a texture shared by several materials is requested once.
  std::set<std::string, std::less<>> wanted;
  for (const MaterialDef& m : l.materials) {
    for (const auto* name : {&m.dirt, &m.pattern, &m.diffuse}) {
      if (*name) wanted.insert(**name);
    }
  }
  {
    // The enclosing block releases this package's bytes and tree before the next package is read.
    const std::string_view package = results_art::texture_package;
    QUOR_TRY(const auto bytes, art_loader::read_file(root, package, on_read));
    QUOR_TRY(const auto tree, art_loader::read_tree(bytes, package));
    const std::vector<std::string> names(wanted.begin(), wanted.end());
    QUOR_TRY(prepared.textures, art_loader::upload(tree, names, package));
  }

  // Without a pattern node no picture is loaded and `patterns` stays empty.
  if (l.null_pattern) {
    QUOR_TRY(const auto bytes, art_loader::read_file(root, garage_package, on_read));
    QUOR_TRY(const auto tree, art_loader::read_tree(bytes, garage_package));
    std::vector<std::string> names;
    // Texture names join the library name and the pattern: `abc` and `stripes` give `abc_stripes`.
    for (const std::string& pattern : pattern_names) names.push_back(fmt::format("{}_{}", *l.null_pattern, pattern));
    QUOR_TRY(auto pictures, art_loader::upload(tree, names, garage_package));
    for (std::size_t i = 0; i < pattern_names.size(); ++i) {
      // Moves the texture out of the map and files it under the plain pattern name. A name not
      // found is passed over, so a pattern listed twice keeps the entry from its first turn.
      if (auto node = pictures.extract(names[i])) prepared.patterns.insert_or_assign(pattern_names[i], std::move(node.mapped()));
    }
  }

  // The garage's own cubes when the installation has them, else the dials'.
  const std::array<osd_scene::material::CubeSource, 2> sources{
      osd_scene::material::CubeSource{"frontend/b_garage_01.pssg", "ref_garage_soft.dds", "ref_garage_sharp.dds"},
      osd_scene::material::CubeSource{std::string(results_art::cube_package), "env_soft.dds", "env_sharp.dds"}};
  // The cube loader names the package itself.
  const osd_scene::material::FileReader reader = [&](std::string_view path) -> Result<std::vector<std::uint8_t>> {
    if (on_read) on_read(path);
    auto bytes = quor_base::file::read(root / path, viewer_limit);
    if (!bytes) return fail(bytes.error().message());
    return std::move(*bytes);
  };
  std::string failures;
  for (const auto& source : sources) {
    // Each source is tried alone so that the one that worked can be recorded.
    auto cubes = osd_scene::material::cubes(reader, std::span(&source, 1));
    if (cubes) {
      prepared.cubes = {std::move(cubes->soft), std::move(cubes->sharp)};
      prepared.cube_source = source.path;
      // Text left in `failures` after the loop means that no source worked, so a success has to
      // clear what an earlier source added. If both fail, the messages are joined with a
      // semicolon.
      failures.clear();
      break;
    }
    if (!failures.empty()) failures += "; ";
    failures += cubes.error();
  }
  if (!failures.empty()) return fail(std::move(failures));

  // One font serves the whole carousel, named by the first item with text; with no such item none
  // is read.
  const auto texted = std::ranges::find_if(l.items, [](const Item& item) { return item.text.has_value(); });
  if (texted != l.items.end()) {
    QUOR_TRY(prepared.font, results_art::read_font(root, texted->text->font_name, on_read));
  }

  QUOR_TRY(const auto params, art_loader::read_file(root, param_file, on_read));
  // An unreadable parameter file fails the load, but a file without these lights falls back to
  // default ones.
  prepared.lights = fe3d::Lights::read(text_of(params), "garage_01", "zone_22").value_or(fe3d::Lights{});
  return prepared;
}

void load(const std::filesystem::path& game_root, const std::vector<std::string>& pattern_names,
          const std::shared_ptr<Slot>& slot) {
  art_loader::fill(*slot, art_loader::guarded<Prepared>("the livery carousel",
                                                        [&] { return prepare(game_root, pattern_names); }));
}

void install(quor_engine::App& app, const std::filesystem::path& game_root, std::vector<std::string> pattern_names,
             bool off, const Starter& start) {
  auto& world = app.world();
  // Inserted even when the carousel is off, so that code writing the requested view still finds
  // the resource.
  world.insert_resource_if_absent<Shown>();
  if (off) return;

  auto slot = std::make_shared<Slot>();
  // The job owns copies of the path, the names and the slot pointer, since a starter may run it
  // after this function has returned. It must be created before the next line moves `slot` away.
  art_loader::start(start, *slot, [root = game_root, names = std::move(pattern_names), slot]() { load(root, names, slot); });
  live_art::install(app, std::move(slot), "quor_app::livery_carousel", {spawn, resize, update, drop_sun_cascades});
}

void install(quor_engine::App& app, const std::filesystem::path& game_root, std::vector<std::string> pattern_names) {
  // The switch is read once, at install time, so a later change to the setting does not start or
  // stop the carousel.
  install(app, game_root, std::move(pattern_names), settings::diagnostics().livery_carousel_off);
}

}  // namespace quor_app::livery_carousel
