/*
 * Turns a table of strings into the bytes of a language file in two steps: entries become offsets
 * and blobs, then these are written chunk by chunk. Tests can stop between the steps and alter the
 * offsets before writing.
 */
#include "quor_fixtures/display/language_writer.hpp"

#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::language {
namespace {

void chunk(ByteWriter& out, std::string_view tag, std::span<const std::uint8_t> body) {
  out.text(tag).u32_be(static_cast<std::uint32_t>(body.size())).raw(body);
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Layout layout(const Table& table) {
  Layout out;
  out.hshs = table.hshs;
  out.hsht = table.hsht;
  for (const auto& entry : table.entries) {
    // Offsets are taken before the append, so they mark where each string starts. Entries ("A",
    // "x") and ("BC", "yz") give (0, 0) and (2, 2), the terminating zeros included.
    out.index.emplace_back(static_cast<std::uint32_t>(out.identifiers.size()),
                           static_cast<std::uint32_t>(out.texts.size()));
    out.identifiers += entry.identifier;
    out.identifiers += '\0';
    out.texts += entry.text;
    out.texts += '\0';
  }
  return out;
}

std::vector<std::uint8_t> write(const Layout& layout) {
  ByteWriter out;
  // The size is unknown yet; this zero, at byte 4 after the tag, is patched once everything is
  // written.
  out.text("LNGT").u32_be(0);
  chunk(out, "HSHS", layout.hshs);
  chunk(out, "HSHT", layout.hsht);
  // The first number counts the index pairs alone, at 8 bytes each, and the second is the entry
  // count: three entries give 24, then 3.
  out.text("SIDA").u32_be(static_cast<std::uint32_t>(layout.index.size() * 8)).u32_be(
      static_cast<std::uint32_t>(layout.index.size()));
  for (const auto& [identifier, text] : layout.index) out.u32_be(identifier).u32_be(text);
  chunk(out, "SIDB", bytes_of(layout.identifiers));
  chunk(out, "LNGB", bytes_of(layout.texts));
  out.patch_u32_be(4, static_cast<std::uint32_t>(out.size()));
  return std::move(out).take();
}

std::vector<std::uint8_t> write(const Table& table) { return write(layout(table)); }

}  // namespace quor_fixtures::language
