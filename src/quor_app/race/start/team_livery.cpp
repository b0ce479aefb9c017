/*
 * Paints a team's design onto car body textures and puts the result into the race's texture banks.
 * A design is a pattern file and three colours, converted from and to text by parse and write. For
 * one car, load reads the user livery package, the pattern and the livery maps, and composite
 * draws the pattern through the maps' triangles onto the main texture. At the top, apply loads the
 * player's and the teammate's cars, then stores their textures and copies the player's paint to
 * opponents in the same car.
 */
#include "quor_app/race/start/team_livery.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "quor_app/package/read.hpp"
#include "quor_base/items.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_app::team_livery {
namespace {

// Six hexadecimal digits in either case; like the number reader the colours were once read
// with, a leading "+" may stand in place of the first digit.
std::expected<Colour, std::string> colour(std::string_view field) {
  std::string_view digits = field;
  // from_chars takes no leading plus, so it is removed first. "+12345" then reads as 0x012345,
  // whose red is 0x01.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  // The end check refuses text that is only partly a number: "12x456" stops at the x. The count of
  // six characters is not checked here but in Design::parse.
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
    return std::unexpected("bad team_livery colour");
  }
  // Each cast keeps the low byte, so 0x12ab34 splits into 0x12, 0xab and 0x34.
  return Colour{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                static_cast<std::uint8_t>(value)};
}

}  // namespace

std::expected<Design, std::string> Design::parse(std::string_view text) {
  const std::vector<std::string_view> parts = quor_base::split_trimmed(text, ',');
  const std::string_view pattern = parts[0];
  // load appends the name to the liveries folder, so it has to be a plain file name without
  // separators.
  if (pattern.empty() || pattern.find_first_of("/\\") != std::string_view::npos) {
    return std::unexpected("team_livery needs a pattern file");
  }
  Design design{std::string(pattern), {}};
  for (std::size_t i = 0; i < 3; ++i) {
    // The count is tested before the part is indexed, so text with too few fields ends in the
    // error.
    if (parts.size() <= i + 1 || parts[i + 1].size() != 6) {
      return std::unexpected("team_livery needs three RRGGBB colours");
    }
    QUOR_TRY(auto c, colour(parts[i + 1]));
    design.colours[i] = c;
  }
  if (parts.size() > 4) return std::unexpected("team_livery has extra fields");
  return design;
}

// Gives one spelling for a design however it was typed: lower-case digits, no spaces and no plus,
// so "+12345" comes back as "012345". The high half of each channel goes first: 128 becomes "80".
std::string Design::write() const {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = pattern;
  for (const Colour& c : colours) {
    out += ',';
    for (std::uint8_t channel : c) {
      out += hex[channel >> 4];
      out += hex[channel & 15];
    }
  }
  return out;
}

Result<Image> decode(const quor_formats::texture::Texture& texture) {
  using quor_formats::texture::Format;
  namespace tu = texture_upload;
  // Only the base level is decoded, since composite works on a single image.
  Image out{texture.width, texture.height, {}};
  const std::uint64_t texels = std::uint64_t{texture.width} * texture.height;
  if (texture.format == Format::Ui8x4) {
    out.rgba.assign(texture.base.begin(), texture.base.end());
    // Has to come before the resize, which would fill missing data with zeros. Data beyond the
    // base level's texels is cut off.
    if (out.rgba.size() < texels * 4) return fail("livery texture size");
    out.rgba.resize(texels * 4);
    // The stored order is B, G, R, A, and the rest of this code expects red first.
    for (std::size_t i = 0; i + 3 < out.rgba.size(); i += 4) std::swap(out.rgba[i], out.rgba[i + 2]);
  } else {
    // Formats other than Ui8x4, Dxt5 and Dxt3 are decoded as bc1.
    const tu::BlockKind kind = texture.format == Format::Dxt5   ? tu::BlockKind::bc3
                               : texture.format == Format::Dxt3 ? tu::BlockKind::bc2
                                                                : tu::BlockKind::bc1;
    auto decoded = tu::decode_blocks(texture.base, texture.width, texture.height, 1, kind);
    if (!decoded) return fail("undecodable livery texture");
    out.rgba = std::move(*decoded);
  }
  if (out.rgba.size() != texels * 4) return fail("livery texture size");
  return out;
}

