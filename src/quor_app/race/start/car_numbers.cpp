/*
 * Paints race numbers into car body textures held in memory, before they are uploaded. `compose`
 * does the pixel work: it decodes the base DDS, blends the glyphs in linear light over each
 * placement and hands the image to `mip_dds`, which builds the smaller levels and the new file.
 * `paint` gathers the inputs for one car from disk, and `apply` and `apply_source` choose the cars
 * and numbers. Both replace a bank entry only after its painting has succeeded, so an error leaves
 * the entry as it was.
 */
#include "quor_app/race/start/car_numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/package/read.hpp"
#include "quor_app/race/tick/field.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/render/livery_numbers.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::car_numbers {

// Decodes sRGB: a straight segment near black, a power curve above it. Byte 0 gives 0 and byte 255
// gives 1. Blending and averaging look colours up here because sums of the encoded bytes would
// come out too dark.
LinearTable linear_table() {
  LinearTable table{};
  for (std::size_t b = 0; b < 256; ++b) {
    const double x = static_cast<double>(b) / 255.0;
    table[b] = static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
  }
  return table;
}

// The inverse of the table. Linear 0.5, halfway between black and white, becomes 188, not 128. The
// clamp comes before the cast, since converting a double outside the byte's range is undefined.
std::uint8_t to_srgb(float linear) {
  const double y = linear;
  const double s = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::clamp(std::round(s * 255.0), 0.0, 255.0));
}

// Finds the upright box around the rotated placement, with the rotation in degrees. V grows
// upwards while pixel rows grow downwards, hence 1 - pos_v. For example, centre (0.5, 0.25), size
// 0.2 x 0.1 and no rotation in a 1024 x 1024 image span U 0.4 to 0.6 and rows 0.7 to 0.8, which
// round outwards to x 409 to 615 and y 716 to 820.
Result<Rect> bounds(const quor_formats::car_decals::Placement& p, std::uint32_t width, std::uint32_t height) {
  const float theta = p.rotation * 0.017453292f;
  const float c = std::fabs(std::cos(theta));
  const float s = std::fabs(std::sin(theta));
  const float hx = (p.width * c + p.height * s) / 2.0f;
  const float hy = (p.width * s + p.height * c) / 2.0f;
  const float left = p.pos_u - hx;
  const float right = p.pos_u + hx;
  const float top = 1.0f - p.pos_v - hy;
  const float bottom = 1.0f - p.pos_v + hy;
  for (const float e : {left, right, top, bottom}) {
    // Also keeps the casts below in range: NaN, infinite and negative edges end here. An edge
    // exactly on 0 or 1 is accepted.
    if (!std::isfinite(e) || e < 0.0f || e > 1.0f) return fail("number decal crosses atlas boundary");
  }
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  return Rect{static_cast<std::uint32_t>(std::floor(left * w)), std::min(width, static_cast<std::uint32_t>(std::ceil(right * w))),
              static_cast<std::uint32_t>(std::floor(top * h)), std::min(height, static_cast<std::uint32_t>(std::ceil(bottom * h)))};
}

namespace {

// Makes no bounds check. `compose` makes sure of the 128 header bytes before the first header
// field is read; memcpy allows any alignment.
std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, 4);  // little-endian host, as every target of the build
  return v;
}

// v & (v - 1) clears the lowest set bit, so only a power of two leaves zero. The limit of 8192
// also bounds the decoded image at 256 MiB.
bool power_of_two(std::uint32_t v) { return v != 0 && v <= 8192 && (v & (v - 1)) == 0; }

// The base's first level as RGBA8.
Result<std::vector<std::uint8_t>> base_pixels(std::span<const std::uint8_t> base, std::uint32_t w, std::uint32_t h) {
  const std::uint32_t flags = u32(base, 80);
  const std::uint32_t code = u32(base, 84);
  const std::uint64_t texels = std::uint64_t{w} * h;
  // The masks must match exactly, because they fix the byte order as blue, green, red, alpha;
  // swapping bytes 0 and 2 of each texel then gives RGBA. The size test comes last and covers the
  // first level only, as later levels are not read.
  if (flags == 0x41 && code == 0 && u32(base, 88) == 32 && u32(base, 92) == 0x00FF0000u && u32(base, 96) == 0x0000FF00u &&
      u32(base, 100) == 0x000000FFu && u32(base, 104) == 0xFF000000u && base.size() >= 128 + texels * 4) {
    std::vector<std::uint8_t> out(base.begin() + 128, base.begin() + 128 + static_cast<std::ptrdiff_t>(texels * 4));
    for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    return out;
  }
  if (flags == 4 && (std::memcmp(base.data() + 84, "DXT1", 4) == 0 || std::memcmp(base.data() + 84, "DXT5", 4) == 0)) {
    // The comparison above leaves only DXT1 and DXT5, so the last character of the code tells them
    // apart.
    const auto kind = base[87] == '1' ? texture_upload::BlockKind::bc1 : texture_upload::BlockKind::bc3;
    auto decoded = texture_upload::decode_blocks(base.subspan(128), w, h, 1, kind);
    // A failed decode or an unexpected size falls through to the common error below.
    if (decoded && decoded->size() == texels * 4) return std::move(*decoded);
  }
  return fail("unsupported/truncated number base pixels");
}

}  // namespace

