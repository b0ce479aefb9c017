/*
 * Builds two packages in memory, a display scene and a font, and returns them as bytes for the
 * targets that read scenes, animations, meshes or fonts. Elements refer to each other by id, so
 * renaming one means changing its references too.
 */
#pragma once

// Display packages for the display fuzz targets' seeds, built with the fixture writers.

#include <cstdint>
#include <vector>

#include "quor_fixtures/display/osd_writer.hpp"

namespace quor_fuzz {

inline std::vector<std::vector<std::uint8_t>> display_packages() {
  namespace writer = quor_fixtures::pssg;
  namespace osd = quor_fixtures::osd;
  // A quarter turn about the z axis with no translation, which gives the needle below it a parent
  // transform that is not the identity.
  const writer::Matrix turn = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  writer::Element needle = writer::scene_node("RENDERNODE", "needle", writer::translation(1, 0, 0),
                                              {writer::render_stream_instance("i", "quad", "mat"), osd::user_data("#lap")});
  // Children are passed by value into their parent, so the tree is built from the leaves up; a
  // later change to needle would not reach dial.
  writer::Element dial = writer::scene_node("NODE", "dial", turn, {needle, osd::camera_node("cam", 0.8f, 0.1f, 10.0f)});
  writer::Element digit = writer::scene_node("NODE", "digit_root", writer::identity, {writer::scene_node("NODE", "seg")});
  writer::Element leaf = writer::scene_node("NODE", "text/digit=1");
  writer::Element root = writer::scene_node("ROOTNODE", "root", writer::identity, {dial, digit, leaf});
  // Fifteen values for three keys make five floats per key; taken in order, the second key has 5
  // to 9.
  std::vector<float> values(15);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  // The animation reaches its curves in three ways: directly through #c, through the group grp
  // that lists c, and through other#c, which has a name before the hash sign.
  const auto scene = writer::write(writer::database({
      writer::library("RENDERDATASOURCE", writer::mesh({"quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {{0, 0}, {1, 0}, {1, 1}}, {0, 1, 2}})),
      writer::library("SHADERGROUP", {writer::shader_group("g", {{"colour", "float4"}})}),
      writer::library("SHADERINSTANCE", {writer::shader_instance("mat", "#g", {{0, "constant", writer::floats({1, 1, 1, 1}), std::nullopt}})}),
      writer::library("FETEXTLAYOUT", {osd::text_layout("lap", "digits", 10)}),
      writer::library("TEXTURE", {writer::texture({"tex", 4, 4})}),
      writer::library("CUBEMAPTEXTURE", {osd::cubemap("sky", 4, osd::all_faces(4))}),
      writer::library("ANIM", {osd::key_block("t", 3, {0, 1, 2}), osd::key_block("v", 3, values),
                               osd::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "c", "t", "v"), osd::group_channel("grp", {"c"}),
                               osd::time_ranges("dial", {{"intro", 0, 2}}), osd::fe_anim_data("dial", "#e", 1.0f),
                               osd::fe_event({"e", "show", "#p", "", 2.0f, 1.0f, 1.0f}),
                               osd::fe_step("FEEVENTPLAYTO", "p", "tr", 2.0f), osd::fe_trigger("tr", "ping", "#p"),
                               osd::animation("Anim_dial", std::string("dial"),
                                              {osd::channel_ref("rotation_euler", "needle", "#c"),
                                               osd::channel_ref("scale", "needle", "#grp"),
                                               osd::channel_ref("fov", "cam", "other#c")})}),
      writer::library("NODE", {root}),
  }));
  // The node name 65 matches the code in the glyph metrics below, whereas the node +66 has a sign
  // in its name and no metrics entry.
  writer::Element glyph = writer::scene_node("RENDERNODE", "65", writer::identity, {writer::render_stream_instance("i", "quad", "mat")});
  // The font's mesh leaves its second list empty, where the scene's mesh has three pairs, so both
  // forms occur in the seeds.
  const auto font = writer::write(writer::database({
      writer::library("RENDERDATASOURCE", writer::mesh({"quad", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {}, {0, 1, 2}})),
      writer::library("FONT", {osd::font_metrics(1000, 800, -200), osd::glyph_metrics(65, 600, 10, 700, "k"),
                               osd::glyph_kern("k", {{86, -50}})}),
      writer::library("NODE", {glyph, writer::scene_node("RENDERNODE", "+66", writer::identity, {writer::render_stream_instance("j", "quad", "mat")})}),
  }));
  return {scene, font};
}

}  // namespace quor_fuzz
