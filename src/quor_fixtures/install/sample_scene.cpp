#include "quor_fixtures/install/sample_scene.hpp"

#include <cmath>
#include <string>

#include "quor_fixtures/install/sample_circuit.hpp"
#include "quor_fixtures/install/sample_track.hpp"

#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_fixtures/render/sky_package.hpp"
#include "quor_fixtures/render/surface_package.hpp"
#include "quor_fixtures/render/track_objects.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/tree_placements_writer.hpp"

namespace quor_fixtures::sample_install {

namespace {

namespace pssg = quor_fixtures::pssg;
using Bytes = std::vector<std::uint8_t>;

const std::string track = "tracks/europe/donington";
const std::string route = track + "/route_0";

// The road over the whole course: a strip of the road's width along the centre line, one
// segment every few metres, wound to face up. Its second UV set runs across the road and along
// the lap; its packed colours (A, R, G, B) blend from the first asphalt layer on the outer edge
// to the second on the inner one, take in a part of the macro colour and lay skid marks along
// the outer half.
pssg::MeshDescription road_mesh() {
  pssg::MeshDescription m{.id = "road_m"};
  const float lap = circuit::length();
  const auto segments = static_cast<std::size_t>(std::ceil(lap / 5.0f));
  for (std::size_t i = 0; i <= segments; ++i) {
    const float s = lap * static_cast<float>(i) / static_cast<float>(segments);
    const circuit::Place at = circuit::at(i == segments ? 0.0f : s);
    const auto edge = [&](float side) {
      return std::array<float, 3>{at.position[0] + side * at.outward[0], 0.0f,
                                  at.position[2] + side * at.outward[2]};
    };
    m.positions.push_back(edge(circuit::road_half_width));
    m.positions.push_back(edge(-circuit::road_half_width));
    m.uvs.push_back({0.0f, s / 12.0f});
    m.uvs.push_back({1.0f, s / 12.0f});
    m.uvs1.push_back({0.0f, s / 48.0f});
    m.uvs1.push_back({1.0f, s / 48.0f});
    m.colours.push_back({127, 0, 110, 0});
    m.colours.push_back({0, 255, 110, 0});
  }
  for (std::size_t i = 0; i < segments; ++i) {
    const auto o = static_cast<std::uint16_t>(2 * i);
    m.indices.insert(m.indices.end(), {o, static_cast<std::uint16_t>(o + 3), static_cast<std::uint16_t>(o + 2), o,
                                       static_cast<std::uint16_t>(o + 1), static_cast<std::uint16_t>(o + 3)});
  }
  return m;
}

// The start line across the road at the start, a hand's breadth above the tarmac.
pssg::MeshDescription start_line_mesh() {
  const circuit::Place at = circuit::at(0.0f);
  const auto corner = [&](float side, float along) {
    return std::array<float, 3>{at.position[0] + side * at.outward[0] + along * at.direction[0], 0.02f,
                                at.position[2] + side * at.outward[2] + along * at.direction[2]};
  };
  const float w = circuit::road_half_width;
  return {"start_line_m", {corner(w, -0.5f), corner(w, 0.5f), corner(-w, 0.5f), corner(-w, -0.5f)},
          {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {0, 2, 1, 0, 3, 2}};
}

// An 8 x 8 texture of 32-bit colour (stored B, G, R, A) from a function of the texel.
template <class F>
pssg::TextureDescription pattern(std::string id, F texel) {
  pssg::TextureDescription t{.id = std::move(id), .width = 8, .height = 8, .format = "ui8x4"};
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      const std::array<std::uint8_t, 4> rgba = texel(x, y);
      t.payload.insert(t.payload.end(), {rgba[2], rgba[1], rgba[0], rgba[3]});
    }
  }
  return t;
}

// The road's layers: a dark asphalt with a fine grain, a paler worn one, a macro colour with its
// occlusion in alpha that darkens every other band, and a skid map of two tyre tracks.
std::vector<pssg::TextureDescription> road_textures() {
  const auto grain = [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(((x * 5 + y * 3) % 4) * 4); };
  return {
      pattern("don_track1_d.tga",
              [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
                const auto g = grain(x, y);
                return {static_cast<std::uint8_t>(36 + g), static_cast<std::uint8_t>(36 + g), static_cast<std::uint8_t>(40 + g), 140};
              }),
      pattern("don_track2_d.tga",
              [&](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 4> {
                const auto g = grain(y, x);
                return {static_cast<std::uint8_t>(66 + g), static_cast<std::uint8_t>(62 + g), static_cast<std::uint8_t>(58 + g), 90};
              }),
      pattern("don_macro_d.tga",
              [](std::uint32_t, std::uint32_t y) -> std::array<std::uint8_t, 4> {
                return y < 4 ? std::array<std::uint8_t, 4>{120, 86, 50, 255} : std::array<std::uint8_t, 4>{44, 56, 78, 160};
              }),
      pattern("don_skids_d.tga",
              [](std::uint32_t x, std::uint32_t) -> std::array<std::uint8_t, 4> {
                const std::uint8_t mark = x == 2 || x == 5 ? 255 : 0;
                return {mark, mark, mark, 255};
              }),
  };
}

// The road's surface instance: both asphalt layers, the macro map and the skid map, with its
// highlight, skid scales and colours.
pssg::SurfaceShader road_surface() {
  pssg::SurfaceShader road = pssg::family_shader("road", "don_track1_d.tga", "don_track2_d.tga", "don_macro_d.tga",
                                                 "don_skids_d.tga");
  for (auto& c : road.constants) {
    if (c.name == "Skid_A_Scale" || c.name == "Skid_B_Scale") c.values = {1.0f};
    if (c.name == "Skid_C_Scale") c.values = {1.0f};
    if (c.name == "A_Offset" || c.name == "B_Offset") c.values = {0.0f};
    if (c.name == "SkidColour") c.values = {0.002f, 0.002f, 0.002f};
    if (c.name == "SkidColour2") c.values = {0.004f, 0.004f, 0.004f, 1.0f};
  }
  return road;
}

// The first asphalt layer block-compressed (DXT5), as installed surface textures are stored: the
// same dark asphalt in blocks of one colour, under the same alpha.
pssg::TextureDescription compressed_first_layer() {
  return {.id = "don_track1_d.tga", .width = 8, .height = 8, .format = "dxt5",
          .payload = quor_fixtures::dds::bc3_levels(8, 8, 1, [](std::uint32_t, std::uint32_t x, std::uint32_t y) {
            const auto g = static_cast<std::uint8_t>(((x + y) % 2) * 8);
            return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(36 + g), static_cast<std::uint8_t>(36 + g),
                                               static_cast<std::uint8_t>(40 + g)};
          }, 140)};
}

// The road, layered asphalt over the whole course, the white start line, and the point the
// static car reflections are captured at: above the straight, just past the line.
Bytes track_split(bool compressed_layer = false) {
  pssg::SurfacePackage p;
  p.meshes = {road_mesh(), start_line_mesh()};
  p.surfaces = {road_surface()};
  p.plain = {{"start_line", "road.fx", "tracksplit.pssg#start_line"}};
  p.draws = {{"road", "road_m", "road"}, {"start_line", "start_line_m", "start_line"}};
  p.textures = road_textures();
  if (compressed_layer) p.textures.front() = compressed_first_layer();
  p.textures.push_back(quor_fixtures::car_package::solid_texture("start_line", {236, 236, 236}));
  p.nodes.push_back(pssg::scene_node("NODE", "static_env_map", pssg::translation(6.0f, 1.5f, start_straight_z)));
  return pssg::surface_package(p);
}

// The cone entity's broken pieces under the root "cone_pieces": the anchors "cone_piece" (the
// base, drawing the same cone as the intact body) and "cone_tip", each holding a joint, and a
// skin of the two joints drawing "cone_skin_m", its lower triangle on the base's joint and its
// upper one on the tip's.
void add_cone_pieces(pssg::ObjectLibrary& l) {
  const std::vector<float> positions{-0.2f, 0, 0, 0.2f, 0, 0, 0, 0.35f, 0, -0.1f, 0.35f, 0, 0.1f, 0.35f, 0, 0, 0.7f, 0};
  const std::vector<std::uint8_t> joints{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<float> weights;
  for (int v = 0; v < 6; ++v) weights.insert(weights.end(), {1, 0, 0, 0});
  l.extra_sources.push_back(pssg::data_block({"cone_skin_p", 6, {{"Vertex", "float3", 0, 12}}, pssg::float_data(positions)}));
  l.extra_sources.push_back(pssg::data_block({"cone_skin_j", 6, {{"SkinIndices", "uchar4", 0, 4}}, joints}));
  l.extra_sources.push_back(
      pssg::data_block({"cone_skin_w", 6, {{"SkinWeights", "float4", 0, 16}}, pssg::float_data(weights)}));
  l.extra_sources.push_back(pssg::render_data_source(
      {"cone_skin_m", {{"cone_skin_p", 0}, {"cone_skin_j", 0}, {"cone_skin_w", 0}}, {0, 1, 2, 3, 4, 5}, std::nullopt}));
  l.skeletons.push_back(pssg::skeleton("cone_skel", {pssg::identity, pssg::translation(0, -0.35f, 0)}));
  pssg::Element base = pssg::scene_node(
      "NODE", "cone_piece", pssg::identity,
      {pssg::scene_node("RENDERNODE", "cone_piece_body_node", pssg::identity,
                        {pssg::render_stream_instance("cone_piece_body", "cone_m", "cone_orange")}),
       pssg::scene_node("JOINTNODE", "cone_base_joint", pssg::identity)});
  pssg::Element tip = pssg::scene_node("NODE", "cone_tip", pssg::translation(0, 0.35f, 0),
                                       {pssg::scene_node("JOINTNODE", "cone_tip_joint", pssg::identity)});
  pssg::Element skin = pssg::skin_node("cone_skin", "cone_skel", {"cone_base_joint", "cone_tip_joint"},
                                       {{"cone_skin_draw", "cone_skin_m", "cone_orange"}});
  l.extra_nodes.push_back(pssg::scene_node(
      "ROOTNODE", "cone_pieces Root", pssg::identity,
      {pssg::scene_node("NODE", "cone_pieces", pssg::identity, {std::move(base), std::move(tip), std::move(skin)})}));
}

// A 16 x 16 DXT5 texture of one colour, one level, each 4 x 4 block alike: alpha 255 at the
// texels (x, y) of the block where `opaque` holds, `low` at the others.
pssg::TextureDescription dxt5_texture(std::string id, std::array<std::uint8_t, 3> rgb, std::uint8_t low,
                                      bool (*opaque)(std::uint32_t x, std::uint32_t y)) {
  const auto c = static_cast<std::uint16_t>((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | (rgb[2] >> 3));
  // Alpha ends 255 and `low` (index 0 and 1), three bits a texel from bit 0 of byte 2.
  std::uint64_t indices = 0;
  for (std::uint32_t t = 0; t < 16; ++t) {
    if (!opaque(t % 4, t / 4)) indices |= std::uint64_t{1} << (3 * t);
  }
  std::vector<std::uint8_t> block{255, low};
  for (int b = 0; b < 6; ++b) block.push_back(static_cast<std::uint8_t>(indices >> (8 * b)));
  const auto lo = static_cast<std::uint8_t>(c & 0xFF);
  const auto hi = static_cast<std::uint8_t>(c >> 8);
  for (std::uint8_t byte : {lo, hi, lo, hi, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0}}) {
    block.push_back(byte);
  }
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < 16; ++i) payload.insert(payload.end(), block.begin(), block.end());
  return {.id = std::move(id), .width = 16, .height = 16, .format = "dxt5", .payload = std::move(payload)};
}

// The objects' own textures: the cone's (white, as the sign's board, so that they look as they
// did drawn plain), a tinted glass letting a third of the light through
// (alpha 90), a wire mesh whose wires are a block's first row and column with holes of alpha 0
// between them, and the night lamp's post, head and glow.
std::vector<pssg::TextureDescription> object_textures() {
  return {quor_fixtures::car_package::solid_texture("cone_orange", {255, 255, 255}),
          dxt5_texture("glass_tint", {150, 200, 230}, 90, [](std::uint32_t, std::uint32_t) { return false; }),
          dxt5_texture("fence_wire", {200, 200, 190}, 0, [](std::uint32_t x, std::uint32_t y) { return x == 0 || y == 0; }),
          quor_fixtures::car_package::solid_texture("lamp_post", {70, 70, 75}),
          quor_fixtures::car_package::solid_texture("lamp_head", {240, 230, 180}),
          quor_fixtures::car_package::solid_texture("lamp_glow", {255, 240, 200})};
}

// Ornament prototypes "cone", "pit_sign", "sun_rays" (a light-shaft card slanting down beside
// the road), and beside the start straight behind the grid a glass pane, a cut-out wire fence
// (the two-sided mesh family) and a night lamp whose head glows at night, as the placements name
// them; the cone entity's intact body "cone_sub" and its broken pieces.
Bytes objects() {
  pssg::ObjectLibrary l;
  const pssg::MeshDescription card{"shaft_m", {{-2, 0, 0}, {2, 0, 0}, {3, 6, 1}, {-1, 6, 1}}, {{0, 1}, {1, 1}, {1, 0}, {0, 0}},
                                   {0, 1, 2, 0, 2, 3}};
  // The fence's texture repeats every half metre, four wires to it.
  pssg::MeshDescription fence = pssg::rectangle("fence_m", -3, 0, 3, 2);
  fence.uvs = {{0, 4}, {12, 4}, {12, 0}, {0, 0}};
  l.meshes = {pssg::triangle_mesh("cone_m", 0.4f), pssg::triangle_mesh("sign_m", 2.0f), card,
              pssg::rectangle("pane_m", -1.5f, 0, 1.5f, 2), fence, pssg::rectangle("lamp_post_m", -0.1f, 0, 0.1f, 3),
              pssg::rectangle("lamp_head_m", -0.5f, 3, 0.5f, 3.6f)};
  l.shaders = {{"cone_orange", "object_simple.fx", "objectstextures.pssg#cone_orange"},
               {"pit_board", "object_simple.fx", "sponsor_event.pssg#bridgestone_board"},
               {.id = "sun_shaft",
                .group = "god_rays.fx",
                .diffuse = "objectstextures.pssg#cone_orange",
                .constants = {{"GodColour", {1.0f, 0.9f, 0.7f}}, {"GodStrength", {0.8f}}, {"GodDensity", {0.6f}},
                              {"smoke_scale", {2.0f}}, {"DustSpeedX", {0.05f}}, {"DustSpeedY", {0.02f}},
                              {"distanceStartFadeOut", {40.0f}}, {"distanceEndFadeOut", {120.0f}}}},
               {"glass_pane", "glass_simple.fx", "objectstextures.pssg#glass_tint"},
               {"fence_wire", "object_simple_mesh.fx", "objectstextures.pssg#fence_wire"},
               {"lamp_post", "object_simple.fx", "objectstextures.pssg#lamp_post"},
               {.id = "lamp_head",
                .group = "object_simple_night_emissive.fx",
                .diffuse = "objectstextures.pssg#lamp_head",
                .constants = {{"EmissivePower", {3.0f}}},
                .emissive = "objectstextures.pssg#lamp_glow"}};
  l.prototypes = {{"cone", {{"cone_draw", "cone_m", "cone_orange"}}},
                  {"pit_sign", {{"sign_draw", "sign_m", "pit_board", pssg::translation(0, 0.5f, 0)}}},
                  {"sun_rays", {{"shaft_draw", "shaft_m", "sun_shaft"}}},
                  {"glass_pane", {{"pane_draw", "pane_m", "glass_pane"}}},
                  {"wire_fence", {{"fence_draw", "fence_m", "fence_wire"}}},
                  {"night_lamp", {{"lamp_post_draw", "lamp_post_m", "lamp_post"}, {"lamp_head_draw", "lamp_head_m", "lamp_head"}}}};
  l.renderables = {{"cone_sub", {{"cone_body", "cone_m", "cone_orange"}}}};
  add_cone_pieces(l);
  return pssg::object_library(l);
}

// A kerb beside the road, a surface of its own drawn with the track split's asphalt layers.
Bytes route_split() {
  pssg::SurfacePackage p;
  pssg::MeshDescription kerb{"kerb_m", {{-100, 0.05f, -57}, {100, 0.05f, -57}, {100, 0.05f, -56}}, {{0, 0}, {1, 0}, {1, 1}}, {0, 1, 2}};
  kerb.uvs1 = {{0, 0}, {4, 0}, {4, 1}};
  kerb.colours = {{0, 0, 0, 0}, {0, 255, 0, 0}, {0, 128, 0, 0}};
  p.meshes = {kerb};
  pssg::SurfaceShader surface = pssg::family_shader("kerb", "don_track1_d.tga", "don_track2_d.tga");
  surface.textures = {{"TDiffuseAlphaMap", "tracksplit.pssg#don_track2_d.tga"},
                      {"TDiffuseAlphaMap2", "tracksplit.pssg#don_track1_d.tga"}};
  p.surfaces = {surface};
  p.draws = {{"kerb", "kerb_m", "kerb"}};
  return pssg::surface_package(p);
}

// The oak of the route's trees: at its closest level a sheet 6 wide and 14 tall whose four corners
// share its centre (the sheet turns towards the viewer about it), further off a bare trunk.
Bytes trees() {
  pssg::TreeLibrary l;
  const pssg::MeshDescription sheet{"oak_sheet_m",
                                    {{0, 7, 0}, {0, 7, 0}, {0, 7, 0}, {0, 7, 0}},
                                    {{0, 1}, {1, 1}, {1, 0}, {0, 0}},
                                    {0, 1, 2, 0, 2, 3},
                                    {{-3, -7}, {3, -7}, {3, 7}, {-3, 7}}};
  const pssg::MeshDescription trunk{"oak_trunk_m", {{-0.4f, 0, 0}, {0.4f, 0, 0}, {0, 9, 0}}, {{0, 1}, {1, 1}, {0.5f, 0}},
                                    {0, 1, 2}};
  // Beside it, 8 m along, an impostor card of the same size: eight views of the tree along the
  // atlas, lit from its normal atlas.
  const pssg::MeshDescription card{"oak_card_m",
                                   {{8, 7, 0}, {8, 7, 0}, {8, 7, 0}, {8, 7, 0}},
                                   {{0, 1}, {0.125f, 1}, {0.125f, 0}, {0, 0}},
                                   {0, 1, 2, 0, 2, 3},
                                   {{-3, -7}, {3, -7}, {3, 7}, {-3, 7}}};
  l.meshes = {sheet, trunk, card};
  l.shaders = {{"oak_leaves", "treesheet_foliage.fx", "treestextures.pssg#oak_leaf"},
               {"oak_bark", "tree_bark.fx", "treestextures.pssg#oak_bark"},
               {.id = "oak_card_look",
                .group = "foliage_billboard.fx",
                .diffuse = "treestextures.pssg#oak_card",
                .constants = {{"LightWrap", {0.3f}}, {"InvFoliageDensity", {0.4f}}},
                .normal = "treestextures.pssg#oak_card_n"}};
  l.prototypes = {{"oak", {{"oak_x0", {{"oak_sheet", "oak_sheet_m", "oak_leaves"}, {"oak_card", "oak_card_m", "oak_card_look"}}},
                           {"oak_x2", {{"oak_trunk", "oak_trunk_m", "oak_bark"}}}}}};
  return pssg::tree_library(l);
}

// The route's own placements of the oak: past the start line.
Bytes route_trees() {
  namespace tp = tree_placements;
  return tp::write({{-340, 0, -240, 340, 24, 240},
                    {{"oak",
                      {-3, 0, -3, 3, 14, 3},
                      0,
                      {tp::placed(330, 0, -12), tp::placed(334, 0, 6, 0.8f), tp::placed(338, 0, 24, 2.1f)}}}});
}

Bytes tree_attributes() {
  return binxml::write(binxml::Element{
      "trees",
      {},
      std::nullopt,
      {{"tree_attributes", {{"name", "oak"}, {"lod_distance_00", "40"}, {"lod_distance_01", "80"}, {"lod_distance_02", "160"}},
        std::nullopt, {}}}});
}

// The land: a pond of 16 x 16 m in the middle of the infield, drawn with the water effect and
// its twelve constants over a flat normal map, under a "water" node whose one probe child holds
// the pond and, first, the probe's point 2 m above the water.
Bytes land() {
  pssg::StaticPackage p;
  const float h = 8.0f;
  p.meshes = {{.id = "pond_m",
               .positions = {{-h, 0, -h}, {-h, 0, h}, {h, 0, h}, {h, 0, -h}},
               .uvs = {{0, 0}, {0, 1}, {1, 1}, {1, 0}},
               .indices = {0, 1, 2, 0, 2, 3},
               .normals = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}}}};
  p.shaders = {{.id = "pond_water",
                .group = "water.fx",
                .constants = {{"deepColour", {0.05f, 0.18f, 0.24f}},
                              {"waterAmount", {1.0f}},
                              {"shallowColour", {0.20f, 0.42f, 0.45f}},
                              {"bumpHeight", {0.4f}},
                              {"reflectionColour", {1.0f, 1.0f, 1.0f}},
                              {"reflectionAmount", {0.8f}},
                              {"textureScaleX", {2.0f}},
                              {"textureScaleY", {2.0f}},
                              {"bumpSpeedX", {0.01f}},
                              {"bumpSpeedY", {0.02f}},
                              {"fresnelBias", {0.1f}},
                              {"fresnelPower", {4.0f}}},
                .normal = "#pond_n"}};
  p.textures = {quor_fixtures::car_package::solid_dxt5_texture("pond_n", {128, 128, 255})};
  const float x = 76.0f;
  const float z = circuit::bend_z;
  pssg::Element probe = pssg::scene_node(
      "NODE", "water_probe_0", pssg::identity,
      {pssg::scene_node("NODE", "water_probe_0_point", pssg::translation(x, 2.0f, z)),
       pssg::static_draw_node({"pond", "pond_m", "pond_water", pssg::translation(x, 0.02f, z)})});
  p.extra_nodes = {pssg::scene_node("NODE", "water", pssg::identity, {std::move(probe)})};
  return pssg::static_package(p);
}

}  // namespace

