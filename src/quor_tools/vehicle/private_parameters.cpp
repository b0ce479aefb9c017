/*
 * Builds three binary records (BP01, CD01 and DF01) from constants stored at fixed addresses in a
 * Windows executable. Each builder first goes through `checked`, which compares the file's SHA-256
 * with the build's digest and only then parses the PE headers, because the addresses mean
 * something for that one file alone. Reads then go through `Pe::word`, which needs bytes present
 * in the file, or `Pe::mapped`, which fills with zeros past a section's stored data. The first
 * failure ends a builder with its text, so no partial record is returned. A `Pe` refers to the
 * caller's bytes, which must outlive it.
 */
#include "quor_tools/vehicle/private_parameters.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"

namespace quor_tools::private_parameters {

namespace {

// Digits come out lowest first, so each goes in at the front: 0x3C gives "c", then "3c". The loop
// body runs before its test so that 0 gives "0x0" and not a bare "0x".
std::string hex_number(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

std::string outside(std::uint64_t offset) { return "PE read outside file at " + hex_number(offset); }

// Where `address` falls in the section, counted from the section's start; negative before it.
std::int64_t section_offset(const Pe& pe, const Section& section, std::uint32_t address) {
  // Wrapping arithmetic, then read as signed: an image base beyond every address gives a
  // negative offset rather than a huge one.
  return static_cast<std::int64_t>(std::uint64_t{address} - pe.image_base - section.virtual_address);
}

// Each record opens with one of these four-byte ASCII tags, without a terminator.
constexpr std::array<std::uint8_t, 4> kBp01 = {'B', 'P', '0', '1'};
constexpr std::array<std::uint8_t, 4> kCd01 = {'C', 'D', '0', '1'};
constexpr std::array<std::uint8_t, 4> kDf01 = {'D', 'F', '0', '1'};

// Full addresses with the image base included, which `section_offset` takes off again. Their order
// is the order of the words in the record.
constexpr std::array<std::uint32_t, 6> kBodyImpact = {0xE4FC30, 0xCB0F28, 0xCAFA58, 0xCB870C, 0xD17B10, 0xCB0F1C};

// x, y and z of each contact direction; 0 stands for the component 0.0.
constexpr std::array<std::array<std::uint32_t, 3>, 44> kDirections = {{
    {0, 0xCAFE50, 0xCB0948},
    {0xCAFE50, 0, 0xCAF888},
    {0, 0xCB0948, 0},
    {0xCAFE50, 0xCAF888, 0xCAFE50},
    {0xCAF888, 0xCAFE50, 0},
    {0xCB0948, 0, 0xCAFE50},
    {0xD42778, 0xD42774, 0xD4277C},
    {0xD42780, 0xD42770, 0xD4277C},
    {0xD42768, 0xCAFE50, 0xD4276C},
    {0xD42780, 0xD42760, 0xD42764},
    {0xD42778, 0xD4275C, 0xD4277C},
    {0xD42758, 0xD42770, 0xD42754},
    {0xD42750, 0xD42774, 0xD4274C},
    {0xD42750, 0xD4275C, 0xD4274C},
    {0xD42758, 0xD42760, 0xD4274C},
    {0xD4273C, 0, 0xD42740},
    {0xD42738, 0xD42744, 0xD42734},
    {0xD42748, 0xD42730, 0xD42734},
    {0xD42724, 0xD42728, 0xD4272C},
    {0xD42738, 0xD42720, 0xD42734},
    {0xD4271C, 0xCAFE50, 0xD42718},
    {0xD42710, 0xCAFE50, 0xD42714},
    {0xD42708, 0xD4270C, 0xD42718},
    {0xD42748, 0xD42704, 0xD42734},
    {0xD42708, 0xD42700, 0xD42718},
    {0xD42724, 0xD426FC, 0xD4272C},
    {0xD426F4, 0xD426F8, 0},
    {0xD426F4, 0xD426F0, 0},
    {0xD426E8, 0xD426EC, 0},
    {0xD426E4, 0xD426EC, 0},
    {0xD426E0, 0xD426F0, 0xCAFE50},
    {0xD426E0, 0xD426F8, 0xCAFE50},
    {0xD426E4, 0xD426DC, 0xCAFE50},
    {0xD426E8, 0xD426DC, 0xCAFE50},
    {0xD426D8, 0xD4270C, 0xD426D4},
    {0xD426CC, 0xD42728, 0xD426D0},
    {0xD426C8, 0, 0xD426D4},
    {0xD426CC, 0xD426FC, 0xD426D0},
    {0xD426D8, 0xD42700, 0xD426D4},
    {0xD426BC, 0, 0xD426C0},
    {0xD426C4, 0xD42730, 0xD426B8},
    {0xD426B4, 0xD42744, 0xD426B8},
    {0xD426B4, 0xD42720, 0xD426B8},
    {0xD426C4, 0xD42704, 0xD426B8},
}};

// Each entry is an address, a byte count and, where given, the flag that widens it to four bytes.
// The order is the layout of the block, 24 bytes here.
constexpr std::array<Field, 6> kDeformationFirst = {{
    {0xCAFBDC, 4}, {0xCB093C, 4}, {0xE4FC2C, 4}, {0xE4FC3C, 4}, {0xCB3BA8, 4}, {0xE51D40, 4},
}};
// Comes to 80 bytes: fourteen fields of 4, one of 20, and one single byte widened to 4.
constexpr std::array<Field, 16> kDeformationSecond = {{
    {0xE4FC2C, 4}, {0xE51D40, 4}, {0xE500C8, 4}, {0xE500D0, 4},       {0xE500D4, 4},
    {0xE500CC, 4}, {0xE500A4, 20}, {0xE4FC88, 4}, {0xE4FC90, 4},      {0xE4FC94, 4},
    {0xE4FC8C, 4}, {0xE500B8, 1, true}, {0xE4FC38, 4}, {0xE500C0, 4}, {0xE500C4, 4},
    {0xD1676C, 4},
}};
// Appended to both blocks: read once.
constexpr std::array<Field, 3> kDeformationTail = {{{0xE4FC30, 4}, {0xE4FC48, 64}, {0xE85FAD, 1, true}}};

// A widened field gets its zeros after the byte read, which keeps its value as a little-endian
// 32-bit number: 01 becomes 01 00 00 00.
std::expected<Record, std::string> read_field(const Pe& pe, const Field& field) {
  auto bytes = pe.mapped(field.address, field.length);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  if (field.widened) bytes->resize(4, 0);
  return *std::move(bytes);
}

void append(Record& record, std::span<const std::uint8_t> bytes) { record.insert(record.end(), bytes.begin(), bytes.end()); }

// Shifting writes the lowest byte first whatever the host's byte order: 1.0f has the bits
// 0x3F800000 and is stored as 00 00 80 3F.
void append_f32(Record& record, float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) record.push_back(static_cast<std::uint8_t>(bits >> shift));
}

// The digest of the supported build is not known to this build yet (see supported_build()).
constexpr Build kSupported{"", kBodyImpact, kDirections, kDeformationFirst, kDeformationSecond, kDeformationTail};

}  // namespace

const Build& supported_build() { return kSupported; }

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  // Fails only when the library cannot allocate its context.
  QUOR_ASSERT(ok == 1 && length == digest.size());
  return digest;
}

