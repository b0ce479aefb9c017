/*
 * Turns block-compressed paint masks into uncompressed images, one for each car slot of a race.
 * `package_of` and `race_cars` arrange the texture banks and the car models; `prepare_with` then
 * walks the slots, builds the key of the slot's mask, looks it up in the slot's bank and hands the
 * bytes to a converter such as `derive`. `upload` turns the prepared bytes into image handles
 * under the same slot numbers. The banks hold pointers and the car view holds spans, so the maps
 * and vectors behind them must outlive the preparation. Preparing and uploading both stop at the
 * first failure.
 */
#include "quor_app/cars/body_occlusion.hpp"

#include <algorithm>
#include <bit>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/package/livery.hpp"
#include "quor_app/package/race_cars.hpp"
#include "quor_app/scene/texture_format.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::body_occlusion {

namespace {

constexpr std::string_view not_classic = "source paint mask requires a classic BC3 DDS";
constexpr std::string_view unsupported = "unsupported source paint mask dimensions/format/mips";
constexpr std::string_view wrong_length = "source paint mask rejects truncated or trailing DDS data";
constexpr std::string_view decode_failed = "source paint mask BC3 decode failed";
constexpr std::string_view envelope = "source paint mask mip envelope mismatch";

// The header words read, as byte offsets into the file (the magic included).
constexpr std::size_t magic_at = 0;
constexpr std::size_t header_size_at = 4;
constexpr std::size_t height_at = 12;
constexpr std::size_t width_at = 16;
constexpr std::size_t mip_count_at = 28;
constexpr std::size_t format_size_at = 76;
constexpr std::size_t format_flags_at = 80;
constexpr std::size_t four_cc_at = 84;
constexpr std::size_t data_at = 128;
static_assert(magic_at + 4 <= header_size_at && header_size_at + 4 <= height_at && height_at + 4 <= width_at &&
              width_at + 4 <= mip_count_at && mip_count_at + 4 <= format_size_at &&
              format_size_at + 4 <= format_flags_at && format_flags_at + 4 <= four_cc_at && four_cc_at + 4 <= data_at);

// Packs four characters as a little-endian word, the first in the lowest byte: "DXT5" becomes
// 0x35545844. The array has a fifth place for the literal's closing zero.
constexpr std::uint32_t code(const char (&c)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24;
}

constexpr std::uint32_t bc3_block_bytes = 16;

// Halves the side per level but never goes below 1: in a 16 x 8 mask, level 4 has 8 >> 4 = 0,
// taken as 1.
std::uint32_t side(std::uint32_t d, std::uint32_t level) { return std::max<std::uint32_t>(1, d >> level); }

}  // namespace

Result<Bytes> derive_with(std::span<const std::uint8_t> dds, const PixelMap& map) {
  if (dds.size() < data_at) return fail(not_classic);
  // Every word below lies inside the first 128 bytes, which are there.
  const auto word = [&](std::size_t at) { return quor_formats::load_u32_le(dds, at).value_or(0); };
  if (word(magic_at) != code("DDS ")) return fail(not_classic);

  const std::uint32_t height = word(height_at);
  const std::uint32_t width = word(width_at);
  const std::uint32_t mips = word(mip_count_at);
  if (word(header_size_at) != 124 || word(format_size_at) != 32 || word(format_flags_at) != 4 || mips == 0 ||
      width > max_side || height > max_side) {
    return fail(unsupported);
  }
  // has_single_bit is false for 0, so an empty side ends here. bit_width is the length of the full
  // chain: 512 gives 10 levels, 512 down to 1.
  if (!std::has_single_bit(width) || !std::has_single_bit(height) || word(four_cc_at) != code("DXT5") ||
      mips > static_cast<std::uint32_t>(std::bit_width(std::max(width, height)))) {
    return fail(unsupported);
  }

  // Sides of at most 4096 and at most 13 levels keep every sum far inside 64 bits.
  std::uint64_t expected = data_at;
  std::uint64_t texels = 0;
  for (std::uint32_t level = 0; level < mips; ++level) {
    const std::uint64_t w = side(width, level);
    const std::uint64_t h = side(height, level);
    // Sides are rounded up to whole 4 x 4 blocks. A 16 x 16 mask with 5 levels has 16 + 4 + 1 + 1
    // + 1 = 23 blocks, so 128 + 368 = 496 bytes, but 341 texels.
    expected += ((w + 3) / 4) * ((h + 3) / 4) * bc3_block_bytes;
    texels += w * h;
  }
  if (dds.size() != expected) return fail(wrong_length);

  auto decoded = texture_upload::decode_blocks(dds.subspan(data_at), width, height, mips, texture_upload::BlockKind::bc3);
  if (!decoded || decoded->size() != texels * 4) return fail(decode_failed);

  // The re-emitted texels are stored blue, green, red, alpha, as the uncompressed header says.
  std::vector<std::uint8_t>& pixels = *decoded;
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    const Pixel out = map(Pixel{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]});
    pixels[at] = out[2];
    pixels[at + 1] = out[1];
    pixels[at + 2] = out[0];
    pixels[at + 3] = out[3];
  }

  const std::size_t base = std::size_t{width} * height * 4;
  const std::span<const std::uint8_t> all(pixels);
  // The base and the mips are spans over `pixels`, which must stay alive until the file is
  // emitted. mip_levels leaves the base out, and mips is at least 1 here, so the subtraction
  // cannot wrap.
  const quor_formats::texture::Texture texture{
      .id = "source_paint_mask",
      .base = all.first(base),
      .mips = all.subspan(base),
      .width = width,
      .height = height,
      .mip_levels = mips - 1,
      .format = quor_formats::texture::Format::Ui8x4,
  };
  quor_formats::texture::Dds emitted = texture.validated_dds();
  if (emitted.levels != mips) return fail(envelope);
  return std::move(emitted.bytes);
}

