/*
 * Reads a little-endian directory of sound banks in one forward pass and cuts sample bytes out of
 * a payload passed in separately. After the 16-byte header and the bank table, each bank's block
 * must begin exactly where the previous one ended, so an accepted buffer has no gap, overlap or
 * tail. Names and format tags stay views into the buffer, which must therefore outlive the
 * Dictionary. The two extraction methods check the index, settle which flags they accept and then
 * share one helper, which tests the byte range again because a Bank can also be filled in by hand.
 */
#include "quor_formats/audio/audio_dictionary.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "quor_base/result.hpp"
#include "quor_formats/core/cursor.hpp"

namespace quor_formats::audio_dictionary {
namespace {

using quor_base::must;

// The size of the fixed header. Once this is checked, the bytes at 0 to 15 can be compared and
// loaded without further range checks.
constexpr std::uint64_t min_length = 16;
constexpr std::uint64_t max_length = 16ull * 1024 * 1024;
constexpr std::uint32_t max_banks = 4096;
constexpr std::uint32_t max_bank_samples = 65'536;
constexpr std::uint64_t max_samples = 1'000'000;
constexpr std::uint32_t max_payload = 536'870'912;
// Offset (4), sample count (4) and name (16). A sample record has the same size: start (4), meta
// word (4) and name (16).
constexpr std::uint64_t bank_entry_size = 24;
constexpr std::uint64_t sample_size = 24;

// Plain ASCII ranges, so the answer does not depend on the locale and bytes from 0x80 up are
// refused.
bool name_char(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A name field: 1 to `width` allowed characters, then only zero bytes. Returns the characters,
// or nothing when the field is not a name.
std::optional<std::string_view> name_field(std::span<const std::uint8_t> field) {
  std::size_t length = 0;
  while (length < field.size() && field[length] != 0) {
    if (!name_char(field[length])) return std::nullopt;
    ++length;
  }
  if (length == 0) return std::nullopt;
  // A name that fills the field has no terminator, and this loop then does not run.
  for (std::size_t i = length; i < field.size(); ++i) {
    if (field[i] != 0) return std::nullopt;
  }
  return std::string_view(reinterpret_cast<const char*>(field.data()), length);
}

}  // namespace

std::expected<Dictionary, Error> read(std::span<const std::uint8_t> buffer) {
  const std::uint64_t length = buffer.size();
  // The length test must come first: it stops the comparisons from reading past a short buffer.
  if (length < min_length || length > max_length || std::memcmp(buffer.data(), "DIC1", 4) != 0 ||
      std::memcmp(buffer.data() + 8, "2.00", 4) != 0) {
    return fail(0, "unsupported audio dictionary framing");
  }
  Dictionary dictionary;
  dictionary.header_word = must(load_u32_le(buffer, 4));
  const std::uint32_t bank_count = must(load_u32_le(buffer, 12));
  if (bank_count < 1 || bank_count > max_banks) return fail(12, "invalid audio bank count");
  // The arithmetic is 64-bit and the count is already limited, so this cannot overflow. One bank
  // gives 16 + 24 = 40.
  const std::uint64_t table_end = 16 + bank_entry_size * bank_count;
  if (length < table_end) return fail(16, range_exceeded);

  dictionary.banks.reserve(bank_count);
  std::unordered_set<std::string_view> bank_names;
  std::unordered_set<std::string_view> sample_names;
  // Where the next block has to start: first the end of the table, then the end of each accepted
  // block.
  std::uint64_t expected = table_end;
  std::uint64_t total_samples = 0;
  for (std::uint32_t g = 0; g < bank_count; ++g) {
    const std::uint64_t entry = 16 + bank_entry_size * g;
    const std::uint32_t bank_offset = must(load_u32_le(buffer, entry));
    const std::uint32_t n = must(load_u32_le(buffer, entry + 4));
    const auto name = name_field(buffer.subspan(static_cast<std::size_t>(entry + 8), 16));
    if (!name) return fail(entry + 8, "invalid audio dictionary name");
    if (bank_offset != expected || n < 1 || n > max_bank_samples || bank_names.contains(*name) ||
        total_samples + n > max_samples) {
      return fail(entry, "unsupported audio dictionary table ownership");
    }
    bank_names.insert(*name);
    total_samples += n;

    const std::uint64_t records_end = bank_offset + sample_size * n;
    // The 8 extra bytes are the payload size and the format tag. Two samples at offset 40 put the
    // records' end at 88 and the block's end at 96. The loads below rely on this check.
    const auto block_end = checked_end(bank_offset, sample_size * n + 8, length);
    if (!block_end) return fail(bank_offset, range_exceeded);
    const std::uint32_t payload_size = must(load_u32_le(buffer, records_end));
    const std::uint32_t first_start = must(load_u32_le(buffer, bank_offset));
    if (payload_size < 1 || payload_size > max_payload || first_start != 0) {
      return fail(bank_offset, "invalid audio bank extent");
    }
    const auto format = name_field(buffer.subspan(static_cast<std::size_t>(records_end + 4), 4));
    if (!format) return fail(records_end + 4, "invalid audio dictionary name");

    Bank bank;
    bank.name = *name;
    bank.format = *format;
    bank.payload_size = payload_size;
    bank.samples.reserve(n);
    // Sample names need to be unique only within their bank.
    sample_names.clear();
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint64_t r = bank_offset + sample_size * i;
      const auto sample_name = name_field(buffer.subspan(static_cast<std::size_t>(r + 8), 16));
      if (!sample_name) return fail(r + 8, "invalid audio dictionary name");
      const std::uint32_t start = must(load_u32_le(buffer, r));
      const std::uint32_t meta = must(load_u32_le(buffer, r + 4));
      // No end is stored: a sample runs to the next record's start, the last one to the payload
      // size. Starts 0 and 10 with payload size 16 give 0 to 10 and 10 to 16.
      const std::uint32_t end = i + 1 < n ? must(load_u32_le(buffer, r + sample_size)) : payload_size;
      // With the first start fixed at 0, refusing start >= end makes the samples cover the payload
      // in record order, none of them empty.
      if (start >= end || end > payload_size || (meta & 0xffffu) == 0 || sample_names.contains(*sample_name)) {
        return fail(r, "invalid audio sample extent or metadata");
      }
      sample_names.insert(*sample_name);
      bank.samples.push_back(Sample{*sample_name, start, end, meta});
    }
    dictionary.banks.push_back(std::move(bank));
    expected = *block_end;
  }
  if (expected != length) return fail(expected, "trailing audio dictionary data");
  return dictionary;
}

namespace {

// The checks shared by both extractions once the sample is known and its flags accepted.
std::expected<std::span<const std::uint8_t>, Error> pcm16(const Bank& bank, const Sample& sample,
                                                          std::span<const std::uint8_t> payload,
                                                          bool flags_accepted) {
  if (bank.format != "WIP" || !flags_accepted || payload.size() != bank.payload_size || sample.start % 2 != 0 ||
      sample.end % 2 != 0) {
    return fail(sample.start, "unsupported selected mono PCM16 bank");
  }
  // This has to precede the subtractions below, which are unsigned and would wrap to a huge
  // length.
  if (sample.end < sample.start) return fail(sample.start, "invalid audio sample extent");
  if (sample.end > payload.size()) return fail(sample.start, range_exceeded);
  // Both offsets are even here, so the shortest accepted sample has 6 bytes: the prefix and one
  // 16-bit value.
  if (sample.end - sample.start <= 5) return fail(sample.start, "PCM16 sample lacks prefix or payload");
  return payload.subspan(sample.start + 4, sample.end - sample.start - 4);
}

}  // namespace

std::expected<std::span<const std::uint8_t>, Error> Bank::mono_pcm16(std::size_t sample_index,
                                                                     std::span<const std::uint8_t> payload) const {
  // The error position is the index here, whereas the other extraction errors carry the sample's
  // start.
  if (sample_index >= samples.size()) return fail(sample_index, "invalid audio sample index");
  const Sample& sample = samples[sample_index];
  return pcm16(*this, sample, payload, sample.flags() == 0);
}

std::expected<std::pair<std::span<const std::uint8_t>, bool>, Error> Bank::wip_pcm16(
    std::size_t sample_index, std::span<const std::uint8_t> payload) const {
  if (sample_index >= samples.size()) return fail(sample_index, "invalid audio sample index");
  const Sample& sample = samples[sample_index];
  // Checked before the shared helper so that a bad flag gets its own message; the helper is then
  // told the flags are accepted.
  if (sample.flags() != 0 && sample.flags() != 16) return fail(sample.start, "unsupported WIP sample flags");
  QUOR_TRY(const auto bytes, pcm16(*this, sample, payload, true));
  return std::pair{bytes, sample.flags() == 16};
}

}  // namespace quor_formats::audio_dictionary