// Unlike `hex_number`, keeps leading zeros: 0x0A gives "0a". A 32-byte digest therefore always
// gives the 64 characters `checked` compares.
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

// A refused load names the offset asked for, which is the offset the PE message gives.
std::expected<std::uint16_t, std::string> u16_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const auto value = quor_formats::load_u16_le(bytes, offset);
  if (!value) return std::unexpected(outside(value.error().offset));
  return *value;
}

std::expected<std::uint32_t, std::string> u32_at(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const auto value = quor_formats::load_u32_le(bytes, offset);
  if (!value) return std::unexpected(outside(value.error().offset));
  return *value;
}

// Reads headers only; whether a section's data lies inside the file is checked later, on each
// read. Every `must` here follows a size check that guarantees its load.
std::expected<Pe, std::string> Pe::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || quor_base::must(u16_at(bytes, 0)) != 0x5A4D) return std::unexpected(std::string("missing DOS signature"));
  // The DOS header is 64 bytes long and its last four, at 0x3C, hold the offset of the PE
  // signature.
  if (bytes.size() < 64) return std::unexpected(outside(0x3C));
  // Held in 64 bits so that adding to an offset near 0xFFFFFFFF cannot wrap and pass the size
  // check.
  const std::uint64_t e = quor_base::must(u32_at(bytes, 0x3C));
  if (e + 4 > bytes.size() || quor_base::must(u32_at(bytes, e)) != 0x4550) return std::unexpected(std::string("missing PE signature"));
  // The 20-byte file header follows the four-byte signature: the section count is at 2 in it, the
  // optional header's size at 16, and the optional header itself starts at `e` + 24.
  QUOR_TRY(const auto count, u16_at(bytes, e + 6));
  QUOR_TRY(const auto optional_size, u16_at(bytes, e + 20));
  QUOR_TRY(const auto magic, u16_at(bytes, e + 24));
  if ((magic != 0x10B && magic != 0x20B) || count == 0 || count > 96) {
    return std::unexpected(std::string("unsupported PE optional header or section count"));
  }
  Pe pe;
  pe.bytes = bytes;
  // 0x20B marks PE32+, whose image base is eight bytes at 24 in the optional header. PE32 has
  // another field there and keeps a four-byte base at 28.
  if (magic == 0x20B) {
    QUOR_TRY(const auto low, u32_at(bytes, e + 48));
    QUOR_TRY(const auto high, u32_at(bytes, e + 52));
    pe.image_base = (std::uint64_t{high} << 32) | low;
  } else {
    QUOR_TRY(const auto base, u32_at(bytes, e + 52));
    pe.image_base = base;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    // The section table starts where the optional header ends by its stated size, which varies
    // between files; each entry takes 40 bytes.
    const std::uint64_t header = e + 24 + optional_size + 40 * i;
    std::uint32_t values[4];
    for (std::uint64_t k = 0; k < 4; ++k) {
      QUOR_TRY(const auto value, u32_at(bytes, header + 8 + 4 * k));
      values[k] = value;
    }
    // The header stores the virtual size before the virtual address, so the first two values are
    // swapped here.
    pe.sections.push_back({values[1], values[0], values[2], values[3]});
  }
  return pe;
}