// Checks the placements, digits, header and alpha before it paints. It works on a decoded copy, so
// a placement that fails halfway through the list leaves `base` unchanged.
Result<std::vector<std::uint8_t>> compose(std::span<const std::uint8_t> base,
                                          std::span<const quor_formats::car_decals::Placement> placements,
                                          const Glyphs& glyphs, const quor_formats::car_decals::Number& number) {
  if (placements.empty() || placements.size() > quor_formats::car_decals::max_instances) {
    return fail("invalid number or number placements");
  }
  const std::string_view digits = number.digits();
  for (const char d : digits) {
    // Lets the pixel loop use `glyphs.at` without a further check.
    if (!glyphs.contains(d)) return fail("number digit missing");
  }
  if (base.size() < 128 || std::memcmp(base.data(), "DDS ", 4) != 0) return fail("number base needs classic DDS");
  const std::uint32_t w = u32(base, 16);
  const std::uint32_t h = u32(base, 12);
  if (u32(base, 4) != 124 || u32(base, 76) != 32 || !power_of_two(w) || !power_of_two(h)) {
    return fail("number base dimensions/envelope unsupported");
  }
  QUOR_TRY(auto decoded, base_pixels(base, w, h));
  std::vector<std::uint8_t> image = std::move(decoded);
  for (std::size_t i = 3; i < image.size(); i += 4) {
    // Painted pixels and all smaller levels are written with alpha 255, so any other alpha in the
    // base would be lost.
    if (image[i] != 255) return fail("number composition only supports opaque body diffuse");
  }
  const LinearTable table = linear_table();
  const float fw = static_cast<float>(w);
  const float fh = static_cast<float>(h);
  const float n = static_cast<float>(digits.size());
  for (const auto& p : placements) {
    QUOR_TRY(auto rect, bounds(p, w, h));
    const float theta = p.rotation * 0.017453292f;
    const float cs = std::cos(theta);
    const float sn = std::sin(theta);
    for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
      for (std::uint32_t x = rect.x0; x < rect.x1; ++x) {
        // Takes the pixel's centre, hence the 0.5, relative to the placement's centre. The lines
        // below turn that offset onto the placement's own axes and scale it so the box runs from 0
        // to 1 both ways.
        const float du = (static_cast<float>(x) + 0.5f) / fw - p.pos_u;
        const float dv = 1.0f - (static_cast<float>(y) + 0.5f) / fh - p.pos_v;
        float gu = (du * cs + dv * sn) / p.width + 0.5f;
        // Mirrors the number as a whole: the digits' order and their shapes are both reversed.
        if (p.flip) gu = 1.0f - gu;
        // Written as a negation so that NaN is skipped too. The rectangle is larger than a rotated
        // placement, and its corners are dropped here.
        if (!(gu >= 0.0f && gu < 1.0f)) continue;
        // Subtracted from 0.5 so that gv grows downwards, like the glyph's rows.
        const float gv = 0.5f - (dv * cs - du * sn) / p.height;
        if (!(gv >= 0.0f && gv < 1.0f)) continue;
        // Each digit gets an equal share of the width. With "27" and gu = 0.75, scaled is 1.5:
        // digit index 1, the 7, sampled halfway across. The min caps the index at the last digit.
        const float scaled = gu * n;
        const std::size_t k = std::min(static_cast<std::size_t>(scaled), digits.size() - 1);
        const Glyph& glyph = glyphs.at(digits[k]);
        // Texel centres lie at half positions, so 0.5 is taken off before splitting into a texel
        // and a fraction. Halfway across a glyph 64 wide gives 31.5, an equal mix of columns 31
        // and 32.
        const float gx = (scaled - std::floor(scaled)) * static_cast<float>(glyph.width) - 0.5f;
        const float gy = gv * static_cast<float>(glyph.height) - 0.5f;
        const float fx = std::floor(gx);
        const float fy = std::floor(gy);
        const float ax = gx - fx;
        const float ay = gy - fy;
        float a = 0.0f;
        std::array<float, 3> colour{};
        for (int j = 0; j < 2; ++j) {
          for (int i = 0; i < 2; ++i) {
            const float tx = fx + static_cast<float>(i);
            const float ty = fy + static_cast<float>(j);
            // Neighbours outside the glyph add nothing, so they count as transparent: a digit's
            // edge fades out and never picks up colour from the digit beside it.
            if (tx < 0.0f || ty < 0.0f || tx >= static_cast<float>(glyph.width) || ty >= static_cast<float>(glyph.height)) continue;
            const std::size_t at = (static_cast<std::size_t>(ty) * glyph.width + static_cast<std::size_t>(tx)) * 4;
            if (at + 3 >= glyph.rgba.size()) continue;
            // The bilinear share times the texel's alpha. Colour is summed with this weight and is
            // thus already multiplied by alpha, which is why the blend below scales only the old
            // pixel, by 1 - a.
            const float weight = (i == 0 ? 1.0f - ax : ax) * (j == 0 ? 1.0f - ay : ay) * static_cast<float>(glyph.rgba[at + 3]) / 255.0f;
            a += weight;
            for (std::size_t c = 0; c < 3; ++c) colour[c] += weight * table[glyph.rgba[at + c]];
          }
        }
        // Leaves an untouched pixel at its exact byte instead of sending it through the conversion
        // and back.
        if (!(a > 0.0f)) continue;
        std::uint8_t* px = image.data() + (std::size_t{y} * w + x) * 4;
        // Reads the image being painted, so where placements overlap the later one blends over the
        // earlier.
        for (std::size_t c = 0; c < 3; ++c) px[c] = to_srgb(colour[c] + (1.0f - a) * table[px[c]]);
        px[3] = 255;
      }
    }
  }
  return mip_dds(image, w, h, table);
}

