#include "quor_fixtures/install/sample_car_model.hpp"

#include <array>
#include <string>
#include <string_view>

#include "quor_fixtures/render/car_package.hpp"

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

// The wheel centres: front at +z, left at +x.
constexpr std::array<std::pair<const char*, std::array<float, 3>>, 4> wheels{{
    {"fl", {0.75f, 0.3f, 1.3f}},
    {"fr", {-0.75f, 0.3f, 1.3f}},
    {"bl", {0.75f, 0.3f, -1.3f}},
    {"br", {-0.75f, 0.3f, -1.3f}},
}};

std::vector<cp::Shader> shaders() {
  return {{"Car Body Paint", {"lac_tex_high_00.pssg#lac_main"}, false},
          {"Wheel", {"lac_gen_high.pssg#lac_wheel_tm"}, false},
          {"Tyre Tread", {"lac_gen_high.pssg#lac_tread_tm"}, false},
          {"Head Lights Pod", {"lac_gen_high.pssg#lac_lights"}, true}};
}

// One level of detail: `level` 0 draws the full model, the others the body and wheels.
cp::Bundle bundle(int level) {
  cp::Bundle b{"LOD" + std::to_string(level) + "_", {}};
  const std::string x = level == 0 ? "x_" : "x" + std::to_string(level) + "_";
  b.pieces.push_back(quad(x + "body", "body", "Car Body Paint", 1.7f, 4.0f, pssg::translation(0, 0.6f, 0)));
  const auto wheel_shape = level == 0 ? upright : quad;
  for (const auto& [side, at] : wheels) {
    b.pieces.push_back(wheel_shape(x + "wheel_" + side, std::string("wheel_") + side, "Wheel", 0.2f, 0.6f,
                                   pssg::translation(at[0], at[1], at[2])));
  }
  if (level == 0) {
    cp::Piece tread = upright("x_tyre_fl", "tread_fl", "Tyre Tread", 0.2f, 0.6f, pssg::translation(0.75f, 0.3f, 1.3f));
    tread.tangents = true;
    tread.tread_marker = true;
    b.pieces.push_back(std::move(tread));
    b.pieces.push_back(quad("x0_light_pod_fl", "head_pod_fl", "Head Lights Pod", 0.3f, 0.1f,
                            pssg::translation(0.6f, 0.7f, 2.0f)));
    // The other three tyres, so that every wheel of the full model has its tyre; drawn plain,
    // with the rim's material, so that the front-left stays the one tread.
    for (const auto& [side, at] : wheels) {
      if (std::string_view(side) == "fl") continue;
      b.pieces.push_back(upright(x + "tyre_" + side, std::string("tyre_") + side, "Wheel", 0.24f, 0.6f,
                                 pssg::translation(at[0], at[1], at[2])));
    }
  }
  return b;
}

}  // namespace

std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> car_model_files() {
  const cp::Package high{{bundle(0)}, shaders(), {}};
  const cp::Package low{{bundle(2)}, shaders(), {}};
  return {
      {"cars/lac/lac_highLOD.pssg", cp::write(high)},
      // A red body, silver wheels, a near-black tread with a flat normal map, pale lamps.
      {"cars/lac/livery_00/textures_high/lac_tex_high_00.pssg",
       cp::texture_package({cp::solid_texture("lac_main", {200, 24, 24})})},
      {"cars/lac/lac_gen_high.pssg",
       cp::texture_package({cp::solid_texture("lac_wheel_tm", {176, 176, 184}),
                            cp::solid_texture("lac_tread_tm", {32, 32, 32}),
                            cp::solid_dxt5_texture("lac_tread_tm_nm", {128, 128, 255}),
                            cp::solid_texture("lac_lights", {240, 236, 200}), cp::texture("lac_lights_on.dds")})},
      {"cars/lac/lac_lowLOD.pssg", cp::write(low)},
      {"cars/lac/lac_gen_low.pssg", cp::texture_package({cp::texture("lac_lights_on.dds")})},
  };
}

}  // namespace quor_fixtures::sample_install
