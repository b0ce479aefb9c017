/*
 * Checks how tuning rows and car XML turn into body values, wheel geometry and wheel widths. The
 * row tests take a good row, change a few cells and send it through the fixture writer and the
 * table reader in ReadRow before read_standard_body sees it. The XML tests build an element tree,
 * write it to bytes and parse it back in wheels_of or widths_of, except one that fills a Document
 * by hand. Refusals are compared as whole Error values: the number is the column at fault for a
 * bad cell, and 0 for a wrong row size or an XML error.
 */
#include "quor_formats/vehicle/vehicle.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/vehicle/tuning.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::vehicle {
namespace {

using quor_fixtures::tuning::Fields;

// The row through the real table reader, kept alive with its bytes.
struct ReadRow {
  // Must stay declared before table: members are initialised in declaration order, and table is
  // read from these bytes.
  std::vector<std::uint8_t> bytes;
  tuning::Table table;
  // value() throws when the table reader refuses the row, so the bad cell texts used below have to
  // pass that reader and be refused later, by read_standard_body.
  explicit ReadRow(const Fields& fields)
      : bytes(quor_fixtures::tuning::write({fields})), table(tuning::read(bytes).value()) {}
  const tuning::Row& row() const { return table.rows.at(0); }
};

TEST(StandardBody, ReadsTheAxleListsInTheirColumnOrder) {
  Fields fields = quor_fixtures::tuning::standard_row();
  // Position i in these lists is position i in the axle array, so column 146 holds element 0 and
  // column 84 element 1. The columns do not rise steadily (96, 94, 80 at the end), so reading them
  // in ascending order would fail. Each second-axle column is one below its first-axle partner.
  const std::size_t first[] = {146, 84, 86, 88, 90, 96, 94, 80};
  const std::size_t second[] = {145, 83, 85, 87, 89, 95, 93, 79};
  for (std::size_t i = 0; i < 8; ++i) {
    fields[first[i]] = std::to_string(i + 1);
    // The first axle gets 1 to 8 and the second 10 to 80. No value occurs twice, so a swapped
    // column or a swapped axle shows up as a wrong number.
    fields[second[i]] = std::to_string(10 * (i + 1));
  }
  fields[4] = "4.5";
  fields[5] = "-5";
  // Exponent notation has to be accepted: 6e1 is expected back as 60.
  fields[6] = "6e1";
  const ReadRow read(fields);
  const auto body = read_standard_body(read.row());
  ASSERT_TRUE(body.has_value()) << body.error().text();
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(body->first_axle[i], static_cast<float>(i + 1));
    EXPECT_EQ(body->second_axle[i], static_cast<float>(10 * (i + 1)));
  }
  EXPECT_EQ(body->mass, 1200.0f);
  // Compared exactly, so the reciprocal must equal a single f32 division. The mass of 1200 comes
  // from the standard row, as this test leaves column 3 alone.
  EXPECT_EQ(body->inverse_mass, 1.0f / 1200.0f);
  EXPECT_EQ(body->extra, (std::array<float, 3>{4.5f, -5.0f, 60.0f}));
}

TEST(StandardBody, RefusesUnusableRows) {
  struct Case {
    std::size_t column;  // 360 and above resize the row instead
    std::string text;
    Error expected;
  };
  // The wheel arrangement is matched with its case and trailing space. For the mass, 1e-46 rounds
  // to zero as f32, while 1e-40 survives as a subnormal whose reciprocal, 1e40, is above the f32
  // maximum of about 3.4e38. A finite number too large for f32 (1e39) and a nan get different
  // messages, as do an empty cell and a word.
  const Case cases[] = {
      {2, "standard", {2, "unsupported vehicle wheel arrangement"}},
      {2, "Standard ", {2, "unsupported vehicle wheel arrangement"}},
      {3, "0", {3, "vehicle mass or its f32 reciprocal is invalid"}},
      {3, "-1200", {3, "vehicle mass or its f32 reciprocal is invalid"}},
      {3, "1e-46", {3, "vehicle mass or its f32 reciprocal is invalid"}},
      {3, "1e-40", {3, "vehicle mass or its f32 reciprocal is invalid"}},  // reciprocal overflows
      {3, "1e39", {3, "vehicle value exceeds finite f32 range"}},
      {3, "", {3, "required vehicle numeric field is empty"}},
      {3, "heavy", {3, "tuning field is not numeric"}},
      {5, "nan", {5, "nonfinite tuning field"}},
      {93, "", {93, "required vehicle numeric field is empty"}},
      {146, "1e39", {146, "vehicle value exceeds finite f32 range"}},
  };
  for (const auto& c : cases) {
    // A fresh row for each case keeps the changed cell the only fault, so the expected error
    // cannot come from an earlier case.
    Fields fields = quor_fixtures::tuning::standard_row();
    fields[c.column] = c.text;
    const ReadRow read(fields);
    const auto body = read_standard_body(read.row());
    // Stops the test here on an accepted row, because error() may only be called when there is no
    // value.
    ASSERT_FALSE(body.has_value()) << c.column << " " << c.text;
    EXPECT_EQ(body.error(), c.expected) << c.column << " " << c.text;
  }
}

