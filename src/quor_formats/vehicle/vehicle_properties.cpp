/*
 * Turns one tuning row into the fixed byte image that Prelude wraps. read works in passes over one
 * local image: it checks the row, copies columns to their offsets, then derives, scales and
 * defaults values, often reading back by offset what an earlier pass stored. The order of the
 * passes is therefore part of the result. setup comes near the end because its derived path starts
 * from values that have already been defaulted. Column values converted to floats go through
 * Builder::store, which refuses nonfinite results, and the first error ends the conversion.
 */
#include "quor_formats/vehicle/vehicle_properties.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>
#include <bit>
#include <utility>

#include "quor_base/text/ascii.hpp"
#include "quor_base/assert.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/vehicle/vehicle.hpp"

namespace quor_formats::vehicle_properties {

// An offset outside the image is a caller fault, so a refused load aborts.
float Prelude::f32(std::size_t offset) const { return quor_base::must(load_f32_le(bytes, offset)); }
std::int32_t Prelude::i32(std::size_t offset) const { return quor_base::must(load_i32_le(bytes, offset)); }
std::uint32_t Prelude::u32(std::size_t offset) const { return quor_base::must(load_u32_le(bytes, offset)); }
std::uint8_t Prelude::u8(std::size_t offset) const { return quor_base::must(load_u8(bytes, offset)); }
// The view points into the image, so it must not outlive the Prelude. A slot without a zero byte
// yields all 64 characters; the assert keeps the whole slot inside the image, so the last valid
// offset is 1564.
std::string_view Prelude::text(std::size_t offset) const {
  QUOR_ASSERT(offset <= prelude_size - 64);
  const char* start = reinterpret_cast<const char*>(bytes.data() + offset);
  std::size_t length = 0;
  while (length < 64 && start[length] != '\0') ++length;
  return {start, length};
}
// Copying bytes asks no float alignment of the byte array. Nothing here tests for a finite value;
// that is the work of Builder::store, so a direct call should pass a constant or a value already
// in the image.
void Prelude::set_f32(std::size_t offset, float value) {
  QUOR_ASSERT(offset <= prelude_size - 4);
  std::memcpy(bytes.data() + offset, &value, 4);
}
void Prelude::set_i32(std::size_t offset, std::int32_t value) {
  QUOR_ASSERT(offset <= prelude_size - 4);
  std::memcpy(bytes.data() + offset, &value, 4);
}
void Prelude::set_u32(std::size_t offset, std::uint32_t value) {
  QUOR_ASSERT(offset <= prelude_size - 4);
  std::memcpy(bytes.data() + offset, &value, 4);
}
void Prelude::set_u8(std::size_t offset, std::uint8_t value) {
  QUOR_ASSERT(offset < prelude_size);
  bytes[offset] = value;
}

// The setters copy native bytes while the getters load little-endian ones, so on a big-endian host
// a stored value would not read back as itself.
static_assert(std::endian::native == std::endian::little, "the prelude image is little-endian");

namespace {

using quor_base::ascii::iequals;

constexpr std::string_view nonfinite_property = "nonfinite Standard property";
// The single-precision value of pi/180, widened.
constexpr double degree = 0.01745329238474369;
// The single-precision 0.01 and 0.005, widened.
constexpr double hundredth = 0.009999999776482582;
constexpr double two_hundredth = 0.004999999888241291;

// A double beyond the float range comes out nonfinite, and store depends on that: 1e39 in column
// 14 is a good double but is refused at offset 476.
float narrow(double value) { return quor_base::round_to_f32(value); }

// Tries the whole text first and drops one character from the end until something parses, so
// "2.1a" gives 2.1. Text with no numeric prefix gives 0, as empty text does. "infx" shortens to
// "inf", which parses and is refused.
std::expected<double, Error> prefix_number(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && quor_base::unicode::is_ascii_space(text[start])) ++start;
  const std::string_view rest = text.substr(start);
  // The length is unsigned, so the loop has to stop at 1; empty text skips it and falls through to
  // 0.
  for (std::size_t length = rest.size(); length >= 1; --length) {
    const auto value = quor_base::parse::f64(rest.substr(0, length));
    if (!value) continue;
    if (!std::isfinite(*value)) return fail(49, "nonfinite Standard revision prefix");
    return *value;
  }
  return 0.0;
}

// The state of one conversion: the row, the image, and the first failure.
class Builder {
 public:
  // Holds a view and a reference, so the row's cells and the prelude must outlive the builder.
  Builder(std::span<const std::string_view> fields, std::size_t count, Prelude& prelude)
      : fields_(fields), count_(count), p_(prelude) {}

