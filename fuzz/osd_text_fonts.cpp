/*
 * Hands raw bytes to the display font reader and traps when a refusal carries a different message
 * or an offset past the input. The initializer sets the input bound, then offers two XML scenes as
 * seeds: one with nested nodes, entities, CDATA and padded values, the other a single node with
 * its attributes in single quotes.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_formats/display/osd_font.hpp"

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A text far longer than any display scene.
  quor_fuzz::bound_input(argc, argv, quor_fuzz::mib);
  quor_fuzz::write_seeds(
      *argc, *argv,
      {bytes("<?xml version=\"1.0\"?>\n<scene><!-- hud -->\n"
             "<node name=\"lap\"><attach type=\"rd4text\" parameter=\"2\"/></node>\n"
             "<node name=\"a&amp;b\"><node name=\"in\"><attach type=\" rd4text \" parameter=\"+7\"/></node>text &lt;</node>\n"
             "<![CDATA[x]]><attach type=\"mesh\"/></scene>\n"),
       bytes("<node name='x'><attach parameter='1' type='rd4text'></attach></node>")});
  return 0;
}

// Any bytes as a display configuration: no crash; a refusal is the one message.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto fonts = quor_formats::osd::text_fonts(std::span(data, size));
  // An offset equal to size is accepted, so a refusal may point at the very end of the input.
  if (!fonts && (fonts.error().message != "invalid OSD scene configuration" || fonts.error().offset > size)) __builtin_trap();
  return 0;
}
