#include "quor_fixtures/install/sample_car_model.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <tuple>

#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/livery_package.hpp"
#include "quor_fixtures/vehicle/car_model.hpp"
#include "quor_fixtures/vehicle/shard_points.hpp"

namespace quor_fixtures::sample_install {

namespace {

namespace cp = car_package;

// A flat quad of two triangles, `w` wide and `l` long, centred on the joint.
cp::Piece quad(std::string joint, std::string draw, std::string shader, float w, float l, const cp::Matrix& at) {
  cp::Piece piece{std::move(joint), std::move(draw), std::move(shader)};
  piece.positions = {{-w / 2, 0, -l / 2}, {w / 2, 0, -l / 2}, {w / 2, 0, l / 2}, {-w / 2, 0, l / 2}};
  piece.indices = {0, 2, 1, 0, 3, 2};
  piece.transform = at;
  return piece;
}

// A quad `w` wide, standing `l` tall and long across its diagonal, centred on the joint: the
// rims and tyres of the full model, whose extents on every axis the car's loose wheels measure.
cp::Piece upright(std::string joint, std::string draw, std::string shader, float w, float l, const cp::Matrix& at) {
  cp::Piece piece = quad(std::move(joint), std::move(draw), std::move(shader), w, l, at);
  piece.positions = {{-w / 2, -l / 2, -l / 2}, {w / 2, -l / 2, -l / 2}, {w / 2, l / 2, l / 2}, {-w / 2, l / 2, l / 2}};
  return piece;
}

// The tyres: rings of 12 sides round the axle (x), so that every edge spans 30 degrees of the
// circle, between the rim's radius and the tread's, the tread's radius the wheel's.
constexpr int tyre_sides = 12;
constexpr float tyre_radius = 0.3f;
constexpr float rim_radius = 0.2f;

std::array<float, 2> on_circle(int k, float radius) {
  const double angle = 2.0 * 3.14159265358979323846 * (k % tyre_sides) / tyre_sides;
  return {radius * static_cast<float>(std::cos(angle)), radius * static_cast<float>(std::sin(angle))};
}

std::uint16_t index_of(std::size_t i) { return static_cast<std::uint16_t>(i); }

// The sidewalls, one flat ring at each side of a tyre `width` wide (x = +-width / 2), each facing
// out along the axle.
void add_walls(cp::Piece& piece, float width) {
  for (const float side : {1.0f, -1.0f}) {
    const std::size_t first = piece.positions.size();
    for (int k = 0; k < tyre_sides; ++k) {
      const auto outer = on_circle(k, tyre_radius);
      const auto inner = on_circle(k, rim_radius);
      piece.positions.push_back({side * width / 2, outer[0], outer[1]});
      piece.positions.push_back({side * width / 2, inner[0], inner[1]});
      piece.normal_values.push_back({side, 0, 0});
      piece.normal_values.push_back({side, 0, 0});
    }
    for (int k = 0; k < tyre_sides; ++k) {
      const std::size_t o0 = first + 2 * k;
      const std::size_t i0 = o0 + 1;
      const std::size_t o1 = first + 2 * ((k + 1) % tyre_sides);
      const std::size_t i1 = o1 + 1;
      // Counter-clockwise seen from outside.
      if (side > 0) {
        piece.indices.insert(piece.indices.end(), {index_of(i0), index_of(o0), index_of(o1)});
        piece.indices.insert(piece.indices.end(), {index_of(i0), index_of(o1), index_of(i1)});
      } else {
        piece.indices.insert(piece.indices.end(), {index_of(i0), index_of(o1), index_of(o0)});
        piece.indices.insert(piece.indices.end(), {index_of(i0), index_of(i1), index_of(o1)});
      }
    }
  }
}

// The band round the tyre at its radius, facing out, with radial normals.
void add_band(cp::Piece& piece, float width) {
  const std::size_t first = piece.positions.size();
  for (int k = 0; k < tyre_sides; ++k) {
    const auto p = on_circle(k, tyre_radius);
    const auto n = on_circle(k, 1.0f);
    piece.positions.push_back({width / 2, p[0], p[1]});
    piece.positions.push_back({-width / 2, p[0], p[1]});
    piece.normal_values.push_back({0, n[0], n[1]});
    piece.normal_values.push_back({0, n[0], n[1]});
  }
  for (int k = 0; k < tyre_sides; ++k) {
    const std::size_t l0 = first + 2 * k;
    const std::size_t r0 = l0 + 1;
    const std::size_t l1 = first + 2 * ((k + 1) % tyre_sides);
    const std::size_t r1 = l1 + 1;
    piece.indices.insert(piece.indices.end(), {index_of(l0), index_of(r0), index_of(l1)});
    piece.indices.insert(piece.indices.end(), {index_of(l1), index_of(r0), index_of(r1)});
  }
}

cp::Piece tyre_piece(std::string joint, std::string draw, std::string shader, const cp::Matrix& at) {
  cp::Piece piece{std::move(joint), std::move(draw), std::move(shader)};
  piece.positions.clear();
  piece.indices.clear();
  piece.transform = at;
  return piece;
}

// The wheel centres: front at +z, left at +x.
constexpr std::array<std::pair<const char*, std::array<float, 3>>, 4> wheels{{
    {"fl", {0.75f, 0.3f, 1.3f}},
    {"fr", {-0.75f, 0.3f, 1.3f}},
    {"bl", {0.75f, 0.3f, -1.3f}},
    {"br", {-0.75f, 0.3f, -1.3f}},
}};

std::vector<cp::Shader> shaders() {
  return {{"Car Body Paint", {"lac_tex_high_00.pssg#lac_main.tga"}, false},
          {"Wheel", {"lac_gen_high.pssg#lac_wheel_tm"}, false},
          {"Tyre Tread", {"lac_gen_high.pssg#lac_tread_tm"}, false},
          {"Tyre Wall", {"lac_gen_high.pssg#lac_tread_tm"}, false},
          {"Head Lights Pod", {"lac_gen_high.pssg#lac_lights"}, true},
          {"Head Lights Glass", {"lac_gen_high.pssg#lac_lights"}, true},
          {"Window Glass", {"lac_gen_high.pssg#lac_glass"}, true}};
}

// One level of detail: `level` 0 draws the full model, the others the body and wheels. The damage
// test car's full model names its lamp by the damage parts' names and adds a front-left door.
cp::Bundle bundle(int level, bool damage_test = false) {
  cp::Bundle b{"LOD" + std::to_string(level) + "_", {}};
  const std::string x = level == 0 ? "x_" : "x" + std::to_string(level) + "_";
  // The body's texture runs across it in u, right to left (the paint mask's shading is the same
  // either way), and nose to tail in v, so that its race number reads from above.
  cp::Piece body = quad(x + "body", "body", "Car Body Paint", 1.7f, 4.0f, pssg::translation(0, 0.6f, 0));
  for (const auto& p : body.positions) body.uv_values.push_back({-p[0], 0.5f - p[2] / 4.0f});
  b.pieces.push_back(std::move(body));
  const auto wheel_shape = level == 0 ? upright : quad;
  for (const auto& [side, at] : wheels) {
    b.pieces.push_back(wheel_shape(x + "wheel_" + side, std::string("wheel_") + side, "Wheel", 0.2f, 0.6f,
                                   pssg::translation(at[0], at[1], at[2])));
  }
  if (level == 0) {
    // The front-left tyre: its sidewalls, and its tread with the tread's marker colour and a
    // tangent frame along the axle.
    const auto fl = pssg::translation(0.75f, 0.3f, 1.3f);
    cp::Piece tread = tyre_piece("x_tyre_fl", "tread_fl", "Tyre Tread", fl);
    add_band(tread, 0.2f);
    for (const auto& n : tread.normal_values) {
      tread.tangent_values.push_back({1, 0, 0});
      tread.binormal_values.push_back({0, n[2], -n[1]});  // normal x tangent
    }
    tread.tread_marker = true;
    b.pieces.push_back(std::move(tread));
    cp::Piece fl_walls = tyre_piece("x_tyre_fl_wall", "tyre_wall_fl", "Tyre Wall", fl);
    add_walls(fl_walls, 0.2f);
    b.pieces.push_back(std::move(fl_walls));
    // The front-left lamp: its reflector pod and, just in front of it, its glass, each with
    // texture coordinates across it so that a tangent frame can be made from them.
    const std::string lamp = damage_test ? "lac_light_" : "head_";
    cp::Piece pod = quad("x0_light_pod_fl", lamp + "pod_fl", "Head Lights Pod", 0.3f, 0.1f,
                         pssg::translation(0.6f, 0.7f, 2.0f));
    pod.uv_values = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    b.pieces.push_back(std::move(pod));
    // Both lamps' glass, each joint with its box, which the headlight beams start between.
    for (const auto& [side, x] : {std::pair{"fl", 0.6f}, std::pair{"fr", -0.6f}}) {
      cp::Piece lens = quad(std::string("x0_light_glass_") + side, lamp + "glass_" + side, "Head Lights Glass", 0.3f,
                            0.1f, pssg::translation(x, 0.72f, 2.0f));
      lens.uv_values = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      lens.bounds = std::array<float, 6>{-0.15f, 0.0f, -0.05f, 0.15f, 0.0f, 0.05f};
      b.pieces.push_back(std::move(lens));
    }
    // The bonnet: a panel lying just above the body's nose, painted as the body is where it lies,
    // which comes loose when the car's nose is hit hard enough.
    cp::Piece bonnet = quad("x0_bonnet", "lac_bonnet", "Car Body Paint", 1.5f, 0.9f, pssg::translation(0, 0.62f, 1.5f));
    for (const auto& p : bonnet.positions) bonnet.uv_values.push_back({-p[0], 0.5f - (1.5f + p[2]) / 4.0f});
    b.pieces.push_back(std::move(bonnet));
    // The other three tyres, so that every wheel of the full model has its tyre: walls and band in
    // the wall's material, so that the front-left stays the one tread.
    for (const auto& [side, at] : wheels) {
      if (std::string_view(side) == "fl") continue;
      cp::Piece tyre = tyre_piece(x + "tyre_" + side, std::string("tyre_") + side, "Tyre Wall",
                                  pssg::translation(at[0], at[1], at[2]));
      add_walls(tyre, 0.24f);
      add_band(tyre, 0.24f);
      b.pieces.push_back(std::move(tyre));
    }
    // The windscreen and the front side windows, whose glass cracks and smashes as the body dents.
    for (const auto& [side, w, l, x, z] : {std::tuple{"f", 1.2f, 0.5f, 0.0f, 0.8f}, std::tuple{"fl", 0.05f, 0.8f, 0.8f, 0.2f},
                                           std::tuple{"fr", 0.05f, 0.8f, -0.8f, 0.2f}}) {
      b.pieces.push_back(quad(std::string("x0_window_") + side, std::string("lac_window_") + side, "Window Glass", w, l,
                              pssg::translation(x, 0.9f, z)));
    }
    if (damage_test) {
      // The front-left door: a panel standing along the car's left side below its window, its
      // paint seen from both sides as it swings open on its front edge.
      cp::Piece door{"x0_door_fl", "lac_door_fl", "Car Body Paint"};
      door.positions.clear();
      for (const float side : {1.0f, -1.0f}) {
        door.positions.insert(door.positions.end(),
                              {{0, -0.25f, -0.5f}, {0, -0.25f, 0.6f}, {0, 0.25f, 0.6f}, {0, 0.25f, -0.5f}});
        door.normal_values.insert(door.normal_values.end(), 4, {side, 0, 0});
        door.uv_values.insert(door.uv_values.end(), {{0.4f, 0.6f}, {0.4f, 0.3f}, {0.45f, 0.3f}, {0.45f, 0.6f}});
      }
      // Counter-clockwise seen from outside (+x), then from inside.
      door.indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7};
      door.transform = pssg::translation(0.86f, 0.65f, 0.1f);
      b.pieces.push_back(std::move(door));
    }
  }
  return b;
}

std::vector<std::uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The digits of the race numbers' font, 8 x 8, a row a byte, the leftmost texel the highest bit.
constexpr std::array<std::array<std::uint8_t, 8>, 10> digit_rows{{
    {0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00}, {0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00},
    {0x3C, 0x66, 0x06, 0x0C, 0x30, 0x60, 0x7E, 0x00}, {0x3C, 0x66, 0x06, 0x1C, 0x06, 0x66, 0x3C, 0x00},
    {0x0C, 0x1C, 0x3C, 0x6C, 0x7E, 0x0C, 0x0C, 0x00}, {0x7E, 0x60, 0x7C, 0x06, 0x06, 0x66, 0x3C, 0x00},
    {0x3C, 0x66, 0x60, 0x7C, 0x66, 0x66, 0x3C, 0x00}, {0x7E, 0x66, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x00},
    {0x3C, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x3C, 0x00}, {0x3C, 0x66, 0x66, 0x3E, 0x06, 0x66, 0x3C, 0x00},
}};

// One digit as an 8 x 8 DXT5 glyph: white, opaque where the digit's texels are set and clear
// elsewhere (alpha endpoints 255 and 0, a 3-bit index a texel).
pssg::TextureDescription glyph(int digit) {
  std::vector<std::uint8_t> payload;
  for (int by = 0; by < 2; ++by) {
    for (int bx = 0; bx < 2; ++bx) {
      std::uint64_t indices = 0;
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
          const bool set = (digit_rows[digit][by * 4 + y] >> (7 - (bx * 4 + x))) & 1;
          if (!set) indices |= std::uint64_t{1} << (3 * (y * 4 + x));
        }
      }
      payload.insert(payload.end(), {255, 0});
      for (int i = 0; i < 6; ++i) payload.push_back(static_cast<std::uint8_t>(indices >> (8 * i)));
      payload.insert(payload.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    }
  }
  return {.id = std::to_string(digit) + ".tga", .width = 8, .height = 8, .format = "dxt5", .payload = std::move(payload)};
}

