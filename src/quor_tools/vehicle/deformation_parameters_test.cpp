/*
 * Checks the parameter reader and its two blocks against records made by the test helper. The
 * refusal cases damage one valid record, one word at a time, and compare the message, which also
 * fixes the order of the checks. The block tests then compare the words with the record and with
 * each other. Both flag settings are run, since a misplaced flag byte would go unnoticed if it
 * were zero anyway.
 */
#include "quor_tools/vehicle/deformation_parameters.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "quor_fixtures/core/bytes.hpp"
#include "quor_fixtures/vehicle/deformation_record.hpp"
#include "quor_tools/testing/deformation_record.hpp"

namespace quor_tools {
namespace {


using test::df01;

void put_u32(std::vector<std::uint8_t>& r, std::size_t at, std::uint32_t v) { std::memcpy(r.data() + at, &v, 4); }

// Gives acceptance a text of its own, so one comparison serves for refused and accepted records
// alike.
std::string error_of(const std::vector<std::uint8_t>& r) {
  const auto out = deformation_parameters::read(r);
  return out ? "(accepted)" : out.error();
}

TEST(DeformationParameters, ReadsAValidRecord) {
  const auto record = df01();
  const auto set = deformation_parameters::read(record);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->value(4), 0.5f + 0.5f);
  // This literal is the largest finite float, the one value the field at 24 may hold.
  EXPECT_EQ(set->value(24), 3.4028235e38f);
  EXPECT_EQ(set->word(156), 40u);
  EXPECT_EQ(set->value(184), set->value(32));
  EXPECT_EQ(set->word(248), 1u);
}

// The sample installation's record is the one written from the reader's own table, with both
// settings of the switches, and reads.
TEST(DeformationParameters, TheSamplesRecordReads) {
  for (const std::uint32_t flag : {0u, 1u}) {
    const auto sample = quor_fixtures::deformation_record::df01(flag);
    // Comparing whole records ties the fixture's writer to the test helper's, so a change to one
    // of them alone fails here.
    EXPECT_EQ(sample, test::df01(flag)) << flag;
    const auto read_back = deformation_parameters::read(sample);
    ASSERT_TRUE(read_back.has_value()) << read_back.error();
  }
}

TEST(DeformationParameters, FramingValuesAndAliases) {
  const auto valid = df01();
  // The size must match exactly: one byte less and one byte more are both framing errors.
  EXPECT_EQ(error_of(std::vector<std::uint8_t>(valid.begin(), valid.end() - 1)), "invalid deformation parameter framing");
  auto longer = valid;
  longer.push_back(0);
  EXPECT_EQ(error_of(longer), "invalid deformation parameter framing");
  auto magic = valid;
  // With the length right, the changed last character of the magic is what gets refused.
  magic[3] = '2';
  EXPECT_EQ(error_of(magic), "invalid deformation parameter framing");

  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::size_t at;
    std::uint32_t word;
    const char* message;
  };
  const auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
  // Rules are tested over the whole record before aliases are compared. Infinity at 104 therefore
  // reports a value fault although it also differs from 24, while 1.0 there is finite, passes its
  // rule and reports the alias. The value 0x100 at 172 shows that a flag is judged by its whole
  // word and not by its low byte. Offsets 184, 200 and 244 take the first, a middle and the last
  // word of the repeated table.
  const Case cases[] = {
      // Infinity where the largest finite value belongs: a value, not an alias, fault.
      {24, f(inf), "invalid deformation parameter values"},
      {24, f(1.0f), "invalid deformation parameter values"},
      {104, f(inf), "invalid deformation parameter values"},
      {8, f(nan), "invalid deformation parameter values"},
      {60, f(-inf), "invalid deformation parameter values"},
      {132, f(0.0f), "invalid deformation parameter values"},
      {132, f(-0.0f), "invalid deformation parameter values"},
      {156, 0u, "invalid deformation parameter values"},
      {156, 65u, "invalid deformation parameter values"},
      {156, 0xFFFFFFFFu, "invalid deformation parameter values"},
      {160, 2u, "invalid deformation parameter values"},
      {172, 0x100u, "invalid deformation parameter values"},
      {248, 2u, "invalid deformation parameter values"},
      {96, 2u, "invalid deformation parameter values"},
      // Each alias differing from its first field.
      {100, f(1234.0f), "inconsistent aliased deformation parameters"},
      {104, f(1.0f), "inconsistent aliased deformation parameters"},
      {180, f(1234.0f), "inconsistent aliased deformation parameters"},
      {184, f(1234.0f), "inconsistent aliased deformation parameters"},
      {200, f(1234.0f), "inconsistent aliased deformation parameters"},
      {244, f(1234.0f), "inconsistent aliased deformation parameters"},
      {248, 0u, "inconsistent aliased deformation parameters"},
      {96, 0u, "inconsistent aliased deformation parameters"},
      // The count's bounds are accepted.
      {156, 1u, "(accepted)"},
      {156, 64u, "(accepted)"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the damage of one from reaching the next.
    auto r = valid;
    put_u32(r, c.at, c.word);
    EXPECT_EQ(error_of(r), c.message) << c.at;
  }
  // Both flags clear agree.
  EXPECT_EQ(error_of(df01(0)), "(accepted)");
}

TEST(DeformationParameters, TheBlocksHonourEveryAlias) {
  for (std::uint32_t flag : {0u, 1u}) {
    const auto record = df01(flag);
    const auto set = deformation_parameters::read(record);
    ASSERT_TRUE(set) << set.error();
    const auto limit = set->limit_block();
    const auto frame = set->frame_block();
    // The four shared values.
    EXPECT_EQ(limit[2], frame[16]);
    EXPECT_EQ(limit[5], frame[17]);
    EXPECT_EQ(limit[6], frame[34]);
    // Picks a byte by shifting, so the result does not depend on the host's byte order. Byte 142
    // is bits 16 to 23 of word 35, and byte 92 is the lowest byte of word 23.
    const auto byte = [](auto& block, std::size_t at) { return static_cast<std::uint8_t>(block[at / 4] >> (8 * (at % 4))); };
    EXPECT_EQ(byte(limit, 92), byte(frame, 142));
    // Comparing with the flag itself rules out two blocks that agree on a wrong value.
    EXPECT_EQ(byte(limit, 92), flag);
    EXPECT_EQ(limit[5], 0x7F7FFFFFu);
    // The record's own aliases land on the same words.
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(limit[7 + i], frame[18 + i]) << i;
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(frame[18 + i], set->word(184 + 4 * i)) << i;
    EXPECT_EQ(frame[16], set->word(100));
    EXPECT_EQ(frame[17], set->word(104));
    EXPECT_EQ(frame[34], set->word(180));
    // Every record word, in its place.
    for (std::uint32_t at = 4; at < 100; at += 4) EXPECT_EQ(limit[(at - 4) / 4], set->word(at)) << at;
    // These offsets give frame words 0 to 11; the words after them do not follow record order and
    // are checked one by one.
    for (std::uint32_t at = 108; at < 156; at += 4) EXPECT_EQ(frame[(at - 108) / 4], set->word(at)) << at;
    EXPECT_EQ(frame[12], set->word(156));
    EXPECT_EQ(frame[13], set->word(164));
    EXPECT_EQ(frame[14], set->word(168));
    EXPECT_EQ(frame[15], set->word(176));
    EXPECT_EQ(byte(frame, 140), set->word(160));
    EXPECT_EQ(byte(frame, 141), set->word(172));
    // The top byte has no flag, so it must stay zero for both settings.
    EXPECT_EQ(byte(frame, 143), 0u);
    // A registration given both blocks finds them in agreement.
    const auto blocks = set->registration_blocks();
    EXPECT_EQ(blocks.limit, limit);
    EXPECT_EQ(blocks.frame, frame);
    // Uses the registration's own agreement check, so the two sides are held to the same idea of
    // the shared values.
    EXPECT_TRUE(quor_world::registration_parameters::agree(blocks));
  }
}

}  // namespace
}  // namespace quor_tools
