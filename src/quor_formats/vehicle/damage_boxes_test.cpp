/*
 * Exercises read through a full round trip and apply on literal values. The helpers build an
 * element tree, read_root writes it to bytes and parses them back, and the parsed document goes to
 * read. Refusals are compared by message text, with "accepted" for success. One document is
 * assembled by hand, because the round trip cannot produce its fault.
 */
#include "quor_formats/vehicle/damage_boxes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::damage_boxes {
namespace {

namespace writer = quor_fixtures::binxml;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The bytes are kept in a local so that they outlive the parsed document. The Regions returned
// hold plain numbers and depend on neither. A container error is passed on, so it would show up as
// an unexpected message.
std::expected<Regions, Error> read_root(const writer::Element& root) {
  const auto bytes = writer::write(root);
  const auto document = binxml::read(bytes);
  if (!document) return std::unexpected(document.error());
  return read(*document);
}

// Only the x values can be varied; the others stay inside the limits, so a refusal points at the x
// that was passed in.
Attributes full(std::string cx = "0.5", std::string sx = "1") {
  return {{"m_centre_x", cx}, {"m_centre_y", "-0.25"}, {"m_centre_z", "2"}, {"m_size_x", sx}, {"m_size_y", "0.5"},
          {"m_size_z", "0.75"}};
}

writer::Element region(std::string name, Attributes attributes = full()) {
  return {std::move(name), std::move(attributes), std::nullopt, {}};
}

writer::Element handling(std::vector<writer::Element> regions) {
  return {"HANDLINGDAMAGE", {}, std::nullopt, std::move(regions)};
}

writer::Element damage(std::vector<writer::Element> children) { return {"DAMAGE", {}, std::nullopt, std::move(children)}; }

std::string message(const auto& result) { return result ? std::string("accepted") : std::string(result.error().message); }

TEST(DamageBoxes, AbsentParentGivesFiveAbsentRegions) {
  const auto regions = read_root(damage({writer::Element{"FEMS", {}, std::nullopt, {}}}));
  ASSERT_TRUE(regions) << regions.error().text();
  for (const Region& r : *regions) EXPECT_EQ(r, Region{});
}

// SPOILER has no attributes at all, yet the document is accepted: a child with an unlisted name is
// not parsed, so its missing numbers do not count.
TEST(DamageBoxes, OnlyTheRegionsPresentAreRead) {
  const auto regions = read_root(damage({handling({region("TURBO"), region("SPOILER", {})})}));
  ASSERT_TRUE(regions) << regions.error().text();
  for (std::size_t i = 0; i < 5; ++i) {
    if (i == static_cast<std::size_t>(Name::turbo)) continue;
    EXPECT_EQ((*regions)[i], Region{}) << names[i];
  }
  const Region& turbo = (*regions)[static_cast<std::size_t>(Name::turbo)];
  EXPECT_EQ(turbo.present, 1u);
  EXPECT_EQ(turbo.centre, (std::array<float, 3>{0.5f, -0.25f, 2.0f}));
  EXPECT_EQ(turbo.size, (std::array<float, 3>{1.0f, 0.5f, 0.75f}));
}

// The document order is shuffled, and each centre x holds the expected position counted from 1.
// RADIATOR carries 4, for example, and must land at index 3.
TEST(DamageBoxes, AllFiveInTheirOrder) {
  const auto regions = read_root(damage({handling({region("EXHAUST", full("5")), region("GEARBOX", full("1")),
                                                   region("RADIATOR", full("4")), region("DRIVESHAFT", full("2")),
                                                   region("TURBO", full("3"))})}));
  ASSERT_TRUE(regions);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*regions)[i].centre[0], static_cast<float>(i + 1));
}

