/*
 * Builds two race display scenes as PSSG element trees, with the XML configuration and font
 * packages that go with them. The small scene comes first, and the race scene is made by extending
 * its libraries in place, so the order of those libraries is a contract between the two. Meshes,
 * materials, shader groups and nodes refer to each other by name alone, which means that a renamed
 * piece must be renamed wherever it is used. The configuration takes most node and package names
 * from the header's constants, and the two file lists at the end pair each result with its path
 * below the game root.
 */
#include "quor_fixtures/display/osd_dial.hpp"

#include <array>
#include <string>
#include <tuple>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/display/osd_writer.hpp"

namespace quor_fixtures::osd_dial {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;
using writer::Element;

namespace {

// Takes the second list by value, so its elements can be moved out without harm to the caller.
void append(std::vector<Element>& to, std::vector<Element> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

// Five words per key: the value, then the in and out control points (value, time).
std::vector<float> keys(float from, float to) { return {from, from, 0, from, 0.5f, to, to, 1.5f, to, 2}; }

}  // namespace

// Builds from the leaves up: meshes, then shader groups, the instances that name them, textures,
// nodes and animations. The needle's alpha curve drives the alphaScaler of needle_mat, so the
// material's name matters to the animation as well as to the mesh.
std::vector<Element> scene_libraries() {
  std::vector<Element> sources;
  append(sources, writer::mesh(writer::rectangle("dial_mesh", 3.4f, -3.5f, 6.2f, -0.9f)));
  // The rectangle starts at x = 0 and is centred on y = 0, so a turn about z swings the needle
  // around its left end rather than its middle.
  append(sources, writer::mesh(writer::rectangle("needle_mesh", 0, -0.06f, 1.2f, 0.06f)));
  append(sources, writer::mesh(writer::rectangle("text_mesh", -6.2f, 2.6f, -3.4f, 3.4f)));

  const Element groups = writer::library(
      "SHADERGROUP",
      {writer::shader_group("osd3d_maskramp.fx",
                            {{"RampMap", "texture"}, {"DiffuseColour", "float4"}, {"alphaScaler", "float"}, {"Ramp", "float"}}),
       writer::shader_group("osd3d_flat_colour.fx", {{"DiffuseColour", "float4"}, {"alphaScaler", "float"}}),
       writer::shader_group("osd3d_font.fx", {{"DiffuseColour", "float4"}})});
  // The number that opens each entry is a position in the parameter list of the named group. For
  // dial_mat, 0 is RampMap, 1 is DiffuseColour, 2 is alphaScaler and 3 is Ramp, here 0.75.
  // Reordering a group's parameters means renumbering its instances.
  const Element instances = writer::library(
      "SHADERINSTANCE",
      {writer::shader_instance("dial_mat", "#osd3d_maskramp.fx",
                               {{0, "texture", {}, std::string("#ramp.dds")},
                                {1, "constant", writer::floats({0.2f, 0.8f, 1.0f, 1.0f}), std::nullopt},
                                {2, "constant", writer::floats({1.0f}), std::nullopt},
                                {3, "constant", writer::floats({0.75f}), std::nullopt}}),
       writer::shader_instance("needle_mat", "#osd3d_flat_colour.fx",
                               {{0, "constant", writer::floats({1.0f, 0.3f, 0.1f, 1.0f}), std::nullopt},
                                {1, "constant", writer::floats({1.0f}), std::nullopt}}),
       writer::shader_instance("text_mat", "#osd3d_font.fx", {{0, "constant", writer::floats({1, 1, 1, 1}), std::nullopt}})});

  // One BC1 block: white to black from left to right.
  const Element textures = writer::library(
      "TEXTURE", {writer::texture({"ramp.dds", 4, 4, "dxt1", 0, {0xff, 0xff, 0, 0, 0x78, 0x78, 0x78, 0x78}, 2, 2})});
  const Element cubes = writer::library("CUBEMAPTEXTURE", {fixture::cubemap("env_soft.dds", 4, fixture::all_faces(4)),
                                                           fixture::cubemap("env_sharp.dds", 4, fixture::all_faces(4))});

  // The offset is the middle of the dial's rectangle: (3.4 + 6.2) / 2 = 4.8 and (-3.5 - 0.9) / 2 =
  // -2.2. At 1.2 long the needle stays inside the dial at any angle, as the dial reaches 1.4
  // sideways and 1.3 up and down. The 0.1 in z lifts it towards the camera, which stands at z =
  // 10.
  Element needle = writer::scene_node("RENDERNODE", "needle", writer::translation(4.8f, -2.2f, 0.1f),
                                      {writer::render_stream_instance("i", "needle_mesh", "needle_mat")});
  // The needle is copied in as a child here, so it must be complete by now; later changes to the
  // local variable would not reach the tree.
  Element dial = writer::scene_node("RENDERNODE", "dial", writer::identity,
                                    {writer::render_stream_instance("i", "dial_mesh", "dial_mat"), needle});
  Element text = writer::scene_node("RENDERNODE", text_node, writer::identity,
                                    {writer::render_stream_instance("i", "text_mesh", "text_mat")});
  Element camera = fixture::camera_node("camera", 40.0f, 0.1f, 100.0f, writer::translation(0, 0, 10));
  Element root = writer::scene_node("ROOTNODE", "osd", writer::identity, {camera, dial, text});

  // The needle turns about z by -2 radians over the range; a two-curve channel on the dial is
  // of the wrong shape and moves nothing.
  const Element animations = writer::library(
      "ANIM", {fixture::key_block("t", 2, {0, 2}), fixture::key_block("zero", 2, keys(0, 0)),
               fixture::key_block("turn", 2, keys(0, -2)), fixture::key_block("fade", 2, keys(1, 0.4f)),
               fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "rx", "t", "zero"),
               fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "rz", "t", "turn"),
               fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "alpha", "t", "fade"),
               fixture::group_channel("needle_rotation", {"rx", "rx", "rz"}),
               fixture::time_ranges("needle_ranges", {{needle_range, 0, 2}}),
               fixture::animation(needle_animation, std::string("needle_ranges"),
                                  {fixture::channel_ref("rotation_euler", "needle", "#needle_rotation"),
                                   fixture::channel_ref("parameter", "needle_mat#alphaScaler", "#alpha")})});

  // The race scene finds libraries by position: 0 is the data sources and 2 the shader instances.
  // Insert a new library only after those, and before the nodes.
  std::vector<Element> libraries{writer::library("RENDERDATASOURCE", std::move(sources)), groups, instances, textures, cubes,
                                 animations};
  // The nodes stay last, with the root as their first child, because the race scene reaches the
  // root through the back of this list.
  libraries.push_back(writer::library("NODE", {root}));
  return libraries;
}

