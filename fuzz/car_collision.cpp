/*
 * Reads arbitrary binary XML as a car's collision document and checks the two results taken from
 * it, the mesh and the ground clearance. Bytes that are not binary XML are dropped first, so the
 * collision reader only sees well-formed documents.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/collision/car_collision.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/collision/car_collision.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  namespace fixture = quor_fixtures::car_collision;
  auto body = fixture::box(1.0f, 0.5f, 2.0f);
  // The clearance is set as text, which gives the seed a number for the clearance reader to parse.
  body.ground_clearance = "0.2";
  return {quor_fixtures::binxml::write(fixture::document(body))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any binary XML document: no crash; an accepted mesh is within its limits, its triangles name
// its points and its points are finite.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cc = quor_formats::car_collision;
  const auto document = quor_formats::binxml::read(std::span<const std::uint8_t>(data, size));
  if (!document) return 0;
  if (const auto mesh = cc::read(*document)) {
    // An accepted mesh needs at least one point but may have no triangles; both limits are
    // inclusive.
    if (mesh->points.empty() || mesh->points.size() > cc::max_points || mesh->triangles.size() > cc::max_triangles) {
      __builtin_trap();
    }
    for (const auto& t : mesh->triangles) {
      for (const std::uint32_t i : t) {
        if (i >= mesh->points.size()) __builtin_trap();
      }
    }
    for (const auto& p : mesh->points) {
      for (const float v : p) {
        if (!std::isfinite(v)) __builtin_trap();
      }
    }
  }
  // Read apart from the mesh, so it is checked even when the mesh is refused. A document without a
  // clearance passes.
  if (const auto clearance = cc::ground_clearance(*document); clearance && !std::isfinite(*clearance)) __builtin_trap();
  return 0;
}