TEST(DamageBoxes, Refusals) {
  Attributes missing = full();
  // The last entry is m_size_z, so five of the six attributes remain.
  missing.pop_back();
  // The value -0.1 is refused as a size but accepted as a centre, and 100 itself is inside the
  // range on both sides. The text " 1" shows that numbers are not trimmed.
  const std::vector<std::pair<writer::Element, std::string>> cases = {
      {{"NED", {}, std::nullopt, {}}, "unsupported NED root"},
      {damage({handling({}), handling({})}), "ambiguous handling region parent"},
      {damage({writer::Element{"X", {}, std::nullopt, {handling({})}}}), "unsupported nested handling region parent"},
      {damage({handling({region("GEARBOX"), region("GEARBOX")})}), "ambiguous handling region"},
      {damage({handling({region("GEARBOX", missing)})}), "incomplete handling region attributes"},
      {damage({handling({region("GEARBOX", full("abc"))})}), "invalid handling region number"},
      {damage({handling({region("GEARBOX", full(" 1"))})}), "invalid handling region number"},
      {damage({handling({region("GEARBOX", full("100.5"))})}), "unsupported handling region extent"},
      {damage({handling({region("GEARBOX", full("inf"))})}), "unsupported handling region extent"},
      {damage({handling({region("GEARBOX", full("0", "-0.1"))})}), "unsupported handling region extent"},
      {damage({handling({region("GEARBOX", full("-0.1"))})}), "accepted"},
      {damage({handling({region("GEARBOX", full("-100", "100"))})}), "accepted"},
  };
  for (const auto& [root, expected] : cases) EXPECT_EQ(message(read_root(root)), expected) << expected;
  // An empty element list has to be caught before the root's name is looked at.
  EXPECT_EQ(message(read(binxml::Document{})), "missing NED root");

  // The file reader never hands out two attributes of one name; a document built by hand can.
  binxml::Document d;
  d.elements.resize(3);
  d.elements[0].name = "DAMAGE";
  d.elements[1].name = "HANDLINGDAMAGE";
  // Parents are given as indices into elements. No child ranges are filled in, as read goes by the
  // parent links alone.
  d.elements[1].parent = 0;
  d.elements[2].name = "TURBO";
  d.elements[2].parent = 1;
  const Attributes texts = full();  // the document's views point into these
  for (const auto& [name, value] : texts) d.elements[2].attributes.push_back({name, value});
  // Accepting the document first proves that the refusal below comes from the added attribute and
  // not from the way it was assembled.
  EXPECT_EQ(message(read(d)), "accepted");
  d.elements[2].attributes.push_back({"m_centre_y", "1"});
  EXPECT_EQ(message(read(d)), "duplicate handling region attribute");
}

TEST(DamageBoxes, ApplyMovesTheCentreAndChecksTheOffsetFirst) {
  const Region r{1, {0.5f, -0.25f, 2.0f}, {1.0f, 0.5f, 0.75f}};
  AppliedRegion out;
  ASSERT_TRUE(apply(r, {1.0f, 2.0f, -3.0f, 0.0f}, out));
  EXPECT_EQ(out, (AppliedRegion{{1.5f, 1.75f, -1.0f, 1.0f}, {1.0f, 0.5f, 0.75f}, {1.0f, 1.0f}}));

  // Nines differ from what a successful apply writes, whose w and weights are 1, so a stray write
  // would show.
  const AppliedRegion untouched{{9, 9, 9, 9}, {9, 9, 9}, {9, 9}};
  // The first row pairs an absent region with a bad offset and is still refused, so the offset is
  // checked before presence. The last pairs one with offsets at the limit; it is accepted but
  // writes nothing, which is why one check of target fits all rows.
  const std::vector<std::tuple<Region, std::array<float, 4>, std::string>> cases = {
      {Region{}, {0, 0, 0, 1}, "unsupported handling region offset"},
      {r, {0, 0, 0, 1}, "unsupported handling region offset"},
      {r, {100.5f, 0, 0, 0}, "unsupported handling region offset"},
      {r, {0, std::numeric_limits<float>::quiet_NaN(), 0, 0}, "unsupported handling region offset"},
      {Region{1, {0, 0, 101}, {1, 1, 1}}, {0, 0, 0, 0}, "unsupported handling region values"},
      {Region{1, {0, 0, 0}, {1, -1, 1}}, {0, 0, 0, 0}, "unsupported handling region values"},
      {Region{1, {0, 0, 0}, {1, 1, std::numeric_limits<float>::infinity()}}, {0, 0, 0, 0}, "unsupported handling region values"},
      {Region{}, {100, -100, 0, 0}, "accepted"},
  };
  for (const auto& [region, offset, expected] : cases) {
    AppliedRegion target = untouched;
    EXPECT_EQ(message(apply(region, offset, target)), expected) << expected;
    EXPECT_EQ(target, untouched);
  }
}

}  // namespace
}  // namespace quor_formats::damage_boxes