// The first section that holds the whole range answers; a range is never joined from two sections.
// With 0x200 bytes stored and a virtual size of 0x300, four bytes from offset 0x1FE are two from
// the file and two zeros.
std::expected<std::vector<std::uint8_t>, std::string> Pe::mapped(std::uint32_t address, std::uint32_t length) const {
  for (const Section& section : sections) {
    const std::int64_t off = section_offset(*this, section, address);
    // Either size can be the larger: the virtual one when the loader adds zeros, the raw one when
    // the stored data is padded to the file's alignment.
    const std::int64_t span = std::max(section.virtual_size, section.raw_size);
    // Compared without adding, since a wrapped offset can lie near the top of the range.
    if (off < 0 || off > span - std::int64_t{length}) continue;
    // Past the stored data the difference is negative and is clamped to 0, so nothing is copied.
    const std::int64_t avail = std::clamp<std::int64_t>(std::int64_t{section.raw_size} - off, 0, length);
    const std::int64_t start = std::int64_t{section.raw_offset} + off;
    if (start + avail > static_cast<std::int64_t>(bytes.size())) {
      return std::unexpected(hex_number(address) + " is outside the file");
    }
    std::vector<std::uint8_t> out(length, 0);
    if (avail > 0) std::memcpy(out.data(), bytes.data() + start, static_cast<std::size_t>(avail));
    return out;
  }
  return std::unexpected(hex_number(address) + " has no mapped section");
}

