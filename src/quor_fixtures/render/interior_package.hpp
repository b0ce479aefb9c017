#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_fixtures/render/track_objects.hpp"

// A car's cockpit interior: its scene package ("int_{stem}.pssg"), its animation package
// ("int_{stem}_anims.pssg") and its configuration ("int_{stem}.xml"), and the sample's own.
namespace quor_fixtures::interior {

// The scene: shader instances (each refers to its group as "#" and the group's name; each group
// defines as many diffuse maps as its instances bind), meshes, the scene nodes (written as they
// stand) and the textures.
struct Shader {
  std::string id{};
  std::string group{};
  std::vector<std::string> diffuse{};  // "TDiffuseAlphaMap" references as written, each its own input
  // Further texture inputs (parameter name, reference as written) and constants (name, values),
  // each defined in the group after the diffuse maps, in the order the group's instances name them.
  std::vector<std::pair<std::string, std::string>> maps{};
  std::vector<std::pair<std::string, std::vector<float>>> constants{};
};
// A mesh, optionally with normals (one per vertex).
struct Mesh {
  pssg::MeshDescription mesh{};
  std::vector<std::array<float, 3>> normals{};
};
struct Scene {
  std::vector<Shader> shaders{};
  std::vector<Mesh> meshes{};
  std::vector<pssg::Element> nodes{};
  std::vector<pssg::TextureDescription> textures{};
};
std::vector<std::uint8_t> scene(const Scene& scene);

// A render node "{id}_node" at `transform` drawing the whole mesh `mesh` with `shader`.
pssg::Element draw(std::string id, std::string mesh, std::string shader, const pssg::Matrix& transform = pssg::identity);

// One animation set "{set}" whose clips each hold one keyed packet of the given channels
// (target, kind: "rotation_quaternion" or "translation"), key times and per-key values.
struct Clip {
  std::string id{};
  std::vector<std::array<std::string, 2>> channels{};
  std::vector<float> times{};
  std::vector<std::vector<std::array<float, 4>>> values{};  // [key][channel]
};
std::vector<std::uint8_t> animations(std::string set, const std::vector<Clip>& clips);

// "<interior_config>" with the given active nodes, then `more` as written.
std::vector<std::uint8_t> config(const std::vector<std::string>& active_nodes, std::string_view more = "");

// The sample car's interior: a steering wheel on an animated node "steering_wheel", two pedals
// on "pedal_accel" and "pedal_brake", a dash of "interior.fx" with a diffuse texture, a seat of
// "#interior_alpha.fx", mirror glass of "mirror.fx" and a sticker of a group the cockpit does not
// know; its clips "steering" (2 s, a quarter turn each way), "accel" and "brake" (1 s each). A
// five-speed gear lever and a hand-brake stand between the seats with their clips "change_up",
// "change_down" (0.4 s each) and "HandBrake_on" (0.5 s); none of them draws. The driver sits at
// "D_bip_position", his hands on the rim ("D_Lhand_Dummy", "D_Rhand_Dummy") and his right foot on
// the throttle ("D_Rfoot_Dummy"). Its dash has a speed readout in the simple font "dash", a rev
// needle ("rpm_needle") over a backlit dial ("int_dial"), a shift bar and an oil lamp.
Scene sample_scene();
std::vector<std::uint8_t> sample_animations();
std::vector<std::uint8_t> sample_config();

}  // namespace quor_fixtures::interior