TEST(StandardBody, NeedsExactly360ConsumedFields) {
  struct Case {
    std::size_t size;
    std::string last;
    bool accepted;
  };
  // One field beyond the 360 is tolerated if it is empty. With text in it the row is refused, and
  // so is a row with two extra fields even when both are empty.
  const Case cases[] = {{360, "", true}, {361, "", true}, {361, "x", false}, {359, "", false}, {362, "", false}};
  for (const auto& c : cases) {
    Fields fields = quor_fixtures::tuning::standard_row();
    // Shrinking to 359 drops the last cell; growing adds empty ones, of which only the last is
    // then given the text of the case.
    fields.resize(c.size);
    if (c.size > 360) fields.back() = c.last;
    const ReadRow read(fields);
    const auto body = read_standard_body(read.row());
    EXPECT_EQ(body.has_value(), c.accepted) << c.size;
    if (!body && !c.accepted) {
      EXPECT_EQ(body.error(), (Error{0, "vehicle prelude requires 360 consumed fields"}));
    }
  }
}

TEST(StandardBody, AcceptsASmallButUsableMass) {
  Fields fields = quor_fixtures::tuning::standard_row();
  // The reciprocal is about 1e30, still within f32 range, unlike that of the 1e-40 refused above.
  fields[3] = "1e-30";
  const ReadRow read(fields);
  const auto body = read_standard_body(read.row());
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->inverse_mass, 1.0f / 1e-30f);
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The order matters to the Refusals test, which removes an entry by its position.
Pairs wheel_attributes() {
  return {{"m_rear_x", "0.8"},  {"m_rear_y", "-1.3"}, {"m_rear_z", "0.3"}, {"m_rear_r", "0.33"},
          {"m_front_x", "0.8"}, {"m_front_y", "1.4"}, {"m_front_z", "0.3"}, {"m_front_r", "0.31"}};
}

// A parse failure comes back as the same Error type, so a broken fixture shows up as an unexpected
// message.
std::expected<WheelGeometry, Error> wheels_of(const quor_fixtures::binxml::Element& root) {
  const auto bytes = quor_fixtures::binxml::write(root);
  const auto document = binxml::read(bytes);
  if (!document) return std::unexpected(document.error());
  return read_wheel_geometry(*document);
}

// WHEELS sits two levels below the root here, while other tests place it directly under CAR or
// make it the sole element; the reader has to find it by name at any of these depths.
quor_fixtures::binxml::Element car(Pairs attributes) {
  return {"CAR", {}, std::nullopt, {{"BODY", {}, std::nullopt, {{"WHEELS", std::move(attributes), std::nullopt, {}}}}}};
}

TEST(WheelGeometry, ReadsRearThenFrontFromTheWheelsElement) {
  const auto geometry = wheels_of(car(wheel_attributes()));
  ASSERT_TRUE(geometry.has_value()) << geometry.error().text();
  // The f32 literals are compared exactly, so the attribute text must round to the nearest f32.
  EXPECT_EQ(geometry->rear.x, 0.8f);
  EXPECT_EQ(geometry->rear.y, -1.3f);
  EXPECT_EQ(geometry->rear.radius, 0.33f);
  EXPECT_EQ(geometry->front.y, 1.4f);
  EXPECT_EQ(geometry->front.radius, 0.31f);
}

