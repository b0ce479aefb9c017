/*
 * Reads arbitrary bytes as vehicle camera views and calls the typed accessors on the parameters of
 * each accepted view. Nothing is asserted about the answers; a crash is the only failure.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/vehicle/vehicle_views.hpp"

namespace {

namespace writer = quor_fixtures::binxml;

std::vector<std::vector<std::uint8_t>> seeds() {
  // The three parameters cover a scalar, a vector and a flag, one for each accessor the target
  // calls.
  writer::Element fov{"Parameter", {{"name", "fov"}, {"type", "scalar"}, {"value", "60"}}, std::nullopt, {}};
  writer::Element offset{"Parameter", {{"name", "offset"}, {"type", "vector3"}, {"x", "0"}, {"y", "1"}, {"z", "-4"}},
                         std::nullopt, {}};
  writer::Element flag{"Parameter", {{"name", "look"}, {"type", "bool"}, {"value", "true"}}, std::nullopt, {}};
  writer::Element chase{"View", {{"type", "Chase"}, {"transitionSpeed", "2"}}, std::nullopt, {fov, offset, flag}};
  // This view has no parameters, so it tests the reader but gives the accessor loop nothing to do.
  writer::Element head{"View", {{"type", "Head"}, {"reverseCamera", "rear"}}, std::nullopt, {}};
  writer::Element manager{"ViewManager", {{"name", "cameras"}}, std::nullopt, {chase, head}};
  return {writer::write(writer::Element{"VehicleViewDefinition", {}, std::nullopt, {manager}})};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A text far longer than any camera file.
  quor_fuzz::bound_input(argc, argv, quor_fuzz::mib);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; every accessor answers without failing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto views = quor_formats::vehicle_views::read(std::span<const std::uint8_t>(data, size));
  if (!views) return 0;
  for (const auto& view : views->views) {
    // Each name goes to all three accessors whatever its type, so a mismatch such as asking for
    // "fov" as a flag must also be answered without a crash.
    for (const auto& [name, value] : view.parameters) {
      (void)view.flag(name);
      (void)view.scalar(name);
      (void)view.vector(name);
    }
  }
  return 0;
}
