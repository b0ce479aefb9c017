/*
 * Turns a triangle dome and one DXT1 texture into the six faces of a cube image on the CPU. The
 * bake first checks its inputs with valid, because the later steps index vertices and block bytes
 * without bounds checks. It then scales the triangles and, per output texel, casts a ray along
 * direction, samples on a hit, tones in linear light and encodes to sRGB. The triangles, the
 * linear table and the block view are shared read-only between threads, while each chunk writes
 * its own rows and counts. bake_sized adds the process pool and a trace line.
 */
#include "quor_app/scene/sky/sky_environment.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quor_base/trace.hpp"
#include "quor_engine/tasks/tasks.hpp"
#include "quor_formats/render/texture.hpp"

namespace quor_app::sky_environment {

namespace {

using Vec3 = std::array<float, 3>;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

bool finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// The 256 linear values of the sRGB bytes, built once per bake.
std::array<float, 256> linear_table() {
  std::array<float, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = linear(static_cast<std::uint8_t>(i));
  return table;
}

// A DXT1 texture's texels, decoded on demand from its blocks.
class Blocks {
 public:
  // Holds a view of the block bytes, so they must outlive this object. The row length in blocks
  // rounds up, so a width of 5 takes 2 blocks.
  Blocks(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height)
      : data_(data), width_(width), height_(height), per_row_((width + 3) / 4) {}

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // The texel's 8-bit RGB.
  std::array<std::uint8_t, 3> texel(std::uint32_t x, std::uint32_t y) const {
    // Each 4 x 4 block takes 8 bytes, stored row by row. No bounds check is made here: x and y
    // must lie inside the texture and valid must have matched the data size to it.
    const std::size_t at = (static_cast<std::size_t>(y / 4) * per_row_ + x / 4) * 8;
    const std::uint16_t c0 = static_cast<std::uint16_t>(data_[at] | (data_[at + 1] << 8));
    const std::uint16_t c1 = static_cast<std::uint16_t>(data_[at + 2] | (data_[at + 3] << 8));
    const std::uint32_t bits = static_cast<std::uint32_t>(data_[at + 4]) | (static_cast<std::uint32_t>(data_[at + 5]) << 8) |
                               (static_cast<std::uint32_t>(data_[at + 6]) << 16) |
                               (static_cast<std::uint32_t>(data_[at + 7]) << 24);
    // The 2-bit indices run row by row from the lowest bits: texel (5, 2) is column 1, row 2 of
    // its block, so its shift is 2 * (2 * 4 + 1) = 18.
    const std::uint32_t shift = 2 * ((y % 4) * 4 + (x % 4));
    const std::uint32_t index = (bits >> shift) & 3u;
    const auto a = widen(c0);
    const auto b = widen(c1);
    switch (index) {
      case 0:
        return a;
      case 1:
        return b;
      case 2:
        // The order of the raw 16-bit endpoints selects the block's mode: c0 > c1 gives two blends
        // at thirds, otherwise index 2 is the midpoint and index 3 is black. The comparison must
        // use the packed values, not the widened ones.
        if (c0 > c1) return mixed(a, b, 2, 1, 3);
        return mixed(a, b, 1, 1, 2);
      default:
        if (c0 > c1) return mixed(a, b, 1, 2, 3);
        return {0, 0, 0};
    }
  }

 private:
  // Expands 5:6:5 to 8 bits by repeating the top bits in the low ones, so 0 stays 0 and the
  // largest value becomes 255. Red 16 gives 128 | 4 = 132, green 32 gives 128 | 2 = 130.
  static std::array<std::uint8_t, 3> widen(std::uint16_t c) {
    const std::uint32_t r = (c >> 11) & 31u;
    const std::uint32_t g = (c >> 5) & 63u;
    const std::uint32_t b = c & 31u;
    return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
            static_cast<std::uint8_t>((b << 3) | (b >> 2))};
  }
  // Weighted mean of two colours over d, truncated by the integer division; the weights add up to
  // d, so the result fits a byte.
  static std::array<std::uint8_t, 3> mixed(const std::array<std::uint8_t, 3>& a, const std::array<std::uint8_t, 3>& b,
                                           std::uint32_t wa, std::uint32_t wb, std::uint32_t d) {
    std::array<std::uint8_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) out[k] = static_cast<std::uint8_t>((wa * a[k] + wb * b[k]) / d);
    return out;
  }

