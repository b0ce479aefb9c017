/*
 * Checks the physics parameter reader on raw bytes: first the separate reference call, whose
 * result is dropped, then Properties::read. For an accepted file the four template collections are
 * compared with the ids they are keyed by, and each template is then converted through the
 * accessor for its kind.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_formats/collision/physparams.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  const std::string text =
      "<PHYSICS><TEMPLATESHAPEPROPS id='s' material='PLAS' massSource='d2.5'/>"
      "<TEMPLATERIGIDBODYPROPS id='b' sphericalise='0' angDamping='1 2 3'/>"
      "<TEMPLATEBEHAVIOURPROPS id='h' impulse='1' explosion='0'/>"
      "<TEMPLATECONSTRAINTPROPS id='c' linearSpringK='1 2 3' breakLinearImpulse='+inf' uprootProps='a#b'/>"
      "</PHYSICS>";
  return {std::vector<std::uint8_t>(text.begin(), text.end())};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // One more than the limit, so that a file just too large can be tried as well.
  quor_fuzz::bound_input(argc, argv, quor_formats::physparams::max_file_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; every template of an accepted file holds its id and converts or fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> buffer(data, size);
  (void)quor_formats::physparams::reference(buffer);
  const auto properties = quor_formats::physparams::Properties::read(buffer);
  if (!properties) return 0;
  // Pointers let one loop visit all four collections without copying them, which requires them to
  // share one type.
  for (const auto* kind : {&properties->shapes, &properties->bodies, &properties->behaviours, &properties->constraints}) {
    for (const auto& [id, attributes] : *kind) {
      if (attributes.at("id") != id) __builtin_trap();
    }
  }
  // A template may be accepted by read and still fail to convert, so the results are dropped.
  for (const auto& entry : properties->shapes) (void)properties->shape(entry.first);
  for (const auto& entry : properties->bodies) (void)properties->body(entry.first);
  for (const auto& entry : properties->behaviours) (void)properties->behaviour(entry.first);
  for (const auto& entry : properties->constraints) (void)properties->constraint(entry.first);
  return 0;
}
