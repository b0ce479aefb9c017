/*
 * Builds the after-race screens as scene parts, and a small database that can also hold the badge
 * shown on one of them. screens() returns libraries and a root node for its caller to put into a
 * database, while small_database() goes all the way to written bytes. The pieces are tied together
 * by string: an id given to a mesh, material, layout, track or step has to be repeated exactly
 * where it is used, mostly with a leading "#". Sizes and positions are repeated too, between
 * meshes and bounding boxes and between node transforms and animation tracks, so a change to one
 * needs the same change to the other.
 */
#include "quor_fixtures/install/sample_results.hpp"

#include <array>
#include <string>
#include <utility>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/display/osd_writer.hpp"

namespace quor_fixtures::sample_results {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;

namespace {

constexpr const char* shader = "fe3d_genericGD.fx";

// A text node: its box from the left edge, drawn with the text material.
Element text(std::string_view field, float x, float y, float width, const char* layout) {
  // Text nodes share one mesh, which is 1 unit wide, so the width of a particular text is carried
  // by its bounding box alone. The layout is passed without "#", which is added here.
  return writer::scene_node("RENDERNODE", "text=" + std::string(field), writer::translation(x, y, 0),
                            {fixture::bounding_box({0.0f, -0.2f, 0.0f, width, 0.2f, 0.0f}),
                             writer::render_stream_instance("i", "results_text_mesh", "results_text_mat"),
                             fixture::user_data(std::string("#") + layout)});
}

Element panel(std::string_view name, float y, const char* mesh) {
  return writer::scene_node("RENDERNODE", name, writer::translation(0, y, 0),
                            {fixture::bounding_box({-6.0f, -0.3f, 0.0f, 6.0f, 0.3f, 0.0f}),
                             writer::render_stream_instance("i", mesh, "results_panel_mat")});
}

// Titles and two rows of a table: the title text, the column heads, then rows 0 and 1.
std::vector<Element> table(std::string_view title, std::string_view titles, std::string_view rows, std::string_view score) {
  // The heads use the same x and width as the cells of the rows below, which keeps the columns
  // aligned: -5.6 to -4.8, -4.6 to 0.9 and 1.4 to 5.4, all inside the panel's -6 to 6.
  std::vector<Element> heads{text("position", -5.6f, 0, 0.8f, "results_cell"), text("driver", -4.6f, 0, 5.5f, "results_cell"),
                             text(score, 1.4f, 0, 4.0f, "results_cell")};
  std::vector<Element> out{text(title, -5.6f, 3.0f, 11.0f, "results_title"),
                           writer::scene_node("NODE", titles, writer::translation(0, 2.2f, 0), std::move(heads))};
  for (int r = 0; r < 2; ++r) {
    std::vector<Element> row{panel("null=panel", 0, "results_row_mesh"), text("position", -5.6f, 0, 0.8f, "results_cell"),
                             text("driver", -4.6f, 0, 5.5f, "results_cell"), text(score, 1.4f, 0, 4.0f, "results_cell")};
    // The rows argument ends in "=", so the index completes the name, as in "gadget/list_items=0".
    // Row 0 sits at y 1.4 and row 1 at 0.7; with panels 0.6 high, that leaves a gap of 0.1 between
    // them.
    out.push_back(writer::scene_node("NODE", std::string(rows) + std::to_string(r),
                                     writer::translation(0, 1.4f - 0.7f * static_cast<float>(r), 0), std::move(row)));
  }
  return out;
}

}  // namespace

// The dirt texture is named without "#" and is referenced but not built here, so the database that
// takes these parts has to supply it. The root is returned apart from the libraries, not wrapped
// in a NODE library.
Parts screens(const char* font, const char* dirt_texture) {
  Parts parts;
  std::vector<Element> sources;
  for (auto& e : writer::mesh(fixture::lit_rectangle("results_row_mesh", -6.0f, -0.3f, 6.0f, 0.3f))) sources.push_back(std::move(e));
  for (auto& e : writer::mesh(fixture::lit_rectangle("results_back_mesh", -6.0f, -1.6f, 6.0f, 1.6f))) sources.push_back(std::move(e));
  for (auto& e : writer::mesh(fixture::lit_rectangle("results_text_mesh", 0.0f, -0.2f, 1.0f, 0.2f))) sources.push_back(std::move(e));
  parts.libraries.push_back(writer::library("RENDERDATASOURCE", std::move(sources)));
  parts.libraries.push_back(writer::library(
      "SHADERGROUP", {writer::shader_group(shader, {{"DiffuseColour", "float4"}, {"GlowAmount", "float"}, {"TDirt1", "texture"}})}));
  // The leading numbers are positions in the shader group's parameter list: 0 is DiffuseColour, 1
  // GlowAmount and 2 TDirt1, so reordering that list means renumbering here. The text material
  // sets no texture. The panel's colour equals the first key of the colour animation below.
  parts.libraries.push_back(writer::library(
      "SHADERINSTANCE",
      {writer::shader_instance("results_panel_mat", std::string("#") + shader,
                               {{0, "constant", writer::floats({0.12f, 0.25f, 0.6f, 0.8f}), std::nullopt},
                                {1, "constant", writer::floats({0.0f}), std::nullopt},
                                {2, "texture", {}, std::string("#") + dirt_texture}}),
       writer::shader_instance("results_text_mat", std::string("#") + shader,
                               {{0, "constant", writer::floats({1.0f, 0.95f, 0.8f, 1.0f}), std::nullopt},
                                {1, "constant", writer::floats({0.0f}), std::nullopt}})}));
  // These two ids are the layout names that text() is called with.
  parts.libraries.push_back(writer::library(
      "FETEXTLAYOUT", {fixture::text_layout("results_title", font, 0.45f, 0, 0, 0), fixture::text_layout("results_cell", font, 0.32f, 0, 0, 0)}));

  // The camera passes the three screens: the results at 0 s, the drift scoreboard at 1 s and
  // the statistics at 2 s, each seen from 10 units in front.
  const std::vector<float> times{0.0f, 1.0f, 2.0f};
  std::vector<Element> anim;
  // Camera and target move together in x and z, so the distance stays 10 at each key: z 10 and 0,
  // then 5 and -5, then 0 and -10.
  fixture::translation_track(anim, "results_camera_tr", times, {{0, 0, 10}, {100, 0, 5}, {200, 0, 0}});
  fixture::translation_track(anim, "results_target_tr", times, {{0, 0, 0}, {100, 0, -5}, {200, 0, -10}});
  // The screens themselves stand still: each track repeats one position for the three shared
  // times. The positions equal the transforms of the same nodes in the root below, so moving a
  // screen means changing both, and the camera and target keys as well.
  fixture::translation_track(anim, "results_board_tr", times, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
  fixture::translation_track(anim, "results_drift_tr", times, {{100, 0, -5}, {100, 0, -5}, {100, 0, -5}});
  fixture::translation_track(anim, "results_stats_tr", times, {{200, 0, -10}, {200, 0, -10}, {200, 0, -10}});
  anim.push_back(fixture::fe_anim_data("results_screens", "#results_enter", 0.0f));
  // The events form a chain by name, from results_enter to results_exit to results_stats_cam. Each
  // points to a step added below, whose number is one of the camera's key times: 1, 0 and 2.
  anim.push_back(fixture::fe_event({"results_enter", "enter", "#results_enter_1", "results_exit", 1.0f}));
  anim.push_back(fixture::fe_event({"results_exit", "exit", "#results_exit_1", "results_stats_cam", 0.5f}));
  anim.push_back(fixture::fe_event({"results_stats_cam", "post_race_stats_cam", "#results_stats_1", ""}));
  anim.push_back(fixture::fe_step("FEEVENTPLAYTO", "results_enter_1", "", 1.0f));
  anim.push_back(fixture::fe_step("FEEVENTPLAYTO", "results_exit_1", "", 0.0f));
  anim.push_back(fixture::fe_step("FEEVENTGOTO", "results_stats_1", "", 2.0f));
  anim.push_back(fixture::animation(
      "Anim_results_screens", std::string("results_screens"),
      {fixture::channel_ref("translation", "camera=camera1", "#results_camera_tr"),
       fixture::channel_ref("translation", "target=camera1", "#results_target_tr"),
       fixture::channel_ref("translation", "screen/pause_leaderboards=leaderboards", "#results_board_tr"),
       fixture::channel_ref("translation", "screen/drift_scoreboard=drift_scoreboard", "#results_drift_tr"),
       fixture::channel_ref("translation", "screen/post_race_stats=post_race_stats", "#results_stats_tr")}));
  // The row panels' two state colours: blue held until 0.5 s, orange (the highlighted row's) held
  // from 1 to 1.5 s.
  const std::vector<float> colour_times{0.0f, 0.5f, 1.0f, 1.5f};
  // One colour for each entry of colour_times. The loop below counts by the times and indexes this
  // array, so a time added without a colour would read past its end.
  const std::array<std::array<float, 4>, 4> colours{{{0.12f, 0.25f, 0.6f, 0.8f},
                                                     {0.12f, 0.25f, 0.6f, 0.8f},
                                                     {0.85f, 0.45f, 0.1f, 0.9f},
                                                     {0.85f, 0.45f, 0.1f, 0.9f}}};
  std::vector<float> colour_words;
  for (std::size_t k = 0; k < colour_times.size(); ++k) {
    for (const float c : colours[k]) {
      // Each component takes five words: the value, then two pairs of value and time that repeat
      // the key itself. Red at the third key gives 0.85, 0.85, 1, 0.85, 1. Four keys of four
      // components make 80 words, 20 for each key.
      for (const float w : {c, c, colour_times[k], c, colour_times[k]}) colour_words.push_back(w);
    }
  }
  anim.push_back(fixture::key_block("results_panel_colour_t", 4, colour_times));
  anim.push_back(fixture::key_block("results_panel_colour_v", 4, colour_words));
  // The two key blocks are named without "#" here, unlike the channel that refers to this curve
  // below.
  anim.push_back(fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT4", "results_panel_colour", "results_panel_colour_t",
                                        "results_panel_colour_v"));
  // The channel targets a parameter of the material, not a node, and the row panels of both tables
  // and the statistics backing use that material.
  anim.push_back(fixture::animation(
      "Anim_results_panel", std::nullopt,
      {fixture::channel_ref("parameter", "results_panel_mat#DiffuseColour", "#results_panel_colour")}));
  parts.libraries.push_back(writer::library("ANIM", std::move(anim)));

  std::vector<Element> board = table("title_0", "gadget/list_titles=titles", "gadget/list_items=", "time");
  // The stacked row: two lines laid left to right under the table.
  std::vector<Element> lines;
  for (int line = 1; line <= 2; ++line) {
    lines.push_back(writer::scene_node("NODE", "null=line=" + std::to_string(line),
                                       writer::translation(6.0f * static_cast<float>(line - 1), 0, 0),
                                       {text("line", 0, 0, 5.0f, "results_cell")}));
  }
  board.push_back(writer::scene_node("NODE", "stacker_left=board", writer::translation(-5.6f, -3.0f, 0), std::move(lines)));
  // A badge from the non-persistent database beside the title.
  board.push_back(writer::scene_node("NODE", "library/results_badge=badge", writer::translation(5.4f, 3.0f, 0)));

  std::vector<Element> drift = table("title_01", "gadget/drift_list_titles=drift_titles", "gadget/drift_list_items=", "score");
  // The backing's box repeats the extent of results_back_mesh, and the three texts at y 1, 0 and
  // -1 fit within its 1.6 above and below the centre.
  std::vector<Element> stats{writer::scene_node("RENDERNODE", "null=backing", writer::identity,
                                                {fixture::bounding_box({-6.0f, -1.6f, 0.0f, 6.0f, 1.6f, 0.0f}),
                                                 writer::render_stream_instance("i", "results_back_mesh", "results_panel_mat")}),
                             text("1", -5.0f, 1.0f, 10.0f, "results_cell"), text("2", -5.0f, 0.0f, 10.0f, "results_cell"),
                             text("3", -5.0f, -1.0f, 10.0f, "results_cell")};

  // The screen names here are the ones the animation's channels target. The node lists are moved
  // in, so they can't be used after this.
  parts.root = writer::scene_node(
      "NODE", "results_root", writer::identity,
      {fixture::camera_node("camera=camera1", 40.0f, 0.5f, 100.0f, writer::translation(0, 0, 10)),
       writer::scene_node("NODE", "target=camera1"),
       writer::scene_node("NODE", "screen/pause_leaderboards=leaderboards", writer::identity, std::move(board)),
       writer::scene_node("NODE", "screen/drift_scoreboard=drift_scoreboard", writer::translation(100, 0, -5), std::move(drift)),
       writer::scene_node("NODE", "screen/post_race_stats=post_race_stats", writer::translation(200, 0, -10), std::move(stats))});
  return parts;
}

// The name becomes that of a root node holding an empty content node. The square mesh is written
// with or without the badge.
std::vector<std::uint8_t> small_database(const char* name, bool badge) {
  std::vector<Element> libraries;
  libraries.push_back(writer::library("RENDERDATASOURCE", writer::mesh(fixture::lit_rectangle("small_mesh", -0.4f, -0.4f, 0.4f, 0.4f))));
  std::vector<Element> roots{writer::scene_node("NODE", name, writer::identity, {writer::scene_node("NODE", "null=content")})};
  if (badge) {
    // The badge the results screen places by reference: a square of its own material.
    libraries.push_back(writer::library(
        "SHADERGROUP", {writer::shader_group("fe3d_generic.fx", {{"DiffuseColour", "float4"}, {"GlowAmount", "float"}})}));
    libraries.push_back(writer::library(
        "SHADERINSTANCE", {writer::shader_instance("badge_mat", "#fe3d_generic.fx",
                                                   {{0, "constant", writer::floats({0.9f, 0.75f, 0.2f, 1.0f}), std::nullopt},
                                                    {1, "constant", writer::floats({0.0f}), std::nullopt}})}));
    // The badge is a second root beside the named one, and its box matches the square mesh.
    roots.push_back(writer::scene_node(
        "NODE", "results_badge_root", writer::identity,
        {writer::scene_node("RENDERNODE", "null=badge", writer::identity,
                            {fixture::bounding_box({-0.4f, -0.4f, 0.0f, 0.4f, 0.4f, 0.0f}),
                             writer::render_stream_instance("i", "small_mesh", "badge_mat")})}));
  }
  // Has to follow the badge branch, which may still add a root, because the list is moved away
  // here.
  libraries.push_back(writer::library("NODE", std::move(roots)));
  return writer::write(writer::database(std::move(libraries)));
}

}  // namespace quor_fixtures::sample_results
