/*
 * Parses arbitrary bytes as binary XML and walks the accepted document to prove that its flat
 * element list forms a consistent tree. Names and attributes are views that must point into the
 * input, so the buffer has to outlive the document.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace {

namespace writer = quor_fixtures::binxml;

std::vector<std::vector<std::uint8_t>> seeds() {
  // Between them the seed elements have text, no text at all and an empty text, which the writer
  // takes as distinct cases.
  writer::Element leaf{"wheel", {{"side", "left"}, {"radius", "0.33"}}, "text", {}};
  writer::Element axle{"axle", {{"index", "0"}}, std::nullopt, {leaf, leaf}};
  writer::Element root{"car", {{"name", "demo"}}, std::nullopt, {axle, axle, writer::Element{"body", {}, "", {}}}};
  return {writer::write(root, 3), writer::write(writer::Element{"r", {}, std::nullopt, {}})};
}

// An empty view passes wherever it points, since it has no bytes to read; any other must start and
// end within the buffer.
bool within(std::string_view text, std::span<const std::uint8_t> buffer) {
  const auto* begin = reinterpret_cast<const char*>(buffer.data());
  return text.empty() || (text.data() >= begin && text.data() + text.size() <= begin + buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; an accepted document is a tree whose child ranges and parents agree and
// whose texts lie inside the buffer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> buffer(data, size);
  const auto document = quor_formats::binxml::read(buffer);
  if (!document) return 0;
  const auto& elements = document->elements;
  if (elements.empty() || elements[0].parent || document->padding.size() > 15) __builtin_trap();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto& element = elements[i];
    if (element.name.empty() || !within(element.name, buffer)) __builtin_trap();
    // The link is checked from the child's side here and from the parent's side in the loop below,
    // so an element claimed by two child ranges is caught.
    if (i > 0 && (!element.parent || !elements[*element.parent].children.contains(i))) __builtin_trap();
    // Must come before the loop, which indexes the element list with each child.
    if (element.children.first + element.children.count > elements.size()) __builtin_trap();
    for (const std::size_t child : element.children) {
      if (elements[child].parent != i) __builtin_trap();
    }
    for (const auto& attribute : element.attributes) {
      if (!within(attribute.name, buffer) || !within(attribute.value, buffer)) __builtin_trap();
      // Lookup by name has to return this very value, so an accepted element with side="left" and
      // side="right" would trap.
      if (element.attribute(attribute.name) != attribute.value) __builtin_trap();
    }
  }
  return 0;
}
