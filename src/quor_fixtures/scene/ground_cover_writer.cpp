#include "quor_fixtures/scene/ground_cover_writer.hpp"

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::ground_cover {

std::vector<std::uint8_t> write_patches(const std::vector<Patch>& patches) {
  ByteWriter out;
  out.u32_le(static_cast<std::uint32_t>(patches.size()));
  for (const Patch& p : patches) {
    for (const float b : p.bounds) out.f32_le(b);
    out.u32_le(static_cast<std::uint32_t>(p.positions.size())).u32_le(static_cast<std::uint32_t>(p.triangles.size()));
    for (const auto& v : p.positions) out.f32_le(v[0]).f32_le(v[1]).f32_le(v[2]);
    for (const auto& t : p.triangles) out.u16_le(t[0]).u16_le(t[1]).u16_le(t[2]);
  }
  return std::move(out).take();
}

Patch square(float x, float y, float z, float size) {
  return {{x, y, z, x + size, y, z + size},
          {{x, y, z}, {x + size, y, z}, {x + size, y, z + size}, {x, y, z + size}},
          {{0, 2, 1}, {0, 3, 2}}};
}

binxml::Element distances(std::vector<std::pair<std::string, std::string>> attributes) {
  return {"groundcover", {}, std::nullopt, {{"drawdistances", std::move(attributes), std::nullopt, {}}}};
}

}  // namespace quor_fixtures::ground_cover