// With no argument the header's default supplies the unchanged small scene; a test that alters the
// libraries passes its own list.
Bytes scene(std::vector<Element> libraries) { return writer::write(writer::database(std::move(libraries))); }

Bytes config() {
  // Uses the same constants as the scene and the file list, so the text node and the font package
  // match by name. Parameter 0 picks the first font element.
  const std::string text = std::string(
                               "<?xml version=\"1.0\"?>\n<scene>\n"
                               "  <fonts><font file=\"") +
                           font_package + "\"/></fonts>\n  <node name=\"" + text_node +
                           "\"><attach type=\"rd4text\" parameter=\"0\"/></node>\n</scene>\n";
  // Copies the characters without a terminating zero, as a text file holds none.
  return Bytes(text.begin(), text.end());
}

namespace {

// A font package of one blocky glyph for each of the codes.
Bytes block_font(const std::vector<int>& codes) {
  // Metrics and glyph nodes are gathered side by side, since they go into separate libraries of
  // the package.
  std::vector<Element> metrics{fixture::font_metrics(1000, 800, -200)};
  std::vector<Element> glyphs;
  for (const int code : codes) {
    metrics.push_back(fixture::glyph_metrics(code, 600, 50, 700));
    // The node's name is the character code in decimal, so the digit '0' becomes "48". All glyphs
    // draw the one shared "block" mesh, and the bounding box repeats that rectangle's corners, 0
    // to 0.5 by 0 to 0.7: change both together.
    glyphs.push_back(writer::scene_node("RENDERNODE", std::to_string(code), writer::identity,
                                        {fixture::bounding_box({0, 0, 0, 0.5f, 0.7f, 0}),
                                         writer::render_stream_instance("i", "block", "s")}));
  }
  std::vector<Element> libraries{
      writer::library("RENDERDATASOURCE", writer::mesh(writer::rectangle("block", 0, 0, 0.5f, 0.7f))),
      writer::library("FONT", std::move(metrics)), writer::library("NODE", std::move(glyphs))};
  return writer::write(writer::database(std::move(libraries)));
}

// Both ends are included: '0' to '9' gives the ten codes 48 to 57. A first character after the
// last gives an empty list.
std::vector<int> codes(char first, char last) {
  std::vector<int> out;
  // Counting in int lets the loop end even when `last` is the largest char, where a char counter
  // could not pass it.
  for (int c = first; c <= last; ++c) out.push_back(c);
  return out;
}

// The name tags' two pills: each a node named as the tag, its seven children suffixed with the
// tag's own word so that each name stays unique in the scene.
Element name_tag(std::string_view node, std::string_view suffix) {
  const std::string tail = "!" + std::string(suffix);
  // Makes one piece from a child name, a mesh and a material. It holds the tail by reference,
  // which is fine because it is used only within this call.
  const auto part = [&](std::string_view child, std::string_view mesh, std::string_view material) {
    return writer::scene_node("RENDERNODE", std::string(child) + tail, writer::identity,
                              {writer::render_stream_instance("i", std::string(mesh), std::string(material))});
  };
  // The parent draws nothing itself, and each piece has the identity transform, so the mesh
  // rectangles alone decide the arrangement. The tag meshes, bar_mat and tag_light_mat exist only
  // in the race scene, while needle_mat and text_mat come from the small one.
  return writer::scene_node("NODE", std::string(node), writer::identity,
                            {part("name_pill_cap", "tag_cap_mesh", "needle_mat"),
                             part("flag_pill", "tag_flag_pill_mesh", "tag_light_mat"),
                             part("number_pill", "tag_number_pill_mesh", "bar_mat"),
                             part("name_pill", "tag_name_pill_mesh", "bar_mat"),
                             part("flag", "tag_flag_mesh", "needle_mat"),
                             part("number", "tag_number_mesh", "text_mat"),
                             part("name", "tag_name_mesh", "text_mat")});
}

}  // namespace