namespace {

// The pattern's red, green and blue at a texel position, bilinear, neighbours clamped to the
// last column and row.
std::array<float, 3> sample(const Image& pattern, float x, float y) {
  // The casts round down and need positions from 0 to the last column and row; composite clamps
  // them to that range. At x = 2.25 the columns are 2 and 3 with fx = 0.25, so values 0 and 1
  // blend to 0.25. On the last column both neighbours are the same texel.
  const std::uint32_t x0 = static_cast<std::uint32_t>(x);
  const std::uint32_t y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(x0 + 1, pattern.width - 1);
  const std::uint32_t y1 = std::min(y0 + 1, pattern.height - 1);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const auto at = [&](std::uint32_t px, std::uint32_t py, std::size_t c) {
    return static_cast<float>(pattern.rgba[(std::size_t{py} * pattern.width + px) * 4 + c]) / 255.0f;
  };
  std::array<float, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    const float top = at(x0, y0, c) + (at(x1, y0, c) - at(x0, y0, c)) * fx;
    const float bottom = at(x0, y1, c) + (at(x1, y1, c) - at(x0, y1, c)) * fx;
    out[c] = top + (bottom - top) * fy;
  }
  return out;
}

}  // namespace

Painted composite(const Image& body, const Image& pattern, std::span<const quor_formats::livery_map::LiveryMap> maps,
                  const std::array<Colour, 3>& colours) {
  // Starts as a copy of the body, so texels outside the triangles keep their colour. When the
  // sizes do not fit, this copy is returned as it is, with a covered count of 0.
  Painted out{body, 0};
  const std::uint64_t texels = std::uint64_t{body.width} * body.height;
  if (body.rgba.size() != texels * 4 || pattern.width == 0 || pattern.height == 0 ||
      pattern.rgba.size() != std::uint64_t{pattern.width} * pattern.height * 4) {
    return out;
  }
  // One flag per texel, so a texel painted by several triangles counts once.
  std::vector<bool> covered(texels, false);
  const float w = static_cast<float>(body.width);
  const float h = static_cast<float>(body.height);
  const float wp = static_cast<float>(pattern.width);
  const float hp = static_cast<float>(pattern.height);
  std::array<std::array<float, 3>, 3> shares{};
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t c = 0; c < 3; ++c) shares[k][c] = static_cast<float>(colours[k][c]) / 255.0f;
  }
  for (const auto& map : maps) {
    // A vertex needs both a body and a pattern position. Triangles that refer to one beyond the
    // shorter list are skipped, as are one or two leftover indices at the end.
    const std::size_t vertices = std::min(map.body.size(), map.pattern.size());
    for (std::size_t t = 0; t + 2 < map.indices.size(); t += 3) {
      const std::array<std::size_t, 3> v{map.indices[t], map.indices[t + 1], map.indices[t + 2]};
      if (v[0] >= vertices || v[1] >= vertices || v[2] >= vertices) continue;
      std::array<std::array<float, 2>, 3> p{};
      for (std::size_t i = 0; i < 3; ++i) p[i] = {map.body[v[i]][0] * w, map.body[v[i]][1] * h};
      // Twice the signed area in texels. The sign is kept on purpose: edge divides by it, which
      // makes the weights positive inside the triangle whichever way its corners run.
      const float area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
      // A triangle without area covers nothing and would make edge divide by zero or nearly so.
      if (!std::isfinite(area) || std::fabs(area) < 1e-12f) continue;
      const float min_x = std::min({p[0][0], p[1][0], p[2][0]});
      const float max_x = std::max({p[0][0], p[1][0], p[2][0]});
      const float min_y = std::min({p[0][1], p[1][1], p[2][1]});
      const float max_y = std::max({p[0][1], p[1][1], p[2][1]});
      // Clamped while still a float, so a triangle reaching past the image is cut at its border
      // and a huge coordinate cannot overflow the integer. The upper bound is exclusive: from 1.2
      // to 3.4 the columns are 1, 2 and 3.
      const auto first = [](float v, float limit) { return static_cast<std::int64_t>(std::clamp(std::floor(v), 0.0f, limit)); };
      const auto last = [](float v, float limit) { return static_cast<std::int64_t>(std::clamp(std::ceil(v), 0.0f, limit)); };
      for (std::int64_t y = first(min_y, h); y < last(max_y, h); ++y) {
        for (std::int64_t x = first(min_x, w); x < last(max_x, w); ++x) {
          // Coverage is decided at the texel's centre.
          const float cx = static_cast<float>(x) + 0.5f;
          const float cy = static_cast<float>(y) + 0.5f;
          const auto edge = [&](const auto& a, const auto& b) {
            return ((b[0] - a[0]) * (cy - a[1]) - (cx - a[0]) * (b[1] - a[1])) / area;
          };
          // Each weight belongs to the corner opposite its edge: w0 is 1 at p[0] and 0 along the
          // edge from p[1] to p[2]. The three add up to 1.
          const float w0 = edge(p[1], p[2]);
          const float w1 = edge(p[2], p[0]);
          const float w2 = edge(p[0], p[1]);
          // A weight of exactly 0 still paints. A centre on an edge shared by two triangles is
          // thus painted by both, the later one winning, instead of leaving a gap.
          if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) continue;
          const auto& s0 = map.pattern[v[0]];
          const auto& s1 = map.pattern[v[1]];
          const auto& s2 = map.pattern[v[2]];
          // The half texel is taken off because sample counts from texel centres: 0.5 across a
          // pattern 8 wide gives 3.5, midway between texels 3 and 4. Positions outside the pattern
          // are held at its border and do not repeat.
          const float px = std::clamp((w0 * s0[0] + w1 * s1[0] + w2 * s2[0]) * wp - 0.5f, 0.0f, wp - 1.0f);
          const float py = std::clamp((w0 * s0[1] + w1 * s1[1] + w2 * s2[1]) * hp - 0.5f, 0.0f, hp - 1.0f);
          const auto rgb = sample(pattern, px, py);
          const std::size_t at = (static_cast<std::size_t>(y) * body.width + static_cast<std::size_t>(x)) * 4;
          // The body's own texel, not one an earlier triangle painted.
          const float a = static_cast<float>(body.rgba[at + 3]) / 255.0f;
          for (std::size_t c = 0; c < 3; ++c) {
            // The pattern's red, green and blue are the amounts of the first, second and third
            // colour. Where they overlap the sum can pass 1 and is capped.
            const float design = std::min(1.0f, rgb[0] * shares[0][c] + rgb[1] * shares[1][c] + rgb[2] * shares[2][c]);
            const float own = static_cast<float>(body.rgba[at + c]) / 255.0f;
            // The body's alpha says how much of its own colour stays: 1 keeps it, 0 shows the
            // design alone. With own 200, design 100 and alpha 0.2 the result is 100 + 100 x 0.2 =
            // 120. The alpha channel itself is left unchanged.
            const float value = std::round(255.0f * (design + (own - design) * a));
            out.body.rgba[at + c] = static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f));
          }
          covered[static_cast<std::size_t>(y) * body.width + static_cast<std::size_t>(x)] = true;
        }
      }
    }
  }
  out.covered = static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), true));
  return out;
}

