/*
 * Checks the conversion from end to end: each row is written as a tuning table, parsed again and
 * converted, and the image is then read by offset. Tests start from the least row that converts
 * and change a few cells, so an expected value can be traced to a column. Expected errors show
 * where a row was refused: the number is an image offset for a value that could not be stored, a
 * column for a cell that could not be parsed, and 0 for the cell check. The set-up tests cover the
 * path from the row's range columns and the derived path.
 */
#include "quor_formats/vehicle/vehicle_properties.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_fixtures/vehicle/tuning.hpp"

namespace quor_formats::vehicle_properties {
namespace {

using quor_fixtures::tuning::Fields;

// The least row that converts: the body gate's columns plus column 12, without which the
// derived value at 1316 divides by zero.
Fields minimal_row() {
  Fields fields = quor_fixtures::tuning::standard_row();
  fields[12] = "2";
  return fields;
}

// Goes through the table writer and parser, so a cell reaches read just as it would from a file.
// The prelude owns its bytes, so it can outlive the table built here.
std::expected<Prelude, Error> convert(const Fields& fields) {
  const auto bytes = quor_fixtures::tuning::write({fields});
  const auto table = tuning::read(bytes);
  if (!table) return std::unexpected(table.error());
  return read(table->rows.at(0), standard_stamp);
}

// A failed conversion marks the test as failed and hands back a zeroed image, so the remaining
// checks still run. The error text is evaluated only on failure, when there is an error to read.
Prelude convert_ok(const Fields& fields) {
  auto prelude = convert(fields);
  EXPECT_TRUE(prelude.has_value()) << prelude.error().text();
  return prelude.value_or(Prelude{});
}

// Repeats the slot arithmetic of setup on purpose, so a change there shows up here: slot 6 lies at
// 88 and 208.
std::size_t upper(std::size_t slot) { return 64 + 4 * slot; }
std::size_t lower(std::size_t slot) { return 184 + 4 * slot; }

TEST(VehicleProperties, MinimalRowGetsTheFixedValuesAndDefaults) {
  const Prelude p = convert_ok(minimal_row());
  EXPECT_EQ(p.text(0), "Test Car");
  EXPECT_EQ(p.f32(304), 1200.0f);
  EXPECT_EQ(p.f32(344), 2.0f);
  EXPECT_EQ(p.i32(320), 1);
  EXPECT_EQ(p.u32(1624), 8200u);

  // Several of these depend on the order of the passes: 1372 copies the default given to 1368,
  // 1412 is 10 because it is computed before 1408 becomes 20, and 1200 is 1 because equal bounds
  // are parted.
  const struct {
    std::size_t offset;
    float value;
  } floats[] = {
      {868, 1.0f},     {872, 0.1f},     {876, 5.0f},    {744, 60.0f},    {748, 0.6f},       {752, 0.3f},
      {756, 0.4f},     {760, 0.2f},     {768, 1.0f},    {412, 1.0f},     {736, 0.00041666668f},
      {1248, 1.0f},    {1600, 1.0f},    {1604, 1.0f},   {1072, 1.0f},    {496, 1.0f},       {1296, 1.0f},
      {1280, 6.0f},    {1416, 3600.0f}, {1488, 1.0f},   {1084, 1.0f},    {1080, 1.0f},      {1368, 1000.0f},
      {1372, 1000.0f}, {1364, 1.0f},    {1356, 0.985f}, {1360, 0.866f},  {1340, 0.5f},      {1344, 0.5f},
      {1348, 99999.0f}, {1256, 1.0f},   {1068, 1.0f},   {1336, 1.0f},    {1620, 1.0f},      {1200, 1.0f},
      {1212, 1.0f},    {1224, 1.0f},    {1480, 1.0f},   {1484, 3.0f},    {1404, 10.0f},     {1408, 20.0f},
      {1412, 10.0f},   {1316, -0.09f},  {900, 1.0f},    {936, 1.0f},
      // An empty column 254 gives the fixed set.
      {380, 0.0f},     {384, 0.1f},     {388, 0.0f},    {392, 1.5707964f}, {396, 0.0f},     {400, 0.1f},
      {404, 0.0f},     {408, 1.5707964f},
  };
  for (const auto& f : floats) EXPECT_EQ(p.f32(f.offset), f.value) << "offset " << f.offset;
  EXPECT_EQ(p.u8(468), 0);
  EXPECT_EQ(p.u8(469), 0);
  EXPECT_EQ(p.u8(776), 0);
  EXPECT_EQ(p.i32(772), 0);

  // Bytes that nothing names stay zero.
  for (const std::size_t offset : {470, 471, 657, 658, 659, 777, 792, 795, 865, 1138, 1242, 1254, 1267, 1445, 1471}) {
    // These are gaps beside stored values, such as 1138 just after the ten bit bytes and 1445
    // after the sign byte. A write at a wrong offset or width would show here.
    EXPECT_EQ(p.u8(offset), 0) << offset;
  }
}

TEST(VehicleProperties, RefusesANonfiniteDerivedValueAtItsOffset) {
  Fields fields = quor_fixtures::tuning::standard_row();  // column 12 empty: -0.18 / 0
  EXPECT_EQ(convert(fields).error(), (Error{1316, "nonfinite Standard property"}));

  fields = minimal_row();
  fields[14] = "1e39";  // finite as a double, not as a float
  EXPECT_EQ(convert(fields).error(), (Error{476, "nonfinite Standard property"}));

  fields = minimal_row();
  fields[14] = "inf";
  // The parser refuses "inf" before anything is stored, so the error names column 14 and not
  // offset 476.
  EXPECT_EQ(convert(fields).error(), (Error{14, "nonfinite tuning field"}));

  fields = minimal_row();
  fields[125] = "8e38";  // finite as a double, not once stored as a float
  // The value already fails at its plain copy, before the scaling of pass 25 is reached.
  EXPECT_EQ(convert(fields).error(), (Error{1432, "nonfinite Standard property"}));
}

TEST(VehicleProperties, RefusesAnOversizedOrNonAsciiCell) {
  Fields fields = minimal_row();
  // 63 characters is the longest cell allowed and still leaves room for the terminating zero.
  fields[1] = std::string(63, 'n');
  EXPECT_EQ(convert_ok(fields).text(0), std::string(63, 'n'));

  // Covers a text column, a numeric column and the last column checked. The cells hold digits, so
  // it is their length that is refused.
  for (const std::size_t column : {std::size_t{1}, std::size_t{200}, std::size_t{359}}) {
    fields = minimal_row();
    fields[column] = std::string(64, '1');
    EXPECT_EQ(convert(fields).error(), (Error{0, "invalid Standard source cell"})) << column;
  }
  fields = minimal_row();
  // The text is short enough; the two bytes above 0x7f are what get it refused.
  fields[57] = "caf\xc3\xa9";
  EXPECT_EQ(convert(fields).error(), (Error{0, "invalid Standard source cell"}));
}

TEST(VehicleProperties, CustomModeCodesSetTheirBytes) {
  Fields fields = minimal_row();
  // With "all" no mode value is cleared for the driven axle, so the digits of both codes stay
  // visible.
  fields[67] = "all";
  fields[78] = "CUSTOM";
  // All three digits are 100, the largest code in range. Each digit gives 1, which the curve
  // raises to 60 at 844 and 848 but not at 840.
  fields[262] = "1030300";
  fields[263] = "10201";  // digits 1, 0, 0
  Prelude p = convert_ok(fields);
  EXPECT_EQ(p.i32(772), 2);
  EXPECT_EQ(p.u8(776), 1);
  EXPECT_EQ(p.f32(840), 1.0f);
  EXPECT_EQ(p.f32(844), 60.0f);
  EXPECT_EQ(p.f32(848), 60.0f);
  EXPECT_EQ(p.u8(864), 0);
  EXPECT_EQ(p.f32(852), 0.01f);
  EXPECT_EQ(p.f32(856), 0.0f);
  EXPECT_EQ(p.f32(860), 0.0f);

  // One above the largest code: the digits wrap to zero and only the byte at 864 tells it apart
  // from code 0.
  fields[262] = "1030301";
  p = convert_ok(fields);
  EXPECT_EQ(p.u8(864), 1);

  fields[262] = "-1";  // last base-101 digit -1: a negative base for the power
  EXPECT_EQ(convert(fields).error(), (Error{844, "nonfinite Standard property"}));

  fields[262] = "1.5";
  EXPECT_EQ(convert(fields).error(), (Error{262, "invalid Standard integer"}));

  // Codes are read only for the custom word.
  fields[78] = "simple";
  // Column 262 still holds "1.5", which the custom word refused, so a good conversion proves the
  // code was not read.
  p = convert_ok(fields);
  EXPECT_EQ(p.u8(864), 1);
  EXPECT_EQ(p.f32(840), 0.0f);
}

TEST(VehicleProperties, HalfModeOnAFrontDrivenCar) {
  Fields fields = minimal_row();
  fields[67] = "Front";
  fields[78] = "half";
  const Prelude p = convert_ok(fields);
  EXPECT_EQ(p.i32(772), 1);
  EXPECT_EQ(p.f32(840), 0.0f);
  EXPECT_EQ(p.f32(844), 0.0f);
  // Follows the steps of the conversion, narrowing the power first and multiplying as floats,
  // because the comparison is exact.
  EXPECT_EQ(p.f32(848), static_cast<float>(std::pow(0.5, 5.906860828399658)) * 60.0f);
  EXPECT_EQ(p.f32(852), 1.0f);
  EXPECT_EQ(p.f32(856), 0.0f);
  // Offset 860 keeps the plain 0.5, since the curve touches only 844 and 848.
  EXPECT_EQ(p.f32(860), 0.5f);
}

TEST(VehicleProperties, WordsAreFoldedAndExact) {
  const struct {
    std::string layout;
    // The trailing space in "inline " shows that cells are not trimmed before they are compared.
    std::int32_t word;
  } layouts[] = {{"transverse", 1}, {"INLINE", 2}, {"Rear Transverse", 3}, {"rear inline", 4}, {"inline ", 0}, {"", 0}};
  for (const auto& c : layouts) {
    Fields fields = minimal_row();
    fields[63] = c.layout;
    EXPECT_EQ(convert_ok(fields).i32(740), c.word) << c.layout;
  }
  const struct {
    std::string driven;
    std::int32_t word;
  } drives[] = {{"front", 1}, {"ALL", 2}, {"four", 2}, {"Rear", 3}, {"4wd", 0}};
  for (const auto& c : drives) {
    Fields fields = minimal_row();
    fields[67] = c.driven;
    const Prelude p = convert_ok(fields);
    EXPECT_EQ(p.i32(772), c.word) << c.driven;
    EXPECT_EQ(p.u8(776), c.word != 0 ? 1 : 0) << c.driven;
  }
}

TEST(VehicleProperties, RevisionColumnReadsItsNumericPrefix) {
  Fields fields = minimal_row();
  fields[49] = "2.1a";
  Prelude p = convert_ok(fields);
  EXPECT_EQ(p.f32(492), 2.1f);
  EXPECT_EQ(p.u8(469), 1);
  EXPECT_EQ(p.text(1500), "2.1a");

  // The leading space is skipped before the prefix is read.
  fields[49] = " 1.05b";
  EXPECT_EQ(convert_ok(fields).f32(492), 1.05f);

  fields[49] = "rev";
  p = convert_ok(fields);
  EXPECT_EQ(p.f32(492), 0.0f);
  EXPECT_EQ(p.u8(469), 0);

  // Shortening "infx" reaches "inf", which does parse, so the row is refused and not read as 0.
  fields[49] = "infx";
  EXPECT_EQ(convert(fields).error(), (Error{49, "nonfinite Standard revision prefix"}));

  // Column 139 forces the flag and the seven values after column 49.
  fields = minimal_row();
  fields[139] = "1";
  fields[50] = "0.25";
  p = convert_ok(fields);
  EXPECT_EQ(p.u8(469), 1);
  // The 0.25 of column 50 is stored at 628 first and then replaced along with the other six.
  for (std::size_t o = 628; o <= 652; o += 4) EXPECT_EQ(p.f32(o), 1.0f) << o;
}

TEST(VehicleProperties, ScaledClampedAndBitValues) {
  Fields fields = minimal_row();
  fields[60] = "5.9";
  fields[271] = "3";
  // A value of at least 1 keeps 380 from going negative, so the fixed set is not applied and the
  // angle from column 255 survives.
  fields[254] = "2";
  fields[255] = "90";
  fields[91] = "-7";
  fields[92] = "1.5";
  fields[120] = "20";
  fields[110] = "-4";
  fields[125] = "100";
  fields[133] = "45";
  // 9.5 - 10 is -0.5, which is not below -1, so the value made from columns 8 and 12 is not used.
  fields[338] = "9.5";
  Prelude p = convert_ok(fields);
  const std::uint8_t five[] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t bit = 0; bit < 10; ++bit) EXPECT_EQ(p.u8(1128 + bit), five[bit]) << bit;
  EXPECT_EQ(p.f32(1248), 2.0f);
  EXPECT_EQ(p.f32(380), 1.0f);
  EXPECT_EQ(p.f32(384), static_cast<float>(90.0 * 0.01745329238474369));
  EXPECT_EQ(p.f32(1060), -5.0f);
  EXPECT_EQ(p.f32(1064), 1.5f);
  EXPECT_EQ(p.f32(1320), 12.5f);
  EXPECT_EQ(p.f32(1440), 4.0f);
  EXPECT_EQ(p.u8(1444), 1);
  EXPECT_EQ(p.f32(1432), 100.0f * 0.44704f);
  EXPECT_EQ(p.f32(440), static_cast<float>(std::tan(45.0 * 0.01745329238474369)));
  EXPECT_EQ(p.f32(1316), -0.5f);