Bytes font() {
  return block_font(codes('0', '9'));
}

Bytes letters_font() {
  // Two ranges are joined because six other characters lie between 'Z' (90) and 'a' (97); the
  // result has 52 codes.
  std::vector<int> all = codes('A', 'Z');
  for (const int c : codes('a', 'z')) all.push_back(c);
  return block_font(all);
}

std::vector<Element> race_libraries() {
  std::vector<Element> libraries = scene_libraries();
  // Libraries in the order `scene_libraries` lays them: sources, groups, instances, textures,
  // cubes, animations, nodes.
  Element& sources = libraries[0];
  Element& instances = libraries[2];
  // These three references point into the vectors of `libraries`. Adding to the children of what
  // they name is fine, but growing `libraries` itself, or the node library's own list, could leave
  // them dangling.
  Element& root = libraries.back().children.front();

  // A mesh comes as a list of elements, so each is moved in turn into the existing source library.
  // The bar is 0.4 high and centred on y = 0, which lets the row's translation set its height on
  // screen.
  for (auto& e : writer::mesh(writer::rectangle("bar_mesh", -6.2f, -0.2f, -3.8f, 0.2f))) sources.children.push_back(std::move(e));
  for (auto& e : writer::mesh(writer::rectangle("digit_mesh", -0.2f, -0.3f, 0.2f, 0.3f))) sources.children.push_back(std::move(e));
  for (auto& e : writer::mesh(writer::rectangle("lamp_mesh", 5.4f, 2.6f, 6.2f, 3.4f))) sources.children.push_back(std::move(e));
  for (auto& e : writer::mesh(writer::rectangle("race_time_mesh", -6.0f, -0.15f, -4.4f, 0.15f))) sources.children.push_back(std::move(e));
  for (auto& e : writer::mesh(writer::rectangle("message_mesh", -0.8f, 1.6f, 0.8f, 2.6f))) sources.children.push_back(std::move(e));
  for (auto& e : writer::mesh(writer::rectangle("pos_mesh", 3.4f, 2.0f, 5.0f, 2.8f))) sources.children.push_back(std::move(e));
  instances.children.push_back(writer::shader_instance("bar_mat", "#osd3d_flat_colour.fx",
                                                       {{0, "constant", writer::floats({0.1f, 0.15f, 0.25f, 0.8f}), std::nullopt},
                                                        {1, "constant", writer::floats({1.0f}), std::nullopt}}));
  instances.children.push_back(writer::shader_instance("brake_mat", "#osd3d_flat_colour.fx",
                                                       {{0, "constant", writer::floats({0.9f, 0.1f, 0.1f, 1.0f}), std::nullopt},
                                                        {1, "constant", writer::floats({1.0f}), std::nullopt}}));

  // Four rows a bar high, 0.6 apart, the race row carrying its time.
  std::vector<Element> rows;
  const std::array<const char*, 4> groups{"main_group", "race_group", "lap_group", "best_group"};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    std::vector<Element> children{writer::render_stream_instance("i", "bar_mesh", "bar_mat")};
    // Comparing through string_view compares the characters; two plain char pointers would be
    // compared by address.
    if (std::string_view(groups[i]) == "race_group") {
      children.push_back(writer::scene_node("RENDERNODE", race_time_node, writer::identity,
                                            {writer::render_stream_instance("i", "race_time_mesh", "text_mat")}));
    }
    // The row heights come out as 1.0, 0.4, -0.2 and -0.8, leaving 0.2 between bars. The race time
    // is a child of its row, so it moves along to y = 0.4, and its mesh, 0.3 high, fits within the
    // bar.
    rows.push_back(writer::scene_node("RENDERNODE", groups[i],
                                      writer::translation(0.0f, 1.0f - 0.6f * static_cast<float>(i), 0.0f),
                                      std::move(children)));
  }
  root.children.push_back(writer::scene_node("NODE", "lap_time_stacker", writer::identity, std::move(rows)));
  for (int place = 1; place <= 3; ++place) {
    // Places count from 1, giving speedo_1 to speedo_3 at x = 4.4, 4.9 and 5.4. Digits are 0.4
    // wide, so 0.1 stays free between them, and their lower edge at -0.8 clears the dial's top at
    // -0.9.
    root.children.push_back(writer::scene_node("RENDERNODE", "speedo_" + std::to_string(place),
                                               writer::translation(3.9f + 0.5f * static_cast<float>(place), -0.5f, 0.0f),
                                               {writer::render_stream_instance("i", "digit_mesh", "needle_mat")}));
  }
  // The text node sits inside a plain parent with a name of its own. Both have the identity
  // transform, as pos_mesh is already given in scene coordinates; the message box below is made
  // the same way.
  root.children.push_back(writer::scene_node(
      "NODE", "object/position_main=position", writer::identity,
      {writer::scene_node("RENDERNODE", position_node, writer::identity,
                          {writer::render_stream_instance("i", "pos_mesh", "text_mat")})}));
  root.children.push_back(writer::scene_node(
      "NODE", "object/messagebox=counter", writer::identity,
      {writer::scene_node("RENDERNODE", message_node, writer::identity,
                          {writer::render_stream_instance("i", "message_mesh", "text_mat")})}));
  // The opponent's marker on the minimap shares brake_mat, so a change to this lamp's material
  // shows there too.
  root.children.push_back(writer::scene_node("RENDERNODE", "brake_light", writer::identity,
                                             {writer::render_stream_instance("i", "lamp_mesh", "brake_mat")}));

  // The minimap: a dark square behind the round map area, the track mask (whose bounds give the
  // map's centre and radius and whose mesh the minimap takes away) with the player's and an
  // opponent's markers in its space, a little in front of the ribbon.
  const float r = map_radius;
  // The square is centred on zero because the minimap node moves it into place. With radius 0.95
  // and centre (-2.3, 2.4) it covers x from -3.25 to -1.35 and y from 1.45 to 3.35, between the
  // lap text and the message.
  for (auto& e : writer::mesh(writer::rectangle("map_back_mesh", -r, -r, r, r))) sources.children.push_back(std::move(e));
  for (auto& e : writer::mesh(writer::rectangle("marker_mesh", -0.07f, -0.07f, 0.07f, 0.07f))) {
    sources.children.push_back(std::move(e));
  }
  instances.children.push_back(writer::shader_instance("player_mat", "#osd3d_flat_colour.fx",
                                                       {{0, "constant", writer::floats({1.0f, 0.85f, 0.1f, 1.0f}), std::nullopt},
                                                        {1, "constant", writer::floats({1.0f}), std::nullopt}}));
  instances.children.push_back(writer::shader_instance("tag_light_mat", "#osd3d_flat_colour.fx",
                                                       {{0, "constant", writer::floats({0.9f, 0.9f, 0.92f, 1.0f}), std::nullopt},
                                                        {1, "constant", writer::floats({1.0f}), std::nullopt}}));
  // Markers start at the middle of the map, 0.01 in front of the mask, so they are not drawn in
  // the same plane.
  const auto marker = [](std::string_view id, std::string_view material) {
    return writer::scene_node("RENDERNODE", std::string(id), writer::translation(0.0f, 0.0f, 0.01f),
                              {writer::render_stream_instance("i", "marker_mesh", std::string(material))});
  };
  // The bounds are in the mask's own space, thus centred on zero, and must agree with map_radius.
  // The markers are its children and so share that space.
  Element mask = writer::scene_node("RENDERNODE", map_node, writer::identity,
                                    {fixture::bounding_box({-r, -r, 0.0f, r, r, 0.0f}),
                                     writer::render_stream_instance("i", "map_back_mesh", "bar_mat"),
                                     marker("player", "player_mat"), marker("opponent", "brake_mat")});
  // Draws the same mesh as the mask but as a separate node 0.01 behind it, so the dark square
  // remains once the mask's mesh is gone.
  Element back = writer::scene_node("RENDERNODE", "map_back", writer::translation(0.0f, 0.0f, -0.01f),
                                    {writer::render_stream_instance("i", "map_back_mesh", "bar_mat")});
  root.children.push_back(writer::scene_node("NODE", "minimap", writer::translation(map_centre[0], map_centre[1], 0.0f),
                                             {std::move(back), std::move(mask)}));

  // The name tags' pieces, left to right: the race position, the flag, the name and a cap.
  const std::array<std::tuple<const char*, float, float, float, float>, 7> pieces{{
      {"tag_number_pill_mesh", -0.7f, 0.0f, -0.45f, 0.24f},
      {"tag_flag_pill_mesh", -0.45f, 0.0f, -0.2f, 0.24f},
      {"tag_name_pill_mesh", -0.2f, 0.0f, 0.6f, 0.24f},
      {"tag_cap_mesh", 0.6f, 0.0f, 0.68f, 0.24f},
      {"tag_flag_mesh", -0.41f, 0.05f, -0.24f, 0.19f},
      {"tag_number_mesh", -0.66f, 0.03f, -0.49f, 0.21f},
      {"tag_name_mesh", -0.16f, 0.03f, 0.56f, 0.21f},
  }};
  // The four pills join edge to edge from -0.7 to 0.68, each 0.24 high. The flag, number and name
  // lie inside theirs with 0.04 free at either side: the number runs from -0.66 to -0.49 in a pill
  // from -0.7 to -0.45.
  for (const auto& [id, left, bottom, right, top] : pieces) {
    for (auto& e : writer::mesh(writer::rectangle(id, left, bottom, right, top))) sources.children.push_back(std::move(e));
  }
  // Both tags use the one set of seven meshes at the identity transform, so they coincide as
  // built. Only the parent names and the child suffixes tell them apart.
  root.children.push_back(name_tag(team_mate_tag, "team"));
  root.children.push_back(name_tag(rival_tag, "rival"));
  return libraries;
}

