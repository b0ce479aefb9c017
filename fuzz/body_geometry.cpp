#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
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
  quor_fuzz::bound_input(argc, argv, quor_tools::body_geometry::max_document_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as a car's collision document, read plain and lifted: no crash, and an accepted body
// answers its box and world triangles at rest.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace bg = quor_tools::body_geometry;
  static const std::vector<std::uint8_t> cd01 = quor_fixtures::car_collision::cd01();
  std::vector<std::uint32_t> body(265, 0);
  for (const std::size_t diagonal : {100u, 105u, 110u, 36u, 41u, 46u, 51u, 84u, 89u, 94u, 99u}) {
    body[diagonal] = 0x3F800000u;  // 1.0: identity pose and tensors
  }
  body[115] = 0x3F800000u;
  const std::span<const std::uint8_t> xml(data, size);
  for (const std::uint32_t mode : {0u, 1u}) {
    const auto geometry = bg::BodyGeometry::read_lifted(xml, cd01, {}, mode, 0.0f);
    if (!geometry) continue;
    (void)geometry->car_box(body);
    (void)geometry->hull_world_triangles(body);
  }
  return 0;
}
