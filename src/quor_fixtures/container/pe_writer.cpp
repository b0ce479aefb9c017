/*
 * Builds an executable image from sections filled by virtual address. Sections are declared first,
 * since storing a value needs one that already covers its address; the setters return the image so
 * calls can be chained. Building changes nothing in the image and lays out headers, section table
 * and section bytes, with file offsets worked out there.
 */
#include "quor_fixtures/container/pe_writer.hpp"

#include <bit>
#include <cstring>

#include "quor_base/assert.hpp"
#include "quor_fixtures/core/bytes.hpp"

namespace quor_fixtures::pe {

Image& Image::section(std::uint32_t rva, std::uint32_t virtual_size, std::uint32_t raw_size) {
  sections_.push_back({rva, virtual_size, std::vector<std::uint8_t>(raw_size, 0)});
  return *this;
}

Image& Image::put(std::uint64_t address, std::span<const std::uint8_t> bytes) {
  for (Section& s : sections_) {
    const std::uint64_t start = image_base_ + s.rva;
    // The whole range must lie in the stored bytes of one section; the part that exists only when
    // mapped cannot be written. The first section that fits wins.
    if (address >= start && address - start + bytes.size() <= s.raw.size()) {
      std::memcpy(s.raw.data() + (address - start), bytes.data(), bytes.size());
      return *this;
    }
  }
  QUOR_ASSERT(false && "address outside every section's file bytes");
  return *this;
}

Image& Image::put_u32(std::uint64_t address, std::uint32_t value) {
  // Split by shifts, so the bytes are little-endian on any host.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return put(address, bytes);
}

Image& Image::put_f32(std::uint64_t address, float value) { return put_u32(address, std::bit_cast<std::uint32_t>(value)); }

std::vector<std::uint8_t> Image::build() const {
  const std::uint16_t optional_size = pe64_ ? 0xF0 : 0xE0;
  const std::uint32_t headers_end =
      kPeOffset + 24 + optional_size + 40 * static_cast<std::uint32_t>(sections_.size());
  ByteWriter out;
  // DOS header: the signature and, at 0x3C, where the PE headers start.
  out.text("MZ").fill(0x3C - 2).u32_le(kPeOffset);
  // PE signature and file header.
  out.text("PE").u16_le(0);
  out.u16_le(pe64_ ? 0x8664 : 0x14C).u16_le(static_cast<std::uint16_t>(sections_.size()));
  out.u32_le(0).u32_le(0).u32_le(0).u16_le(optional_size).u16_le(0x0102);
  // Optional header: only the magic and the image base matter here.
  const std::size_t optional_start = out.size();
  out.u16_le(pe64_ ? 0x20B : 0x10B);
  // The image base sits at offset 24 of the 64-bit header with eight bytes, and at 28 of the
  // 32-bit one with four.
  if (pe64_) {
    out.fill(22).u64_le(image_base_);
  } else {
    out.fill(26).u32_le(static_cast<std::uint32_t>(image_base_));
  }
  out.fill(optional_start + optional_size - out.size());
  // Section table, then each section's file bytes at 512-byte boundaries.
  std::uint32_t raw_offset = (headers_end + 0x1FF) & ~0x1FFu;
  std::vector<std::uint32_t> offsets;
  for (const Section& s : sections_) {
    offsets.push_back(raw_offset);
    // The explicit length keeps the zeros that pad the name to its eight bytes.
    out.text(std::string_view(".data\0\0\0", 8)).u32_le(s.virtual_size).u32_le(s.rva);
    out.u32_le(static_cast<std::uint32_t>(s.raw.size())).u32_le(raw_offset);
    out.fill(16);
    // Stored sizes are rounded up for the next offset: with one 32-bit section the headers end at
    // 0x160, so its bytes start at 0x200, and after 0x10 bytes a second section would start at
    // 0x400.
    raw_offset += (static_cast<std::uint32_t>(s.raw.size()) + 0x1FF) & ~0x1FFu;
  }
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    // Pads up to the offset already recorded in the table; nothing is padded after the last
    // section.
    out.fill(offsets[i] - out.size());
    out.raw(sections_[i].raw);
  }
  return std::move(out).take();
}

}  // namespace quor_fixtures::pe
