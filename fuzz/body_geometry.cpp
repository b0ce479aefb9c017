#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "quor_fixtures/binxml_writer.hpp"
#include "quor_fixtures/car_collision.hpp"
#include "quor_tools/body_geometry.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace fixture = quor_fixtures::car_collision;
  auto body = fixture::box(1.0f, 0.5f, 2.0f, {0.0f, 0.5f, 0.0f});
  body.ground_clearance = "0.2";
  return {quor_fixtures::binxml::write(fixture::document(body))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a car's collision document, read plain and lifted: no crash; an accepted body
// keeps one source point per mesh point and its floor lift never lowers a point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bg = quor_tools::body_geometry;
  static const std::vector<std::uint8_t> cd01 = quor_fixtures::car_collision::cd01();
  const std::span<const std::uint8_t> xml(data, size);
  const auto plain = bg::BodyGeometry::read_lifted(xml, cd01, {}, 0, 0.0f);
  const auto lifted = bg::BodyGeometry::read_lifted(xml, cd01, {}, 1, 0.0f);
  if (plain && plain->source_points.size() != plain->mesh.point_count()) __builtin_trap();
  if (plain && lifted) {
    for (std::size_t i = 0; i < plain->source_points.size(); ++i) {
      if (lifted->source_points[i].y < plain->source_points[i].y - 1e-3f * std::fabs(plain->source_points[i].y) - 1e-3f) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
