/*
 * Turns a parsed start-light document into a Sequence. The root is checked first, then the two
 * named children are found, the stage count and time are parsed and bounded, and at last the
 * stages are walked in order. The first failure ends the read, so a caller gets either a complete
 * Sequence or an error.
 */
#include "quor_formats/track/start_lights.hpp"

#include <cmath>
#include <optional>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"

namespace quor_formats::start_lights {
namespace {

// Only a missing attribute fails here; an empty value is passed on for the caller to judge.
std::expected<std::string_view, Error> attr(const binxml::Element& element, std::string_view name) {
  if (auto value = element.attribute(name)) return *value;
  return fail("required start-light attribute absent");
}

// The one direct child of the root with that name.
std::expected<const binxml::Element*, Error> only(const binxml::Document& document, std::string_view name) {
  // The search goes on after a match so that a second element of the name is noticed.
  const binxml::Element* found = nullptr;
  for (std::size_t index : document.elements[0].children) {
    if (index >= document.elements.size()) return fail("expected one start-light element");
    const binxml::Element& child = document.elements[index];
    if (child.name != name) continue;
    if (found != nullptr) return fail("expected one start-light element");
    found = &child;
  }
  if (found == nullptr) return fail("expected one start-light element");
  return found;
}

}  // namespace

std::expected<Sequence, Error> read(const binxml::Document& document) {
  // The emptiness test must come first, since both this line and only() take element 0.
  if (document.elements.empty() || document.elements[0].name != "startLightSequence") {
    return fail("expected startLightSequence root");
  }
  QUOR_TRY(auto lights, only(document, "lights"));
  QUOR_TRY(auto object, attr(*lights, "object"));

  QUOR_TRY(auto sequence, only(document, "sequence"));
  QUOR_TRY(auto stages_text, attr(*sequence, "numStages"));
  const auto stages = quor_base::parse::integer<std::size_t>(stages_text);
  if (!stages) return fail("invalid start-light stage count");
  QUOR_TRY(auto time_text, attr(*sequence, "time"));
  const auto time = quor_base::parse::f32(time_text);
  if (!time) return fail("invalid start-light time");
  // NaN is false in both comparisons, so it needs the finite test. The upper limit on the count
  // also bounds the reserve below.
  if (*stages == 0 || *stages > 16 || !std::isfinite(*time) || *time < 0.5f || *time > 30.0f) {
    return fail("start-light sequence out of range");
  }

  const binxml::Children children = sequence->children;
  if (children.size() != *stages) return fail("start-light stage count mismatch");
  Sequence out;
  out.textures.reserve(*stages);
  std::size_t k = 0;
  for (std::size_t index : children) {
    if (index >= document.elements.size()) return fail("start-light stage count mismatch");
    const binxml::Element& stage = document.elements[index];
    if (stage.name != "stage") return fail("start-light stages must follow declared order");
    QUOR_TRY(auto id, attr(stage, "id"));
    // Compared as text, so "01" is refused for the first stage, where k is 0 and "1" is expected.
    if (id != std::to_string(k + 1)) return fail("start-light stages must follow declared order");
    QUOR_TRY(auto texture, attr(stage, "texture"));
    out.textures.emplace_back(texture);
    ++k;
  }
  out.object = std::string(object);
  out.time = *time;
  return out;
}

}  // namespace quor_formats::start_lights
