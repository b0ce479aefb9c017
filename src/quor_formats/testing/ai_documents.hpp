#pragma once

// Test support for the AI readers: fixture trees written as binary XML and read back, with the
// edits the refusal tables make to them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quor_base/text/text.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::test {

using Tree = quor_fixtures::binxml::Element;

// Keeps the parsed document together with the bytes it views.
struct Parsed {
  std::vector<std::uint8_t> bytes;
  binxml::Document document;
};
inline Parsed parse(const Tree& root) {
  Parsed p{quor_fixtures::binxml::write(root), {}};
  auto document = binxml::read(p.bytes);
  EXPECT_TRUE(document) << document.error().text();
  if (document) p.document = *std::move(document);
  return p;
}

// The index of the k-th element (0-based, document order) called `name`.
inline std::size_t nth(const binxml::Document& document, std::string_view name, std::size_t k = 0) {
  for (std::size_t i = 0; i < document.elements.size(); ++i) {
    if (document.elements[i].name == name && k-- == 0) return i;
  }
  ADD_FAILURE() << "no element " << name;
  return 0;
}

inline void set(Tree& e, const std::string& name, const std::string& value) {
  for (auto& [n, v] : e.attributes) {
    if (n == name) {
      v = value;
      return;
    }
  }
  e.attributes.emplace_back(name, value);
}
inline void erase(Tree& e, const std::string& name) {
  std::erase_if(e.attributes, [&](const auto& a) { return a.first == name; });
}

// A "racing_line" waypoint whose racing lines are of the given kinds.
inline Tree racing_line_waypoint(std::vector<std::string> kinds, float length = 2.0f) {
  Tree w{"waypoint", {{"type", "racing_line"}, {"length", quor_base::text::plain(length)}}, std::nullopt, {}};
  for (auto& kind : kinds) w.children.push_back({"racing_line", {{"type", kind}}, std::nullopt, {}});
  return w;
}

}  // namespace quor_formats::test
