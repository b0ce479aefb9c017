#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_tools/vehicle/car.hpp"

namespace quor_app {
struct Car;
struct OpponentCar;
}

// The cars' paint masks: each car's block-compressed "main_m1" texture, whose green channel
// holds the body's baked ambient shading, turned into an uncompressed grey image per car (the
// car's slot in the race: 0 the player's, 1.. the opponents') that the body materials take as
// their occlusion map. The same loading serves other per-pixel maps of the mask.
namespace quor_app::body_occlusion {

// Bytes of a DDS file.
using Bytes = std::vector<std::uint8_t>;
// Slot to the bytes of its uncompressed mask, in slot order.
using MaskMap = std::map<std::size_t, Bytes>;
// Slot to its mask image.
using ImageMap = std::map<std::size_t, quor_engine::assets::Handle<quor_engine::image::Image>>;

// Red, green, blue, alpha in; four bytes out.
using Pixel = std::array<std::uint8_t, 4>;
using PixelMap = std::function<Pixel(Pixel)>;

// The limits of a mask: each side a power of two of at most this.
inline constexpr std::uint32_t max_side = 4096;

// The mask's pixels mapped through `map`, every level, re-emitted as an uncompressed DDS image
// ("source_paint_mask", four 8-bit channels) with the source's size and mip count. The source
// must be a classic BC3 DDS: 124-byte header, a 32-byte pixel format of exactly the
// four-character-code flag and "DXT5", power-of-two sides up to 4096, 1 to a full chain of mips,
// and exactly the bytes its levels need.
[[nodiscard]] Result<Bytes> derive_with(std::span<const std::uint8_t> dds, const PixelMap& map);

// The occlusion map: (r, g, b, a) -> (g, g, g, 255).
Pixel occlusion(Pixel pixel) noexcept;
// `derive_with` with the occlusion map.
[[nodiscard]] Result<Bytes> derive(std::span<const std::uint8_t> dds);

// Texture key to DDS bytes, in layers: a key is taken from the last layer that has it.
struct Bank {
  std::vector<const std::map<std::string, Bytes>*> layers;
  const Bytes* find(const std::string& key) const;
  bool empty() const;
};

// What the masks are looked up in: the player's textures, one bank per opponent slot (slot k
// uses bank k - 1), and whether the keys carry their car's "car{m}/" namespace.
struct Package {
  Bank textures;
  std::vector<Bank> opponents;
  bool car_keys = false;
};

// The race's cars: the models, and per slot the index of its model.
struct Cars {
  std::span<const quor_tools::car::Car> models;
  std::span<const std::size_t> slots;
};

// The race package as the masks are looked up in it: the player's textures are every bank of the
// package, an opponent's are its livery over them (its livery bank, one per opponent in order).
Package package_of(const Car& package, std::span<const std::map<std::string, Bytes>> liveries);

// The race's cars: the player's car at slot and model 0, then each opponent at the next slot,
// drawn from the model of its namespace index.
struct RaceCars {
  std::vector<quor_tools::car::Car> models;
  std::vector<std::size_t> slots;
  Cars view() const { return {models, slots}; }
};
RaceCars race_cars(const quor_tools::car::Car& player, std::span<const OpponentCar> opponents);

using Converter = std::function<Result<Bytes>(std::span<const std::uint8_t>)>;

// Each slot's "main_m1" texture through `convert`, in slot order; the first failure is the result.
[[nodiscard]] Result<MaskMap> prepare_with(const Package& package, const Cars& cars, const Converter& convert);

// The texture key of the mask of model `model`.
std::string mask_key(const quor_tools::car::Car& model, std::size_t index, bool car_keys);

// "body_occlusion car={slot} channel=green srgb=false format={format} mips={mips}
// scope=authored-ambient-only source_shader_parity=false".
std::string upload_line(std::size_t slot, quor_engine::image::TextureFormat format, std::uint32_t mips);

// Adds each slot's mask to the store as a linear image through the common texture path, in slot
// order, printing its line. A mask that was prepared here but does not make an image is an
// internal fault, returned as "source paint mask car={slot} did not upload: {reason}".
[[nodiscard]] Result<ImageMap> upload(const MaskMap& masks, quor_engine::assets::Assets<quor_engine::image::Image>& images,
                                      const quor_engine::image::ImageSampler& sampler);

// Whether the car material (its name without the car's namespace) is a body material: one drawn
// from the car's main texture, whose layout the mask shares.
bool body_material(std::string_view material_name);

// The prepared masks (built while the application is assembled, taken by the scene spawn) and
// the images the spawn uploaded from them.
struct Prepared {
  MaskMap maps;
  ImageMap uploaded;
};

}  // namespace quor_app::body_occlusion