// Stricter than `mapped`: all four bytes must be stored in the file, so zero fill never passes for
// a constant. With 0x200 bytes stored, 0x1FC is the last offset accepted.
std::expected<std::array<std::uint8_t, 4>, std::string> Pe::word(std::uint32_t address) const {
  for (const Section& section : sections) {
    const std::int64_t off = section_offset(*this, section, address);
    // The subtraction is signed, so a section with fewer than four stored bytes has a negative
    // limit and is passed over.
    if (off < 0 || off > std::int64_t{section.raw_size} - 4) continue;
    const std::int64_t start = std::int64_t{section.raw_offset} + off;
    if (start + 4 > static_cast<std::int64_t>(bytes.size())) {
      return std::unexpected(hex_number(address) + " is outside the file");
    }
    std::array<std::uint8_t, 4> out{};
    std::memcpy(out.data(), bytes.data() + start, 4);
    return out;
  }
  return std::unexpected(hex_number(address) + " has no file-backed section");
}

std::expected<Pe, std::string> checked(std::span<const std::uint8_t> executable, const Build& build) {
  // `hex` writes lower case, so a digest in capitals would never match.
  if (build.digest.size() != 64 || hex(sha256(executable)) != build.digest) {
    return std::unexpected(std::string(kWrongBuild));
  }
  return Pe::parse(executable);
}

// Words are copied as stored, without decoding: the tag and six words make 28 bytes.
std::expected<Record, std::string> body_impact(std::span<const std::uint8_t> executable, const Build& build) {
  QUOR_TRY(const auto pe, checked(executable, build));
  Record record(kBp01.begin(), kBp01.end());
  for (const std::uint32_t address : build.body_impact) {
    QUOR_TRY(const auto word, pe.word(address));
    append(record, word);
  }
  return record;
}

// With 44 directions the record is 712 bytes: tag and count take 8, and each direction 16.
std::expected<Record, std::string> contact_directions(std::span<const std::uint8_t> executable,
                                                      const Build& build) {
  QUOR_TRY(const auto pe, checked(executable, build));
  Record record(kCd01.begin(), kCd01.end());
  // The magic is followed by the number of directions as a 32-bit value (44, so its first byte
  // happens to be the code of ",").
  append(record, std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(build.directions.size()), 0, 0, 0});
  for (const auto& row : build.directions) {
    float v[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k) {
      if (row[k] == 0) continue;
      QUOR_TRY(const auto word, pe.word(row[k]));
      v[k] = quor_base::must(quor_formats::load_f32_le(word, 0));
    }
    for (const float component : v) append_f32(record, component);
    // A fourth component of zero fills each row to 16 bytes.
    append_f32(record, 0.0f);
    // Compares the squared length with 1, which needs no square root; the length itself may be off
    // by about 0.0005. The row is already appended by now, but a refusal drops the whole record.
    const float error = ((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]) - 1.0f;
    // Written so that a NaN component fails too: it is no unit vector.
    if (!(std::fabs(error) < 0.001f)) return std::unexpected(std::string("CD01 direction is not a unit vector"));
  }
  return record;
}

// Lays out the tag, the first block, the tail, the second block and the tail again: 4 + 24 + 72 +
// 80 + 72 = 252 bytes.
std::expected<Record, std::string> deformation(std::span<const std::uint8_t> executable, const Build& build) {
  QUOR_TRY(const auto pe, checked(executable, build));
  // The shared tail first, in the order the reads are made: the flag byte, the sixteen values,
  // the single value; it is then laid out as value, sixteen values, flag.
  QUOR_TRY(const auto flag, read_field(pe, build.deformation_tail[2]));
  QUOR_TRY(const auto values, read_field(pe, build.deformation_tail[1]));
  QUOR_TRY(const auto value, read_field(pe, build.deformation_tail[0]));
  Record tail;
  append(tail, value);
  append(tail, values);
  append(tail, flag);

  Record record(kDf01.begin(), kDf01.end());
  for (const Field& field : build.deformation_first) {
    QUOR_TRY(const auto bytes, read_field(pe, field));
    append(record, bytes);
  }
  // Collected apart because the tail goes in between the two blocks.
  Record second;
  for (const Field& field : build.deformation_second) {
    QUOR_TRY(const auto bytes, read_field(pe, field));
    append(second, bytes);
  }
  append(record, tail);
  append(record, second);
  append(record, tail);
  // Catches a build whose field lists add up to another length, which would shift every value
  // after the change.
  if (record.size() != 252) return std::unexpected(std::string("DF01 layout is not 252 bytes"));
  return record;
}

}  // namespace quor_tools::private_parameters
