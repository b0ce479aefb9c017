/*
 * Answers queries on a PSSG tree by node index, using its child ranges, parent links and schema.
 * Node arguments must be valid indices, which is asserted; results are indices in node order or
 * views of schema names.
 */
#include "quor_formats/container/node_query.hpp"

#include <algorithm>

#include "quor_base/assert.hpp"

namespace quor_formats::node_query {

std::vector<std::size_t> children_named(const pssg::Tree& tree, std::size_t node, std::string_view element) {
  QUOR_ASSERT(node < tree.nodes.size());
  std::vector<std::size_t> out;
  for (const std::size_t child : tree.children(node)) {
    if (tree.name(child) == element) out.push_back(child);
  }
  return out;
}

bool is_self_or_ancestor(const pssg::Tree& tree, std::size_t ancestor, std::size_t node) {
  QUOR_ASSERT(ancestor < tree.nodes.size() && node < tree.nodes.size());
  // Parents come before their children in node order, so the walk ends within the tree.
  std::optional<std::size_t> at = node;
  while (at) {
    if (*at == ancestor) return true;
    // Parents have smaller indices, so nothing further up can match. Looking for 5 from node 7
    // with parent 3 stops at 3.
    if (*at < ancestor) return false;
    at = tree.nodes[*at].parent();
  }
  return false;
}

std::vector<std::size_t> subtree(const pssg::Tree& tree, std::size_t node) {
  QUOR_ASSERT(node < tree.nodes.size());
  std::vector<std::size_t> out;
  // An explicit stack avoids recursion. If node 0 has children 1 and 4, they are stacked as 4, 1,
  // so all of 1's subtree is output before 4.
  std::vector<std::size_t> stack{node};
  while (!stack.empty()) {
    const std::size_t at = stack.back();
    stack.pop_back();
    out.push_back(at);
    // Children go on in reverse, so that the first comes off next.
    const std::size_t first = stack.size();
    for (const std::size_t child : tree.children(at)) stack.push_back(child);
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
  return out;
}

std::string_view attribute_name(const pssg::Tree& tree, std::uint32_t id) {
  // Scans the whole schema on each call in the worst case.
  for (const pssg::ElementDefinition& element : tree.pssg.elements) {
    for (const pssg::AttributeDefinition& attribute : element.attributes) {
      if (attribute.id == id) return attribute.name;
    }
  }
  return {};
}

}  // namespace quor_formats::node_query
