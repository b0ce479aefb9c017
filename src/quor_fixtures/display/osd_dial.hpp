#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/render/pssg_assets.hpp"

// A small race display scene in the installed game's form: a camera, a dial drawn by the ramp
// mask material over a 4x4 ramp, a needle that an animation turns over a named range, one text
// node, the two reflection cubes; its display configuration, which names the one font package
// in a `font` element ("file" is the package's name in "frontend/fonts/") and attaches the text
// node to font 0; and that font package, with blocky glyphs for the digits.
namespace quor_fixtures::osd_dial {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* font_package = "osd_digits.pssg";
inline constexpr const char* text_node = "lap_text";
inline constexpr const char* needle_animation = "Anim_needle";  // owner "needle"
inline constexpr const char* needle_range = "sweep";            // 0 to 2 s
// The race scene's further text nodes.
inline constexpr const char* race_time_node = "race_time";
inline constexpr const char* position_node = "pos_number";
inline constexpr const char* message_node = "number_text";

// The scene's libraries, so that tests can take pieces out or change them.
std::vector<pssg::Element> scene_libraries();
Bytes scene(std::vector<pssg::Element> libraries = scene_libraries());
Bytes config();
Bytes font();
Bytes letters_font();  // blocky glyphs for A to Z and a to z

// Every file, by its path below the game root.
std::vector<std::pair<std::filesystem::path, Bytes>> files();

// The sample installation's race scene: the scene above with the nodes the race HUD's driver
// writes: the lap-time stacker with its four group rows (the race row with its time text), the
// three speed digits above the dial, the position board with its number and the brake light;
// the minimap's round area at the top left of the middle (a dark square, the track mask with its
// bounds and the "player" and "opponent" markers inside it) and the two name tags, each with
// its seven pieces (their names suffixed "!team" and "!rival"); and its configuration, which
// attaches the new text nodes to the font too, the tags' names to a second font of letters.
inline constexpr const char* letters_package = "osd_letters.pssg";
inline constexpr const char* map_node = "track_mask";
inline constexpr std::array<float, 2> map_centre{-2.3f, 2.4f};
inline constexpr float map_radius = 0.95f;
inline constexpr const char* team_mate_tag = "object/driver_id_team=driver_id_04";
inline constexpr const char* rival_tag = "object/driver_id=driver_id_01";
std::vector<pssg::Element> race_libraries();
Bytes race_config();
std::vector<std::pair<std::filesystem::path, Bytes>> race_files();

}  // namespace quor_fixtures::osd_dial