// Keeps all levels back to back in one buffer, each made from the one before. The base level's
// alpha is passed on as given; the smaller levels are opaque.
Result<std::vector<std::uint8_t>> mip_dds(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                          const LinearTable& table) {
  if (width == 0 || height == 0 || rgba.size() != std::uint64_t{width} * height * 4) return fail("number image size");
  std::vector<std::uint8_t> chain(rgba.begin(), rgba.end());
  std::uint32_t levels = 1;
  std::size_t previous = 0;
  // `levels` counts the base as well. An 8 x 2 image adds 4 x 1, 2 x 1 and 1 x 1 and ends with 4.
  for (std::uint32_t w = width, h = height; w > 1 || h > 1; ++levels) {
    const std::uint32_t nw = std::max(1u, w / 2);
    const std::uint32_t nh = std::max(1u, h / 2);
    const std::size_t start = chain.size();
    // Growing the buffer may move it, so levels are remembered as offsets and `out` is worked out
    // afresh after the resize.
    chain.resize(start + std::size_t{nw} * nh * 4);
    for (std::uint32_t i = 0; i < nh; ++i) {
      for (std::uint32_t j = 0; j < nw; ++j) {
        std::uint8_t* out = chain.data() + start + (std::size_t{i} * nw + j) * 4;
        for (std::size_t c = 0; c < 3; ++c) {
          float sum = 0.0f;
          // The min repeats the only row or column once a side has shrunk to 1, so there are four
          // samples to divide by at every size.
          for (const std::uint32_t r : {std::min(2 * i, h - 1), std::min(2 * i + 1, h - 1)}) {
            for (const std::uint32_t q : {std::min(2 * j, w - 1), std::min(2 * j + 1, w - 1)}) {
              sum += table[chain[previous + (std::size_t{r} * w + q) * 4 + c]];
            }
          }
          out[c] = to_srgb(sum / 4.0f);
        }
        out[3] = 255;
      }
    }
    previous = start;
    w = nw;
    h = nh;
  }
  for (std::size_t i = 0; i < chain.size(); i += 4) std::swap(chain[i], chain[i + 2]);
  const std::size_t first = std::size_t{width} * height * 4;
  quor_formats::texture::Texture texture;
  // `base` and `mips` are views into `chain`, which has to stay alive and unchanged until the DDS
  // bytes have been made.
  texture.id = "numbered_body";
  texture.base = std::span<const std::uint8_t>(chain).first(first);
  texture.mips = std::span<const std::uint8_t>(chain).subspan(first);
  texture.width = width;
  texture.height = height;
  // The base is not counted here, unlike in `levels`.
  texture.mip_levels = levels - 1;
  texture.format = quor_formats::texture::Format::Ui8x4;
  return texture.validated_dds().bytes;
}