  std::expected<double, Error> n(std::size_t column) const { return number(fields_, count_, column); }

  // Keeps an empty cell apart from a written zero, which n folds together. Passes whose default
  // for an empty cell is not plain zero need the difference. The prefix rule of column 49 does not
  // apply here.
  std::expected<std::optional<double>, Error> r(std::size_t column) const {
    if (column >= count_ || column >= fields_.size()) {
      return fail(column, "tuning column out of bounds");
    }
    return tuning::field_number(fields_[column], column);
  }

  // Stores a float, refusing one that is not finite.
  std::expected<void, Error> store(std::size_t offset, float value) {
    // The test sits after narrowing, so it also catches doubles that overflow a float. The error
    // carries the image offset, whereas parse errors carry the column.
    if (!std::isfinite(value)) return fail(offset, nonfinite_property);
    p_.set_f32(offset, value);
    return {};
  }
  std::expected<void, Error> store(std::size_t offset, double value) { return store(offset, narrow(value)); }

  // N(column) stored at offset.
  std::expected<void, Error> copy(std::size_t column, std::size_t offset) {
    QUOR_TRY(const auto value, n(column));
    return store(offset, value);
  }

  // Returns whatever the image holds at that moment, so moving a pass that uses it can change the
  // result without any error.
  float v(std::size_t offset) const { return p_.f32(offset); }
  Prelude& prelude() { return p_; }
  std::span<const std::string_view> fields() const { return fields_; }

 private:
  std::span<const std::string_view> fields_;
  std::size_t count_;
  Prelude& p_;
};

// setup reuses this type with a slot number in the first member and a column in the second.
struct Pair {
  std::size_t column;
  std::size_t offset;
};

// Column runs stored one float apart.
void add_run(std::vector<Pair>& pairs, std::size_t first_column, std::size_t last_column, std::size_t first_offset) {
  // Both end columns are included: 291 to 302 from offset 1140 fills 1140 to 1184.
  for (std::size_t c = first_column; c <= last_column; ++c) pairs.push_back({c, first_offset + 4 * (c - first_column)});
}

// The table is built on the first call and shared afterwards. A copy is not always the final
// value: later passes default, scale or replace many of these offsets in place, such as 1432,
// which is multiplied in pass 25.
const std::vector<Pair>& plain_copies() {
  static const std::vector<Pair> pairs = [] {
    std::vector<Pair> p = {
        {3, 304},    {4, 308},    {5, 312},    {6, 316},    {7, 336},    {8, 340},    {9, 324},    {10, 328},
        {11, 332},   {12, 344},   {13, 348},   {341, 1564}, {342, 1568}, {343, 1572}, {344, 1576}, {345, 1580},
        {348, 1584}, {349, 1588}, {350, 1592}, {351, 1596}, {352, 1608}, {353, 1612}, {354, 1616}, {355, 1620},
        {356, 1372}, {14, 476},   {15, 484},   {16, 488},   {49, 492},   {58, 728},   {59, 732},   {62, 480},
        {64, 784},   {65, 780},   {66, 788},   {68, 828},   {337, 660},  {270, 1072}, {272, 496},  {273, 1296},
        {274, 376},  {79, 1044},  {80, 1048},  {83, 996},   {84, 1000},  {85, 1004},  {86, 1008},  {87, 1012},
        {88, 1016},  {89, 1020},  {90, 1024},  {93, 1088},  {94, 1092},  {95, 1036},  {96, 1040},  {97, 1028},
        {98, 1032},  {268, 356},  {111, 1292}, {61, 1300},  {114, 1304}, {116, 1084}, {275, 1080}, {118, 1244},
        {119, 1308}, {121, 1324}, {122, 1328}, {123, 1332}, {124, 1336}, {126, 1068}, {129, 1460}, {136, 1464},
        {137, 1052}, {130, 1056}, {113, 1376}, {143, 1380}, {161, 1384}, {144, 1388}, {209, 1392}, {210, 1396},
        {211, 1400}, {162, 1404}, {163, 1408}, {208, 1412}, {308, 460},  {309, 464},  {277, 1280}, {278, 888},
        {279, 892},  {280, 896},
    };
    add_run(p, 291, 302, 1140);
    p.insert(p.end(), {{145, 1120}, {146, 1124}, {150, 1416}, {152, 352},   {156, 1424}, {157, 1428}, {165, 1256},
                       {166, 1272}, {167, 1472}, {168, 1476}, {169, 1480}, {170, 1484}, {171, 472},  {173, 1488},
                       {174, 1288}, {304, 424}});
    // Fills 1196 to 1228, which holds the bounds that pass 22 compares, such as column 312 at 1196
    // and column 313 at 1200.
    add_run(p, 312, 320, 1196);
    p.insert(p.end(), {{321, 884}, {322, 880}});
    // Fills 744 to 768. Pass 21 later gives defaults to six of these seven; 764 keeps its zero.
    add_run(p, 323, 329, 744);
    p.insert(p.end(), {{330, 360}, {331, 364}, {333, 372}, {336, 1076}, {339, 1188}, {340, 1192}, {138, 448}});
    add_run(p, 178, 183, 1340);
    p.insert(p.end(), {{184, 1276}, {185, 1492}, {186, 1496}, {188, 1112}, {189, 1116}, {191, 1364}, {193, 1368},
                       {194, 992}});
    add_run(p, 197, 200, 948);
    add_run(p, 202, 207, 968);
    add_run(p, 212, 215, 1096);
    p.insert(p.end(), {{125, 1432}, {115, 1436}, {110, 1440}});
    return p;
  }();
  return pairs;
}

// The digits are not stored in their order of weight: the highest goes first, then the lowest,
// then the middle one. Code 10201 has digits 1, 0, 0 and stores 0.01, 0, 0; code 1030300 has 100
// three times and stores 1, 1, 1.
std::expected<void, Error> mode_set(Builder& b, std::size_t first_offset, std::int32_t code) {
  // Three base-101 digits of the code, each a hundredth; C++ division truncates toward zero
  // and the remainder takes the dividend's sign, as the format wants.
  const float hundredth_f = 0.01f;
  const float digit0 = static_cast<float>((code / 10201) % 101) * hundredth_f;
  const float digit1 = static_cast<float>(code % 101) * hundredth_f;
  const float digit2 = static_cast<float>((code / 101) % 101) * hundredth_f;
  QUOR_TRY(b.store(first_offset, digit0));
  QUOR_TRY(b.store(first_offset + 4, digit1));
  QUOR_TRY(b.store(first_offset + 8, digit2));
  return {};
}

}  // namespace

