#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/package/race_cars.hpp"
#include "quor_app/race/start/car_numbers.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_formats/render/livery_map.hpp"
#include "quor_formats/render/texture.hpp"

// A career team livery as the one line of text that the career stores and passes between
// processes: a pattern file name and three RRGGBB colours, separated by commas.
namespace quor_app::team_livery {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

struct Design {
  std::string pattern;
  std::array<Colour, 3> colours{};

  [[nodiscard]] static Result<Design> parse(std::string_view text);
  // The pattern and the colours as six lower-case hexadecimal digits, joined by commas.
  std::string write() const;
  bool operator==(const Design&) const = default;
};

// An RGBA8 image, rows top down.
using Image = texture_upload::Level;

// A livery texture as RGBA8: 32-bit colour with its first and third bytes swapped, a block
// texture's top level decoded (DXT5 as BC3, DXT3 as BC2, DXT1 as BC1). "undecodable livery
// texture" when the blocks fall short, "livery texture size" when the result is not width x
// height texels.
[[nodiscard]] Result<Image> decode(const quor_formats::texture::Texture& texture);

struct Painted {
  Image body;
  std::uint64_t covered = 0;  // texels inside at least one triangle
};

// Paints the design over the body through the livery maps' triangles: a texel inside a triangle
// takes the pattern's red, green and blue as the shares of the first, second and third colour,
// and keeps its own paint as far as it is opaque. A later triangle paints over an earlier one.
Painted composite(const Image& body, const Image& pattern, std::span<const quor_formats::livery_map::LiveryMap> maps,
                  const std::array<Colour, 3>& colours);

// The car's user livery package: "cars/{car}/livery_user/textures_high/{car}_tex_high_user.pssg".
std::filesystem::path user_package(const quor_tools::car::Car& car);
// Whether the car's user livery package exists under the game root.
bool available(const std::filesystem::path& game_root, const quor_tools::car::Car& car);

// The car's user livery textures as DDS files, each keyed by the prefix and its id, the main
// texture ("{car}_main.tga") painted with the design: its pattern from
// "cars/user_liveries/liveries", its triangles from the car's "_livery.pssg". Prints
// "team_livery car={car} pattern={pattern} colours={colours} sources={maps} covered={texels}
// size={w}x{h}".
[[nodiscard]] Result<TextureBank> load(const std::filesystem::path& game_root, const quor_tools::car::Car& car,
                                       std::string_view prefix, const Design& design);

// The design painted on the player's car and, when `teammate` names a place among the
// opponents (1 and up), on that opponent's car too, each where its user livery package exists.
// The player's textures replace its own and those of the opponents driving the player's car;
// the teammate's go into its own map. Returns how many cars were painted.
[[nodiscard]] Result<std::size_t> apply(const std::filesystem::path& game_root, const quor_tools::car::Car& player,
                                        std::span<const OpponentCar> opponents, const car_numbers::TextureSet& textures,
                                        std::optional<std::uint64_t> teammate, const Design& design);

}  // namespace quor_app::team_livery