  // The sign bit is shifted in for -1, so all ten bytes become 1.
  fields[60] = "-1";
  fields[271] = "0.5";
  p = convert_ok(fields);
  for (std::size_t bit = 0; bit < 10; ++bit) EXPECT_EQ(p.u8(1128 + bit), 1) << bit;
  EXPECT_EQ(p.f32(1248), 1.0f);

  fields[276] = "12x";
  EXPECT_EQ(convert(fields).error(), (Error{276, "invalid Standard integer"}));
}

// Row with every set-up range column filled: column c holds c / 10.
Fields ranged_row() {
  Fields fields = minimal_row();
  // Writing "216e-1" gives the parser the exact decimal 21.6, which rounds to the same double as
  // the division in tenth, so results can be compared exactly.
  for (std::size_t c = 216; c <= 253; ++c) fields[c] = std::to_string(c) + "e-1";
  for (std::size_t c = 264; c <= 267; ++c) fields[c] = std::to_string(c) + "e-1";
  return fields;
}

float tenth(std::size_t column) { return static_cast<float>(static_cast<double>(column) / 10.0); }

TEST(VehicleSetup, RowPathTakesTheRangeColumns) {
  const Prelude p = convert_ok(ranged_row());
  const std::pair<std::size_t, std::size_t> pairs[] = {{0, 217},  {1, 219},  {2, 221},  {3, 223},  {4, 229},  {5, 231},
                                                       {6, 233},  {7, 237},  {8, 235},  {9, 239},  {10, 241}, {11, 243},
                                                       {12, 225}, {27, 245}, {28, 247}, {29, 249}, {22, 251}, {23, 265},
                                                       {24, 267}, {25, 265}, {26, 267}};
  for (const auto& [slot, column] : pairs) {
    EXPECT_EQ(p.f32(upper(slot)), tenth(column)) << slot;
    EXPECT_EQ(p.f32(lower(slot)), tenth(column - 1)) << slot;
  }
  for (std::size_t slot = 13; slot <= 20; ++slot) {
    EXPECT_EQ(p.f32(upper(slot)), tenth(253)) << slot;
    EXPECT_EQ(p.f32(lower(slot)), tenth(252)) << slot;
  }
  EXPECT_EQ(p.f32(upper(21)), 1.0f);
  EXPECT_EQ(p.f32(lower(21)), 0.0f);
}

TEST(VehicleSetup, OneEmptyRangeColumnSwitchesEverySlotToTheDerivedPath) {
  Fields fields = ranged_row();
  // The other range columns stay filled with values of 21.6 and up, so a slot still taken from the
  // row would stand out.
  fields[266] = "";
  fields[69] = "3.2";
  fields[70] = "2.1";
  fields[71] = "1.5";
  fields[194] = "0.25";  // 992
  fields[93] = "2";      // 1088
  fields[116] = "3";     // 1084
  fields[214] = "4";     // 1104
  fields[215] = "0.5";   // 1108
  fields[212] = "7";     // 1096
  fields[213] = "-1";    // 1100
  const Prelude p = convert_ok(fields);
  EXPECT_EQ(p.f32(upper(0)), 0.061086524f);
  EXPECT_EQ(p.f32(upper(1)), 0.061086524f);
  EXPECT_EQ(p.f32(upper(2)), 0.08726647f);
  EXPECT_EQ(p.f32(lower(0)), -0.10471976f);
  EXPECT_EQ(p.f32(lower(3)), -0.08726647f);
  for (std::size_t slot = 22; slot <= 26; ++slot) {
    EXPECT_EQ(p.f32(upper(slot)), 1.0f) << slot;
    EXPECT_EQ(p.f32(lower(slot)), 0.0f) << slot;
  }
  // 0.25 plus and minus one half.
  EXPECT_EQ(p.f32(upper(12)), 0.75f);
  EXPECT_EQ(p.f32(lower(12)), -0.25f);
  // The top value is the one before the first zero; a lower bound may exceed its upper one.
  for (std::size_t slot = 13; slot <= 20; ++slot) {
    EXPECT_EQ(p.f32(upper(slot)), 1.5f * 1.2f) << slot;
    EXPECT_EQ(p.f32(lower(slot)), 3.2f * 0.8f) << slot;
  }
  EXPECT_EQ(p.f32(upper(6)), 2.0f * 1.2f);
  EXPECT_EQ(p.f32(upper(9)), 1.0f * 3.0f * 1.2f);  // 1092 (column 94 = 1) times 1084
  EXPECT_EQ(p.f32(upper(7)), 2.0f * 3.0f * 1.2f);  // 1080 takes 1084 when empty
  EXPECT_EQ(p.f32(upper(27)), 2.0f * 1.2f);
  EXPECT_EQ(p.f32(lower(27)), 2.0f * 0.8f);
  EXPECT_EQ(p.f32(upper(10)), 8.0f * 1.2f);  // max(4 * 2, 0.5 * 1)
  EXPECT_EQ(p.f32(lower(10)), 0.5f * 0.8f);
  EXPECT_EQ(p.f32(upper(11)), 7.0f * 1.2f);
  // The smaller of 7 and -1 sets the lower bound.
  EXPECT_EQ(p.f32(lower(11)), -1.0f * 0.8f);
  EXPECT_EQ(p.f32(upper(21)), 1.0f);
  EXPECT_EQ(p.f32(lower(21)), 0.0f);
}

TEST(VehicleSetup, TopValueIsTheLastWhenNoneIsZero) {
  Fields fields = minimal_row();
  // Stores 1 to 8 at 796 to 824. With no zero among them the search ends without a match and the
  // value at 824 stays the top.
  for (std::size_t c = 69; c <= 76; ++c) fields[c] = std::to_string(c - 68);
  const Prelude p = convert_ok(fields);
  EXPECT_EQ(p.f32(upper(13)), 8.0f * 1.2f);
  EXPECT_EQ(p.f32(lower(13)), 1.0f * 0.8f);
}

TEST(VehicleSetup, RefusesANonfiniteBound) {
  Fields fields = ranged_row();
  fields[217] = "1e39";
  EXPECT_EQ(convert(fields).error(), (Error{upper(0), "nonfinite Standard property"}));
  fields[217] = "x";
  // A cell that is filled but not numeric still counts as filled, so the row path is taken and
  // fails at column 217.
  EXPECT_EQ(convert(fields).error(), (Error{217, "tuning field is not numeric"}));

  fields = minimal_row();
  fields[93] = "3e38";  // finite at 1088; its 1.2 times is not
  // 3e38 times 1.2 is 3.6e38, above the float limit of about 3.4e38, so the error names the bound
  // and not 1088.
  EXPECT_EQ(convert(fields).error(), (Error{upper(6), "nonfinite Standard property"}));
}

}  // namespace
}  // namespace quor_formats::vehicle_properties
