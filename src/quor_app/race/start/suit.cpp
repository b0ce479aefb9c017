/*
 * Finds the suit colours of each livery and paints them into the suit texture. The lookup goes
 * from read through resolve to parse, and a livery without usable colours yields an empty entry,
 * so results keep the order of the names. On the image side, decode gives RGBA levels,
 * tinted_levels multiplies them by the masked tints and stores them as BGRA, and tinted_dds packs
 * the result. Absent tables and malformed levels are errors, unlike a livery that merely has no
 * suit.
 */
#include "quor_app/race/start/suit.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_app::suit {

std::optional<Rgb> parse(std::string_view text) {
  Rgb out{};
  std::size_t field = 0;
  for (std::size_t start = 0;; ++field) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the count is far larger than what remains, and substr cuts it at the
    // end of the text. A trailing comma leaves an empty last part, which is refused.
    const std::string_view part = quor_base::unicode::trim(text.substr(start, comma - start));
    // The field check has to come before the write to out[field], since a fourth field would land
    // outside the array. A lone "+" is refused here because its empty digits would pass the
    // character check below.
    if (field >= 3 || part.empty() || part == "+") return std::nullopt;
    const std::string_view digits = part.front() == '+' ? part.substr(1) : part;
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    const auto value = quor_base::parse::integer<std::uint32_t>(digits);
    // Checked while the value is still 32 bits wide: the cast below would turn 256 into 0.
    if (!value || *value > 255) return std::nullopt;
    out[field] = static_cast<std::uint8_t>(*value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The break skips the increment, so field is the index of the last part read: 2 for three
  // fields, 1 for "7,8".
  if (field != 2) return std::nullopt;
  return out;
}

Result<std::vector<std::optional<Tints>>> resolve(const quor_formats::database::Database& database,
                                                  std::span<const std::string> liveries) {
  namespace db = quor_formats::database;
  const db::Table* livery = database.table("vehicle_livery");
  if (livery == nullptr) return fail("database table vehicle_livery is absent");
  const db::Table* suits = database.table("driver_suit");
  if (suits == nullptr) return fail("database table driver_suit is absent");
  std::vector<std::optional<Tints>> out;
  out.reserve(liveries.size());
  for (const std::string& name : liveries) {
    std::optional<std::int32_t> suit_id;
    for (const auto cells : livery->rows) {
      const db::Row row(*livery, cells);
      if (row.text("file_stringid") != name) continue;
      suit_id = row.int_("driver_suit_id");
      // The first row of the name decides, even if it gives no suit id; later rows of that name
      // are not tried.
      break;
    }
    std::optional<Tints> tints;
    if (suit_id) {
      for (const auto cells : suits->rows) {
        const db::Row row(*suits, cells);
        if (row.int_("id") != suit_id) continue;
        Tints found{};
        bool usable = true;
        for (std::size_t t = 0; t < 3 && usable; ++t) {
          const auto text = row.text("tint" + std::to_string(t + 1));
          const auto rgb = text ? parse(*text) : std::nullopt;
          if (rgb) found[t] = *rgb;
          // One unreadable tint ends the loop and drops the whole set, so a suit is never given
          // two of its three colours.
          usable = rgb.has_value();
        }
        if (usable) tints = found;
        // Ends the search even when the tints were unusable, so a later row with the same id does
        // not stand in.
        break;
      }
    }
    out.push_back(tints);
  }
  return out;
}

Result<std::vector<std::optional<Tints>>> read(const std::filesystem::path& game_root, std::span<const std::string> liveries) {
  auto database = quor_tools::read_database(game_root);
  if (!database) return fail(database.error().text());
  return resolve(*database, liveries);
}

std::optional<std::vector<texture_upload::Level>> decode(const quor_formats::texture::Texture& texture) {
  using quor_formats::texture::Format;
  using texture_upload::BlockKind;
  // The level decoder takes one buffer, the base level first and the smaller levels after it.
  // mip_levels leaves the base out, hence the + 1 in the call. Formats other than the three
  // block-compressed ones are read as plain BGRA8.
  std::vector<std::uint8_t> data(texture.base.begin(), texture.base.end());
  data.insert(data.end(), texture.mips.begin(), texture.mips.end());
  const BlockKind kind = texture.format == Format::Dxt1   ? BlockKind::bc1
                         : texture.format == Format::Dxt3 ? BlockKind::bc2
                         : texture.format == Format::Dxt5 ? BlockKind::bc3
                                                          : BlockKind::bgra8;
  return texture_upload::decode_format_levels(data, texture.width, texture.height, texture.mip_levels + 1, kind);
}

Result<std::vector<std::vector<std::uint8_t>>> tinted_levels(std::span<const texture_upload::Level> suit,
                                                            std::span<const texture_upload::Level> mask,
                                                            const Tints& tints) {
  if (suit.empty()) return fail("driver suit texture has no level");
  if (mask.empty()) return fail("driver suit mask has no level");
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(suit.size());
  for (const texture_upload::Level& level : suit) {
    const std::uint64_t w = level.width;
    const std::uint64_t h = level.height;
    const auto same = std::find_if(mask.begin(), mask.end(), [&](const auto& m) { return m.width == w && m.height == h; });
    const texture_upload::Level& m = same != mask.end() ? *same : mask.front();
    const std::uint64_t mw = m.width;
    const std::uint64_t mh = m.height;
    // The loops below index both buffers by these sizes, and an empty mask level would make mw - 1
    // wrap around.
    if (level.rgba.size() != w * h * 4 || m.rgba.size() != mw * mh * 4 || mw == 0 || mh == 0) {
      return fail("driver suit level size");
    }
    std::vector<std::uint8_t> pixels(w * h * 4);
    for (std::uint64_t y = 0; y < h; ++y) {
      for (std::uint64_t x = 0; x < w; ++x) {
        // Scales the suit pixel to the mask and rounds down: with a mask 4 wide over a suit 2
        // wide, x = 1 reads column 4 / 2 = 2.
        const std::uint64_t mx = std::min(x * mw / w, mw - 1);
        const std::uint64_t my = std::min(y * mh / h, mh - 1);
        const std::uint8_t* mp = m.rgba.data() + (my * mw + mx) * 4;
        const float r = static_cast<float>(mp[0]) / 255.0f;
        const float g = static_cast<float>(mp[1]) / 255.0f;
        const float b = static_cast<float>(mp[2]) / 255.0f;
        // The share no tint claims, which keeps the suit's own colour. A black mask gives 1 and
        // leaves the pixel as it was; channels that add up to more than 1 give 0.
        const float k = std::clamp(1.0f - (r + g + b), 0.0f, 1.0f);
        const std::uint8_t* sp = level.rgba.data() + (y * w + x) * 4;
        std::uint8_t* op = pixels.data() + (y * w + x) * 4;
        std::array<std::uint8_t, 3> rgb{};
        for (std::size_t c = 0; c < 3; ++c) {
          // With a mask red of 51, r is 0.2 and k is 0.8; a first tint of 0 in this channel gives
          // the factor 0.8, and a suit value of 200 becomes 160.
          const float factor = std::clamp(static_cast<float>(tints[0][c]) / 255.0f * r +
                                              static_cast<float>(tints[1][c]) / 255.0f * g +
                                              static_cast<float>(tints[2][c]) / 255.0f * b + k,
                                          0.0f, 1.0f);
          rgb[c] = static_cast<std::uint8_t>(std::min(std::round(factor * static_cast<float>(sp[c])), 255.0f));
        }
        // Red and blue change places for the BGRA layout that tinted_dds declares. Alpha comes
        // from the suit; the mask's alpha is not used.
        op[0] = rgb[2];
        op[1] = rgb[1];
        op[2] = rgb[0];
        op[3] = sp[3];
      }
    }
    out.push_back(std::move(pixels));
  }
  return out;
}

Result<quor_formats::texture::Dds> tinted_dds(std::span<const texture_upload::Level> suit,
                                             std::span<const texture_upload::Level> mask, const Tints& tints) {
  // An empty suit has already failed in this call, so the front() calls and size() - 1 below have
  // at least one level to work on.
  QUOR_TRY(auto levels, tinted_levels(suit, mask, tints));
  std::vector<std::uint8_t> rest;
  for (std::size_t i = 1; i < levels.size(); ++i) rest.insert(rest.end(), levels[i].begin(), levels[i].end());
  quor_formats::texture::Texture texture;
  texture.id = "driver_suit";
  texture.base = levels.front();
  texture.mips = rest;
  texture.width = suit.front().width;
  texture.height = suit.front().height;
  texture.mip_levels = static_cast<std::uint32_t>(suit.size() - 1);
  texture.format = quor_formats::texture::Format::Ui8x4;
  return texture.validated_dds();
}

}  // namespace quor_app::suit
