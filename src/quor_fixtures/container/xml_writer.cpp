/*
 * Renders an element tree as indented text by recursion, appending to one string that is handed
 * down through the levels.
 */
#include "quor_fixtures/container/xml_writer.hpp"

#include <fmt/format.h>

namespace quor_fixtures::xml {
namespace {

std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed and be
        // escaped, breaking UTF-8 text. A newline becomes "&#10;".
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("&#{};", static_cast<int>(c));
        } else {
          out += c;
        }
    }
  }
  return out;
}

void element(const binxml::Element& e, std::size_t level, std::string& out) {
  const std::string indent(level * 2, ' ');
  out += indent + "<" + e.name;
  for (const auto& [name, value] : e.attributes) out += " " + name + "=\"" + escaped(value) + "\"";
  // A text that is present but empty still gives a start and an end tag.
  if (e.children.empty() && !e.text) {
    out += "/>\n";
    return;
  }
  out += ">";
  if (e.text) out += escaped(*e.text);
  // Line breaks are added only around children, so a text on its own gains no whitespace.
  if (!e.children.empty()) {
    out += "\n";
    for (const auto& child : e.children) element(child, level + 1, out);
    out += indent;
  }
  out += "</" + e.name + ">\n";
}

}  // namespace

std::string write(const binxml::Element& root) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  element(root, 0, out);
  return out;
}

}  // namespace quor_fixtures::xml