  std::span<const std::uint8_t> data_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t per_row_;
};

// Bilinear and linear: repeating across U, clamped along V.
Vec3 sample(const Blocks& blocks, const std::array<float, 256>& table, float u, float v) {
  const float w = static_cast<float>(blocks.width());
  const float h = static_cast<float>(blocks.height());
  // The half texel moves from texel edges to texel centres. With a width of 16, u = 0.75 gives x =
  // 11.5, an even mix of columns 11 and 12; u = -0.25 wraps to the same place.
  const float x = (u - std::floor(u)) * w - 0.5f;
  const float y = std::clamp(v, 0.0f, 1.0f) * h - 0.5f;
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const float fx = x - fx0;
  const float fy = y - fy0;
  const auto wi = static_cast<std::int64_t>(blocks.width());
  const auto hi = static_cast<std::int64_t>(blocks.height());
  // x and y lie within -0.5 .. side + 0.5, so their floors fit an integer.
  const auto x0 = static_cast<std::int64_t>(fx0);
  const auto y0 = static_cast<std::int64_t>(fy0);
  // The second modulo is needed because C++ remainders keep the sign: column -1 must become the
  // last column, not a negative index.
  auto column = [&](std::int64_t c) { return static_cast<std::uint32_t>(((c % wi) + wi) % wi); };
  auto row = [&](std::int64_t r) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(r, 0, hi - 1)); };
  const auto t00 = blocks.texel(column(x0), row(y0));
  const auto t10 = blocks.texel(column(x0 + 1), row(y0));
  const auto t01 = blocks.texel(column(x0), row(y0 + 1));
  const auto t11 = blocks.texel(column(x0 + 1), row(y0 + 1));
  Vec3 out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // The table turns bytes into linear values before they are weighted, so the blend happens in
    // linear light rather than on sRGB codes.
    out[k] = (1.0f - fy) * ((1.0f - fx) * table[t00[k]] + fx * table[t10[k]]) +
             fy * ((1.0f - fx) * table[t01[k]] + fx * table[t11[k]]);
  }
  return out;
}

struct Hit {
  bool found = false;
  float distance = 0.0f;
  std::array<float, 2> uv{};
};

// The nearest triangle along the ray from the origin: the first hit in triangle order, replaced
// only by a strictly nearer one.
Hit cast(std::span<const Triangle> triangles, const Vec3& dir) {
  Hit best;
  for (const Triangle& tri : triangles) {
    // Möller-Trumbore intersection with the ray starting at zero: u and v are the weights of the
    // second and third corners.
    const Vec3 p = cross(dir, tri.edge2);
    const float det = dot(tri.edge1, p);
    // Skips rays parallel to the triangle and triangles without area, which would divide by nearly
    // zero. Taking the absolute value accepts both windings, so the dome is hit from inside
    // whichever way its triangles turn.
    if (std::fabs(det) < 1e-9f) continue;
    const float inv = 1.0f / det;
    const Vec3 s = sub(Vec3{0.0f, 0.0f, 0.0f}, tri.origin);
    const float u = dot(s, p) * inv;
    // The small margin lets a ray on an edge shared by two triangles hit at least one of them
    // despite rounding. The negated comparisons also reject NaN.
    if (!(u >= -1e-5f && u <= 1.00001f)) continue;
    const Vec3 q = cross(s, tri.edge1);
    const float v = dot(dir, q) * inv;
    if (!(v >= -1e-5f) || !(u + v <= 1.00001f)) continue;
    const float distance = dot(tri.edge2, q) * inv;
    if (!(distance > 0.0f)) continue;
    if (best.found && !(distance < best.distance)) continue;
    const float w = 1.0f - u - v;
    best = {true, distance,
            {w * tri.uv[0][0] + u * tri.uv[1][0] + v * tri.uv[2][0], w * tri.uv[0][1] + u * tri.uv[1][1] + v * tri.uv[2][1]}};
  }
  return best;
}