TEST(WheelGeometry, Refusals) {
  // Changes one attribute and leaves the other seven valid. A misspelt name would change nothing,
  // and the case would then fail because the geometry is accepted.
  const auto with = [](std::string_view name, std::string value) {
    Pairs attributes = wheel_attributes();
    for (auto& [n, v] : attributes) {
      if (n == name) v = value;
    }
    return car(attributes);
  };
  Pairs missing = wheel_attributes();
  // Position 5 is m_front_y.
  missing.erase(missing.begin() + 5);
  // Unlike in the tuning table, overflow (1e39) and nan share one message here. Attribute text is
  // not trimmed, so a leading space makes it non-numeric, and a comma is no decimal point.
  const struct {
    quor_fixtures::binxml::Element root;
    std::string_view message;
  } cases[] = {
      {{"CAR", {}, std::nullopt, {}}, "car WHEELS element is absent"},
      {{"CAR", {}, std::nullopt, {{"WHEELS", wheel_attributes(), std::nullopt, {}}, {"WHEELS", wheel_attributes(), std::nullopt, {}}}},
       "car WHEELS element is ambiguous"},
      {car(missing), "required wheel geometry attribute is absent"},
      {with("m_front_r", "0"), "wheel geometry radius must be positive"},
      {with("m_rear_r", "-0.3"), "wheel geometry radius must be positive"},
      {with("m_rear_x", "1e39"), "nonfinite wheel geometry attribute"},
      {with("m_rear_x", "nan"), "nonfinite wheel geometry attribute"},
      {with("m_rear_z", " 0.3"), "wheel geometry attribute is not numeric"},
      {with("m_front_z", "0,3"), "wheel geometry attribute is not numeric"},
  };
  for (const auto& c : cases) {
    const auto geometry = wheels_of(c.root);
    ASSERT_FALSE(geometry.has_value()) << c.message;
    EXPECT_EQ(geometry.error(), (Error{0, c.message}));
  }
}

std::expected<std::array<float, 4>, Error> widths_of(const quor_fixtures::binxml::Element& root) {
  const auto bytes = quor_fixtures::binxml::write(root);
  const auto document = binxml::read(bytes);
  if (!document) return std::unexpected(document.error());
  return read_outer_wheel_widths(*document);
}

TEST(WheelWidths, TheCornersComeInTheWheelOrder) {
  Pairs attributes = wheel_attributes();
  // Four different widths, listed rear first and left before right, so a result that merely
  // followed the attribute order or mixed up two corners would be noticed.
  attributes.insert(attributes.end(), {{"m_rear_l_width", "0.21"},
                                       {"m_rear_r_width", "0.22"},
                                       {"m_front_l_width", "0.23"},
                                       {"m_front_r_width", "0.24"}});
  const auto widths = widths_of(car(attributes));
  ASSERT_TRUE(widths.has_value()) << widths.error().text();
  EXPECT_EQ((*widths)[front_right], 0.24f);
  EXPECT_EQ((*widths)[front_left], 0.23f);
  EXPECT_EQ((*widths)[rear_right], 0.22f);
  EXPECT_EQ((*widths)[rear_left], 0.21f);

  EXPECT_EQ(widths_of({"CAR", {}, std::nullopt, {}}).error(), (Error{0, "missing wheels"}));
  // Removes m_front_r_width, the last one added; it is then put back with a bad value, so absent
  // and unreadable are tried on the same corner.
  attributes.pop_back();
  EXPECT_EQ(widths_of(car(attributes)).error(), (Error{0, "missing width"}));
  attributes.push_back({"m_front_r_width", "wide"});
  EXPECT_EQ(widths_of(car(attributes)).error(), (Error{0, "invalid float literal"}));
}

TEST(WheelGeometry, ARepeatedAttributeIsRefusedBeforeItsValueIsRead) {
  // Binary XML files cannot repeat a name within an element, so the document is built here.
  binxml::Document document;
  document.elements.resize(1);
  document.elements[0].name = "WHEELS";
  const Pairs attributes = wheel_attributes();
  for (const auto& [name, value] : attributes) document.elements[0].attributes.push_back({name, value});
  // The repeated value equals the first one, so agreeing duplicates are refused too.
  document.elements[0].attributes.push_back({"m_rear_y", "-1.3"});
  EXPECT_EQ(read_wheel_geometry(document).error(), (Error{0, "duplicate wheel geometry attribute"}));
  // With an unreadable value in the repeat, the duplicate error must still win over the numeric
  // one.
  document.elements[0].attributes.back().value = "bad";
  EXPECT_EQ(read_wheel_geometry(document).error(), (Error{0, "duplicate wheel geometry attribute"}));
}

}  // namespace
}  // namespace quor_formats::vehicle