Bytes race_config() {
  // The order of the font elements matters: the digits come first and are font 0, the letters
  // second and are font 1.
  std::string text = "<?xml version=\"1.0\"?>\n<scene>\n  <fonts><font file=\"" + std::string(font_package) +
                     "\"/><font file=\"" + std::string(letters_package) + "\"/></fonts>\n";
  // These five show digits and so use font 0. "number" is the tag child's name without its "!team"
  // or "!rival" suffix, as is "name" below.
  for (const char* node : {text_node, race_time_node, position_node, message_node, "number"}) {
    text += "  <node name=\"" + std::string(node) + "\"><attach type=\"rd4text\" parameter=\"0\"/></node>\n";
  }
  // Names need letters, which the digit package lacks, hence font 1.
  text += "  <node name=\"name\"><attach type=\"rd4text\" parameter=\"1\"/></node>\n";
  text += "</scene>\n";
  return Bytes(text.begin(), text.end());
}

// The first three paths are those of the small scene's list too, so writing both sets under one
// root leaves the contents of whichever came last.
std::vector<std::pair<std::filesystem::path, Bytes>> race_files() {
  return {{"Osd/dial2.pssg", scene(race_libraries())},
          {"Osd/sceneconfig.xml", race_config()},
          {std::filesystem::path("frontend/fonts") / font_package, font()},
          {std::filesystem::path("frontend/fonts") / letters_package, letters_font()}};
}

std::vector<std::pair<std::filesystem::path, Bytes>> files() {
  return {{"Osd/dial2.pssg", scene()},
          {"Osd/sceneconfig.xml", config()},
          {std::filesystem::path("frontend/fonts") / font_package, font()}};
}

}  // namespace quor_fixtures::osd_dial
