/*
 * Reads a big-endian binary text table into a map that owns its strings. One cursor passes the
 * header, two hash chunks whose bodies are ignored, an index of offset pairs, the identifier blob
 * and the text blob, in that fixed order. The pairs are resolved only after both blobs have been
 * framed, through a second cursor over the index. Refusals name the file offset of the field at
 * fault.
 */
#include "quor_formats/display/language.hpp"

#include <cstring>

#include "quor_base/result.hpp"
#include "quor_base/text/utf8.hpp"

namespace quor_formats::language {
namespace {

constexpr std::uint32_t max_entries = 1'000'000;
// Entries may point into the middle of other texts, so a small file can name a great many long
// texts; the bytes copied out for identifiers and texts together are bounded.
constexpr std::uint64_t max_text_bytes = 64ull * 1024 * 1024;

bool tag_is(Bytes tag, std::string_view expected) {
  // The size test must come first, as it keeps memcmp within the tag.
  return tag.size() == expected.size() && std::memcmp(tag.data(), expected.data(), expected.size()) == 0;
}

// Length of the zero-terminated text at `offset`, with the refusals of `text`.
std::expected<std::uint64_t, Error> text_length(Bytes blob, std::uint64_t offset, std::uint64_t error_offset) {
  // An offset equal to the size passes here, leaves rest at 0 and is reported as unterminated. The
  // test also keeps the subtraction below from wrapping.
  if (offset > blob.size()) return fail(error_offset, "language string offset outside its blob");
  const auto rest = blob.size() - offset;
  const void* zero = rest == 0 ? nullptr : std::memchr(blob.data() + offset, 0, static_cast<std::size_t>(rest));
  if (!zero) return fail(error_offset, "unterminated language string");
  return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(zero) - (blob.data() + offset));
}

// Checks nothing itself: offset and length must come from a successful text_length on the same
// blob.
std::string_view view(Bytes blob, std::uint64_t offset, std::uint64_t length) {
  return {reinterpret_cast<const char*>(blob.data() + offset), static_cast<std::size_t>(length)};
}

}  // namespace

std::optional<std::string_view> Language::get(std::string_view identifier) const {
  const auto found = texts.find(identifier);
  if (found == texts.end()) return std::nullopt;
  // The view points into the map and is valid while that entry exists. A stored empty text is
  // returned as empty, not as nullopt.
  return std::string_view(found->second);
}

std::expected<Bytes, Error> chunk(Cursor& cursor, std::string_view tag) {
  const std::uint64_t at = cursor.offset();
  // Reading goes through a copy that is assigned back once the body is complete, so a refused
  // chunk leaves the caller's cursor where it was.
  Cursor probe = cursor;
  const auto found = probe.bytes(4);
  if (!found) return fail(at, range_exceeded);
  if (!tag_is(*found, tag)) return fail(at, "unexpected language chunk tag");
  const auto length = probe.u32_be();
  if (!length) return fail(at + 4, range_exceeded);
  const auto body = probe.bytes(*length);
  if (!body) return fail(at + 8, range_exceeded);
  cursor = probe;
  return *body;
}

std::expected<std::string, Error> text(Bytes blob, std::uint64_t offset, std::uint64_t error_offset) {
  QUOR_TRY(const auto length, text_length(blob, offset, error_offset));
  return quor_base::utf8::lossy(view(blob, offset, length));
}

std::expected<Language, Error> read(std::span<const std::uint8_t> buffer) {
  const std::uint64_t size = buffer.size();
  // Needed before the memcmp below, which reads four bytes.
  if (size < 4) return fail(0, range_exceeded);
  if (std::memcmp(buffer.data(), "LNGT", 4) != 0) return fail(0, "expected LNGT language header");
  Cursor cursor(buffer);
  quor_base::must(cursor.skip(4));
  const auto total = cursor.u32_be();
  if (!total) return fail(4, range_exceeded);
  // The stored total covers the whole file, including the magic and this field.
  if (*total != size) return fail(4, "language size mismatch");

  QUOR_TRY(chunk(cursor, "HSHS"));
  QUOR_TRY(chunk(cursor, "HSHT"));

  // SIDA does not go through chunk() because a count stands between its size and its entries, and
  // the size covers the entries alone. They start at p + 12: tag, size and count of four bytes
  // each.
  const std::uint64_t p = cursor.offset();
  const auto tag = cursor.bytes(4);
  if (!tag) return fail(p, range_exceeded);
  if (!tag_is(*tag, "SIDA")) return fail(p, "expected SIDA string index");
  QUOR_TRY(const auto index_size, cursor.u32_be());
  QUOR_TRY(const auto count, cursor.u32_be());
  // With one entry the size must be 8. The equality is also what lets the loop read two fields per
  // entry without failing.
  if (count > max_entries || index_size != static_cast<std::uint64_t>(count) * 8) {
    return fail(p, "SIDA count and size disagree");
  }
  const auto entries = cursor.bytes(index_size);
  if (!entries) return fail(p + 12, range_exceeded);

  QUOR_TRY(const auto identifiers, chunk(cursor, "SIDB"));
  QUOR_TRY(const auto texts, chunk(cursor, "LNGB"));
  if (cursor.offset() != size) return fail(cursor.offset(), "trailing bytes after LNGB");

  Language language;
  // The count is bounded by now and its entries are known to be in the buffer, so a false count
  // cannot force a large allocation.
  language.texts.reserve(count);
  std::uint64_t copied = 0;
  Cursor entry(buffer, p + 12, p + 12 + index_size);
  for (std::uint32_t k = 0; k < count; ++k) {
    // File offset of entry k. Identifier faults are reported here and text faults at e + 4; with p
    // = 26, entry 0 gives 38 and 42.
    const std::uint64_t e = p + 12 + 8ull * k;
    const std::uint32_t identifier_offset = quor_base::must(entry.u32_be());
    const std::uint32_t text_offset = quor_base::must(entry.u32_be());
    QUOR_TRY(const auto identifier_length, text_length(identifiers, identifier_offset, e));
    QUOR_TRY(const auto text_bytes, text_length(texts, text_offset, e + 4));
    // Counted before anything is copied, and for repeated identifiers as well, since each
    // identifier is converted before the lookup.
    copied += identifier_length + text_bytes;
    if (copied > max_text_bytes) return fail(e, "language texts exceed inspector limit");
    auto identifier = quor_base::utf8::lossy(view(identifiers, identifier_offset, identifier_length));
    // The comparison uses converted identifiers, so two that differ only in invalid bytes can
    // become the same key.
    if (language.texts.contains(identifier)) continue;  // the first entry of an identifier wins
    language.texts.emplace(std::move(identifier), quor_base::utf8::lossy(view(texts, text_offset, text_bytes)));
  }
  return language;
}

}  // namespace quor_formats::language