// Column 49 has to branch off before the ordinary parse, which would refuse text such as "2.1a".
std::expected<double, Error> number(std::span<const std::string_view> fields, std::size_t count, std::size_t column) {
  if (column >= count || column >= fields.size()) return fail(column, "tuning column out of bounds");
  if (column == 49) return prefix_number(fields[column]);
  QUOR_TRY(const auto value, tuning::field_number(fields[column], column));
  return value.value_or(0.0);
}

// The whole cell must be an integer that fits 32 bits: "1.5" and "12x" are refused, not cut short.
// The error carries the column.
std::expected<std::int32_t, Error> integer(std::span<const std::string_view> fields, std::size_t column) {
  if (column >= fields.size()) return fail(column, "invalid Standard integer");
  const std::string_view text = fields[column];
  if (text.empty()) return 0;
  const auto value = quor_base::parse::integer<std::int32_t>(text);
  if (!value) return fail(column, "invalid Standard integer");
  return *value;
}

// Either path writes all 30 slots, upper bounds at 64 to 180 and lower bounds at 184 to 300, so
// nothing is left from the other one. The derived path reads offsets such as 992, 1080, 1084 and
// 1088, which must hold their final values first.
std::expected<void, Error> setup(std::span<const std::string_view> fields, std::size_t count, Prelude& prelude) {
  Builder b(fields, count, prelude);
  const auto upper = [](std::size_t slot) { return 64 + 4 * slot; };
  const auto lower = [](std::size_t slot) { return 184 + 4 * slot; };

  bool row_path = true;
  const auto filled = [&](std::size_t column) { return column < count && column < fields.size() && !fields[column].empty(); };
  // One empty cell among these columns turns the whole block over to the derived path. Columns 254
  // to 263 are skipped because read uses them for other values. Only emptiness counts: a filled
  // cell that is not a number stays on this path and fails in copy.
  for (std::size_t c = 216; c <= 253; ++c) row_path = row_path && filled(c);
  for (std::size_t c = 264; c <= 267; ++c) row_path = row_path && filled(c);

  if (row_path) {
    // The column named is the upper bound and the one before it the lower: slot 0 takes 217 at
    // offset 64 and 216 at 184. Slots 7 and 8 cross over, taking 237 and 235. Columns 226 and 227
    // must be filled but are not copied.
    static constexpr Pair pairs[] = {{0, 217},  {1, 219},  {2, 221},  {3, 223},  {4, 229},   {5, 231},
                                     {6, 233},  {7, 237},  {8, 235},  {9, 239},  {10, 241},  {11, 243},
                                     {12, 225}, {27, 245}, {28, 247}, {29, 249}};
    for (const auto& [slot, column] : pairs) {
      QUOR_TRY(b.copy(column, upper(slot)));
      QUOR_TRY(b.copy(column - 1, lower(slot)));
    }
    for (std::size_t slot = 13; slot <= 20; ++slot) {
      QUOR_TRY(b.copy(253, upper(slot)));
      QUOR_TRY(b.copy(252, lower(slot)));
    }
    // Two column pairs serve two slots each: 264 and 265 go to slots 23 and 25, 266 and 267 to
    // slots 24 and 26.
    static constexpr std::size_t tail[][3] = {{22, 251, 250}, {23, 265, 264}, {24, 267, 266}, {25, 265, 264}, {26, 267, 266}};
    for (const auto& [slot, high, low] : tail) {
      QUOR_TRY(b.copy(high, upper(slot)));
      QUOR_TRY(b.copy(low, lower(slot)));
    }
    QUOR_TRY(b.store(upper(21), 1.0f));
    QUOR_TRY(b.store(lower(21), 0.0f));
    return {};
  }

  const float up = 1.2f;
  const float down = 0.8f;
  const float steer_up = 0.061086524f;
  const float steer_down = -0.10471976f;
  const float camber = 0.08726647f;
  QUOR_TRY(b.store(upper(0), steer_up));
  QUOR_TRY(b.store(upper(1), steer_up));
  QUOR_TRY(b.store(upper(2), camber));
  QUOR_TRY(b.store(upper(3), camber));
  QUOR_TRY(b.store(lower(0), steer_down));
  QUOR_TRY(b.store(lower(1), steer_down));
  QUOR_TRY(b.store(lower(2), -camber));
  QUOR_TRY(b.store(lower(3), -camber));
  for (std::size_t slot = 22; slot <= 26; ++slot) QUOR_TRY(b.store(upper(slot), 1.0f));
  for (std::size_t slot = 22; slot <= 26; ++slot) QUOR_TRY(b.store(lower(slot), 0.0f));
  // These bounds lie a fixed half either side of the value, not a share of it: 0.25 gives 0.75 and
  // -0.25.
  QUOR_TRY(b.store(upper(12), b.v(992) + 0.5f));
  QUOR_TRY(b.store(lower(12), b.v(992) - 0.5f));

  // The top is the value just before the first zero, or the one at 824 when there is no zero.
  // Values 3.2, 2.1, 1.5, 0 give 1.5. The search starts at 800, so the step back by 4 reaches 796
  // at the lowest.
  float top = b.v(824);
  for (std::size_t o = 800; o <= 824; o += 4) {
    if (b.v(o) == 0.0f) {
      top = b.v(o - 4);
      break;
    }
  }
  // The upper bound comes from the top value and the lower from the first, so they can cross: 3.2
  // down to 1.5 gives 1.8 above and 2.56 below.
  QUOR_TRY(b.store(upper(13), top * up));
  QUOR_TRY(b.store(lower(13), b.v(796) * down));
  for (std::size_t slot = 14; slot <= 20; ++slot) {
    QUOR_TRY(b.store(upper(slot), b.v(upper(13))));
    QUOR_TRY(b.store(lower(slot), b.v(lower(13))));
  }

  // The products use 1080 and 1084 after pass 16 has replaced their zeros; run earlier, an empty
  // column would turn the bounds of slots 7 and 9 into zero.
  const std::pair<std::size_t, float> sources[] = {
      {4, b.v(1036)}, {5, b.v(1040)},  {6, b.v(1088)},  {7, b.v(1088) * b.v(1080)}, {8, b.v(1092)},
      {9, b.v(1092) * b.v(1084)},      {27, b.v(344)},  {28, b.v(1044)},            {29, b.v(1048)}};
  for (const auto& [slot, source] : sources) {
    QUOR_TRY(b.store(upper(slot), source * up));
    QUOR_TRY(b.store(lower(slot), source * down));
  }
  const float p = b.v(1104) * b.v(1088);
  const float q = b.v(1108) * b.v(1092);
  // The larger product sets the upper bound and the smaller the lower: products 8 and 0.5 give 9.6
  // and 0.4.
  QUOR_TRY(b.store(upper(10), std::fmax(p, q) * up));
  QUOR_TRY(b.store(lower(10), std::fmin(p, q) * down));
  QUOR_TRY(b.store(upper(11), std::fmax(b.v(1096), b.v(1100)) * up));
  QUOR_TRY(b.store(lower(11), std::fmin(b.v(1096), b.v(1100)) * down));
  QUOR_TRY(b.store(upper(21), 1.0f));
  QUOR_TRY(b.store(lower(21), 0.0f));
  return {};
}

