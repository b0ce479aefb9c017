/*
 * Checks the digest gate, the PE reader and the three record extractors against images built in
 * memory, so no game file is needed. An extraction test puts known values at virtual addresses,
 * builds the image, hashes the finished bytes and hands that digest to the extractor inside a copy
 * of the supported build. The record that comes back is then read at fixed byte offsets. Order
 * matters: the hash has to be taken after the last change to the image, or the extractor stops at
 * the digest and the later step under test is not reached.
 */
#include "quor_tools/vehicle/private_parameters.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <string>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/container/pe_writer.hpp"

namespace quor_tools::private_parameters {
namespace {

using quor_fixtures::ByteWriter;

// Views the text without copying, so the text must outlive the span. The length comes from the
// string_view, not from a terminator, so zero bytes inside the text are kept.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Joins four bytes with the lowest first. The top byte is widened before its shift because a
// uint8_t promotes to signed int, where 0x80 << 24 does not fit. Offsets are not checked here, so
// callers assert the record's size first.
std::uint32_t u32_of(const Record& r, std::size_t offset) {
  return r[offset] | (r[offset + 1] << 8) | (r[offset + 2] << 16) | (std::uint32_t{r[offset + 3]} << 24);
}
// Reinterprets the stored bits without converting the number, which is why the tests can compare
// floats exactly.
float f32_of(const Record& r, std::size_t offset) { return std::bit_cast<float>(u32_of(r, offset)); }

// The supported build's addresses with a digest the test chose; `digest` must outlive the result.
Build injected(const std::string& digest) {
  // Works on a copy, so the shared supported build keeps its own digest and the tests stay
  // independent of each other.
  Build build = supported_build();
  build.digest = digest;
  return build;
}

// The lengths exercise the padding. The 56-byte message plus the 0x80 marker and 8-byte length
// needs 65 bytes, so it spills into a second 64-byte block. One million bytes is exactly 15625
// blocks, so its padding takes a block of its own.
TEST(PrivateParameters, Sha256PublishedVectors) {
  EXPECT_EQ(hex(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256(bytes_of(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const std::string million(1'000'000, 'a');
  EXPECT_EQ(hex(sha256(bytes_of(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PrivateParameters, HexForms) {
  EXPECT_EQ(hex({}), "");
  // 0x00 must give two digits: a dropped leading zero would shorten a digest and make it differ
  // from the 64-character text in a Build.
  const std::uint8_t b[] = {0x00, 0xAB};
  EXPECT_EQ(hex(b), "00ab");
}

TEST(PrivateParameters, UnsupportedDigestComesFirst) {
  // These 26 bytes start with a valid DOS signature but end before offset 0x3c. With a matching
  // digest the parse therefore gets past "MZ" and fails on the header offset, which shows that the
  // parse ran.
  const std::string executable = "MZ not the supported build";
  EXPECT_EQ(checked(bytes_of(executable)).error(), kWrongBuild);
  EXPECT_EQ(body_impact(bytes_of(executable)), std::unexpected(std::string(kWrongBuild)));
  EXPECT_EQ(contact_directions(bytes_of(executable)), std::unexpected(std::string(kWrongBuild)));
  EXPECT_EQ(deformation(bytes_of(executable)), std::unexpected(std::string(kWrongBuild)));
  // Even a file that is no image at all fails on its digest, before any header is looked at.
  const std::string digest = hex(sha256(bytes_of(executable)));
  // A 63-character prefix of the right digest must not match: the comparison covers the length as
  // well as the characters.
  const std::string shortened = digest.substr(0, 63);
  EXPECT_EQ(checked(bytes_of("x"), injected(digest)).error(), kWrongBuild);
  EXPECT_EQ(checked(bytes_of(executable), injected(shortened)).error(), kWrongBuild);
  EXPECT_EQ(checked(bytes_of(executable), injected(digest)).error(), "PE read outside file at 0x3c");
}

TEST(PrivateParameters, ReadsAtOffsets) {
  const std::uint8_t b[] = {1, 2, 3, 4, 5};
  // Offset 3 is the last valid one for two bytes out of five: bytes 4 and 5 read low byte first
  // give 0x0504.
  EXPECT_EQ(u16_at(b, 3), 0x0504);
  EXPECT_EQ(u16_at(b, 4), std::unexpected(std::string("PE read outside file at 0x4")));
  EXPECT_EQ(u32_at(b, 1), 0x05040302u);
  EXPECT_EQ(u32_at(b, 2), std::unexpected(std::string("PE read outside file at 0x2")));
  // The offset is 2^64 - 2, and adding 4 wraps to 2. A bounds test written as offset + 4 <= size
  // would accept it for this five-byte input.
  EXPECT_EQ(u32_at(b, ~std::uint64_t{0} - 1), std::unexpected(std::string("PE read outside file at 0xfffffffffffffffe")));
}

// A 32-bit image written field by field from the header table, one section.
std::vector<std::uint8_t> hand_written_image() {
  // Each write must land on the offset noted beside it, since nothing here seeks. 2 + 0x3A bytes
  // lead to 0x3C, where the header offset 0x40 is stored, and the "PE" signature then starts at
  // 0x40.
  ByteWriter w;
  w.text("MZ").fill(0x3A).u32_le(0x40);                        // e = 0x40
  w.text("PE").u16_le(0).u16_le(0x14C).u16_le(1);              // one section at e + 6
  w.fill(12).u16_le(0xE0).u16_le(0);                           // optional header size at e + 20
  w.u16_le(0x10B).fill(26).u32_le(0x00400000);                 // magic at e + 24, base at e + 52
  // Pads the optional header to its declared 0xE0 bytes, so the section table starts at 0x138,
  // where the parser computes it from the size field.
  w.fill(0x40 + 24 + 0xE0 - w.size());                         // section table at e + 24 + 0xE0
  // The explicit length 8 keeps the zero bytes of the name. A view made from the bare literal
  // would stop at the first zero and shift every later field. The numbers follow in table order:
  // virtual size 0x100, address 0x1000, raw size 0x10, raw offset 0x200.
  w.text(std::string_view(".data\0\0\0", 8)).u32_le(0x100).u32_le(0x1000).u32_le(0x10).u32_le(0x200);
  w.fill(16);
  w.fill(0x200 - w.size());
  // Each byte tells its own place in the section: 0xAC is the byte at section offset 12.
  for (std::uint8_t i = 0; i < 16; ++i) w.u8(static_cast<std::uint8_t>(0xA0 + i));
  return std::move(w).take();
}

TEST(PrivateParameters, ParsesTheHeaderTable) {
  const auto image = hand_written_image();
  // The result keeps a view of the image, so the image is a named local that lives to the end of
  // the test.
  const auto pe = Pe::parse(image);
  // ASSERT stops the test before the result is dereferenced. The streamed error() is evaluated
  // only on failure, when there is an error to read.
  ASSERT_TRUE(pe.has_value()) << pe.error();
  EXPECT_EQ(pe->image_base, 0x400000u);
  ASSERT_EQ(pe->sections.size(), 1u);
  EXPECT_EQ(pe->sections[0].virtual_address, 0x1000u);
  EXPECT_EQ(pe->sections[0].virtual_size, 0x100u);
  EXPECT_EQ(pe->sections[0].raw_size, 0x10u);
  EXPECT_EQ(pe->sections[0].raw_offset, 0x200u);

  // File bytes, then zeros where the section has no file bytes.
  EXPECT_EQ(pe->mapped(0x40100C, 8), (std::vector<std::uint8_t>{0xAC, 0xAD, 0xAE, 0xAF, 0, 0, 0, 0}));
  EXPECT_EQ(pe->mapped(0x401010, 4), (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(pe->word(0x40100C), (std::array<std::uint8_t, 4>{0xAC, 0xAD, 0xAE, 0xAF}));
  // The word would need section offsets 0x0D to 0x10, but file bytes end at 0x0F. One missing byte
  // is enough to refuse it, where mapped() would fill in a zero.
  EXPECT_EQ(pe->word(0x40100D), std::unexpected(std::string("0x40100d has no file-backed section")));
  EXPECT_EQ(pe->word(0x401010), std::unexpected(std::string("0x401010 has no file-backed section")));
  // Zero fill stops at the virtual size: offset 0xFD + 4 is 0x101, one past 0x100.
  EXPECT_EQ(pe->mapped(0x4010FD, 4), std::unexpected(std::string("0x4010fd has no mapped section")));
  EXPECT_EQ(pe->mapped(0x400FFF, 1), std::unexpected(std::string("0x400fff has no mapped section")));

  // File bytes that the file does not hold.
  auto cut = image;
  // The section still declares 0x10 file bytes but the file now holds 8 of them. Declared bytes
  // that are absent are an error and do not read as zeros, while a read ending exactly at the end
  // of the file succeeds.
  cut.resize(0x208);
  const auto short_pe = Pe::parse(cut);
  ASSERT_TRUE(short_pe.has_value());
  EXPECT_EQ(short_pe->word(0x401008), std::unexpected(std::string("0x401008 is outside the file")));
  EXPECT_EQ(short_pe->mapped(0x401000, 16), std::unexpected(std::string("0x401000 is outside the file")));
  EXPECT_EQ(short_pe->mapped(0x401000, 8), (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}));
}

TEST(PrivateParameters, HeaderFailures) {
  const auto good = hand_written_image();
  // Overwrites one little-endian 16-bit field in a fresh copy, so each case differs from a good
  // image in a single place.
  const auto with = [&](std::size_t offset, std::uint16_t value) {
    auto b = good;
    b[offset] = static_cast<std::uint8_t>(value);
    b[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    return b;
  };
  const std::string unsupported = "unsupported PE optional header or section count";
  // In the cut-table case the table starts at 0x138 and 20 bytes of the entry remain. Name,
  // virtual size, address and raw size fit, so the raw offset at 0x14c is the first field missing.
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string message;
  } cases[] = {
      {{'M'}, "missing DOS signature"},
      {with(0, 0x4D5A), "missing DOS signature"},  // "ZM"
      {std::vector<std::uint8_t>(good.begin(), good.begin() + 63), "PE read outside file at 0x3c"},
      {with(0x3C, 0xFFFF), "missing PE signature"},
      {with(0x40, 0x4551), "missing PE signature"},
      {with(0x40 + 24, 0x10C), unsupported},
      {with(0x40 + 6, 0), unsupported},
      {with(0x40 + 6, 97), unsupported},
      // A section table cut short by the end of the file fails at the first field it lacks.
      {std::vector<std::uint8_t>(good.begin(), good.begin() + 0x40 + 24 + 0xE0 + 20), "PE read outside file at 0x14c"},
  };
  for (const auto& c : cases) EXPECT_EQ(Pe::parse(c.bytes), std::unexpected(c.message)) << c.message;
  // 96 is the largest accepted count, next to the refused 97 above. The file is grown to hold all
  // 96 entries of 40 bytes, since otherwise the parse would run off its end and fail for another
  // reason.
  auto many = with(0x40 + 6, 96);
  many.resize(0x40 + 24 + 0xE0 + 96 * 40, 0);
  EXPECT_TRUE(Pe::parse(many).has_value());
}

TEST(PrivateParameters, SixtyFourBitImageBase) {
  quor_fixtures::pe::Image image(0x1'4000'0000ull, true);
  // The section's relative address equals the address looked up below, so a lookup that forgot to
  // subtract the image base would wrongly find it.
  image.section(0x1000, 0x100, 0x100);
  const auto bytes = image.build();
  const auto pe = Pe::parse(bytes);
  ASSERT_TRUE(pe.has_value()) << pe.error();
  EXPECT_EQ(pe->image_base, 0x1'4000'0000ull);
  // A 32-bit address below that base lies in no section.
  EXPECT_EQ(pe->word(0x1000), std::unexpected(std::string("0x1000 has no file-backed section")));
}

constexpr std::uint64_t kBase = 0x400000;

// An image with sections over every address the records read.
quor_fixtures::pe::Image covering_image() {
  // Sections take addresses relative to the base, while the put calls in the tests take full
  // virtual addresses; hence the subtraction of kBase.
  quor_fixtures::pe::Image image(kBase);
  image.section(0xCA0000 - kBase, 0x20000, 0x20000);
  image.section(0xD10000 - kBase, 0x10000, 0x10000);
  image.section(0xD40000 - kBase, 0x10000, 0x10000);
  image.section(0xE40000 - kBase, 0x20000, 0x20000);
  image.section(0xE80000 - kBase, 0x10000, 0x8000);  // 0xE85FAD lies beyond its file bytes
  return image;
}

TEST(PrivateParameters, BodyImpactRecord) {
  auto image = covering_image();
  const std::uint32_t addresses[] = {0xE4FC30, 0xCB0F28, 0xCAFA58, 0xCB870C, 0xD17B10, 0xCB0F1C};
  // Six distinct values, 1.5 to 9.0, make a swapped pair visible. The addresses are not ascending:
  // the record follows the order of the build's table.
  for (int i = 0; i < 6; ++i) image.put_f32(addresses[i], 1.5f * static_cast<float>(i + 1));
  const auto bytes = image.build();
  // The digest is a temporary that the Build merely views. It lives until the end of this full
  // expression, which covers the call.
  const auto record = body_impact(bytes, injected(hex(sha256(bytes))));
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_EQ(record->size(), 28u);
  EXPECT_EQ(std::string(record->begin(), record->begin() + 4), "BP01");
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f32_of(*record, 4 + 4 * i), 1.5f * static_cast<float>(i + 1));

  // An address without file bytes fails the word read, naming it.
  quor_fixtures::pe::Image partial(kBase);
  // Covers the first address but not the second, so the expected message also shows that words are
  // read in table order.
  partial.section(0xE40000 - kBase, 0x20000, 0x20000);
  const auto partial_bytes = partial.build();
  EXPECT_EQ(body_impact(partial_bytes, injected(hex(sha256(partial_bytes)))),
            std::unexpected(std::string("0xcb0f28 has no file-backed section")));
}

TEST(PrivateParameters, DeformationRecordLayout) {
  auto image = covering_image();
  // Distinct values at the shared tail and a few fields, to see where they land.
  image.put_f32(0xE4FC30, 7.0f);
  for (int i = 0; i < 16; ++i) image.put_f32(0xE4FC48 + 4 * i, 100.0f + static_cast<float>(i));
  image.put_f32(0xCAFBDC, 1.0f);
  image.put_f32(0xE4FC2C, 3.0f);
  image.put_f32(0xE51D40, 3.4028235e38f);
  image.put_f32(0xE500A4 + 8, 0.25f);
  image.put_u32(0xE4FC8C, 12);
  // Copying all four bytes would give 0xEEEEEE01 at record offset 160 instead of 1.
  const std::uint8_t flag_and_noise[] = {1, 0xEE, 0xEE, 0xEE};
  image.put(0xE500B8, flag_and_noise);  // only the byte counts, widened
  image.put_f32(0xD1676C, -2.0f);
  // 0xE85FAD is in the part of its section without file bytes: it reads as 0.
  const auto bytes = image.build();
  const auto record = deformation(bytes, injected(hex(sha256(bytes))));
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_EQ(record->size(), 252u);
  // Byte ranges: tag 0-3, six words 4-27, tail 28-99, second block 100-179, tail again 180-251.
  // The values from 0xE4FC2C and 0xE51D40 each appear in both blocks, at 12 and 100 and at 24 and
  // 104.
  const Record& r = *record;
  EXPECT_EQ(std::string(r.begin(), r.begin() + 4), "DF01");
  EXPECT_EQ(f32_of(r, 4), 1.0f);
  EXPECT_EQ(f32_of(r, 12), 3.0f);
  EXPECT_EQ(f32_of(r, 24), 3.4028235e38f);
  EXPECT_EQ(f32_of(r, 28), 7.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f32_of(r, 32 + 4 * i), 100.0f + static_cast<float>(i)) << i;
  EXPECT_EQ(u32_of(r, 96), 0u);
  EXPECT_EQ(f32_of(r, 100), 3.0f);
  EXPECT_EQ(f32_of(r, 104), 3.4028235e38f);
  EXPECT_EQ(f32_of(r, 132), 0.25f);
  EXPECT_EQ(u32_of(r, 156), 12u);
  EXPECT_EQ(u32_of(r, 160), 1u);
  EXPECT_EQ(f32_of(r, 176), -2.0f);
  // The shared tail again at the end of the second block.
  EXPECT_TRUE(std::equal(r.begin() + 28, r.begin() + 100, r.begin() + 180));
}

// Fills the contact-direction addresses so that every direction has unit length.
std::map<std::uint32_t, float> unit_directions(const std::vector<std::array<std::uint32_t, 3>>& rows) {
  // Seeded with zero so that rows sharing this address leave their whole length to the other
  // components. Unlike address 0, it is really read from the image.
  std::map<std::uint32_t, float> values{{0xCAFE50, 0.0f}};
  for (const auto& row : rows) {
    float taken = 0.0f;
    std::vector<std::uint32_t> open;
    for (const std::uint32_t a : row) {
      if (a == 0) continue;
      if (auto it = values.find(a); it != values.end()) {
        taken += it->second * it->second;
      } else {
        open.push_back(a);
      }
    }
    // Splits the remaining squared length evenly: three new addresses get sqrt(1/3) each. If one
    // is already known, the other two get sqrt((1 - 1/3) / 2), the same value. A row with no new
    // address skips the loop, so there is no division by zero.
    for (const std::uint32_t a : open) values[a] = std::sqrt((1.0f - taken) / static_cast<float>(open.size()));
  }
  return values;
}

// The expected addresses in record order, written out separately from the supported build's table
// so that a wrong entry there shows up. The order also matters to unit_directions, which fixes
// shared values at their first appearance.
const std::vector<std::array<std::uint32_t, 3>> kRows = {
    {0, 0xCAFE50, 0xCB0948},        {0xCAFE50, 0, 0xCAF888},        {0, 0xCB0948, 0},
    {0xCAFE50, 0xCAF888, 0xCAFE50}, {0xCAF888, 0xCAFE50, 0},        {0xCB0948, 0, 0xCAFE50},
    {0xD42778, 0xD42774, 0xD4277C}, {0xD42780, 0xD42770, 0xD4277C}, {0xD42768, 0xCAFE50, 0xD4276C},
    {0xD42780, 0xD42760, 0xD42764}, {0xD42778, 0xD4275C, 0xD4277C}, {0xD42758, 0xD42770, 0xD42754},
    {0xD42750, 0xD42774, 0xD4274C}, {0xD42750, 0xD4275C, 0xD4274C}, {0xD42758, 0xD42760, 0xD4274C},
    {0xD4273C, 0, 0xD42740},        {0xD42738, 0xD42744, 0xD42734}, {0xD42748, 0xD42730, 0xD42734},
    {0xD42724, 0xD42728, 0xD4272C}, {0xD42738, 0xD42720, 0xD42734}, {0xD4271C, 0xCAFE50, 0xD42718},
    {0xD42710, 0xCAFE50, 0xD42714}, {0xD42708, 0xD4270C, 0xD42718}, {0xD42748, 0xD42704, 0xD42734},
    {0xD42708, 0xD42700, 0xD42718}, {0xD42724, 0xD426FC, 0xD4272C}, {0xD426F4, 0xD426F8, 0},
    {0xD426F4, 0xD426F0, 0},        {0xD426E8, 0xD426EC, 0},        {0xD426E4, 0xD426EC, 0},
    {0xD426E0, 0xD426F0, 0xCAFE50}, {0xD426E0, 0xD426F8, 0xCAFE50}, {0xD426E4, 0xD426DC, 0xCAFE50},
    {0xD426E8, 0xD426DC, 0xCAFE50}, {0xD426D8, 0xD4270C, 0xD426D4}, {0xD426CC, 0xD42728, 0xD426D0},
    {0xD426C8, 0, 0xD426D4},        {0xD426CC, 0xD426FC, 0xD426D0}, {0xD426D8, 0xD42700, 0xD426D4},
    {0xD426BC, 0, 0xD426C0},        {0xD426C4, 0xD42730, 0xD426B8}, {0xD426B4, 0xD42744, 0xD426B8},
    {0xD426B4, 0xD42720, 0xD426B8}, {0xD426C4, 0xD42704, 0xD426B8},
};

// Hashes the image anew for each set of values, so a failure seen by the caller comes from the
// directions and not from the digest.
std::expected<Record, std::string> directions_with(const std::map<std::uint32_t, float>& values) {
  auto image = covering_image();
  for (const auto& [address, value] : values) image.put_f32(address, value);
  const auto bytes = image.build();
  return contact_directions(bytes, injected(hex(sha256(bytes))));
}

TEST(PrivateParameters, ContactDirectionsRecord) {
  const auto values = unit_directions(kRows);
  const auto record = directions_with(values);
  ASSERT_TRUE(record.has_value()) << record.error();
  ASSERT_EQ(record->size(), 712u);
  EXPECT_EQ(std::string(record->begin(), record->begin() + 4), "CD01");
  EXPECT_EQ(u32_of(*record, 4), 44u);
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    // Each direction takes 16 bytes: three floats and a zero word. The last one, index 43, starts
    // at 8 + 16 * 43 = 696 and ends at 712.
    for (std::size_t k = 0; k < 3; ++k) {
      const float expected = kRows[i][k] == 0 ? 0.0f : values.at(kRows[i][k]);
      EXPECT_EQ(f32_of(*record, 8 + 16 * i + 4 * k), expected) << i << ',' << k;
    }
    EXPECT_EQ(u32_of(*record, 8 + 16 * i + 12), 0u);
  }
}

TEST(PrivateParameters, ContactDirectionsMustBeUnitVectors) {
  auto values = unit_directions(kRows);
  // Direction 2 is (0, value at 0xCB0948, 0): its squared length is that value squared.
  const auto squared_minus_one = [](float y) { return y * y - 1.0f; };
  float passes = std::sqrt(1.0009f);
  ASSERT_LT(squared_minus_one(passes), 0.001f);
  // Directions 0, 2 and 5 share this value and their other components are zero, so one change
  // moves all three squared lengths alike.
  values[0xCB0948] = passes;
  EXPECT_TRUE(directions_with(values).has_value());
  // Rounding may leave the square just under the tolerance, so the loop climbs one representable
  // float at a time until the excess is at least 0.001.
  float fails = std::sqrt(1.001f);
  while (squared_minus_one(fails) < 0.001f) fails = std::nextafter(fails, 2.0f);
  values[0xCB0948] = fails;
  EXPECT_EQ(directions_with(values), std::unexpected(std::string("CD01 direction is not a unit vector")));
  // Ordered comparisons with NaN are false, so a check that rejects on "error >= tolerance" would
  // let it through; the expected error requires the opposite form.
  values[0xCB0948] = std::nanf("");
  EXPECT_EQ(directions_with(values), std::unexpected(std::string("CD01 direction is not a unit vector")));
}

TEST(PrivateParameters, OneChangedByteFailsBeforeAnyHeaderIsRead) {
  auto image = covering_image();
  auto bytes = image.build();
  const std::string digest = hex(sha256(bytes));
  // The control: the unchanged bytes pass with this digest, so the failures below are due to the
  // one flipped bit.
  ASSERT_TRUE(checked(bytes, injected(digest)).has_value());
  // The changed byte breaks the DOS signature too, yet the digest decides first.
  bytes[0] ^= 0x01;
  EXPECT_EQ(checked(bytes, injected(digest)).error(), kWrongBuild);
  EXPECT_EQ(body_impact(bytes, injected(digest)), std::unexpected(std::string(kWrongBuild)));
  EXPECT_EQ(deformation(bytes, injected(digest)), std::unexpected(std::string(kWrongBuild)));
  EXPECT_EQ(contact_directions(bytes, injected(digest)), std::unexpected(std::string(kWrongBuild)));
}

TEST(PrivateParameters, AnotherBuildReadsItsOwnAddresses) {
  // The address table is data: a build that keeps the body impact values elsewhere is read there.
  quor_fixtures::pe::Image image(kBase);
  image.section(0x1000, 0x100, 0x100);
  // The values sit 8 bytes apart, so reading six consecutive words from the first address would
  // not produce this record.
  for (std::uint32_t i = 0; i < 6; ++i) image.put_f32(kBase + 0x1000 + 8 * i, static_cast<float>(i) + 0.5f);
  const auto bytes = image.build();
  const std::string digest = hex(sha256(bytes));
  Build build = injected(digest);
  for (std::uint32_t i = 0; i < 6; ++i) build.body_impact[i] = static_cast<std::uint32_t>(kBase) + 0x1000 + 8 * i;
  const auto record = body_impact(bytes, build);
  ASSERT_TRUE(record.has_value()) << record.error();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f32_of(*record, 4 + 4 * i), static_cast<float>(i) + 0.5f);
  // The supported build's addresses are not in this image.
  EXPECT_EQ(body_impact(bytes, injected(digest)), std::unexpected(std::string("0xe4fc30 has no file-backed section")));
}

TEST(PrivateParameters, DeformationFieldsOfTheWrongSizeAreRefused) {
  const auto bytes = covering_image().build();
  const std::string digest = hex(sha256(bytes));
  Build build = injected(digest);
  // This field normally fills record bytes 100-103, so 8 bytes make the total 256. The longer read
  // still lies inside its section, which leaves the size check as what fails. The digest covers
  // the file and not the table, so it cannot catch this.
  build.deformation_second[0].length = 8;
  EXPECT_EQ(deformation(bytes, build), std::unexpected(std::string("DF01 layout is not 252 bytes")));
}

TEST(PrivateParameters, AnImageBaseBelowEveryAddressMapsNothing) {
  // An address far beyond the section, as a 64-bit image base can make it, is outside every
  // section rather than an overflow.
  const std::vector<std::uint8_t> bytes(64, 0);
  // Filled in by hand to bypass the parse and reach the address arithmetic directly.
  Pe pe;
  pe.bytes = bytes;
  pe.image_base = 0x8000'0000'0000'0043ull;  // the offset of 0x40 wraps to 2^63 - 3
  // The section spans offsets 0 to 63. Adding the length 4 to the wrapped offset gives 2^63 + 1,
  // which is negative as a signed 64-bit number and would then seem to lie below the section's
  // end.
  pe.sections.push_back({0, 64, 64, 0});
  EXPECT_EQ(pe.mapped(0x40, 4).error(), "0x40 has no mapped section");
  EXPECT_FALSE(pe.word(0x40));
}

}  // namespace
}  // namespace quor_tools::private_parameters