Result<std::vector<std::uint8_t>> opaque_dds(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  // The base level opaque as the smaller ones: a painted body's alpha was only its paint mask,
  // and a body diffuse that kept it could take no race number.
  std::vector<std::uint8_t> opaque(rgba.begin(), rgba.end());
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  return mip_dds(opaque, width, height, linear_table());
}

Result<Glyphs> font(const std::filesystem::path& game_root, const quor_formats::car_decals::Number& number) {
  QUOR_TRY(const auto bytes, read(game_root / "cars" / "user_liveries" / "numbers" / "font0.pssg"));
  QUOR_TRY(const auto tree, reader(quor_formats::pssg::read_tree(bytes)));
  std::vector<std::string> names;
  for (const char digit : number.digits()) names.push_back(std::string(1, digit) + ".tga");
  const std::vector<std::string_view> ids(names.begin(), names.end());
  QUOR_TRY(const auto textures, reader(quor_formats::texture::read_named(tree, ids)));
  Glyphs glyphs;
  for (const auto& texture : textures) {
    // Checked before decoding, since the decoder below is told to expect BC3 blocks, the same
    // layout as DXT5.
    if (texture.width > 512 || texture.height > 512 || texture.format != quor_formats::texture::Format::Dxt5) {
      return fail("unsupported number font texture");
    }
    auto rgba = texture_upload::decode_blocks(texture.base, texture.width, texture.height, 1, texture_upload::BlockKind::bc3);
    if (!rgba || texture.id.empty()) return fail("invalid number glyph");
    // The names asked for are a digit plus ".tga", so the first character is the digit. A repeated
    // digit shares one entry, and a digit that was not found is reported by `compose`.
    glyphs[texture.id.front()] = Glyph{std::move(*rgba), texture.width, texture.height};
  }
  return glyphs;
}

namespace {

// The painted texture with the counts `apply` prints: `slots` is the number of placements,
// `glyphs` the number of different digits, so 77 counts one.
struct Painted {
  std::vector<std::uint8_t> dds;
  std::size_t slots = 0;
  std::size_t glyphs = 0;
};

// Reads the decal file and the font anew on each call. `base` usually views a bank entry, so that
// entry must not be replaced until this returns.
Result<Painted> paint(const std::filesystem::path& game_root, std::string_view car, std::span<const std::uint8_t> base,
                      const quor_formats::car_decals::Number& number) {
  const auto path = game_root / "cars" / std::string(car) / "decals.xml";
  QUOR_TRY(const auto bytes, read(path));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Tested ahead of the parser so that the error can name the file.
  if (!quor_base::utf8::valid(text)) return fail(path.string() + ": stream did not contain valid UTF-8");
  QUOR_TRY(const auto placements, reader(quor_formats::car_decals::read_numbers(bytes)));
  QUOR_TRY(const auto glyphs, font(game_root, number));
  QUOR_TRY(auto dds, compose(base, placements, glyphs, number));
  return Painted{std::move(dds), placements.size(), glyphs.size()};
}

}  // namespace

Result<std::vector<std::uint8_t>> prepared(const std::filesystem::path& game_root, std::string_view car,
                                           std::span<const std::uint8_t> base,
                                           const quor_formats::car_decals::Number& number) {
  QUOR_TRY(auto painted, paint(game_root, car, base, number));
  return std::move(painted.dds);
}

// Searches from the back because the later bank's entry is the one uploaded; painting an earlier
// one would not show. The pointer refers into the `player` vector and holds only while that vector
// keeps its elements in place.
TextureBank* TextureSet::player_bank(const std::string& key) const {
  for (auto bank = player.rbegin(); bank != player.rend(); ++bank) {
    if (bank->contains(key)) return &*bank;
  }
  return nullptr;
}

std::string body_key(std::string_view prefix, const quor_tools::car::Car& car) {
  return std::string(prefix) + car.texture("main");
}

