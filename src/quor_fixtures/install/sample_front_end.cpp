/*
 * Builds the front-end packages in memory and returns them as bytes paired with install-relative
 * paths. Each package is assembled as a list of libraries, wrapped into a database element and
 * serialised in one step, so nothing is written to disk here. The packages refer to one another
 * only by name: the database's material names textures that the persistent package holds, and its
 * text layout names the font that the font package is filed under. The shared name constants
 * therefore have to be used on both sides of each link.
 */
#include "quor_fixtures/install/sample_front_end.hpp"

#include <string>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/display/fe_paramcontrol.hpp"
#include "quor_fixtures/display/osd_writer.hpp"
#include "quor_fixtures/install/sample_carousel.hpp"
#include "quor_fixtures/install/sample_results.hpp"

namespace quor_fixtures::sample_front_end {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;
using writer::Element;

namespace {

// Taking `more` by value lets a caller either hand over a list with std::move or pass a temporary;
// its elements are then moved, not copied, and keep their order behind those already in `to`.
void append(std::vector<Element>& to, std::vector<Element> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The characters the panel's font draws: what the sample's fact texts hold.
constexpr std::string_view glyph_characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_:.,!'- ";

}  // namespace

// Meshes, shader, material and layout come first, then the nodes that name them, then the optional
// parts. Each optional part adds its libraries at once but only queues its root, because the node
// library is built last from all the roots together.
Bytes database(const Panel& panel) {
  std::vector<Element> sources;
  append(sources, writer::mesh(writer::rectangle("line_mesh", -2.0f, -0.2f, 2.0f, 0.2f)));
  // The order of these parameters matters: the material below sets them by index, so 0 and 1 are
  // the textures, 2 the four-float colour and 3 the single float.
  const Element groups = writer::library(
      "SHADERGROUP", {writer::shader_group(panel.shader, {{"TDirt1", "texture"}, {"TPattern", "texture"},
                                                          {"DiffuseColour", "float4"}, {"GlowAmount", "float"}})});
  const Element instances = writer::library(
      "SHADERINSTANCE",
      {writer::shader_instance("line_mat", "#" + panel.shader,
                               {{0, "texture", {}, std::string("#") + dirt_texture},
                                {1, "texture", {}, std::string("#") + pattern_texture},
                                {2, "constant", writer::floats({0.9f, 0.95f, 1.0f, 1.0f}), std::nullopt},
                                {3, "constant", writer::floats({0.5f}), std::nullopt}})});
  const Element layouts = writer::library("FETEXTLAYOUT", {fixture::text_layout("stats_layout", font_name, 0.3f)});

  std::vector<Element> line_nodes;
  float y = 0.5f;
  // Lines step down by 0.5 from y = 0.5, so the default three stand at 0.5, 0 and -0.5. Each is
  // 0.4 high, which leaves a gap of 0.1. The bounding box repeats the extents of "line_mesh" and
  // has to change with it.
  for (const std::string& name : panel.lines) {
    line_nodes.push_back(writer::scene_node("RENDERNODE", name, writer::translation(0, y, 0),
                                            {fixture::bounding_box({-2.0f, -0.2f, 0, 2.0f, 0.2f, 0}),
                                             writer::render_stream_instance("i", "line_mesh", "line_mat"),
                                             fixture::user_data("#stats_layout")}));
    y -= 0.5f;
  }
  Element group = writer::scene_node("NODE", group_node, writer::translation(0, 0, 0), std::move(line_nodes));
  Element stats_root = writer::scene_node("NODE", "screen/loading_stats=loading_stats", writer::translation(1.0f, 2.0f, 0), {group});

  // `sources` is moved from here, so a mesh for this library has to be added before this point.
  std::vector<Element> libraries{writer::library("RENDERDATASOURCE", std::move(sources)), groups, instances, layouts};
  if (panel.animation) {
    // The group slides in from the left over the first show range (6 to 7.333 s) and out
    // again over the first hide range (4.333 to 5.667 s).
    const auto key = [](float t0, float v0, float t1, float v1) {
      // Five floats a key: its value, then two control points as value and time. The inner control
      // points lie a third of the span from each key, at 6.444 and 6.889 for keys at 6 and 7.333,
      // and keep their key's value, so the motion starts and ends at rest.
      return std::vector<float>{v0, v0, t0, v0, t0 + (t1 - t0) / 3, v1, v1, t1 - (t1 - t0) / 3, v1, t1};
    };
    std::vector<float> slide = key(6.0f, -4.0f, 7.333333f, 0.0f);
    // The channel moves the group node, so all the lines travel together, from x = -4 to the
    // node's own resting place at 0. Y and z share the constant zero curve. The times in block "t"
    // must equal those given to `key`.
    libraries.push_back(writer::library(
        "ANIM", {fixture::key_block("t", 2, {6.0f, 7.333333f}), fixture::key_block("slide", 2, slide),
                 fixture::key_block("zero", 2, key(6.0f, 0.0f, 7.333333f, 0.0f)),
                 fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "tx", "t", "slide"),
                 fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "t0", "t", "zero"),
                 fixture::group_channel("group_translation", {"tx", "t0", "t0"}),
                 fixture::animation("Anim!1", std::nullopt,
                                    {fixture::channel_ref("translation", group_node, "#group_translation")})}));
  }
  auto world = sample_carousel::loading_world();
  append(libraries, std::move(world.libraries));
  std::vector<Element> roots{std::move(world.root), stats_root};
  if (panel.carousel) {
    auto carousel = sample_carousel::carousel(font_name, *panel.carousel);
    append(libraries, std::move(carousel.libraries));
    roots.push_back(std::move(carousel.root));
  }
  if (panel.results) {
    auto results = sample_results::screens(font_name, dirt_texture);
    append(libraries, std::move(results.libraries));
    roots.push_back(std::move(results.root));
  }
  // With a parent, the loading world, the panel and any carousel or result screens all become
  // children of "fe_root"; without one, each of them stands at the top level of the node library.
  if (panel.root_has_parent) {
    libraries.push_back(writer::library("NODE", {writer::scene_node("ROOTNODE", "fe_root", writer::identity, std::move(roots))}));
  } else {
    libraries.push_back(writer::library("NODE", std::move(roots)));
  }
  return writer::write(writer::database(std::move(libraries)));
}