// Relative to the game folder. available and load both build their path from it, so they look at
// the same file.
std::filesystem::path user_package(const quor_tools::car::Car& car) {
  const std::string& stem = car.stem();
  return std::filesystem::path("cars") / stem / "livery_user" / "textures_high" / (stem + "_tex_high_user.pssg");
}

bool available(const std::filesystem::path& game_root, const quor_tools::car::Car& car) {
  // The overload with an error code reports a path that cannot be examined as false instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_regular_file(game_root / user_package(car), error);
}

Result<TextureBank> load(const std::filesystem::path& game_root, const quor_tools::car::Car& car, std::string_view prefix,
                         const Design& design) {
  // The user livery's textures, the main one decoded for painting.
  QUOR_TRY(const auto package_bytes, read(game_root / user_package(car)));
  QUOR_TRY(const auto package, reader(quor_formats::pssg::read_tree(package_bytes)));
  QUOR_TRY(const auto textures, reader(quor_formats::texture::read_textures(package)));
  const std::string main_name = car.texture("main");
  TextureBank out;
  std::optional<Image> body;
  for (const auto& texture : textures) {
    if (auto error = quor_base::utf8::error(texture.id)) return fail(*error);
    // Every texture of the package goes into the bank under the prefix, the main one too; its
    // unpainted entry is replaced at the end.
    out.insert_or_assign(std::string(prefix) + std::string(texture.id), texture.validated_dds().bytes);
    if (texture.id == main_name) {
      QUOR_TRY(body, decode(texture));
    }
  }
  // Tested after the loop because the main texture may stand anywhere in the package.
  if (!body) return fail("livery_user package without the main texture");

  QUOR_TRY(const auto pattern_bytes, read(game_root / "cars" / "user_liveries" / "liveries" / design.pattern));
  QUOR_TRY(const auto pattern_tree, reader(quor_formats::pssg::read_tree(pattern_bytes)));
  QUOR_TRY(const auto pattern_textures, reader(quor_formats::texture::read_textures(pattern_tree)));
  if (pattern_textures.empty()) return fail("pattern file without a texture");
  // A pattern file may hold several textures; the first is the one used.
  QUOR_TRY(const Image pattern, decode(pattern_textures.front()));

  QUOR_TRY(const auto map_bytes, read(game_root / car.file("_livery.pssg")));
  QUOR_TRY(const auto map_tree, reader(quor_formats::pssg::read_tree(map_bytes)));
  QUOR_TRY(const auto maps, reader(quor_formats::livery_map::read(map_tree)));

  const Painted painted = composite(*body, pattern, maps, design.colours);
  const std::string text = design.write();
  // The colours are what follows the first comma of the written design, which works because a
  // parsed pattern name contains no comma.
  quor_base::trace::line("team_livery car=" + car.stem() + " pattern=" + design.pattern +
                         " colours=" + text.substr(text.find(',') + 1) + " sources=" + std::to_string(maps.size()) +
                         " covered=" + std::to_string(painted.covered) + " size=" + std::to_string(body->width) + "x" +
                         std::to_string(body->height));
  QUOR_TRY(auto dds, car_numbers::opaque_dds(painted.body.rgba, painted.body.width, painted.body.height));
  out.insert_or_assign(std::string(prefix) + main_name, std::move(dds));
  return out;
}

