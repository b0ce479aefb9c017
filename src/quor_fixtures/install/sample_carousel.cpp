/*
 * Builds two front-end scenes as element trees and, beside them, the complete bytes of three
 * package files. Each scene comes back as a Parts: libraries of meshes, shaders, materials and
 * animation, and one root node for the caller to place in a database. Nodes, materials and tracks
 * find each other only by name strings, so a mesh, material or animated node has to be renamed in
 * every place that spells it. The texture names tie the scenes to the packages too: the pill
 * material names a cube that garage_cubes() writes, and the loading world's materials name the
 * picture from world_textures().
 */
#include "quor_fixtures/install/sample_carousel.hpp"

#include <array>
#include <string>
#include <utility>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/display/osd_writer.hpp"

namespace quor_fixtures::sample_carousel {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;

namespace {

// Takes `more` by value so that a temporary can be handed over and its elements moved instead of
// copied; the order is kept.
void append(std::vector<Element>& to, std::vector<Element> more) {
  for (auto& e : more) to.push_back(std::move(e));
}

// The children are written as bounding box, mesh instance, then `more`. The box is given by hand
// and not worked out from the mesh, so a change to a mesh's rectangle has to be repeated in the
// box passed here.
Element drawn(std::string_view name, const writer::Matrix& at, const char* mesh, const char* material,
              const std::array<float, 6>& box, std::vector<Element> more = {}) {
  std::vector<Element> children{fixture::bounding_box(box), writer::render_stream_instance("i", mesh, material)};
  append(children, std::move(more));
  return writer::scene_node("RENDERNODE", name, at, std::move(children));
}

// The pills of a group sit 40 units in front of the point they turn about, so that one value's
// turn (0.0145 rad) moves the next pill 0.58 units along the row.
constexpr float drum_radius = 40.0f;
// The corners of "carousel_pill_mesh", as least x, y, z and then greatest; the two have to change
// together.
constexpr std::array<float, 6> pill_box{-0.25f, -0.4f, 0.0f, 0.25f, 0.4f, 0.0f};

// The two translations cancel at rest: the outer node goes back 40 units and the inner one comes
// forward 40, so the items stand at (0, y, 0) while the outer node's origin stays the point to
// turn about. For "colour" the outer node's name ends in "=colour_pills".
Element group(std::string_view kind, float y, std::vector<Element> items) {
  Element row = writer::scene_node("NODE", std::string("gadget/liv_pill_items=") + std::string(kind),
                                   writer::translation(0, 0, drum_radius), std::move(items));
  return writer::scene_node("NODE", "component/livery_carousel_pills=" + std::string(kind) + "_pills",
                            writer::translation(0, y, -drum_radius), {std::move(row)});
}

}  // namespace

// The options in `c` change only the nodes. The libraries are written in full whatever is switched
// off, so a carousel without its picture still carries the picture's mesh and material.
Parts carousel(const char* font, const Carousel& c) {
  Parts parts;
  std::vector<Element> sources;
  append(sources, writer::mesh(fixture::lit_rectangle("carousel_pill_mesh", -0.25f, -0.4f, 0.25f, 0.4f)));
  append(sources, writer::mesh(fixture::lit_rectangle("carousel_picture_mesh", -0.2f, -0.2f, 0.2f, 0.2f)));
  append(sources, writer::mesh(fixture::lit_rectangle("carousel_text_mesh", -0.2f, -0.15f, 0.2f, 0.15f)));
  append(sources, writer::mesh(fixture::lit_rectangle("carousel_arrow_mesh", -0.35f, -0.05f, 0.35f, 0.05f)));
  parts.libraries.push_back(writer::library("RENDERDATASOURCE", std::move(sources)));
  // The order of the parameters matters: the shader instances below refer to them by position.
  parts.libraries.push_back(writer::library(
      "SHADERGROUP",
      {writer::shader_group("fe3d_genericGD", {{"DiffuseColour", "float4"}, {"GlowAmount", "float"}, {"TDirt1", "texture"},
                                               {"TR1", "texture"}}),
       writer::shader_group("fe3d_genericI", {{"DiffuseColour", "float4"}, {"TDiffuseMap", "texture"}}),
       writer::shader_group("fe3d_generic", {{"DiffuseColour", "float4"}})}));
  // The leading number of each entry is the parameter's place in its shader group: for
  // "fe3d_genericGD" 0 is DiffuseColour, 1 GlowAmount, 2 TDirt1 and 3 TR1. Constants carry bytes
  // and no name, textures a name and no bytes. The arrow material sets just 0 and 1 and so names
  // no textures.
  parts.libraries.push_back(writer::library(
      "SHADERINSTANCE",
      {writer::shader_instance("carousel_pill_mat", "#fe3d_genericGD",
                               {{0, "constant", writer::floats({1.0f, 1.0f, 1.0f, 1.0f}), std::nullopt},
                                {1, "constant", writer::floats({0.1f}), std::nullopt},
                                {2, "texture", {}, std::string("#fe_dirt.dds")},
                                {3, "texture", {}, std::string("#ref_garage_sharp.dds")}}),
       writer::shader_instance("carousel_picture_mat", "#fe3d_genericI",
                               {{0, "constant", writer::floats({1.0f, 1.0f, 1.0f, 1.0f}), std::nullopt},
                                {1, "texture", {}, std::string("#fe_pattern.dds")}}),
       writer::shader_instance("carousel_text_mat", "#fe3d_generic",
                               {{0, "constant", writer::floats({0.08f, 0.08f, 0.1f, 1.0f}), std::nullopt}}),
       writer::shader_instance("carousel_arrow_mat", "#fe3d_genericGD",
                               {{0, "constant", writer::floats({1.0f, 0.8f, 0.1f, 1.0f}), std::nullopt},
                                {1, "constant", writer::floats({0.0f}), std::nullopt}})}));
  // The number text below picks this layout through its user data, "#carousel_number".
  parts.libraries.push_back(writer::library("FETEXTLAYOUT", {fixture::text_layout("carousel_number", font, 0.3f, 2, 0, 2)}));

  // The boarder opens from below onto the front pill over the first second.
  std::vector<Element> anim;
  // At the end the arrow, 0.05 high either side of its middle, spans y -0.5 to -0.4, so its top
  // edge meets the lower edge of the pattern pill at y 0. The depth of 0.05 keeps it in front of
  // the pill (0) and the picture (0.01).
  fixture::translation_track(anim, "carousel_boarder_tr", {0.0f, 1.0f}, {{0.0f, -3.0f, 0.05f}, {0.0f, -0.45f, 0.05f}});
  // The channel finds its node by the full name, which has to match the boarder node added to the
  // children below.
  anim.push_back(fixture::animation("Anim!carousel", std::nullopt,
                                    {fixture::channel_ref("translation", "kitpart/liv_pill_boarder=pill_boarder",
                                                          "#carousel_boarder_tr")}));
  parts.libraries.push_back(writer::library("ANIM", std::move(anim)));

  const auto pill = [](std::string_view name) {
    return drawn(std::string("kitpart/liv_pill=") + std::string(name), writer::identity, "carousel_pill_mesh",
                 "carousel_pill_mat", pill_box);
  };
  // With both the pill and the picture switched off the pattern group is still written, with an
  // empty items node.
  std::vector<Element> pattern_items;
  if (c.pattern_pill) pattern_items.push_back(pill("pill_pattern"));
  if (c.picture) {
    // The 0.01 lifts the picture off the pill's plane; at the same depth the two would fight over
    // the same pixels.
    pattern_items.push_back(writer::scene_node(
        "NODE", "null=pattern", writer::translation(0, 0, 0.01f),
        {drawn(c.null_library, writer::identity, "carousel_picture_mesh", "carousel_picture_mat",
               {-0.2f, -0.2f, 0.0f, 0.2f, 0.2f, 0.0f})}));
  }
  Element number_text = drawn("text=numbers", writer::translation(0, 0, 0.01f), "carousel_text_mesh", "carousel_text_mat",
                              {-0.2f, -0.15f, 0.0f, 0.2f, 0.15f, 0.0f}, {fixture::user_data("#carousel_number")});

  // Both forms have the same name and place, so leaving out the camera record takes away only the
  // field of view and the near and far planes.
  Element camera = c.camera_record ? fixture::camera_node("camera=carousel_cam_1", 40.0f, c.near, 200.0f,
                                                          writer::translation(0, 0, 10))
                                   : writer::scene_node("NODE", "camera=carousel_cam_1", writer::translation(0, 0, 10));
  std::vector<Element> children{std::move(camera)};
  if (c.target) children.push_back(writer::scene_node("NODE", "target=carousel_cam_1", writer::identity));
  // The rows are 1.2 apart and a pill is 0.8 high, which leaves gaps of 0.4: the colour pill spans
  // y 0.8 to 1.6, the pattern pill -0.4 to 0.4.
  children.push_back(group("colour", 1.2f, {pill("pill_colour")}));
  children.push_back(group("pattern", 0.0f, std::move(pattern_items)));
  children.push_back(group("number", -1.2f, {pill("pill_number"), std::move(number_text)}));
  // The node rests at the track's first key, so the arrow is already below the pills before the
  // animation runs.
  children.push_back(writer::scene_node(
      "NODE", "component/liv_pill_boarder_anim=boarder", writer::identity,
      {drawn("kitpart/liv_pill_boarder=pill_boarder", writer::translation(0.0f, -3.0f, 0.05f), "carousel_arrow_mesh",
             "carousel_arrow_mat", {-0.35f, -0.05f, 0.0f, 0.35f, 0.05f, 0.0f})}));
  parts.root = writer::scene_node("NODE", "livery_editor_root", writer::identity, std::move(children));
  return parts;
}

// Put together like carousel(), but with no options: libraries first, then the nodes that name
// their contents.
Parts loading_world() {
  Parts parts;
  std::vector<Element> sources;
  append(sources, writer::mesh(fixture::lit_rectangle("load_floor_mesh", -6.0f, -6.0f, 6.0f, 6.0f)));
  // The block's lower edge is at y 0, so it stands on the floor without a lift from its node.
  append(sources, writer::mesh(fixture::lit_rectangle("load_block_mesh", -0.8f, 0.0f, 0.8f, 1.6f)));
  parts.libraries.push_back(writer::library("RENDERDATASOURCE", std::move(sources)));
  parts.libraries.push_back(writer::library(
      "SHADERGROUP", {writer::shader_group("fe3d_tracksurface", {{"TDiffuseMap", "texture"}, {"DiffuseColour", "float4"},
                                                                 {"Emmisive", "float"}, {"FresnelMin", "float"},
                                                                 {"FresnelMax", "float"}, {"FresnelPower", "float"}})}));
  // The texture is parameter 0 and the colour 1 here, the other way round from the carousel's
  // "fe3d_genericI". The floor sets all six parameters; the block stops after Emmisive and leaves
  // the three Fresnel values unset.
  parts.libraries.push_back(writer::library(
      "SHADERINSTANCE",
      {writer::shader_instance("load_floor_mat", "#fe3d_tracksurface",
                               {{0, "texture", {}, std::string("#") + floor_texture},
                                {1, "constant", writer::floats({0.7f, 0.75f, 0.8f, 1.0f}), std::nullopt},
                                {2, "constant", writer::floats({0.1f}), std::nullopt},
                                {3, "constant", writer::floats({0.1f}), std::nullopt},
                                {4, "constant", writer::floats({0.9f}), std::nullopt},
                                {5, "constant", writer::floats({3.0f}), std::nullopt}}),
       writer::shader_instance("load_block_mat", "#fe3d_tracksurface",
                               {{0, "texture", {}, std::string("#") + floor_texture},
                                {1, "constant", writer::floats({0.9f, 0.35f, 0.2f, 1.0f}), std::nullopt},
                                {2, "constant", writer::floats({0.5f}), std::nullopt}})}));

  // The camera drifts sideways over ten seconds, looking at the blocks.
  std::vector<Element> anim;
  // The first key repeats the camera node's own translation, so the camera does not jump when the
  // animation starts. Only the position is animated; the target node stays where it is.
  fixture::translation_track(anim, "load_cam_tr", {0.0f, 10.0f}, {{0.0f, 2.0f, 8.0f}, {3.0f, 2.0f, 7.0f}});
  anim.push_back(fixture::animation("Anim!load_cam", std::nullopt,
                                    {fixture::channel_ref("translation", "camera=load_cam", "#load_cam_tr")}));
  parts.libraries.push_back(writer::library("ANIM", std::move(anim)));

  // The floor lies in the x-z plane, facing up.
  const writer::Matrix flat{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  // With row vectors `flat` takes a mesh point (x, y, 0) to (x, 0, -y) and the +z normal to +y.
  // The floor's box stays in the mesh's own x-y plane, since the same node matrix turns it. The
  // blocks span x -2.0 to -0.4 and 0.4 to 2.0, the right one a unit further back.
  std::vector<Element> children{
      fixture::camera_node("camera=load_cam", 50.0f, 0.05f, 300.0f, writer::translation(0.0f, 2.0f, 8.0f)),
      writer::scene_node("NODE", "target=load_cam", writer::translation(0.0f, 0.6f, 0.0f)),
      drawn("floor", flat, "load_floor_mesh", "load_floor_mat", {-6.0f, -6.0f, 0.0f, 6.0f, 6.0f, 0.0f}),
      drawn("block_left", writer::translation(-1.2f, 0.0f, 0.0f), "load_block_mesh", "load_block_mat",
            {-0.8f, 0.0f, 0.0f, 0.8f, 1.6f, 0.0f}),
      drawn("block_right", writer::translation(1.2f, 0.0f, -1.0f), "load_block_mesh", "load_block_mat",
            {-0.8f, 0.0f, 0.0f, 0.8f, 1.6f, 0.0f})};
  parts.root = writer::scene_node("NODE", "loading_root", writer::identity, std::move(children));
  return parts;
}

// A 4x4 DXT1 picture is a single block of eight bytes, so a larger size would need more data than
// this.
std::vector<Element> world_textures() {
  // A 4x4 checker of two greys, repeating.
  return {writer::texture({floor_texture, 4, 4, "dxt1", 0, {0x10, 0x84, 0x08, 0x42, 0x11, 0x44, 0x11, 0x44}, 0, 0})};
}

// Each pattern gets the same picture under its own name: "stripes" gives "liv_null_stripes". An
// empty list still writes a package, with an empty texture library, and a repeated pattern would
// write two textures of one name.
Bytes garage(const std::vector<std::string>& patterns) {
  std::vector<Element> textures;
  for (const std::string& pattern : patterns) {
    textures.push_back(writer::texture({std::string(null_pattern) + "_" + pattern, 4, 4, "dxt1", 0,
                                        {0x00, 0xf8, 0x1f, 0x00, 0x44, 0x44, 0x11, 0x11}, 0, 0}));
  }
  return writer::write(writer::database({writer::library("TEXTURE", std::move(textures))}));
}

// The edge length of 4 goes both to the cube map and to the faces made for it; change them
// together.
Bytes garage_cubes() {
  return writer::write(writer::database({writer::library(
      "CUBEMAPTEXTURE", {fixture::cubemap("ref_garage_soft.dds", 4, fixture::all_faces(4)),
                         fixture::cubemap("ref_garage_sharp.dds", 4, fixture::all_faces(4))})}));
}

// The text starts right after the opening parenthesis because an XML declaration has to be the
// very first thing in a document.
Bytes render_tweaks() {
  const std::string text = R"(<?xml version="1.0"?>
<persistentdata>
  <camera_tweaks>
    <loading>
      <noise_tweaks>
        <noise_rotation_x scale="0.02"/>
        <noise_rotation_y scale="0.03"/>
        <noise_rotation_z scale="0.0"/>
        <rotation_rate scale="0.5"/>
      </noise_tweaks>
      <spring_tweaks>
        <spring_threshold_x normal="0.05"/>
        <spring_threshold_y normal="0.05"/>
        <spring_limit_x normal="1.0"/>
        <spring_limit_y normal="1.0"/>
        <final_scale_x scale="0.3"/>
        <final_scale_y scale="0.2"/>
        <centering_tension scale="8.0"/>
        <centering_damping scale="6.0"/>
        <user_tension scale="12.0"/>
        <user_damping scale="7.0"/>
        <dampen_to_zero duration="1.0"/>
      </spring_tweaks>
    </loading>
  </camera_tweaks>
</persistentdata>
)";
  // Copying from begin to end leaves out the string's terminating zero, so the file ends with the
  // last newline.
  return Bytes(text.begin(), text.end());
}

// The two scenes are not among these files; they reach the caller as Parts.
std::vector<std::pair<std::filesystem::path, Bytes>> files() {
  return {{"frontend/b_garage.pssg", garage({"stripes"})},
          {"frontend/b_garage_01.pssg", garage_cubes()},
          {"frontend/persistentdatarender.xml", render_tweaks()}};
}

}  // namespace quor_fixtures::sample_carousel