Bytes track_split_compressed_layer() { return track_split(true); }

std::vector<std::pair<std::filesystem::path, Bytes>> scene_files(const Bytes& ornaments) {
  return {
      {track + "/tracksplit.pssg", track_split()},
      {track + "/objects.pssg", objects()},
      {track + "/patchup_ot.pssg", quor_fixtures::car_package::texture_package(object_textures())},
      {"track_sponsors/tag_heuer/sponsor_minor.pssg",
       quor_fixtures::car_package::texture_package({quor_fixtures::car_package::texture("tag_heuer_banner")})},
      {"track_sponsors/bridgestone/sponsor_event.pssg",
       quor_fixtures::car_package::texture_package({quor_fixtures::car_package::solid_texture("bridgestone_board", {255, 255, 255})})},
      {track + "/land.pssg", land()},
      {route + "/routesplit.pssg", route_split()},
      {route + "/ornaments.bin", ornaments},
      {track + "/sky.pssg", pssg::sky_package(pssg::sample_sky())},
      {track + "/trees.pssg", trees()},
      {track + "/treestextures.pssg",
       quor_fixtures::car_package::texture_package({quor_fixtures::car_package::solid_texture("oak_leaf", {60, 120, 40}),
                                                    quor_fixtures::car_package::solid_texture("oak_bark", {90, 60, 30}),
                                                    quor_fixtures::car_package::solid_texture("oak_card", {50, 110, 40}),
                                                    quor_fixtures::car_package::solid_texture("oak_card_n", {128, 128, 255})})},
      {route + "/trees.bin", route_trees()},
      {route + "/tree_attributes.xml", tree_attributes()},
  };
}

}  // namespace quor_fixtures::sample_install