namespace {

// Keys begin with the car's slot, so index 3 gives "car3/".
std::string slot_prefix(std::size_t index) { return "car" + std::to_string(index) + "/"; }

}  // namespace

Result<std::size_t> apply(const std::filesystem::path& game_root, const quor_tools::car::Car& player,
                          std::span<const OpponentCar> opponents, const car_numbers::TextureSet& textures,
                          std::optional<std::uint64_t> teammate, const Design& design) {
  // Both liveries are loaded before a bank is touched, so an error in either returns with the
  // textures unchanged. A car without a user package is no error and stays unpainted.
  std::optional<TextureBank> own;
  if (available(game_root, player)) {
    QUOR_TRY(own, load(game_root, player, textures.prefixed ? "car0/" : "", design));
  }
  const OpponentCar* second = nullptr;
  // teammate counts from 1, so 2 means opponents[1]. Zero or a number past the list selects
  // nobody.
  if (teammate && *teammate >= 1 && *teammate <= opponents.size()) second = &opponents[*teammate - 1];
  std::optional<TextureBank> theirs;
  if (second != nullptr && available(game_root, second->car)) {
    QUOR_TRY(theirs, load(game_root, second->car, slot_prefix(second->index), design));
  }

  std::size_t painted = 0;
  if (own) {
    ++painted;
    const std::string own_prefix = textures.prefixed ? "car0/" : "";
    for (const auto& [key, dds] : *own) {
      TextureBank* bank = textures.player_bank(key);
      // A texture that no player bank claims goes into the last one, and is dropped when there are
      // no banks.
      if (bank == nullptr && !textures.player.empty()) bank = &textures.player.back();
      if (bank != nullptr) bank->insert_or_assign(key, dds);
    }
    // The opponents that drive the player's car show its paint too: each of their textures
    // that the player's livery repaints, under their own keys.
    for (std::size_t k = 0; k < opponents.size() && k < textures.opponents.size(); ++k) {
      // The teammate is told apart by address, not by car, since several opponents may drive the
      // same one; its textures come from its own load below.
      if (&opponents[k] == second || opponents[k].car.stem() != player.stem()) continue;
      TextureBank& map = textures.opponents[k];
      bool changed = false;
      for (const auto& [key, dds] : *own) {
        // Swaps the player's prefix for the opponent's: with prefixed keys, "car0/body" becomes
        // "car3/body" for index 3.
        const std::string theirs_key = slot_prefix(opponents[k].index) + key.substr(own_prefix.size());
        // Replaces entries that are there and adds none. The data is copied, not moved, because
        // further opponents may need it.
        if (const auto found = map.find(theirs_key); found != map.end()) {
          found->second = dds;
          changed = true;
        }
      }
      if (changed) ++painted;
    }
  }
  if (theirs) {
    ++painted;
    // The bank is found by position in the list, while the keys carry the car's index; the two
    // need not be equal.
    const std::size_t k = static_cast<std::size_t>(second - opponents.data());
    if (k < textures.opponents.size()) {
      // Unlike the copies of the player's paint, this also adds textures the bank did not hold.
      for (auto& [key, dds] : *theirs) textures.opponents[k].insert_or_assign(key, std::move(dds));
    }
  }
  return painted;
}

}  // namespace quor_app::team_livery
