/*
 * Turns patches and sprites into ground cover data of two kinds. One is a little-endian byte
 * stream of patches, the other a PSSG data block of float sprites, and a small XML tree carries
 * the draw distances. The helpers for a square patch and a unit sprite return plain descriptions,
 * which callers may alter before passing them to the writers. Counts are taken from the
 * containers, so they follow such changes.
 */
#include "quor_fixtures/scene/ground_cover_writer.hpp"

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::ground_cover {

// Each patch takes 32 bytes of bounds and counts, then 12 per position, 6 per triangle and 6 per
// vertex of weights. A square with 4 vertices and 2 triangles thus takes 32 + 48 + 12 + 24 = 116
// bytes.
std::vector<std::uint8_t> write_patches(const std::vector<Patch>& patches) {
  ByteWriter out;
  out.u32_le(static_cast<std::uint32_t>(patches.size()));
  for (const Patch& p : patches) {
    for (const float b : p.bounds) out.f32_le(b);
    out.u32_le(static_cast<std::uint32_t>(p.positions.size())).u32_le(static_cast<std::uint32_t>(p.triangles.size()));
    for (const auto& v : p.positions) out.f32_le(v[0]).f32_le(v[1]).f32_le(v[2]);
    for (const auto& t : p.triangles) out.u16_le(t[0]).u16_le(t[1]).u16_le(t[2]);
    // Runs over positions, not weights, so the block has one record per vertex even if the weight
    // list is shorter; surplus weights are not written.
    for (std::size_t v = 0; v < p.positions.size(); ++v) {
      // Sets the first weight to 15 and leaves the other eleven at 0.
      std::array<std::uint8_t, 12> w{15};
      if (v < p.weights.size()) w = p.weights[v];
      // Two weights share a byte, the even index in the low four bits: 3 followed by 10 gives
      // 0xA3.
      for (std::size_t k = 0; k < 12; k += 2) out.u8(static_cast<std::uint8_t>((w[k] & 0x0F) | (w[k + 1] << 4)));
    }
  }
  return std::move(out).take();
}

// Minimum and maximum y are equal because the patch is flat. The index order 0, 2, 1 and 0, 3, 2
// makes both triangle normals point to +y; swapping two indices would turn a face over.
Patch square(float x, float y, float z, float size) {
  return {{x, y, z, x + size, y, z + size},
          {{x, y, z}, {x + size, y, z}, {x + size, y, z + size}, {x, y, z + size}},
          {{0, 2, 1}, {0, 3, 2}},
          {}};
}

pssg::Element cover_type(std::uint32_t number, const std::vector<Sprite>& sprites,
                         std::optional<std::uint32_t> second) {
  std::vector<std::uint8_t> data;
  for (const Sprite& s : sprites) {
    // The order corners, texture, user data gives 8 + 8 + 5 = 21 floats, or 84 bytes, which has to
    // agree with the "stride" attribute below.
    std::vector<float> f;
    for (const auto& c : s.corners) f.insert(f.end(), c.begin(), c.end());
    for (const auto& t : s.texture) f.insert(f.end(), t.begin(), t.end());
    f.insert(f.end(), s.user.begin(), s.user.end());
    for (const float v : f) {
      const auto b = pssg::f32(v);
      data.insert(data.end(), b.begin(), b.end());
    }
  }
  pssg::Element block{"DATABLOCK",
                      {{"renderType", pssg::string("GroundCover")},
                       {"typeNumber", pssg::u32(number)},
                       {"dataType", pssg::string("float")},
                       {"elementCount", pssg::u32(static_cast<std::uint32_t>(sprites.size()))},
                       {"stride", pssg::u32(84)}},
                      {{"DATABLOCKDATA", {}, {}, std::move(data)}},
                      std::nullopt};
  if (second) block.attributes.push_back({"userData", pssg::u32(*second)});
  return block;
}

// Texture t runs against y: the bottom corners (y 0) take t 1 and the top corners (y 1) take t 0.
Sprite sprite(float weight, float h0, float h1, float w0, float w1) {
  return {{{{-0.5f, 0}, {0.5f, 0}, {0.5f, 1}, {-0.5f, 1}}}, {{{0, 1}, {1, 1}, {1, 0}, {0, 0}}}, {weight, h0, h1, w0, w1}};
}

binxml::Element distances(std::vector<std::pair<std::string, std::string>> attributes) {
  return {"groundcover", {}, std::nullopt, {{"drawdistances", std::move(attributes), std::nullopt, {}}}};
}

}  // namespace quor_fixtures::ground_cover