// Builds the image in a local object and returns it only after the last pass, so a failure leaves
// no half-filled prelude with the caller.
std::expected<Prelude, Error> read(const tuning::Row& row, std::uint32_t stamp) {
  // 1. The body gate.
  QUOR_TRY(vehicle::read_standard_body(row));
  const std::span<const std::string_view> fields = row.fields;
  const std::size_t count = fields.size();

  // 2. Every consumed cell fits a text slot with its terminating zero and is plain ASCII.
  for (std::size_t c = 0; c < 360; ++c) {
    // Indexing without a bound check needs a row of at least 360 columns by this point.
    const std::string_view cell = fields[c];
    // 63 characters leave one byte of the 64-byte slot for the terminating zero.
    bool bad = cell.size() > 63;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and pass
    // the comparison.
    for (const char ch : cell) bad = bad || static_cast<unsigned char>(ch) >= 0x80 || ch == '\0';
    if (bad) return fail("invalid Standard source cell");
  }

  Prelude prelude;
  Builder b(fields, count, prelude);

  // 3. Plain copies.
  for (const auto& [column, offset] : plain_copies()) QUOR_TRY(b.copy(column, offset));

  // 4. Text slots.
  for (const auto& [column, offset] : {std::pair<std::size_t, std::size_t>{1, 0}, {57, 664}, {49, 1500}}) {
    // No terminator is written. The image starts zeroed and a cell has at most 63 characters, so
    // the byte after the text is already zero. Column 49 is kept twice, as text here and as a
    // number at 492.
    std::memcpy(prelude.bytes.data() + offset, fields[column].data(), fields[column].size());
  }
  prelude.set_i32(320, 1);

  // 5. Engine layout.
  {
    const std::string_view word = fields[63];
    std::int32_t layout = 0;
    // The whole word must match apart from letter case; an empty cell or "inline " with a trailing
    // space stays 0.
    if (iequals(word, "transverse")) layout = 1;
    else if (iequals(word, "inline")) layout = 2;
    else if (iequals(word, "rear transverse")) layout = 3;
    else if (iequals(word, "rear inline")) layout = 4;
    prelude.set_i32(740, layout);
  }
  // 6. Driven wheels.
  std::int32_t driven = 0;
  {
    const std::string_view word = fields[67];
    if (iequals(word, "front")) driven = 1;
    else if (iequals(word, "all") || iequals(word, "four")) driven = 2;
    else if (iequals(word, "rear")) driven = 3;
    // The byte at 776 tells whether the word was recognised. The number itself stays in scope
    // because pass 8 clears mode values by it.
    prelude.set_i32(772, driven);
    prelude.set_u8(776, driven != 0 ? 1 : 0);
  }

  // 7. Runs.
  for (std::size_t c = 17; c <= 48; ++c) QUOR_TRY(b.copy(c, 500 + 4 * (c - 17)));
  for (std::size_t c = 50; c <= 56; ++c) QUOR_TRY(b.copy(c, 628 + 4 * (c - 50)));
  for (std::size_t c = 69; c <= 76; ++c) QUOR_TRY(b.copy(c, 796 + 4 * (c - 69)));
  {
    QUOR_TRY(const auto r68, b.r(68));
    QUOR_TRY(b.store(828, r68.value_or(0.0)));
  }
  // Both flags are taken from stored floats, so the plain copies must already have run.
  prelude.set_u8(468, b.v(476) != 0.0f ? 1 : 0);
  prelude.set_u8(469, b.v(492) != 0.0f ? 1 : 0);
  {
    QUOR_TRY(const auto r139, b.r(139));
    // Has to follow the copy of columns 50 to 56, because it replaces all seven of their values
    // with 1, and it sets the flag even when column 49 gave 0.
    if (r139 && *r139 > 0.5) {
      prelude.set_u8(469, 1);
      for (std::size_t o = 628; o <= 652; o += 4) prelude.set_f32(o, 1.0f);
    }
  }

  // 8. Mode word.
  {
    const std::string_view word = fields[78];
    // The length alone picks the branch, as "simple" and "custom" both have six letters. Any other
    // six-letter word leaves the six floats and the byte at 864 at zero.
    if (word.size() == 6) {
      prelude.set_u8(864, iequals(word, "simple") ? 1 : 0);
      for (std::size_t o = 840; o <= 860; o += 4) prelude.set_f32(o, 0.0f);
      if (iequals(word, "custom")) {
        QUOR_TRY(const auto a, integer(fields, 262));
        QUOR_TRY(mode_set(b, 840, a));
        // 1030300 is the largest code with three base-101 digits. One more, 1030301, wraps round
        // to digits 0, 0, 0, so the byte records that the code was out of range. The second code
        // has no such mark.
        prelude.set_u8(864, (a < -1030300 || a > 1030300) ? 1 : 0);
        QUOR_TRY(const auto code_b, integer(fields, 263));
        QUOR_TRY(mode_set(b, 852, code_b));
      }
    } else {
      prelude.set_u8(864, 0);
      float x = 0.0f;
      float y = 0.0f;
      if (iequals(word, "half")) x = 1.0f, y = 0.5f;
      else if (iequals(word, "full")) x = 1.0f, y = 1.0f;
      for (const auto& [offset, value] :
           {std::pair<std::size_t, float>{840, x}, {844, y}, {848, y}, {852, x}, {856, y}, {860, y}}) {
        prelude.set_f32(offset, value);
      }
    }
    for (const std::size_t offset : {std::size_t{844}, std::size_t{848}}) {
      // The curve maps 0 to 0, 0.5 to about 1 and 1 to 60. A negative digit from a custom code
      // gives a NaN, which store refuses. Offsets 856 and 860 keep their uncurved values.
      const float curved = narrow(std::pow(static_cast<double>(b.v(offset)), 5.906860828399658));
      QUOR_TRY(b.store(offset, curved * 60.0f));
    }
    // Front drive and rear drive each clear three offsets, 840 among them; driven values 0 and 2
    // leave all six as they are.
    if (driven == 1) {
      for (const std::size_t offset : {840, 844, 856}) prelude.set_f32(offset, 0.0f);
    } else if (driven == 3) {
      for (const std::size_t offset : {840, 848, 860}) prelude.set_f32(offset, 0.0f);
    }
  }

  // 9. Constants.
  prelude.set_f32(868, 1.0f);
  prelude.set_f32(872, 0.1f);
  prelude.set_f32(876, 5.0f);

  // 10. Angles.
  for (const auto& [column, offset] : {Pair{77, 832}, {255, 384}, {256, 388}, {257, 392}, {259, 400}, {260, 404},
                                       {261, 408}, {306, 452}, {307, 456}, {305, 428}, {310, 432}, {132, 436},
                                       {201, 964}, {195, 940}, {196, 944}}) {
    // The product is formed in double and rounded once, when it is narrowed.
    QUOR_TRY(const auto value, b.n(column));
    QUOR_TRY(b.store(offset, narrow(value * degree)));
  }

  // 11. Scaled values.
  for (const auto& [column, offset] : {Pair{151, 1420}, {158, 1448}, {159, 1452}, {131, 416}, {303, 420}}) {
    QUOR_TRY(const auto value, b.n(column));
    QUOR_TRY(b.store(offset, value * hundredth));
  }
  {
    QUOR_TRY(const auto r160, b.r(160));
    QUOR_TRY(b.store(1456, r160 ? *r160 * two_hundredth : 0.0));
    QUOR_TRY(const auto r346, b.r(346));
    QUOR_TRY(b.store(1600, r346 ? *r346 + 1.0 : 1.0));
    QUOR_TRY(const auto r347, b.r(347));
    QUOR_TRY(b.store(1604, r347 ? *r347 + 1.0 : 1.0));
    QUOR_TRY(const auto n254, b.n(254));
    // An empty column 254 counts as 0 and stores -1; that negative value is what pass 14 looks
    // for.
    QUOR_TRY(b.store(380, n254 - 1.0));
    QUOR_TRY(const auto n258, b.n(258));
    QUOR_TRY(b.store(396, n258 - 1.0));
    QUOR_TRY(const auto r271, b.r(271));
    // Takes one off the column but falls back to 1 when the result is negative or the cell empty:
    // 3 gives 2, 0.5 gives 1, and exactly 1 gives 0.
    QUOR_TRY(b.store(1248, (r271 && *r271 - 1.0 >= 0.0) ? *r271 - 1.0 : 1.0));
    QUOR_TRY(const auto r269, b.r(269));
    QUOR_TRY(b.store(412, r269 ? 1.0 - *r269 : 1.0));
    QUOR_TRY(const auto r58, b.r(58));
    QUOR_TRY(b.store(1284, r58 ? std::sin(*r58 * degree) : 0.0));
    QUOR_TRY(const auto n133, b.n(133));
    QUOR_TRY(b.store(440, std::tan(n133 * degree)));
    QUOR_TRY(const auto n134, b.n(134));
    QUOR_TRY(b.store(444, std::tan(n134 * degree)));
  }

  // 12. Flags and integers.
  for (const auto& [column, offset] : {Pair{311, 1233}, {107, 1234}, {108, 1235}, {109, 1236}, {117, 1240},
                                       {112, 1241}, {187, 1253}, {190, 1237}, {127, 1238}, {135, 1468},
                                       {142, 1469}, {148, 1264}, {153, 1239}, {164, 1252}, {172, 1265},
                                       {176, 1266}, {334, 1232}, {335, 656}}) {
    QUOR_TRY(const auto value, b.n(column));
    // The threshold is strict, so 0.5 itself gives 0, as does an empty cell.
    prelude.set_u8(offset, value > 0.5 ? 1 : 0);
  }
  {
    QUOR_TRY(const auto r332, b.r(332));
    prelude.set_f32(368, (r332 && *r332 > 0.5) ? 1.0f : 0.0f);
  }
  for (const auto& [column, offset] : {Pair{276, 836}, {147, 1260}, {149, 1268}}) {
    QUOR_TRY(const auto value, integer(fields, column));
    prelude.set_i32(offset, value);
  }
  {
    QUOR_TRY(const auto r60, b.r(60));
    // The fraction is dropped before the bits are taken: 5.9 becomes 5 and sets bits 0 and 2. A
    // negative number shifts in its sign, so -1 sets all ten bytes.
    const std::int64_t bits = r60 ? quor_base::saturating_cast<std::int64_t>(*r60) : 0;
    for (std::size_t bit = 0; bit < 10; ++bit) prelude.set_u8(1128 + bit, static_cast<std::uint8_t>((bits >> bit) & 1));
  }

  // 13. Ratios that default to 1.
  for (std::size_t c = 281; c <= 290; ++c) {
    const std::size_t offset = 900 + 4 * (c - 281);
    QUOR_TRY(b.copy(c, offset));
    // Looks at the stored float, so an empty cell and a written zero both become 1.
    if (b.v(offset) == 0.0f) prelude.set_f32(offset, 1.0f);
  }

  // 14. Without a first value the eight values take a fixed set.
  if (b.v(380) < 0.0f) {
    // Replaces everything from 380 to 408, so passes 10 and 11 must come first. A column 254 below
    // 1 therefore discards whatever columns 255 to 261 held.
    const float fixed[] = {0.0f, 0.1f, 0.0f, 1.5707964f, 0.0f, 0.1f, 0.0f, 1.5707964f};
    for (std::size_t i = 0; i < 8; ++i) prelude.set_f32(380 + 4 * i, fixed[i]);
  }

  // 15. Defaults decided by the column's own value.
  for (const auto& [column, offset, value] :
       {std::tuple<std::size_t, std::size_t, float>{270, 1072, 1.0f}, {272, 496, 1.0f}, {273, 1296, 1.0f},
        {277, 1280, 6.0f}, {150, 1416, 3600.0f}, {173, 1488, 1.0f}}) {
    // Tests the column and not the stored float: a tiny nonzero value that rounds to a zero float
    // keeps that zero, unlike in pass 21.
    QUOR_TRY(const auto source, b.n(column));
    if (source == 0.0) prelude.set_f32(offset, value);
  }

  // 16.
  if (b.v(1084) == 0.0f) prelude.set_f32(1084, 1.0f);
  // Uses 1084 after its own default: with both empty each becomes 1, and with 1084 at 3 this
  // becomes 3.
  if (b.v(1080) == 0.0f) prelude.set_f32(1080, b.v(1084));

  // 17.
  {
    QUOR_TRY(const auto r120, b.r(120));
    float value = 0.0f;
    // The range is -2.5 to 12.5. The lower end is tested before narrowing, and fmin brings a value
    // too large for a float back to 12.5, so store does not refuse it.
    if (r120) value = *r120 < -2.5 ? -2.5f : std::fmin(narrow(*r120), 12.5f);
    QUOR_TRY(b.store(1320, value));
  }

  // 18.
  {
    QUOR_TRY(const auto r208, b.r(208));
    // Runs before pass 23 fills in 1380 to 1388 and 1408, so it sees the values as copied. With
    // all of them empty 1412 becomes 0 + 10 = 10, although 1408 ends up as 20.
    if (!r208 || *r208 == 0.0) {
      QUOR_TRY(b.store(1412, b.v(1408) + 10.0f));
      prelude.set_f32(1392, b.v(1380));
      prelude.set_f32(1396, b.v(1384));
      prelude.set_f32(1400, b.v(1388));
    }
  }

  // 19.
  {
    QUOR_TRY(const auto r175, b.r(175));
    const float step = 0.00041666668f;
    QUOR_TRY(b.store(736, (r175 && *r175 != 0.0) ? narrow(*r175) * step : step));
  }

  // 20.
  {
    QUOR_TRY(const auto r338, b.r(338));
    const double d = r338 ? *r338 - 10.0 : -10.0;
    // Column 338 counts from 9 upward: 9.5 stores -0.5. Below that, or when empty, the value comes
    // from columns 8 and 12: 0 and 2 give -0.09. A zero in column 12 makes the quotient infinite,
    // and store refuses it at 1316.
    if (d >= -1.0) {
      QUOR_TRY(b.store(1316, d));
    } else {
      QUOR_TRY(b.store(1316, b.v(340) + (-0.18f / b.v(344))));
    }
  }

  // 21. Defaults of stored zeros.
  for (const auto& [offset, value] :
       {std::pair<std::size_t, float>{744, 60.0f}, {748, 0.6f}, {752, 0.3f}, {756, 0.4f}, {760, 0.2f}, {768, 1.0f},
        {1368, 1000.0f}, {1364, 1.0f}, {1492, 1.0f}, {1496, 1.0f}, {1356, 0.985f}, {1360, 0.866f}, {1340, 0.5f},
        {1344, 0.5f}, {1348, 99999.0f}, {1256, 1.0f}, {1068, 1.0f}, {1336, 1.0f}, {1620, 1.0f}}) {
    // Must come before pass 23, which copies 1368 into an empty 1372 and so passes on the 1000 set
    // here.
    if (b.v(offset) == 0.0f) prelude.set_f32(offset, value);
  }

  // 22. A range may not be empty.
  for (const auto& [high, low] : {std::pair<std::size_t, std::size_t>{1200, 1196}, {1212, 1208}, {1224, 1220}}) {
    // Only equal bounds are parted: 5 and 5 become 5 and 6, while an upper bound below its lower
    // one is left alone.
    if (b.v(high) == b.v(low)) QUOR_TRY(b.store(high, b.v(high) + 1.0f));
  }

  // 23. Copies.
  if (b.v(1372) == 0.0f) prelude.set_f32(1372, b.v(1368));
  if (b.v(1476) == 0.0f && b.v(1472) == 0.0f) {
    prelude.set_f32(1480, 1.0f);
    prelude.set_f32(1484, 3.0f);
  }
  // An empty 1384 also replaces 1404 and 1408, even when their own columns were filled.
  if (b.v(1384) == 0.0f) {
    prelude.set_f32(1384, b.v(1376));
    prelude.set_f32(1404, 10.0f);
    prelude.set_f32(1408, 20.0f);
  }
  if (b.v(1380) == 0.0f) prelude.set_f32(1380, b.v(1376));
  if (b.v(1388) == 0.0f) prelude.set_f32(1388, b.v(1376));

  // 24. Clamped values.
  for (const auto& [column, offset, limit] :
       {std::tuple<std::size_t, std::size_t, float>{91, 1060, 5.0f}, {92, 1064, 2.0f}}) {
    QUOR_TRY(const auto value, b.r(column));
    float stored = 0.0f;
    // Limits the value to plus or minus the given limit, so -7 in column 91 stores -5. An empty
    // cell stores 0.
    if (value) stored = *value < -static_cast<double>(limit) ? -limit : std::fmin(narrow(*value), limit);
    QUOR_TRY(b.store(offset, stored));
  }

  // 25. Miles per hour to metres per second.
  QUOR_TRY(b.store(1432, b.v(1432) * 0.44704f));
  QUOR_TRY(b.store(1436, b.v(1436) * 0.44704f));

  // 26.
  if (b.v(1440) < 0.0f) {
    // Splits the number into magnitude and sign: -4 stores 4 here and 1 in the byte at 1444.
    prelude.set_f32(1440, -b.v(1440));
    prelude.set_u8(1444, 1);
  }

  // 27.
  {
    QUOR_TRY(const auto r128, b.r(128));
    // An empty or zero column 128 takes the value of column 119, already stored at 1308.
    QUOR_TRY(b.store(1312, (r128 && *r128 != 0.0) ? narrow(*r128) : b.v(1308)));
  }

  // 28.
  QUOR_TRY(setup(fields, count, prelude));

  // 29.
  prelude.set_u32(1624, stamp);
  return prelude;
}

}  // namespace quor_formats::vehicle_properties
