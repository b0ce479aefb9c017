/*
 * Turns the route's collision archive into parts that can be drawn. Each archive entry is checked
 * and decoded as one chunk, and the chunk's triangles are then sorted by surface group, one part
 * for each group that has some. Totals, surface codes and the overall box are gathered on the way
 * for a single trace line at the end; a failure before that returns the error and prints no line.
 */
#include "quor_app/package/load_collision.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "quor_app/package/part_mesh.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/collision/collision.hpp"
#include "quor_formats/container/jpk.hpp"

namespace quor_app {


Result<Car> load_collision(const std::filesystem::path& root, const quor_tools::route::Route& route) {
  QUOR_TRY(const auto bytes, read(root / route.file("track.jpk")));
  QUOR_TRY(const auto index, reader(quor_formats::jpk::inspect(bytes)));
  Car out;
  std::size_t vertices = 0;
  std::size_t triangles = 0;
  std::set<std::string> codes;
  // Starting inside out lets the first vertex set both corners; with no vertices the box stays at
  // inf and -inf.
  constexpr float inf = std::numeric_limits<float>::infinity();
  std::array<float, 3> low{inf, inf, inf};
  std::array<float, 3> high{-inf, -inf, -inf};
  for (const auto& entry : index.entries) {
    // The order of the ends is tested before they are subtracted, so the difference compared with
    // the declared size cannot wrap.
    if (entry.name.size() < 6 || !entry.name.ends_with(".vcqtc") || entry.end < entry.start ||
        entry.declared_size != entry.end - entry.start) {
      return fail("unsupported track collision entry");
    }
    QUOR_TRY(const auto chunk, reader(quor_formats::collision::read_vcqtc(
                                   std::span<const std::uint8_t>(bytes).subspan(entry.start, entry.end - entry.start))));
    vertices += chunk.vertices.size();
    triangles += chunk.triangles.size();
    for (const auto& p : chunk.vertices) {
      for (int i = 0; i < 3; ++i) {
        low[i] = std::min(low[i], p[i]);
        high[i] = std::max(high[i], p[i]);
      }
    }
    // The parts of one entry share this name; the surface group is not in it.
    const std::string name = "collision/" + quor_base::utf8::lossy(entry.name);
    for (std::size_t group = 0; group < chunk.materials.size(); ++group) {
      std::vector<std::uint16_t> indices;
      for (const auto& t : chunk.triangles) {
        if (t.material != group) continue;
        indices.insert(indices.end(), {t.a, t.b, t.c});
      }
      // An empty group is left before its code is looked at, so the code is neither checked nor
      // listed.
      if (indices.empty()) continue;
      // The code's four bytes in the order they are stored.
      const std::uint32_t word = chunk.materials[group];
      // Lowest byte first: 0x44414F52 gives 0x52, 0x4F, 0x41, 0x44, which reads "ROAD".
      const std::string code{static_cast<char>(word & 0xFF), static_cast<char>((word >> 8) & 0xFF),
                             static_cast<char>((word >> 16) & 0xFF), static_cast<char>(word >> 24)};
      if (auto error = quor_base::utf8::error(code)) return fail(*error);
      codes.insert("collision/" + code);
      // The part is given all the chunk's vertices, so the triangle indices hold without
      // renumbering.
      Part part = triangle_part(chunk.vertices, std::move(indices));
      part.name = name;
      out.parts.push_back(std::move(part));
    }
  }
  quor_base::trace::line("collision chunks=" + std::to_string(index.entries.size()) +
                         " vertices=" + std::to_string(vertices) + " triangles=" + std::to_string(triangles) +
                         " material_groups=" + std::to_string(out.parts.size()) + " codes=" + quor_base::text::set(codes) +
                         " bounds=" + quor_base::text::list(low) + ".." + quor_base::text::list(high));
  return out;
}

}  // namespace quor_app
