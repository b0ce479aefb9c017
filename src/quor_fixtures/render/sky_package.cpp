/*
 * Assembles a complete sky package: a dome mesh, a shader with its texture slots, the textures and
 * a root node that draws the dome. sky_package works from any description, while sample_sky makes
 * a ready one from a generated dome and a texture of solid colour blocks. Draw, shader and group
 * are tied together by fixed ids; the dome and the slots use the ids in the description.
 */
#include "quor_fixtures/render/sky_package.hpp"

#include <cmath>

namespace quor_fixtures::pssg {

namespace {

const std::vector<std::string> maps = {"TDiffuseAlphaMap", "TFirstMap", "TSecondMap", "TThirdMap",
                                       "TFourthMap", "TFifthMap", "TSixthMap"};

}  // namespace

std::vector<std::uint8_t> sky_package(const SkyDescription& s) {
  std::vector<DefinitionDescription> definitions;
  for (const std::string& map : maps) definitions.push_back({map, "texture"});
  std::vector<InputDescription> inputs;
  // A lone slot binds parameter 0, "TDiffuseAlphaMap". Several slots start at parameter 1 instead,
  // so three of them take "TFirstMap" to "TThirdMap" and leave 0 unbound.
  if (s.slots.size() == 1) {
    inputs.push_back({0, "texture", {}, "#" + s.slots[0]});
  } else {
    for (std::size_t k = 0; k < s.slots.size(); ++k) {
      inputs.push_back({static_cast<std::uint32_t>(k + 1), "texture", {}, "#" + s.slots[k]});
    }
  }
  std::vector<Element> textures;
  for (const TextureDescription& t : s.textures) textures.push_back(texture(t));
  Element render = scene_node("RENDERNODE", "dome_node", identity,
                              {render_stream_instance("sky_draw", s.dome.id, "sky_shader")});
  return write(database({
      library("RENDERDATASOURCE", mesh(s.dome)),
      library("SHADERINSTANCE", {shader_group("sky_group", definitions), shader_instance("sky_shader", "#sky_group", inputs)}),
      library("TEXTURE", std::move(textures)),
      library("NODE", {scene_node("ROOTNODE", "sky", identity, {render})}),
  }));
}

TextureDescription block_texture(std::string id, std::uint32_t width, std::uint32_t height,
                                 const std::vector<std::uint16_t>& colours) {
  TextureDescription t{.id = std::move(id), .width = width, .height = height};
  // Rounds up to whole blocks: 5 by 4 pixels need two.
  const std::size_t blocks = static_cast<std::size_t>((width + 3) / 4) * ((height + 3) / 4);
  for (std::size_t i = 0; i < blocks; ++i) {
    // When there are more blocks than colours, the last colour repeats.
    const std::uint16_t c = colours.empty() ? 0 : colours[std::min(i, colours.size() - 1)];
    const auto lo = static_cast<std::uint8_t>(c & 0xff);
    const auto hi = static_cast<std::uint8_t>(c >> 8);
    // Both end colours are equal and the selector bits are zero, which makes the block one solid
    // colour; 0x2a79 is stored as 79 2a.
    t.payload.insert(t.payload.end(), {lo, hi, lo, hi, 0, 0, 0, 0});
  }
  return t;
}

SkyDescription sample_sky() {
  constexpr float radius = 20000.0f;
  constexpr int segments = 8;
  // Elevations of the rings in degrees, the lowest a little below the horizon, then the zenith.
  const std::array<float, 4> rings{-8.0f, 15.0f, 40.0f, 65.0f};
  MeshDescription dome{.id = "sky_dome"};
  for (std::size_t r = 0; r < rings.size(); ++r) {
    const float elevation = rings[r] * 3.14159265f / 180.0f;
    // Runs to segments inclusive: the ninth vertex repeats the first position with u = 1, so the
    // texture closes without a smear.
    for (int s = 0; s <= segments; ++s) {
      const float azimuth = 2.0f * 3.14159265f * static_cast<float>(s) / segments;
      dome.positions.push_back({radius * std::cos(elevation) * std::cos(azimuth), radius * std::sin(elevation),
                                radius * std::cos(elevation) * std::sin(azimuth)});
      // Maps -8 degrees to v = 1 and 90 degrees to 0; the 15 degree ring gets about 0.77.
      dome.uvs.push_back({static_cast<float>(s) / segments, 1.0f - (rings[r] + 8.0f) / 98.0f});
    }
  }
  const auto zenith = static_cast<std::uint16_t>(dome.positions.size());
  dome.positions.push_back({0.0f, radius, 0.0f});
  dome.uvs.push_back({0.5f, 0.0f});
  // Each ring holds nine vertices, so ring 2, segment 3 is index 21.
  const auto at = [](std::size_t r, int s) { return static_cast<std::uint16_t>(r * (segments + 1) + static_cast<std::size_t>(s)); };
  for (std::size_t r = 0; r + 1 < rings.size(); ++r) {
    for (int s = 0; s < segments; ++s) {
      dome.indices.insert(dome.indices.end(), {at(r, s), at(r + 1, s), at(r, s + 1), at(r, s + 1), at(r + 1, s), at(r + 1, s + 1)});
    }
  }
  for (int s = 0; s < segments; ++s) dome.indices.insert(dome.indices.end(), {at(rings.size() - 1, s), zenith, at(rings.size() - 1, s + 1)});
  // Block rows from the top of the texture (the zenith) down to the horizon.
  const std::uint16_t zenith_blue = 0x2a79;   // (40, 76, 200)
  const std::uint16_t high_blue = 0x4bbb;     // (72, 118, 216)
  const std::uint16_t low_blue = 0x8d1c;      // (136, 162, 224)
  const std::uint16_t haze = 0xce5b;          // (206, 202, 216)
  std::vector<std::uint16_t> colours;
  // Four copies fill one row of the 16 by 16 texture, which is four blocks wide.
  for (const std::uint16_t c : {zenith_blue, high_blue, low_blue, haze}) colours.insert(colours.end(), 4, c);
  return {dome, {"sample_sky"}, {block_texture("sample_sky", 16, 16, colours)}};
}

}  // namespace quor_fixtures::pssg
