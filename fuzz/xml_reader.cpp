/*
 * Pulls events from the XML reader until the end or an error, checking that its position advances
 * and stays inside the text. The input is read twice, by a strict reader and by one that tolerates
 * unmatched and missing end tags.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "seeds.hpp"
#include "quor_formats/container/xml.hpp"

namespace {

std::vector<std::vector<std::uint8_t>> seeds() {
  // By XML's rules the comment in the second text is never closed, as no "-->" follows its
  // opening.
  const std::string texts[] = {
      "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e 'x'>]><r a=\"1\" b='2'>t&amp;<!-- c --><![CDATA[x]]><e/></r>",
      "<a><b c='d'/><!--></a>",
  };
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& text : texts) out.emplace_back(text.begin(), text.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A text far longer than any display scene.
  quor_fuzz::bound_input(argc, argv, quor_fuzz::mib);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash, positions only move forward and stay inside the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool loose : {false, true}) {
    quor_formats::xml::Reader reader(text, {.allow_unmatched_end = loose, .allow_open_at_end = loose});
    std::uint64_t last = 0;
    for (;;) {
      const auto event = reader.next();
      if (!event) {
        // An error may lie at the very end of the text, so an offset equal to size is allowed.
        if (event.error().offset > size) __builtin_trap();
        break;
      }
      if (reader.position() > size || reader.position() < last) __builtin_trap();
      // This must come before the progress check, because the end event need not consume anything.
      if (event->kind == quor_formats::xml::Kind::eof) break;
      if (reader.position() == last) __builtin_trap();  // every event consumes input
      last = reader.position();
      auto attributes = event->attributes();
      while (auto attribute = attributes.next()) {
        // An attribute that failed to parse is passed over; a good one must start at a real byte,
        // so here an offset equal to size traps.
        if (*attribute && (*attribute)->offset >= size) __builtin_trap();
      }
    }
  }
  return 0;
}