// Everything bake relies on for unchecked access. An empty index list passes here, but then the
// whole +y face misses and bake refuses it for holes.
bool valid(std::span<const std::array<float, 3>> positions, std::span<const std::array<float, 2>> uvs,
           std::span<const std::uint16_t> indices, const quor_formats::texture::Texture& texture, Tone tone,
           std::uint32_t n) {
  if (n < 1 || n > max_size) return false;
  if (!std::isfinite(tone.scale) || tone.scale < 0.0f || tone.scale > 16.0f) return false;
  if (!std::isfinite(tone.exponent) || tone.exponent < 0.01f || tone.exponent > 16.0f) return false;
  if (texture.format != quor_formats::texture::Format::Dxt1) return false;
  if (texture.width < 1 || texture.width > max_texture_side || texture.height < 1 || texture.height > max_texture_side) {
    return false;
  }
  const std::uint64_t blocks = static_cast<std::uint64_t>((texture.width + 3) / 4) * ((texture.height + 3) / 4);
  // The base level must be exactly its blocks and the mips must be empty: a 4 x 4 texture needs 8
  // bytes, and 8 more in the mips fail the first test.
  if (texture.base.size() + texture.mips.size() != 8 * blocks || texture.base.size() != 8 * blocks) return false;
  for (const auto& p : positions) {
    if (!finite(p)) return false;
  }
  for (const auto& t : uvs) {
    if (!finite(t)) return false;
  }
  if (positions.size() > max_vertices || uvs.size() != positions.size()) return false;
  if (indices.size() > max_indices || indices.size() % 3 != 0) return false;
  // Since uvs has as many entries as positions, this one bound covers lookups in both.
  return std::all_of(indices.begin(), indices.end(), [&](std::uint16_t i) { return i < positions.size(); });
}

}  // namespace