// The race numbers' font: the ten digits.
std::vector<std::uint8_t> number_font() {
  std::vector<pssg::TextureDescription> digits;
  for (int d = 0; d <= 9; ++d) digits.push_back(glyph(d));
  return cp::texture_package(digits);
}

// A 32 x 32 texture of 32-bit texels of one colour, stored B, G, R, A.
pssg::TextureDescription flat_texture(std::string id, std::array<std::uint8_t, 4> rgba) {
  pssg::TextureDescription t{.id = std::move(id), .width = 32, .height = 32, .format = "ui8x4"};
  for (int i = 0; i < 32 * 32; ++i) t.payload.insert(t.payload.end(), {rgba[2], rgba[1], rgba[0], rgba[3]});
  return t;
}

// The team livery pattern "stripes.pssg": bands across u, pure red (the design's first colour)
// and pure green (its second), four texels each.
std::vector<std::uint8_t> stripes_pattern() {
  pssg::TextureDescription t{.id = "stripes.tga", .width = 32, .height = 32, .format = "ui8x4"};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool first = (x / 4) % 2 == 0;
      t.payload.insert(t.payload.end(), {0, static_cast<std::uint8_t>(first ? 0 : 255), static_cast<std::uint8_t>(first ? 255 : 0), 255});
    }
  }
  return cp::texture_package({t});
}

