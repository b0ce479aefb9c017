/*
 * Gives a larger BGRA8 override the alpha of the BC3 texture it replaces. retain_alpha decodes the
 * source, scale_shift turns the size ratio into the number m of levels the source lacks,
 * complete_chain extends the source's alpha downwards, and enlarge makes the m levels above it.
 * Override level p then takes source level p - m. Both forms of apply end in the texture override
 * mechanism, which is handed retain_alpha as its transform.
 */
#include "quor_app/scene/track_surface/surface_rgb.hpp"

#include <algorithm>

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/graphics/textures/texture_overrides.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_app::surface_rgb {

namespace {

// The 4-byte magic and the 124-byte DDS header; the offsets below count from the start of the
// file, with height stored before width.
constexpr std::size_t header_size = 128;
// Where the decoded DDS keeps its sizes.
constexpr std::size_t height_at = 12;
constexpr std::size_t width_at = 16;
constexpr std::size_t mips_at = 28;

// The clamp keeps a short side at 1 while the long one still shrinks: 256 x 64 at level 7 is 2 x
// 1. The level must be below 32, the width of the shifted type.
std::uint32_t side(std::uint32_t full, std::uint32_t level) noexcept { return std::max<std::uint32_t>(1, full >> level); }

// Floor division and the non-negative remainder, for the enlargement's sample positions.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  // C++ division truncates towards zero, so -1 / 4 gives 0; the correction makes it -1, which
  // leaves a non-negative remainder of 3.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
// For a positive n the result lies in 0 to n - 1: -1 with n = 4 gives 3, the far edge.
std::int64_t wrap(std::int64_t a, std::int64_t n) noexcept { return ((a % n) + n) % n; }

}  // namespace

std::optional<std::uint32_t> scale_shift(std::uint32_t ws, std::uint32_t hs, std::uint32_t wo,
                                         std::uint32_t ho) noexcept {
  // The zero test must come first because the sides are divisors. Integer quotients hide
  // remainders (9 / 4 equals 8 / 4), so the exact comparisons below are still needed.
  if (ws == 0 || hs == 0 || wo / ws != ho / hs) return std::nullopt;
  // Widened to 64 bits because doubling a side of 2147483648 in 32 bits would wrap to 0.
  const std::uint64_t w = ws;
  const std::uint64_t h = hs;
  if (wo == 2 * w && ho == 2 * h) return 1;
  if (wo == 4 * w && ho == 4 * h) return 2;
  return std::nullopt;
}

void complete_chain(std::vector<Alpha>& chain) {
  QUOR_ASSERT(!chain.empty());
  while (chain.back().width > 1 || chain.back().height > 1) {
    const Alpha& below = chain.back();
    Alpha next;
    next.width = std::max<std::uint32_t>(1, below.width / 2);
    next.height = std::max<std::uint32_t>(1, below.height / 2);
    // A side already at 1 is sampled once, which keeps the reads inside the level.
    const std::uint32_t sx = below.width > 1 ? 2 : 1;
    const std::uint32_t sy = below.height > 1 ? 2 : 1;
    const std::uint32_t n = sx * sy;
    next.bytes.reserve(std::size_t{next.width} * next.height);
    for (std::uint32_t y = 0; y < next.height; ++y) {
      for (std::uint32_t x = 0; x < next.width; ++x) {
        std::uint32_t sum = 0;
        for (std::uint32_t dy = 0; dy < sy; ++dy) {
          for (std::uint32_t dx = 0; dx < sx; ++dx) {
            sum += below.bytes[std::size_t{y * sy + dy} * below.width + (x * sx + dx)];
          }
        }
        // Adding n / 2 rounds halves up: 0 and 255 give (255 + 1) / 2 = 128.
        next.bytes.push_back(static_cast<std::uint8_t>((sum + n / 2) / n));
      }
    }
    // May reallocate the vector and so invalidate `below`, which must not be used after this.
    chain.push_back(std::move(next));
  }
}

Alpha enlarge(const Alpha& level, std::uint32_t factor) {
  const std::int64_t f = factor;
  // Positions are counted in units of 1 / (2f) of a source pixel, which makes the half-pixel
  // offsets whole numbers.
  const std::int64_t d = 2 * f;
  const std::int64_t ws = level.width;
  const std::int64_t hs = level.height;
  const auto a = [&](std::int64_t x, std::int64_t y) -> std::int64_t {
    return level.bytes[static_cast<std::size_t>(y * ws + x)];
  };
  Alpha out;
  out.width = level.width * factor;
  out.height = level.height * factor;
  out.bytes.reserve(std::size_t{out.width} * out.height);
  for (std::int64_t j = 0; j < hs * f; ++j) {
    const std::int64_t yn = 2 * j + 1 - f;
    const std::int64_t y0 = floor_div(yn, d);
    const std::int64_t fy = yn - y0 * d;
    const std::int64_t ya = wrap(y0, hs);
    const std::int64_t yb = wrap(y0 + 1, hs);
    for (std::int64_t i = 0; i < ws * f; ++i) {
      // For f = 2 and i = 0, xn is -1, so x0 is -1 and fx is 3: the wrapped last column weighs 1/4
      // and column 0 weighs 3/4. A row of 0, 255 therefore starts with 64.
      const std::int64_t xn = 2 * i + 1 - f;
      const std::int64_t x0 = floor_div(xn, d);
      const std::int64_t fx = xn - x0 * d;
      const std::int64_t xa = wrap(x0, ws);
      const std::int64_t xb = wrap(x0 + 1, ws);
      const std::int64_t top = (d - fx) * a(xa, ya) + fx * a(xb, ya);
      const std::int64_t bottom = (d - fx) * a(xa, yb) + fx * a(xb, yb);
      // The weights sum to d * d and half of that is added for rounding, so the quotient never
      // exceeds 255 and the cast loses nothing.
      out.bytes.push_back(static_cast<std::uint8_t>((top * (d - fy) + bottom * fy + d * d / 2) / (d * d)));
    }
  }
  return out;
}

// Meant to run once per override: as soon as the retained alpha holds a value below 255, the
// opaque check in the validation refuses the buffer.
Result<> retain_alpha(std::span<const std::uint8_t> source, std::vector<std::uint8_t>& override_dds) {
  // 1. The override as the validation accepts it.
  QUOR_TRY(const texture_overrides::Envelope target, texture_overrides::validate(override_dds));

  // 2 and 3. The source's alpha decoded, every level, and its sizes.
  const auto decoded = body_occlusion::derive_with(source, [](body_occlusion::Pixel p) {
    // Only the alpha is read back from the decoded copy, so its colour can be constant.
    return body_occlusion::Pixel{255, 255, 255, p[3]};
  });
  if (!decoded) return fail("surface source alpha: " + decoded.error());
  const auto word = [&](std::size_t at) { return *quor_formats::load_u32_le(*decoded, at); };
  const std::uint32_t hs = word(height_at);
  const std::uint32_t ws = word(width_at);
  // A DDS of its base level alone may record 0 levels.
  const std::uint32_t ls = std::max<std::uint32_t>(1, word(mips_at));

  // 4. The scale.
  const auto m = scale_shift(ws, hs, target.width, target.height);
  if (!m) return fail(not_2x_or_4x);

  // 5. The source's alpha levels; the decoder's output holds exactly these.
  std::vector<Alpha> chain;
  std::size_t at = header_size;
  for (std::uint32_t k = 0; k < ls; ++k) {
    Alpha level{{}, side(ws, k), side(hs, k)};
    const std::size_t pixels = std::size_t{level.width} * level.height;
    QUOR_ASSERT(at + pixels * 4 <= decoded->size());
    level.bytes.reserve(pixels);
    // Pixels are four bytes with alpha last.
    for (std::size_t p = 0; p < pixels; ++p) level.bytes.push_back((*decoded)[at + p * 4 + 3]);
    at += pixels * 4;
    chain.push_back(std::move(level));
  }
  QUOR_ASSERT(at == decoded->size() && !chain.empty());

  // 6. Down to 1 x 1.
  complete_chain(chain);

  // 7. Each override level takes the enlarged top level or a level of the chain. The levels are
  // checked before any byte is written, so a refusal leaves the override as it came.
  std::vector<Alpha> levels;
  for (std::uint32_t p = 0; p < target.mips; ++p) {
    // At four times the size m is 2: level 0 is enlarged by 4, level 1 by 2, and level 2 is the
    // source's own top level. Past the end of the chain an empty level is used, which the size
    // check below turns into mip_mismatch.
    Alpha level = p < *m ? enlarge(chain.front(), 1u << (*m - p))
                         : (p - *m < chain.size() ? chain[p - *m] : Alpha{});
    if (level.bytes.size() != std::size_t{side(target.width, p)} * side(target.height, p)) return fail(mip_mismatch);
    levels.push_back(std::move(level));
  }
  at = header_size;
  for (const Alpha& level : levels) {
    for (const std::uint8_t value : level.bytes) {
      // Writing only every fourth byte is what keeps the override's colour.
      override_dds[at + 3] = value;
      at += 4;
    }
  }
  QUOR_ASSERT(at == override_dds.size());

  // 8.
  quor_base::trace::line("surface_rgb source_alpha_mips=" + std::to_string(ls) + " derived_large_levels=" +
                         std::to_string(*m) +
                         " alpha_decode=shared-BC3 candidate_RGB_bytes=unchanged source_GPU_bit_parity=unverified");
  return {};
}

Result<> apply(const std::filesystem::path& manifest, const std::filesystem::path& directory,
               std::map<std::string, std::vector<std::uint8_t>>& textures, const std::set<std::string>& overridable) {
  // The contract is the tag the manifest must carry; a manifest with the mechanism's own tag is
  // refused.
  QUOR_TRY(const auto applied, texture_overrides::apply_with(manifest, directory, textures, overridable, contract,
                                                             retain_alpha));
  (void)applied;
  return {};
}

Result<> apply(const std::filesystem::path& manifest, std::map<std::string, std::vector<std::uint8_t>>& textures,
               const std::set<std::string>& overridable) {
  return apply(manifest, settings::data_dir(), textures, overridable);
}

}  // namespace quor_app::surface_rgb
