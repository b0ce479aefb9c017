#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// The sample's livery carousel and loading world inside the persistent front-end database, and
// the packages they read beside it.
//
// The carousel ("livery_editor_root"): its camera and target, the three pill groups (colour,
// pattern and number), each with one pill whose items node turns about the group, the pattern
// group's blank picture (the library node "library/liv_null" under "null=pattern"), the number
// group's text and the pill boarder's arrow, opened by its animation.
//
// The loading world ("loading_root"): the camera "camera=load_cam" moved by one animation
// towards "target=load_cam", and a floor and a block drawn with the track surface shader.
namespace quor_fixtures::sample_carousel {

using pssg::Element;
using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* null_pattern = "liv_null";
inline constexpr const char* floor_texture = "load_floor.dds";

struct Parts {
  std::vector<Element> libraries;
  Element root;
};

// What the carousel holds, so that tests can take pieces out or change them.
struct Carousel {
  bool camera_record = true;   // the camera node carries its field of view and planes
  float near = 0.01f;
  bool target = true;          // "target=carousel_cam_1"
  bool pattern_pill = true;    // the pattern group's "kitpart/liv_pill=" node
  bool picture = true;         // the blank picture under "null=pattern"
  std::string null_library = "library/liv_null";  // the picture's node name
};
Parts carousel(const char* font, const Carousel& carousel = {});

Parts loading_world();

// The textures the loading world's materials name, for "frontend/b_persistent.pssg".
std::vector<Element> world_textures();

// "frontend/b_garage.pssg": the blank picture of each pattern, "{null}_{pattern}".
Bytes garage(const std::vector<std::string>& patterns);
// "frontend/b_garage_01.pssg": the garage's soft and sharp reflection cubes.
Bytes garage_cubes();
// "frontend/persistentdatarender.xml": the camera noise and spring tweaks of "loading".
Bytes render_tweaks();

// The packages beside the database, by path below the game root.
std::vector<std::pair<std::filesystem::path, Bytes>> files();

}  // namespace quor_fixtures::sample_carousel