// The sRGB decoding curve: a straight segment near black, a 2.4 power above it.
float linear(std::uint8_t value) {
  const float c = static_cast<float>(value) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// The inverse curve of linear. Negative values clamp to 0 and values above 1 to 255, which matters
// because a tone scale of up to 16 can push colours past 1.
std::uint8_t encode(float v) {
  const float s = v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
  // NaN falls to 0 through the clamp's comparisons.
  const float scaled = std::round((s > 0.0f ? std::min(s, 1.0f) : 0.0f) * 255.0f);
  return static_cast<std::uint8_t>(std::min(scaled, 255.0f));
}

// Texel centres map to -1..1 on the face: for n = 4 the columns give -0.75, -0.25, 0.25 and 0.75.
// On the four side faces y is -t, so row 0 is the top. Normalising keeps the direction while
// making hit distances comparable in one unit.
std::array<float, 3> direction(std::uint32_t face, std::uint32_t row, std::uint32_t column, std::uint32_t n) {
  const float size = static_cast<float>(n);
  const float s = (static_cast<float>(column) + 0.5f) / size * 2.0f - 1.0f;
  const float t = (static_cast<float>(row) + 0.5f) / size * 2.0f - 1.0f;
  Vec3 d{};
  switch (face) {
    case 0: d = {1.0f, -t, s}; break;
    case 1: d = {-1.0f, -t, -s}; break;
    case 2: d = {s, 1.0f, -t}; break;
    case 3: d = {s, -1.0f, t}; break;
    case 4: d = {s, -t, -1.0f}; break;
    default: d = {-s, -t, 1.0f}; break;
  }
  const float length = std::sqrt(dot(d, d));
  return {d[0] / length, d[1] / length, d[2] / length};
}

Result<Baked> bake(std::span<const std::array<float, 3>> positions, std::span<const std::array<float, 2>> uvs,
                   std::span<const std::uint16_t> indices, const quor_formats::texture::Texture& texture, Tone tone,
                   std::uint32_t n, quor_engine::tasks::ComputePool* pool) {
  if (!valid(positions, uvs, indices, texture, tone, n)) return fail(unsupported);

  std::vector<Triangle> triangles;
  triangles.reserve(indices.size() / 3);
  // Brings the dome to about unit size, which the fixed thresholds in cast are meant for: the
  // determinant grows with the triangle's size, so unscaled corners would change what counts as
  // parallel.
  auto scaled = [](const Vec3& p) { return Vec3{p[0] / 20000.0f, p[1] / 20000.0f, p[2] / 20000.0f}; };
  for (std::size_t i = 0; i + 2 < indices.size(); i += 3) {
    const Vec3 a = scaled(positions[indices[i]]);
    const Vec3 b = scaled(positions[indices[i + 1]]);
    const Vec3 c = scaled(positions[indices[i + 2]]);
    triangles.push_back({{uvs[indices[i]], uvs[indices[i + 1]], uvs[indices[i + 2]]}, a, sub(b, a), sub(c, a)});
  }
  const auto table = linear_table();
  const Blocks blocks(texture.base, texture.width, texture.height);

  Baked out;
  out.image.width = n;
  out.image.height = n;
  out.image.layers = 6;
  out.image.dimension = quor_engine::image::Dimension::cube;
  out.image.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
  out.image.keep_cpu_copy = true;
  const std::size_t rows = 6 * static_cast<std::size_t>(n);
  out.image.data.assign(rows * n * 4, 0);

  // Each chunk owns whole rows of the output and its own counts; the counts add up the same in
  // any order.
  struct Counts {
    std::uint64_t hits = 0;
    std::uint64_t upper_misses = 0;
  };
  // Without a pool there is one chunk. With a pool there are at least 4, as rows is never below 6,
  // so the single-chunk branch below is the only one that runs with a null pool.
  const std::size_t chunks = pool ? std::min<std::size_t>(rows, 4 * (pool->thread_count() + 1)) : 1;
  std::vector<Counts> counts(chunks);
  auto rows_of = [&](std::size_t begin, std::size_t end, Counts& into) {
    for (std::size_t r = begin; r < end; ++r) {
      const auto face = static_cast<std::uint32_t>(r / n);
      const auto row = static_cast<std::uint32_t>(r % n);
      std::uint8_t* texel = out.image.data.data() + r * n * 4;
      for (std::uint32_t column = 0; column < n; ++column, texel += 4) {
        const Vec3 dir = direction(face, row, column, n);
        const Hit hit = cast(triangles, dir);
        if (!hit.found) {
          // The fill is copied as finished sRGB bytes, so the tone does not affect it.
          std::copy(ground_fill.begin(), ground_fill.end(), texel);
          // Directions exactly on the horizon have y = 0 and do not count as holes.
          if (dir[1] > 0.0f) ++into.upper_misses;
          continue;
        }
        ++into.hits;
        const Vec3 colour = sample(blocks, table, hit.uv[0], hit.uv[1]);
        for (std::size_t k = 0; k < 3; ++k) {
          // Scale comes before the exponent, both on linear values; swapping them would give
          // another colour whenever the exponent is not 1.
          texel[k] = encode(std::pow(std::max(colour[k] * tone.scale, 0.0f), tone.exponent));
        }
        texel[3] = 255;
      }
    }
  };
  if (chunks == 1) {
    rows_of(0, rows, counts[0]);
  } else {
    // Rounded up so that all rows are covered, which can leave the last chunks empty: 12 rows in 8
    // chunks give 2 rows each, and chunks 6 and 7 are clamped to 12..12.
    const std::size_t per = (rows + chunks - 1) / chunks;
    pool->for_chunks(chunks, chunks, [&](std::size_t begin, std::size_t end) {
      for (std::size_t c = begin; c < end; ++c) rows_of(std::min(rows, c * per), std::min(rows, (c + 1) * per), counts[c]);
    });
  }
  // Reads what the chunks wrote, so for_chunks must have finished all of them before it returns.
  for (const Counts& c : counts) {
    out.hits += c.hits;
    out.upper_misses += c.upper_misses;
  }
  // The division truncates: at n = 256 up to 655 misses pass, while below n = 10 the limit is 0
  // and a single miss refuses the bake.
  if (out.upper_misses > static_cast<std::uint64_t>(n) * n / 100) return fail(excessive_holes);
  return out;
}

std::string line(const Baked& baked) {
  return "source_sky_ibl cube=" + std::to_string(baked.image.width) + " faces=6 source_hits=" +
         std::to_string(baked.hits) + " upper_misses=" + std::to_string(baked.upper_misses) +
         " lower_fill=authored-ground radiometry=authored";
}

Result<quor_engine::image::Image> bake_sized(std::span<const std::array<float, 3>> positions,
                                             std::span<const std::array<float, 2>> uvs,
                                             std::span<const std::uint16_t> indices,
                                             const quor_formats::texture::Texture& texture, Tone tone, std::uint32_t n) {
  QUOR_TRY(Baked baked, bake(positions, uvs, indices, texture, tone, n, quor_engine::tasks::compute_pool()));
  quor_base::trace::line(line(baked));
  // The explicit move is needed because a member of a local is not moved implicitly; without it
  // the whole cube would be copied.
  return std::move(baked.image);
}

}  // namespace quor_app::sky_environment
