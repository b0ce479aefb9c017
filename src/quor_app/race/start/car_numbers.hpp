#pragma once

// Race numbers painted into a car's body diffuse texture: the digit glyphs composited, in linear
// light, into each number placement of the car's decal file, the result re-emitted as an
// uncompressed DDS with its full mip chain.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/package/race_cars.hpp"
#include "quor_formats/render/car_decals.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app::car_numbers {

struct Glyph {
  std::vector<std::uint8_t> rgba;  // row-major, 4 bytes a texel
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using Glyphs = std::map<char, Glyph>;

// Byte to linear light, for each of the 256 bytes.
using LinearTable = std::array<float, 256>;
LinearTable linear_table();
// Linear light back to a byte: rounded half away from zero, clamped.
std::uint8_t to_srgb(float linear);

// A placement's pixel rectangle in a width x height image, ends exclusive; "number decal crosses
// atlas boundary" when its rotated extent leaves the texture.
struct Rect {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool operator==(const Rect&) const = default;
};
[[nodiscard]] Result<Rect> bounds(const quor_formats::car_decals::Placement& placement, std::uint32_t width,
                                  std::uint32_t height);

// The number painted into the base DDS at every placement, as a new DDS.
[[nodiscard]] Result<std::vector<std::uint8_t>> compose(std::span<const std::uint8_t> base,
                                                        std::span<const quor_formats::car_decals::Placement> placements,
                                                        const Glyphs& glyphs, const quor_formats::car_decals::Number& number);

// RGBA8 pixels with their mip chain (averaged in linear light, down to 1 x 1) as a BGRA DDS
// named "numbered_body".
[[nodiscard]] Result<std::vector<std::uint8_t>> mip_dds(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                        std::uint32_t height, const LinearTable& table);
// The same with every level opaque (alpha 255), the base level's included.
[[nodiscard]] Result<std::vector<std::uint8_t>> opaque_dds(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                                           std::uint32_t height);

// The glyphs of the number's digits, from the installation's number font
// ("cars/user_liveries/numbers/font0.pssg"): each "{digit}.tga" a DXT5 texture of at most
// 512 x 512, decoded to RGBA8 and kept under its digit.
[[nodiscard]] Result<Glyphs> font(const std::filesystem::path& game_root, const quor_formats::car_decals::Number& number);

// The number painted into a car's body texture: the car's decal file ("cars/{car}/decals.xml",
// UTF-8 text), its number placements and the font's glyphs composed over the base DDS.
[[nodiscard]] Result<std::vector<std::uint8_t>> prepared(const std::filesystem::path& game_root, std::string_view car,
                                                         std::span<const std::uint8_t> base,
                                                         const quor_formats::car_decals::Number& number);

// The race's loaded textures, as numbers and team liveries repaint them before upload: the
// package's banks (the player's textures among them; at upload a later bank's key wins), and
// one livery map per opponent, in starting order.
struct TextureSet {
  std::vector<TextureBank>& player;
  std::span<TextureBank> opponents;
  bool prefixed = false;  // the player's keys carry "car0/"

  // The bank whose entry under `key` is uploaded, none without one.
  TextureBank* player_bank(const std::string& key) const;
};

// The key of a car's body diffuse: "{prefix}{car}_main.tga".
std::string body_key(std::string_view prefix, const quor_tools::car::Car& car);

// "--race-number": the number painted on the player's body, refused when an opponent would
// show it through a texture it shares with the player. Prints "car_race_number player=0 ...".
[[nodiscard]] Result<> apply(const std::filesystem::path& game_root, const quor_tools::car::Car& player,
                             const TextureSet& textures, const quor_formats::car_decals::Number& number);

// "--numbers source": every car's number from the database by its livery (the player's the
// override when one is given), painted on its own body texture; an opponent whose livery has
// no number keeps its body. Nothing is stored unless every car succeeds; then each painted car
// prints "car_race_number car={n} ...".
[[nodiscard]] Result<> apply_source(const std::filesystem::path& game_root, const quor_tools::car::Car& player,
                                    std::span<const OpponentCar> opponents, const TextureSet& textures,
                                    const std::optional<quor_formats::car_decals::Number>& override_number);

}  // namespace quor_app::car_numbers
