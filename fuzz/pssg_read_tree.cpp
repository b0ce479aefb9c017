/*
 * Runs two PSSG readers, inspect and read_tree, over the same bytes and then walks the accepted
 * tree node by node, trapping on a broken link or a view that leaves the input. Nodes carry
 * attribute ids while the accessors ask for names, so a table from id to name is filled from the
 * element definitions before the walk.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_formats/container/pssg.hpp"

namespace {

namespace writer = quor_fixtures::pssg;

writer::Element element(std::string name, std::vector<writer::Element> children = {}) {
  return {std::move(name), {}, std::move(children), std::nullopt};
}

std::vector<std::vector<std::uint8_t>> seeds() {
  writer::Element transform = element("TRANSFORM");
  transform.data = writer::floats({1.0f, 0.0f, 0.0f, 1.0f});
  writer::Element node = element("NODE", {transform, element("NODE")});
  node.attributes = {{"id", writer::string("body")}, {"count", writer::u32(3)}};
  writer::Element text = element("DATA");
  text.data = writer::bytes("hello");
  writer::Element packet_data = element("NeAnimPacketData_S4");
  packet_data.data = writer::bytes("\x01\x02\x03\x04");
  writer::Element root =
      element("PSSGDATABASE", {node, element("PNSTRING", {text}), element("NeAnimPacket_S4", {packet_data})});
  root.attributes = {{"version", writer::u32(1)}};
  // The two small trees cover a lone root and a DATA element that holds a child, where the first
  // seed's DATA holds bytes.
  return {writer::write(root), writer::write(element("ROOT")), writer::write(element("ROOT", {element("DATA", {element("N")})}))};
}

// An empty view passes wherever it points. Otherwise both ends must lie in the buffer: with 10
// bytes, a 4-byte view at offset 6 passes and one at offset 7 does not.
bool within(std::span<const std::uint8_t> view, std::span<const std::uint8_t> buffer) {
  return view.empty() || (view.data() >= buffer.data() && view.data() + view.size() <= buffer.data() + buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::pssg_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; an accepted tree is well formed (pre-order indices, every view it hands
// out inside the buffer) and its accessors answer for every attribute it holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> buffer(data, size);
  const auto summary = quor_formats::pssg::inspect(buffer);
  const auto tree = quor_formats::pssg::read_tree(buffer);
  if (!tree) return 0;
  // Whatever read_tree accepts, inspect must accept too; the reverse is not required. The empty
  // test has to come before nodes[0] is read.
  if (!summary || tree->nodes.empty() || tree->nodes[0].parent()) __builtin_trap();
  // The extra slot lets an id equal to attribute_count be used as an index: a count of 2 gives
  // slots 0 to 2. An id that no definition names keeps an empty name.
  std::vector<std::string_view> names(std::size_t{tree->pssg.attribute_count} + 1);
  for (const auto& element : tree->pssg.elements) {
    for (const auto& attribute : element.attributes) names[attribute.id] = attribute.name;
  }
  for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
    const auto& node = tree->nodes[i];
    // A parent index below the node's own also rules out cycles.
    if (i > 0 && (!node.parent() || *node.parent() >= i)) __builtin_trap();
    for (const std::size_t child : tree->children(i)) {
      if (child <= i || child >= tree->nodes.size() || tree->nodes[child].parent() != i) __builtin_trap();
    }
    if (tree->data(i) && !within(*tree->data(i), buffer)) __builtin_trap();
    (void)tree->name(i);
    for (const auto& attribute : tree->attributes(i)) {
      // This bound on the id must hold before names is indexed with it below.
      if (!within(attribute.value(), buffer) || attribute.id >= names.size()) __builtin_trap();
      // The look-up goes by name, and its result is checked for bounds, not compared with the
      // attribute at hand.
      const auto value = tree->attribute(i, names[attribute.id]);
      if (value && !within(*value, buffer)) __builtin_trap();
      const auto text = tree->string(i, names[attribute.id]);
      if (text && !within({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}, buffer)) __builtin_trap();
      (void)tree->integer(i, names[attribute.id]);
    }
  }
  return 0;
}
