/*
 * Serialises sound banks into a little-endian dictionary: a header, a table of bank entries, then
 * each bank's sample records. Offsets are computed ahead from fixed record sizes, so both loops
 * must visit the banks in the same order.
 */
#include "quor_fixtures/audio/audio_dictionary_writer.hpp"

#include "quor_base/assert.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::audio_dictionary {
namespace {

void name_field(ByteWriter& out, const std::string& name, std::size_t width) {
  QUOR_ASSERT(name.size() <= width);
  out.text(name).fill(width - name.size());
}

}  // namespace

std::uint32_t payload_size(const Bank& bank) {
  // An explicit size wins over the sum, letting a fixture state any total.
  if (bank.payload_size) return *bank.payload_size;
  std::uint32_t total = 0;
  for (const auto& sample : bank.samples) total += sample.length;
  return total;
}

std::vector<std::uint8_t> write(const Dictionary& dictionary) {
  const auto count = static_cast<std::uint32_t>(dictionary.banks.size());
  ByteWriter out;
  out.text("DIC1").u32_le(dictionary.header_word).text("2.00").u32_le(count);
  // The header takes 16 bytes and each bank entry 24. With two banks the first records start at
  // 64; two samples there put the next bank at 64 + 48 + 8 = 120.
  std::uint32_t offset = 16 + 24 * count;
  for (const auto& bank : dictionary.banks) {
    out.u32_le(offset).u32_le(static_cast<std::uint32_t>(bank.samples.size()));
    name_field(out, bank.name, 16);
    offset += static_cast<std::uint32_t>(24 * bank.samples.size() + 8);
  }
  for (const auto& bank : dictionary.banks) {
    std::uint32_t start = 0;
    for (const auto& sample : bank.samples) {
      out.u32_le(start).u32_le((std::uint32_t{sample.flags} << 16) | sample.low);
      name_field(out, sample.name, 16);
      start += sample.length;
    }
    out.u32_le(payload_size(bank));
    name_field(out, bank.format, 4);
  }
  return std::move(out).take();
}

}  // namespace quor_fixtures::audio_dictionary