Result<> apply(const std::filesystem::path& game_root, const quor_tools::car::Car& player, const TextureSet& textures,
               const quor_formats::car_decals::Number& number) {
  const std::string key = body_key(textures.prefixed ? "car0/" : "", player);
  TextureBank* bank = textures.player_bank(key);
  if (bank == nullptr) return fail("player body diffuse absent for number composition");
  for (const TextureBank& opponent : textures.opponents) {
    // An opponent map is refused if it has some "car0/" entry but not the player's body key. One
    // without such entries passes, as does one that holds the key itself. This runs before
    // painting, so a refusal changes nothing.
    const auto shared = std::ranges::find_if(opponent, [](const auto& entry) { return entry.first.starts_with("car0/"); });
    if (shared != opponent.end() && !opponent.contains(key)) return fail("opponent body fallback would inherit player number");
  }
  QUOR_TRY(auto painted, paint(game_root, player.stem(), bank->at(key), number));
  quor_base::trace::line("car_race_number player=0 value=" + std::string(number.digits()) +
                         " key=" + quor_base::text::quoted(key) + " slots=" + std::to_string(painted.slots) +
                         " glyphs=" + std::to_string(painted.glyphs) + " bytes=" + std::to_string(painted.dds.size()) +
                         " selection=manual-prototype layout=authored-equal-width source_uv=true upload=shared-helper");
  bank->insert_or_assign(key, std::move(painted.dds));
  return {};
}

// Works in two passes: the first checks and paints every car into `painted`, the second stores the
// results. An error anywhere in the first pass leaves all banks as they were, including those of
// cars already painted.
Result<> apply_source(const std::filesystem::path& game_root, const quor_tools::car::Car& player,
                      std::span<const OpponentCar> opponents, const TextureSet& textures,
                      const std::optional<quor_formats::car_decals::Number>& override_number) {
  QUOR_TRY(const auto schema, read(game_root / "database" / "schema.bin"));
  QUOR_TRY(const auto database, read(game_root / "database" / "database.bin"));
  QUOR_TRY(const auto entries, reader(quor_formats::livery_numbers::read(schema, database)));

  // Each painted car, stored only once every car has succeeded.
  struct Numbered {
    std::size_t car = 0;
    std::string value;
    std::string livery;
    std::string key;
    // Points into the texture set's own storage, so no bank may be added or removed between the
    // two passes.
    TextureBank* bank = nullptr;
    std::vector<std::uint8_t> dds;
  };
  std::vector<Numbered> painted;

  const std::string player_livery = livery_label(player, 0);
  std::optional<quor_formats::car_decals::Number> number = override_number;
  // The override spares only the player's lookup. The database was read above in any case, since
  // the opponents need it, so its absence is an error even with an override.
  if (!number) {
    QUOR_TRY(number, reader(quor_formats::livery_numbers::select(entries, player_livery)));
  }
  if (number) {
    const std::string key = body_key(textures.prefixed ? "car0/" : "", player);
    TextureBank* bank = textures.player_bank(key);
    if (bank == nullptr) return fail("player number body base absent");
    QUOR_TRY(auto dds, prepared(game_root, player.stem(), bank->at(key), *number));
    painted.push_back({0, std::string(number->digits()), player_livery, key, bank, std::move(dds)});
  }

  for (std::size_t i = 0; i < textures.opponents.size(); ++i) {
    // The opponent's car and livery as the field placed it: its key is its place in the field.
    if (i >= opponents.size()) return fail("opponent number model mapping absent");
    const OpponentCar& opponent = opponents[i];
    TextureBank& bank = textures.opponents[i];
    const std::string key = body_key("car" + std::to_string(opponent.index) + "/", opponent.car);
    // Comes before the number is chosen, so an opponent needs its own body texture even if its
    // livery turns out to have no number.
    if (!bank.contains(key)) return fail("opponent number body base absent; player fallback forbidden");
    const std::string livery = livery_label(opponent.car, opponent.livery);
    QUOR_TRY(const auto selected, reader(quor_formats::livery_numbers::select(entries, livery)));
    if (!selected) continue;
    QUOR_TRY(auto dds, prepared(game_root, opponent.car.stem(), bank.at(key), *selected));
    // The player is car 0, so opponent i is recorded as i + 1; the texture key uses the opponent's
    // own index instead.
    painted.push_back({i + 1, std::string(selected->digits()), livery, key, &bank, std::move(dds)});
  }

  for (Numbered& p : painted) {
    // Printed before the move on the next statement, which empties `dds` and would spoil its size.
    quor_base::trace::line("car_race_number car=" + std::to_string(p.car) + " value=" + p.value + " livery=" + p.livery +
                           " key=" + quor_base::text::quoted(p.key) + " bytes=" + std::to_string(p.dds.size()) +
                           " selection=source-database layout=authored-equal-width source_uv=true upload=shared-helper");
    p.bank->insert_or_assign(p.key, std::move(p.dds));
  }
  return {};
}

}  // namespace quor_app::car_numbers