// std::to_string writes floats with six decimals, so the default of 3 appears as "3.000000".
Bytes common(float animations, float on, float off) {
  const auto number = [](float v) { return std::to_string(v); };
  return text("<?xml version=\"1.0\"?>\n<persistentdata>\n  <loading_stats definedanimations=\"" + number(animations) +
              "\">\n    <on_time desired=\"" + number(on) + "\"/>\n    <off_time desired=\"" + number(off) +
              "\"/>\n  </loading_stats>\n</persistentdata>\n");
}

Bytes persistent(bool cube) {
  std::vector<Element> libraries;
  if (cube) libraries.push_back(writer::library("CUBEMAPTEXTURE", {fixture::cubemap("reflection_load.dds", 4, fixture::all_faces(4))}));
  // A DXT1 block covers 4 x 4 texels in 8 bytes, so each texture is exactly one block; a larger
  // size would need a longer payload.
  std::vector<Element> textures{
      writer::texture({dirt_texture, 4, 4, "dxt1", 0, {0xff, 0xff, 0, 0, 0x78, 0x78, 0x78, 0x78}, 0, 0}),
      writer::texture({pattern_texture, 4, 4, "dxt1", 0, {0xff, 0xff, 0, 0, 0, 0, 0, 0}, 1, 1})};
  append(textures, sample_carousel::world_textures());
  libraries.push_back(writer::library("TEXTURE", std::move(textures)));
  return writer::write(writer::database(std::move(libraries)));
}

Bytes font() {
  std::vector<Element> metrics{fixture::font_metrics(1000, 800, -200)};
  std::vector<Element> glyphs;
  for (const char c : glyph_characters) {
    // Going through unsigned char keeps the code from turning negative where char is signed.
    const int code = static_cast<unsigned char>(c);
    metrics.push_back(fixture::glyph_metrics(code, 600, 50, 700));
    // The space has metrics but no node, so it has a width in the text and nothing to draw.
    if (c == ' ') continue;
    // A glyph's node is named by its decimal character code, "65" for 'A', and every glyph draws
    // the same block mesh.
    glyphs.push_back(writer::scene_node("RENDERNODE", std::to_string(code), writer::identity,
                                        {fixture::bounding_box({0, 0, 0, 0.5f, 0.7f, 0}),
                                         writer::render_stream_instance("i", "block", "s")}));
  }
  std::vector<Element> libraries{writer::library("RENDERDATASOURCE", writer::mesh(writer::rectangle("block", 0, 0, 0.5f, 0.7f))),
                                 writer::library("FONT", std::move(metrics)), writer::library("NODE", std::move(glyphs))};
  return writer::write(writer::database(std::move(libraries)));
}

// The database is built from a default Panel, so it holds every optional part. The installer
// writes the files in list order and truncates each one, so a path repeated later would replace
// the earlier file.
std::vector<std::pair<std::filesystem::path, Bytes>> files() {
  std::vector<std::pair<std::filesystem::path, Bytes>> out{
      {"frontend/fePersistentDatabase.pssg", database()},
      {"frontend/feNonPersistentDatabase.pssg", sample_results::small_database("screen/non_persistent=non_persistent", true)},
      {"frontend/fe_DLC_0.pssg", sample_results::small_database("screen/dlc=dlc", false)},
      {"frontend/persistentdatacommon.xml", common()},
      {"frontend/fe_paramcontrol.xml", text(fe_paramcontrol::sample())},
      {"frontend/b_persistent.pssg", persistent()},
      {std::filesystem::path("frontend/fonts") / (std::string(font_name) + ".pssg"), font()}};
  for (auto& file : sample_carousel::files()) out.push_back(std::move(file));
  return out;
}

}  // namespace quor_fixtures::sample_front_end
