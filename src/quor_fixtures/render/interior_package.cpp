/*
 * Writes car interior packages: a scene of meshes, shaders, nodes and textures, a set of animation
 * clips, and an XML config. The general writers take descriptions from the caller, and the sample
 * functions feed them one small matching interior. Nothing here checks the links between the three
 * outputs: clips address nodes by name, and the config addresses nodes and shaders by name, so
 * renaming something in the sample scene means following it through the sample clips and config.
 */
#include "quor_fixtures/render/interior_package.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "quor_fixtures/render/anim_writer.hpp"

namespace quor_fixtures::interior {

namespace {


// The origin is the lower left corner and the quad reaches to +x and +y at z = 0, so callers
// centre it by offsetting the node by half its size. Two triangles share the diagonal from corner
// 0 to corner 2.
pssg::MeshDescription quad(std::string id, float width, float height) {
  return {std::move(id),
          {{0, 0, 0}, {width, 0, 0}, {width, height, 0}, {0, height, 0}},
          {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
          {0, 1, 2, 0, 2, 3}};
}

}  // namespace

// Shaders take two passes. The first gathers what each group needs from all the shaders that use
// it, and the second writes the instances, whose input numbers depend on the finished group.
std::vector<std::uint8_t> scene(const Scene& s) {
  std::vector<pssg::Element> sources;
  for (const Mesh& m : s.meshes) {
    std::vector<pssg::Element> elements = pssg::mesh(m.mesh);
    if (!m.normals.empty()) {
      std::vector<float> values;
      for (const auto& n : m.normals) values.insert(values.end(), n.begin(), n.end());
      const auto count = static_cast<std::uint32_t>(m.normals.size());
      // Inserting shifts the elements and may reallocate them, so the reference to the source
      // below has to be taken afterwards. Normals go in the order given and need one entry per
      // position.
      elements.insert(elements.begin(), pssg::data_block({m.mesh.id + "_n", count, {{"Normal", "float3", 0, 12}},
                                                          pssg::float_data(values)}));
      // The source is the last element: it reads the normals as one more stream.
      pssg::Element& source = elements.back();
      // Replaces the whole source, so positions, indices and any texture coordinates are listed
      // again beside the normals. The "_p" and "_t" names must match the blocks pssg::mesh
      // produced.
      pssg::SourceDescription description{m.mesh.id, {{m.mesh.id + "_p", 0}, {m.mesh.id + "_n", 0}}, m.mesh.indices, {}};
      if (!m.mesh.uvs.empty()) description.streams.push_back({m.mesh.id + "_t", 0});
      source = pssg::render_data_source(description);
    }
    for (pssg::Element& e : elements) sources.push_back(std::move(e));
  }
  std::map<std::string, std::size_t> maps;  // group to its number of diffuse definitions
  std::map<std::string, std::vector<pssg::DefinitionDescription>> named;  // group to its further definitions
  // Keeps the groups in order of first use, which the sorted map would lose.
  std::vector<std::string> order;
  for (const Shader& shader : s.shaders) {
    // This test has to come before the next line, whose operator[] adds the group to the map.
    if (!maps.contains(shader.group)) order.push_back(shader.group);
    // The group gets as many diffuse slots as its most demanding shader, and one even when no
    // shader binds a diffuse.
    maps[shader.group] = std::max(maps[shader.group], std::max<std::size_t>(shader.diffuse.size(), 1));
    auto& more = named[shader.group];
    const auto define = [&more](const std::string& name, const char* type) {
      // Shaders of one group that use the same name share one definition, and the type given first
      // stays.
      const bool known = std::any_of(more.begin(), more.end(), [&](const auto& d) { return d.name == name; });
      if (!known) more.push_back({name, type});
    };
    for (const auto& [name, reference] : shader.maps) define(name, "texture");
    for (const auto& [name, values] : shader.constants) define(name, "constant");
  }
  std::vector<pssg::Element> shaders;
  for (const std::string& group : order) {
    // The diffuse slots come first, all under the same name, and the named definitions follow. In
    // the sample, "interior.fx" has one diffuse slot, so TEmissiveMap is 1 and EmissiveMapScale is
    // 2.
    std::vector<pssg::DefinitionDescription> definitions(maps[group], {"TDiffuseAlphaMap", "texture"});
    definitions.insert(definitions.end(), named[group].begin(), named[group].end());
    shaders.push_back(pssg::shader_group(group, definitions));
  }
  for (const Shader& shader : s.shaders) {
    std::vector<pssg::InputDescription> inputs;
    // A shader with fewer diffuse maps than its group leaves the later slots without an input.
    for (std::size_t k = 0; k < shader.diffuse.size(); ++k) {
      inputs.push_back({static_cast<std::uint32_t>(k), "texture", {}, shader.diffuse[k]});
    }
    const auto& more = named[shader.group];
    const auto parameter = [&](const std::string& name) {
      // The search always finds the name, because the first pass defined each map and constant of
      // this shader in its group.
      const auto at = std::find_if(more.begin(), more.end(), [&](const auto& d) { return d.name == name; });
      return static_cast<std::uint32_t>(maps[shader.group] + static_cast<std::size_t>(at - more.begin()));
    };
    for (const auto& [name, reference] : shader.maps) inputs.push_back({parameter(name), "texture", {}, reference});
    for (const auto& [name, values] : shader.constants) {
      std::vector<std::uint8_t> data;
      // A constant of several floats becomes one run of bytes in the order of its values.
      for (const float v : values) {
        const auto bytes = pssg::f32(v);
        data.insert(data.end(), bytes.begin(), bytes.end());
      }
      inputs.push_back({parameter(name), "constant", std::move(data), std::nullopt});
    }
    // The "#" marks a reference by id; the group itself is written under the bare name.
    shaders.push_back(pssg::shader_instance(shader.id, "#" + shader.group, inputs));
  }
  std::vector<pssg::Element> libraries{pssg::library("RENDERDATASOURCE", std::move(sources)),
                                       pssg::library("SHADERINSTANCE", std::move(shaders)),
                                       pssg::library("NODE", s.nodes)};
  if (!s.textures.empty()) {
    std::vector<pssg::Element> images;
    for (const auto& t : s.textures) images.push_back(pssg::texture(t));
    libraries.push_back(pssg::library("TEXTURE", std::move(images)));
  }
  return pssg::write(pssg::database(std::move(libraries)));
}

// The node is named with "_node" added, while the stream instance keeps the bare id. Anything that
// looks the node up by name, such as the config, needs the longer form.
pssg::Element draw(std::string id, std::string mesh, std::string shader, const pssg::Matrix& transform) {
  return pssg::scene_node("RENDERNODE", id + "_node", transform, {pssg::render_stream_instance(id, mesh, shader)});
}

// Writes the set with the clip ids, then a clip and its packet for each entry. Ids have to differ,
// since the packet's id is derived from the clip's.
std::vector<std::uint8_t> animations(std::string set, const std::vector<Clip>& clips) {
  std::vector<pssg::Element> nodes;
  std::vector<std::string> ids;
  for (const Clip& c : clips) ids.push_back(c.id);
  nodes.push_back(anim::set(std::move(set), ids));
  for (const Clip& c : clips) {
    nodes.push_back(anim::clip(c.id, {c.id + "_keys"}));
    // Values are nested by key, then by channel, then four floats, so there is one outer entry for
    // each time.
    nodes.push_back(anim::packet("L4_KA", c.id + "_keys", anim::l4_ka_payload({c.channels, c.times, c.values})));
  }
  return pssg::write(pssg::database({pssg::library("NEANIM", std::move(nodes))}));
}

// Names and `more` are inserted verbatim, so callers pass text that is already valid inside XML.
// `more` lands after the node list as further children of the root element, and an empty node list
// still writes its enclosing element.
std::vector<std::uint8_t> config(const std::vector<std::string>& active_nodes, std::string_view more) {
  std::string text = "<interior_config>\n  <active_nodes>\n";
  for (const std::string& name : active_nodes) text += "    <node name=\"" + name + "\" />\n";
  text += "  </active_nodes>\n" + std::string(more) + "</interior_config>\n";
  return {text.begin(), text.end()};
}

// Builds the parts in the order they are used, tied together by id: draws name a mesh and a
// shader, and shaders name textures with a leading "#". The node names are what the sample clips
// and config rely on.
Scene sample_scene() {
  Scene s;
  // These meshes give no normals, so the scene writer keeps the sources pssg::mesh made.
  s.meshes = {{quad("rim", 0.36f, 0.36f)},  {quad("pedal", 0.06f, 0.1f)},   {quad("dash", 1.4f, 0.3f)},
              {quad("seat", 0.5f, 0.6f)},  {quad("mirror", 0.24f, 0.06f)}, {quad("sticker", 0.1f, 0.1f)}};
  // "int_seat" and "int_sticker" bind no texture, though their groups still define a diffuse slot.
  s.shaders = {{"int_trim", "interior.fx", {"#int_lac_trim"}},
               {"int_seat", "interior_alpha.fx"},
               {"int_mirror", "mirror.fx", {"#int_lac_trim"}},
               {"int_sticker", "sticker.fx"}};
  s.textures = {{"int_lac_trim"}};
  // The dash: a speed readout, a rev needle over its dial, a shift bar and an oil lamp.
  s.meshes.push_back({quad("gauge", 0.06f, 0.03f)});
  s.meshes.push_back({quad("needle", 0.004f, 0.025f)});
  s.meshes.push_back({quad("lamp", 0.02f, 0.02f)});
  s.shaders.push_back({"int_speedo", "interior.fx"});
  s.shaders.push_back({"int_bar", "motec.fx", {"#int_lac_bar_unlit"},
                       {{"TDiffuseAlphaMap_2", "#int_lac_bar_lit"}, {"TAlphaMaskMap", "#int_lac_bar_mask"}}});
  s.shaders.push_back({"int_lamp", "interior.fx", {}, {{"TEmissiveMap", "#int_lac_lamp"}}});
  s.shaders.push_back({"int_dial", "interior.fx", {}, {{"TEmissiveMap", "#int_lac_dial"}}, {{"EmissiveMapScale", {0.2f}}}});
  const auto plain = [](std::string id, std::array<std::uint8_t, 4> bgra) {
    std::vector<std::uint8_t> texels;
    // Sixteen texels of four bytes, enough for 4 x 4.
    for (int t = 0; t < 16; ++t) texels.insert(texels.end(), bgra.begin(), bgra.end());
    return pssg::TextureDescription{.id = std::move(id), .format = "ui8x4", .payload = std::move(texels)};
  };
  s.textures.push_back(plain("int_lac_bar_unlit", {30, 30, 30, 255}));
  s.textures.push_back(plain("int_lac_bar_lit", {40, 220, 60, 255}));
  // The bar lights column by column as the revs rise.
  std::vector<std::uint8_t> mask;
  for (int y = 0; y < 4; ++y) {
    // Each row reads 0, 64, 128, 192, so the mask changes only from left to right.
    for (int x = 0; x < 4; ++x) mask.push_back(static_cast<std::uint8_t>(x * 64));
  }
  s.textures.push_back({.id = "int_lac_bar_mask", .format = "u8", .payload = mask});
  // One DXT1 block of pure red.
  s.textures.push_back({.id = "int_lac_lamp", .format = "dxt1", .payload = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}});
  s.textures.push_back(plain("int_lac_dial", {200, 220, 235, 255}));
  // What the driver sees faces the seat (turned half round about Y, so each quad reaches to -x
  // from its origin): the rim, the pedals, the dash, the mirror glass and the gauges.
  const auto facing = [](float x, float y, float z) { return pssg::Matrix{-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, x, y, z, 1}; };
  // The quad runs from 0.18 to -0.18 in x and from -0.18 to 0.18 in y, which puts its centre on
  // the wheel's node. The steering clip turns that node, so the rim spins in place.
  std::vector<pssg::Element> wheel{draw("wheel_rim", "rim", "int_trim", facing(0.18f, -0.18f, 0))};
  // Where the driver's hands hold the rim, and his right foot rests on the throttle.
  wheel.push_back(pssg::scene_node("NODE", "D_Lhand_Dummy", pssg::translation(0.16f, 0, 0)));
  // The hands are children of the wheel and turn with it; each sits 0.02 inside the rim's edge.
  wheel.push_back(pssg::scene_node("NODE", "D_Rhand_Dummy", pssg::translation(-0.16f, 0, 0)));
  std::vector<pssg::Element> root;
  root.push_back(pssg::scene_node("NODE", "steering_wheel", pssg::translation(-0.37f, 0.62f, 0.45f), std::move(wheel)));
  // The first key of the "accel" clip repeats this translation, and the brake's does the same, so
  // the clips start from the pedals' places in the scene. Move both together. The foot marker is a
  // child and follows the pedal.
  root.push_back(pssg::scene_node("NODE", "pedal_accel", pssg::translation(-0.3f, 0.15f, 1.1f),
                                  {draw("accel_pad", "pedal", "int_trim", facing(0.06f, 0, 0)), pssg::scene_node("NODE", "D_Rfoot_Dummy")}));
  root.push_back(pssg::scene_node("NODE", "pedal_brake", pssg::translation(-0.42f, 0.15f, 1.1f),
                                  {draw("brake_pad", "pedal", "int_trim", facing(0.06f, 0, 0))}));
  // Half of the 1.4 width as the offset centres the dash on x = 0; the mirror uses 0.12 for its
  // 0.24 in the same way.
  root.push_back(draw("dashboard", "dash", "int_trim", facing(0.7f, 0.6f, 0.8f)));
  root.push_back(draw("driver_seat", "seat", "int_seat", pssg::translation(-0.62f, 0.2f, -0.2f)));
  root.push_back(draw("mirror_glass", "mirror", "int_mirror", facing(0.12f, 1.05f, 0.7f)));
  root.push_back(draw("sticker", "sticker", "int_sticker", pssg::translation(0.3f, 0.7f, 0.8f)));
  // The gauges sit in the middle of the view from the driver's head, between the HUD's panels.
  root.push_back(draw("speedo", "gauge", "int_speedo", facing(-0.5f, 0.84f, 0.79f)));
  // The dial covers x from -0.425 to -0.485, so its middle is -0.455, where the needle's node
  // stands. The gauges lie at z 0.79, just in front of the dash at 0.8, and the needle at 0.785
  // clears the dial.
  root.push_back(draw("tach_dial", "gauge", "int_dial", facing(-0.425f, 0.84f, 0.79f)));
  // The node is the pivot and the draw sits below it. Shifting the 0.004 wide quad by -0.002 puts
  // the pivot on the needle's centre line, at its lower end.
  root.push_back(pssg::scene_node("NODE", "rpm_needle", facing(-0.455f, 0.845f, 0.785f),
                                  {draw("tach_needle", "needle", "int_dial", pssg::translation(-0.002f, 0, 0))}));
  // The needle's stop, a quarter turn from its rest.
  root.push_back(pssg::scene_node("NODE", "rpm_needle_max", {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, -0.455f, 0.845f, 0.785f, 1}));
  root.push_back(draw("shift_bar", "gauge", "int_bar", facing(-0.35f, 0.84f, 0.79f)));
  root.push_back(draw("oil_lamp", "lamp", "int_lamp", facing(-0.29f, 0.845f, 0.79f)));
  // The driver's seat: his model's origin.
  root.push_back(pssg::scene_node("NODE", "D_bip_position", pssg::translation(-0.37f, 0.25f, -0.05f)));
  // The gear lever of a five-speed gate between the seats, standing in its middle column, with
  // the gate's three columns beside it, and the hand-brake behind it; none of them draws.
  std::vector<pssg::Element> gate;
  // This is the node the "change_up" and "change_down" clips turn. It is a sibling of the three
  // columns, so they stay put while the lever tips.
  gate.push_back(pssg::scene_node("NODE", "sequential_gear_Dummy01"));
  gate.push_back(pssg::scene_node("NODE", "Gear_pos_01", pssg::translation(0.05f, 0, 0)));
  gate.push_back(pssg::scene_node("NODE", "Gear_pos_02"));
  gate.push_back(pssg::scene_node("NODE", "Gear_pos_03", pssg::translation(-0.05f, 0, 0)));
  root.push_back(pssg::scene_node("NODE", "LHD_SEQ_GearStick_Dummy", pssg::translation(-0.05f, 0.35f, 0.5f), std::move(gate)));
  // The outer node places the hand-brake and the inner one is turned by "HandBrake_on", so the
  // clip's rotation doesn't touch the placement.
  root.push_back(pssg::scene_node("NODE", "LHD_HandBrake_Dummy", pssg::translation(-0.05f, 0.3f, 0.15f),
                                  {pssg::scene_node("NODE", "handbrake_Dummy01")}));
  s.nodes.push_back(pssg::scene_node("ROOTNODE", "interior", pssg::identity, std::move(root)));
  return s;
}

std::vector<std::uint8_t> sample_animations() {
  // Quaternions are stored x, y, z, w and hold the sine and cosine of half the angle. A quarter
  // turn has a half angle of 45 degrees, where both are √0.5.
  const float s = std::sqrt(0.5f);
  // The wheel turns about its column (z): a quarter turn one way at 0 s, straight at 1 s, a
  // quarter turn the other way at 2 s.
  const Clip steering{"steering", {{"steering_wheel", "rotation_quaternion"}}, {0, 1, 2},
                      {{{0, 0, -s, s}}, {{0, 0, 0, 1}}, {{0, 0, s, s}}}};
  // The pedal moves 0.05 down and 0.08 forward over the clip. The fourth number fills the
  // four-float value and is 0 for a translation.
  const Clip accel{"accel", {{"pedal_accel", "translation"}}, {0, 1}, {{{-0.3f, 0.15f, 1.1f, 0}}, {{-0.3f, 0.1f, 1.18f, 0}}}};
  const Clip brake{"brake", {{"pedal_brake", "translation"}}, {0, 1}, {{{-0.42f, 0.15f, 1.1f, 0}}, {{-0.42f, 0.1f, 1.18f, 0}}}};
  // The lever tips forward (row 0) or back (row 1) through its gate in 0.4 s; the hand-brake
  // lifts by 20 degrees in 0.5 s.
  const float tip = std::sin(0.15f);
  // 0.15 is the half angle, so the lever turns 0.3 radians about x, roughly 17 degrees. Negating
  // only the sine gives the same turn the other way.
  const float tip_w = std::cos(0.15f);
  const Clip change_up{"change_up", {{"sequential_gear_Dummy01", "rotation_quaternion"}}, {0, 0.4f},
                       {{{0, 0, 0, 1}}, {{tip, 0, 0, tip_w}}}};
  const Clip change_down{"change_down", {{"sequential_gear_Dummy01", "rotation_quaternion"}}, {0, 0.4f},
                         {{{0, 0, 0, 1}}, {{-tip, 0, 0, tip_w}}}};
  // 0.1745 radians is 10 degrees, half of the 20 the brake lifts. The minus sign below turns it in
  // the same sense as "change_down".
  const float lift = std::sin(0.1745f);
  const Clip handbrake{"HandBrake_on", {{"handbrake_Dummy01", "rotation_quaternion"}}, {0, 0.5f},
                       {{{0, 0, 0, 1}}, {{-lift, 0, 0, std::cos(0.1745f)}}}};
  return animations("int_lac_anims", {steering, accel, brake, change_up, change_down, handbrake});
}

std::vector<std::uint8_t> sample_config() {
  // "speedo_node", "shift_bar_node" and "oil_lamp_node" are names made by draw, hence the suffix.
  // "rpm_needle" is the pivot node itself, and the backlight entry "int_dial" is a shader id, not
  // a node.
  return config({"x0_speedo", "rpm_needle"},
                "  <displays type=\"digital\">\n"
                "    <display value=\"speed\" node=\"speedo_node\" font=\"dash\" num_chars=\"3\" />\n"
                "  </displays>\n"
                "  <displays type=\"analog\">\n"
                "    <display value=\"tach\" node=\"rpm_needle\" min_value=\"0\" max_value=\"8000\" factor=\"1\" />\n"
                "  </displays>\n"
                "  <displays type=\"motec\">\n"
                "    <display value=\"tach\" node=\"shift_bar_node\" min_value=\"0\" max_value=\"8000\" min_alpha=\"0\"\n"
                "             max_alpha=\"255\" factor=\"1\" />\n"
                "  </displays>\n"
                "  <displays type=\"indicator_light\">\n"
                "    <display value=\"speed\" node=\"oil_lamp_node\" />\n"
                "  </displays>\n"
                "  <backlight_shaders>\n"
                "    <shader name=\"int_dial\" />\n"
                "  </backlight_shaders>\n");
}

}  // namespace quor_fixtures::interior