Pixel occlusion(Pixel pixel) noexcept { return {pixel[1], pixel[1], pixel[1], 255}; }

Result<Bytes> derive(std::span<const std::uint8_t> dds) { return derive_with(dds, occlusion); }

const Bytes* Bank::find(const std::string& key) const {
  // Searched from the back, so a later layer hides the same key in an earlier one. The result
  // points into that layer's map and lasts as long as the entry does.
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    if (*layer == nullptr) continue;
    if (const auto found = (*layer)->find(key); found != (*layer)->end()) return &found->second;
  }
  return nullptr;
}

bool Bank::empty() const {
  return std::all_of(layers.begin(), layers.end(), [](const auto* layer) { return layer == nullptr || layer->empty(); });
}

Package package_of(const Car& package, std::span<const std::map<std::string, Bytes>> liveries) {
  Package out;
  for (const TextureBank& bank : package.texture_banks) out.textures.layers.push_back(&bank);
  for (const TextureBank& livery : liveries) {
    // Starts from the package's banks, so the loop above has to be finished first; the livery goes
    // last and wins, and a key it lacks falls back to the package.
    Bank own = out.textures;
    own.layers.push_back(&livery);
    out.opponents.push_back(std::move(own));
  }
  out.car_keys = package.prefixed_keys;
  return out;
}

RaceCars race_cars(const quor_tools::car::Car& player, std::span<const OpponentCar> opponents) {
  RaceCars out{{player}, {0}};
  for (const OpponentCar& opponent : opponents) {
    // An index can lie past the end: 3 with one model grows the list to 4, and the gaps hold
    // copies of the player's car. Opponents with the same index share one entry, which keeps the
    // last car written.
    if (out.models.size() <= opponent.index) out.models.resize(opponent.index + 1, player);
    out.models[opponent.index] = opponent.car;
    out.slots.push_back(opponent.index);
  }
  return out;
}

std::string mask_key(const quor_tools::car::Car& model, std::size_t index, bool car_keys) {
  const std::string name = model.texture("main_m1");
  return car_keys ? "car" + std::to_string(index) + "/" + name : name;
}

Result<MaskMap> prepare_with(const Package& package, const Cars& cars, const Converter& convert) {
  if (cars.slots.empty()) return fail("source paint mask requires a car scene");
  MaskMap out;
  for (std::size_t k = 0; k < cars.slots.size(); ++k) {
    const std::size_t m = cars.slots[k];
    if (m >= cars.models.size()) return fail("source paint mask model missing");
    const std::string key = mask_key(cars.models[m], m, package.car_keys);
    const Bank* bank = &package.textures;
    // The bank follows the slot while the key follows the model: slot 2 drawn from model 3 looks
    // for a car3/ key in opponents[1].
    if (k >= 1) {
      if (k - 1 >= package.opponents.size()) return fail("source paint mask opponent bank missing");
      bank = &package.opponents[k - 1];
    }
    const Bytes* bytes = bank->empty() ? nullptr : bank->find(key);
    if (bytes == nullptr) {
      return fail("source paint mask own mask absent: car=" + std::to_string(k) + " key=" + key);
    }
    QUOR_TRY(Bytes converted, convert(*bytes));
    out.emplace(k, std::move(converted));
  }
  return out;
}

std::string upload_line(std::size_t slot, quor_engine::image::TextureFormat format, std::uint32_t mips) {
  return "body_occlusion car=" + std::to_string(slot) + " channel=green srgb=false format=" +
         std::string(format_name(format)) + " mips=" + std::to_string(mips) +
         " scope=authored-ambient-only source_shader_parity=false";
}

Result<ImageMap> upload(const MaskMap& masks, quor_engine::assets::Assets<quor_engine::image::Image>& images,
                        const quor_engine::image::ImageSampler& sampler) {
  ImageMap out;
  // The map iterates by ascending slot, which fixes the order of the printed lines.
  for (const auto& [slot, dds] : masks) {
    auto image = texture_upload::image_with_color_space(dds, sampler, false);
    if (!image) return fail("source paint mask car=" + std::to_string(slot) + " did not upload: " + image.error());
    // The mask's texels stay in memory beside the device's copy.
    image->keep_cpu_copy = true;
    // Format and mip count are read before the image is moved into the store.
    quor_base::trace::line(upload_line(slot, image->format, image->mip_levels));
    out.emplace(slot, images.add(std::move(*image)));
  }
  return out;
}

// The name has to come bare: "Car Body Paint" matches, "car0/Car Body Paint" does not.
bool body_material(std::string_view material_name) { return diffuse_kind(material_name) == "main"; }

}  // namespace quor_app::body_occlusion
