/*
 * Checks the race number parser and the decal reader by feeding them small XML texts built in
 * memory. The helpers nest inside one another: instance makes one tag, number_decal wraps
 * instances in a number decal, and document adds the XML declaration and the root element.
 * Accepting tests compare the placements that come back. Refusing tests go through refusal, which
 * reduces a read to one string so that a whole table of inputs can be compared with exact
 * messages.
 */
#include "quor_formats/render/car_decals.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quor_formats::car_decals {
namespace {

Bytes bytes(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

// A successful read becomes "(read)", so a text that is accepted by surprise shows up as a plain
// string mismatch and the error is looked at only when there is one.
std::string refusal(std::string_view text) {
  const auto r = read_numbers(bytes(text));
  return r ? "(read)" : std::string(r.error().message);
}

std::string instance(std::string_view fields) { return "<Instance " + std::string(fields) + "/>"; }

// All six fields are present and within bounds, so a test that uses this text can fail only
// through what it puts around it.
constexpr std::string_view good = R"(posU="0.5" posV="0.25" width="0.2" height="0.1" rotation="90" flip="false")";

std::string document(std::string_view decals) { return "<?xml version=\"1.0\"?>\n<CarDecalSet>\n" + std::string(decals) + "</CarDecalSet>\n"; }
std::string number_decal(std::string_view instances) { return "<Decal type=\"number\">" + std::string(instances) + "</Decal>"; }

TEST(RaceNumber, OneToThreeDigitsKeptAsWritten) {
  for (const std::string_view ok : {"0", "7", "42", "007"}) {
    const auto n = Number::parse(ok);
    ASSERT_TRUE(n.has_value()) << ok;
    EXPECT_EQ(n->digits(), ok);
  }
  // The empty string and "1000" sit just outside the length limits. The signed and spaced entries
  // have an allowed length, so only the per-character digit check can refuse them, where a lenient
  // integer parser would take them.
  for (const std::string_view bad : {"", "1000", "+1", "-1", " 7", "7a"}) {
    const auto n = Number::parse(bad);
    ASSERT_FALSE(n.has_value()) << bad;
    EXPECT_EQ(n.error(), (Error{0, "race number needs 1..3 decimal digits"})) << bad;
  }
  // Both have the value seven, but equality compares the stored characters and their count, so
  // they are different numbers.
  EXPECT_NE(*Number::parse("7"), *Number::parse("007"));
}

TEST(CarDecals, NumberPlacementsInFileOrderOthersPassedOver) {
  // The sponsor instance has a single field, with a value a number decal could not have, so the
  // read succeeds only if other decals are not validated as numbers. The empty number decal at the
  // end adds no placement and causes no error, because placements were already found.
  const std::string text = document(
      "<!-- sponsor first -->\n<Decal type=\"sponsor\">" + instance("posU=\"9\"") + "</Decal>\n" +
      number_decal(instance(good) + "\n" + instance(R"(posU="1" posV="0" width="1" height="1" rotation="-3600" flip="true")")) +
      "<Decal type=\"number\"/>");
  const auto r = read_numbers(bytes(text));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 2u);
  // Placement compares its floats exactly, so the parsed text must give the same float as the
  // literal.
  EXPECT_EQ((*r)[0], (Placement{0.5f, 0.25f, 0.2f, 0.1f, 90.0f, false}));
  EXPECT_EQ((*r)[1], (Placement{1.0f, 0.0f, 1.0f, 1.0f, -3600.0f, true}));
}

TEST(CarDecals, TheInstanceLimitCountsEveryDecal) {
  std::string others;
  // With 69 sponsor instances, one number instance makes 70, which equals max_instances and is
  // read; a second makes 71 and is refused.
  for (int i = 0; i < 69; ++i) others += instance("");
  const std::string sponsor = "<Decal type=\"sponsor\">" + others + "</Decal>";
  EXPECT_EQ(refusal(document(sponsor + number_decal(instance(good)))), "(read)");
  EXPECT_EQ(refusal(document(sponsor + number_decal(instance(good) + instance(good)))), "too many car decal instances");
}

TEST(CarDecals, Refusals) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  // Puts the fields into the one instance of an otherwise valid document, so the refusal has to
  // come from the fields.
  const auto with = [](std::string_view fields) { return document(number_decal(instance(fields))); };
  // Several entries also fix which check comes first. The doubled posU lacks the other fields too,
  // yet is reported as a bad attribute. The oversized text is nothing but spaces, yet is reported
  // for its size.
  const Case cases[] = {
      {document("<Decal type=\"sponsor\">" + instance(good) + "</Decal>"), "number decal set absent or incomplete"},
      {document("<Decal type=\"number\"/>"), "number decal set absent or incomplete"},
      {"<CarDecalSet>" + number_decal(instance(good)), "number decal set absent or incomplete"},
      {"<CarDecalSet/>", "unexpected car decal structure"},
      {document(number_decal(instance(good))) + "<CarDecalSet></CarDecalSet>", "unexpected car decal structure"},
      {document("<Decal>" + instance(good) + "</Decal>"), "decal type absent"},
      {document(number_decal("<Instance " + std::string(good) + "><x/></Instance>")), "unexpected car decal structure"},
      {document(instance(good)), "unexpected car decal structure"},
      {with(R"(posU="0.5" posV="0.5" width="0" height="0.1" rotation="0" flip="false")"), "number decal outside supported bounds"},
      {with(R"(posU="0.5" posV="0.5" width="0.1" height="0.1" rotation="3600.5" flip="false")"), "number decal outside supported bounds"},
      {with(R"(posU="1.5" posV="0.5" width="0.1" height="0.1" rotation="0" flip="false")"), "number decal outside supported bounds"},
      {with(R"(posU="0.5" posV="0.5" width="0.1" height="0.1" rotation="0" flip="TRUE")"), "invalid decal flip"},
      {with(R"(posU="0.5" posV="0.5" width="0.1" height="0.1" rotation="0")"), "number decal field absent"},
      {with(R"(posU="0.5" width="0.1" height="0.1" rotation="0" flip="true")"), "number decal field absent"},
      {with(R"(posU=" 0.5" posV="0.5" width="0.1" height="0.1" rotation="0" flip="true")"), "invalid number decal scalar"},
      {with(R"(posU="0.5" posV="0.5" width="0.1" height="0.1" rotation="inf" flip="true")"), "nonfinite number decal scalar"},
      {with(R"(posU="0.5" posV="0.5" width="0.1" height="0.1" rotation="0" flip="true" note="a&amp;b")"), "invalid car decal value"},
      {with(R"(posU="0.5" posU="0.5")"), "invalid car decal attribute"},
      {document(number_decal(instance(good)) + "<![CDATA[x]]>"), "unsupported car decal XML content"},
      {document(number_decal(instance(good)) + "&amp;"), "unsupported car decal XML content"},
      {document(number_decal(instance(good)) + "words"), "unsupported car decal XML content"},
      {document(number_decal(instance(good)) + "</Decal>"), "unbalanced car decal XML"},
      {"<CarDecalSet><Decal type=\"number\">" + instance(good) + "</CarDecalSet>", "unbalanced car decal XML"},
      {document(number_decal(instance(good))) + "<", "malformed car decal XML"},
      {std::string(max_bytes + 1, ' '), "car decal XML exceeds bound"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.text), c.message) << c.text;
}

TEST(CarDecals, ErrorsCarryTheFailingEventsOffset) {
  const std::string head = "<CarDecalSet><Decal type=\"number\">";
  // The head is 34 bytes long, so the expected offset 34 is the opening bracket of the Instance
  // tag, not the position of the bad attribute within it.
  const auto r = read_numbers(bytes(head + "<Instance flip=\"x\"/></Decal></CarDecalSet>"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().offset, head.size());
}

}  // namespace
}  // namespace quor_formats::car_decals