// The car's livery map: the body's one painted source, its pattern read where its body
// texture is, drawn by the main body's paint instance.
std::vector<std::uint8_t> livery_map_file() {
  const livery_package::Source body{"lac_body_livery",
                                    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
                                    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
                                    {0, 1, 2, 1, 3, 2}};
  return livery_package::write({body}, {{"x0_main_body", "lac_body_livery", 0, 4, 0, 6}});
}

// A livery's textures: a red body and its paint mask.
std::vector<std::uint8_t> livery_textures() {
  return cp::texture_package({cp::solid_texture("lac_main.tga", {200, 24, 24}, 32), cp::gradient_dxt5_texture("lac_main_m1.tga", 64)});
}

// The high-detail package: the deformation lattice's extent is one joint bounding the body, from
// the wheels' hubs to the roof and bumper to bumper.
std::vector<std::uint8_t> high_package(bool damage_test, bool reflective = false) {
  cp::Package high{{bundle(0, damage_test)}, shaders(), {}};
  if (reflective) {
    for (cp::Shader& shader : high.shaders) {
      if (shader.id == "Car Body Paint") {
        shader.effect = "carpaint_metallic.fx";
        shader.constants = {{"EnvironmentColour", {1.0f, 1.0f, 1.0f, 1.0f}}};
      } else if (shader.id == "Window Glass") {
        shader.effect = "carglass.fx";
        shader.constants = {{"EnvironmentColour", {0.8f, 0.85f, 0.9f, 1.0f}}};
      }
    }
  }
  car_model::Joint body = car_model::joint("x1_body", pssg::translation(0, 0.6f, 0));
  body.bounds = std::array<float, 6>{-0.85f, -0.3f, -2.0f, 0.85f, 0.5f, 2.0f};
  high.nodes.push_back(car_model::bundle({"LOD1_", car_model::identity, {body}}));
  return cp::write(high);
}

}  // namespace

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> damage_test_car_files() {
  // The windscreen throws a spray of shards from across its glass, so that they show in flight.
  std::vector<shard_points::Entry> points = shard_points::sample();
  for (shard_points::Entry& entry : points) {
    if (entry.name != "lac_window_f_0") continue;
    entry.points.clear();
    for (int i = 0; i < 11; ++i) {
      const float x = -0.5f + 0.1f * static_cast<float>(i);
      for (const float z : {0.65f, 0.95f}) entry.points.push_back({x, 0.92f, z, 0.0f, 0.3f, 1.0f});
    }
  }
  return {{"cars/lac/lac_highLOD.pssg", high_package(true)}, {"cars/lac/lac.ppts", shard_points::write(points)}};
}

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> reflective_car_files() {
  return {{"cars/lac/lac_highLOD.pssg", high_package(false, true)}};
}

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> car_model_files() {
  const cp::Package low{{bundle(2)}, shaders(), {}};
  return {
      {"cars/lac/lac_highLOD.pssg", high_package(false)},
      // A red body, silver wheels, a near-black tread with a flat normal map, pale lamps.
      // The body's paint mask beside its paint: its green holds the body's baked shading.
      {"cars/lac/livery_00/textures_high/lac_tex_high_00.pssg", livery_textures()},
      // The series' other two liveries, which a drawn field wears: the same paint.
      {"cars/lac/livery_01/textures_high/lac_tex_high_01.pssg", livery_textures()},
      {"cars/lac/livery_02/textures_high/lac_tex_high_02.pssg", livery_textures()},
      {"cars/lac/lac_gen_high.pssg",
       cp::texture_package({cp::solid_texture("lac_wheel_tm", {176, 176, 184}),
                            cp::solid_texture("lac_tread_tm", {32, 32, 32}),
                            cp::solid_dxt5_texture("lac_tread_tm_nm", {128, 128, 255}),
                            cp::solid_texture("lac_lights", {240, 236, 200}), cp::texture("lac_lights_on.dds"),
                            cp::solid_dxt5_texture("lac_lights_nm.tga", {128, 128, 255}),
                            // Glass, and the damage textures of cracked glass and broken lamps.
                            cp::solid_dxt5_texture("lac_glass", {150, 170, 190}),
                            cp::solid_texture("lac_glass_dm.tga", {230, 230, 230}),
                            cp::solid_texture("lac_lights_dm.tga", {60, 50, 40})})},
      {"cars/lac/lac_lowLOD.pssg", cp::write(low)},
      {"cars/lac/lac_gen_low.pssg", cp::texture_package({cp::texture("lac_lights_on.dds")})},
      // Where the race number sits on the body: one slot across the middle of its texture.
      {"cars/lac/decals.xml", text_bytes("<?xml version=\"1.0\"?>\n<CarDecalSet>\n"
                                         "  <Decal type=\"sponsor\"><Instance posU=\"0.2\" posV=\"0.2\"/></Decal>\n"
                                         "  <Decal type=\"number\">\n"
                                         "    <Instance posU=\"0.5\" posV=\"0.5\" width=\"0.5\" height=\"0.5\""
                                         " rotation=\"0\" flip=\"false\"/>\n"
                                         "  </Decal>\n</CarDecalSet>\n")},
      {"cars/user_liveries/numbers/font0.pssg", number_font()},
      // The user livery a team livery paints over: a body clear all over, so that the design
      // shows wherever the livery map reaches, and the car's livery map.
      {"cars/lac/livery_user/textures_high/lac_tex_high_user.pssg",
       cp::texture_package({flat_texture("lac_main.tga", {200, 24, 24, 0})})},
      {"cars/user_liveries/liveries/stripes.pssg", stripes_pattern()},
      {"cars/lac/lac_livery.pssg", livery_map_file()},
  };
}

}  // namespace quor_fixtures::sample_install
