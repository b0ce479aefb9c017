/*
 * Checks the street-light reader on trees that are encoded and parsed back, and its two public
 * helpers, quantise and triple, directly. Lights are described as attribute lists, mostly grown
 * from one minimal valid light, so that each test states only the attributes it is about.
 */
#include "quor_formats/track/street_lights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quor_fixtures//container/binxml_writer.hpp"
#include "quor_fixtures/track/street_lights_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::street_lights {
namespace {

namespace bx = quor_fixtures::binxml;
using Pairs = quor_fixtures::street_lights::Pairs;

Result<std::vector<Light>> read_tree(const bx::Element& root) {
  const auto bytes = bx::write(root);
  const auto document = binxml::read(bytes);
  EXPECT_TRUE(document) << document.error().text();
  return read(*document);
}

Result<std::vector<Light>> read_lights(const std::vector<Pairs>& lights) {
  return read_tree(quor_fixtures::street_lights::tree(lights));
}

// The least a light needs, with other attributes added after it. The direction has length 2, so
// the expected (0, 0, -1) also shows that it is brought to unit length.
Pairs placed(Pairs extra = {}) {
  Pairs out{{"position", "1 2 3"}, {"direction", "0 0 -2"}};
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// The first light gives no optional attribute and the second gives them all. The blanks around
// 12.5 show that scalars are trimmed.
TEST(StreetLights, ReadsLightsWithTheirDefaults) {
  const auto lights = read_lights(
      {placed(), placed({{"name", "gate"}, {"range", " 12.5 "}, {"brightness", "0.3"}, {"maprangemultiple", "40"}})});
  ASSERT_TRUE(lights) << lights.error().text();
  ASSERT_EQ(lights->size(), 2u);
  EXPECT_EQ((*lights)[0], (Light{"", {1, 2, 3}, {0, 0, -1}, 8.0f, 1.0f, 2.0f}));
  const Light& gate = (*lights)[1];
  EXPECT_EQ(gate.name, "gate");
  EXPECT_EQ(gate.range, 12.5f);
  EXPECT_EQ(gate.brightness, 0.2998046875f);   // 307 / 1024
  EXPECT_EQ(gate.map_range_multiple, -24.0f);  // 40 wraps round
}

TEST(StreetLights, Quantising) {
  EXPECT_EQ(quantise(0.3f), 0.2998046875f);
  EXPECT_EQ(quantise(40.0f), -24.0f);
  EXPECT_EQ(quantise(-0.3f), -0.2998046875f);  // toward zero
  // The product is about 32766.98, cut to 32766, the last step but one before the wrap.
  EXPECT_EQ(quantise(31.999f), 31.998046875f);
  // 32768 is 0x8000, the lowest signed 16-bit number, so the sign flips exactly at 32.
  EXPECT_EQ(quantise(32.0f), -32.0f);
  EXPECT_EQ(quantise(1e30f), -1.0f / 1024.0f);  // saturates at 0x7fffffff, whose low half is -1
}

TEST(StreetLights, Vectors) {
  EXPECT_EQ(triple("1 2 3 junk"), (std::array<float, 3>{1, 2, 3}));  // further pieces ignored
  EXPECT_EQ(triple("\t1\n2  3"), (std::array<float, 3>{1, 2, 3}));
  // In turn: no attribute, an empty one, too few pieces, a piece that is no number, and one that
  // is not finite.
  for (const std::optional<std::string_view> bad :
       {std::optional<std::string_view>{}, std::optional<std::string_view>{""}, std::optional<std::string_view>{"1 2"},
        std::optional<std::string_view>{"1 x 3"}, std::optional<std::string_view>{"1 2 inf"}}) {
    EXPECT_EQ(triple(bad).error(), (Error{0, "invalid street-light vector"}));
  }
  // Position and direction are both required: each of these two lights lacks one of them.
  EXPECT_EQ(read_lights({{{"position", "1 2 3"}}}).error().message, "invalid street-light vector");
  EXPECT_EQ(read_lights({{{"direction", "1 0 0"}}}).error().message, "invalid street-light vector");
  EXPECT_EQ(read_lights({{{"position", "1 2 3 4"}, {"direction", "0 0 0"}}})->front().direction,
            (std::array<float, 3>{0, 0, 0}));  // a zero direction stays zero
  // A direction whose square passes the float range still comes out of unit length.
  const auto huge = read_lights({{{"position", "0 0 0"}, {"direction", "3e30 0 -4e30"}}});
  ASSERT_TRUE(huge);
  EXPECT_FLOAT_EQ(huge->front().direction[0], 0.6f);
  EXPECT_FLOAT_EQ(huge->front().direction[2], -0.8f);
}

TEST(StreetLights, Scalars) {
  // The empty string is refused and does not fall back to the default, and "1 2" shows that
  // trimming does not drop a second number.
  for (const std::string bad : {"x", "", "1 2", "nan", "-inf"}) {
    EXPECT_EQ(read_lights({placed({{"range", bad}})}).error(), (Error{0, "invalid street-light scalar"})) << bad;
  }
}

TEST(StreetLights, TableSizes) {
  // Fills both limits exactly, which must still be accepted. One more named light then breaks the
  // named limit alone, and the last list breaks the unnamed limit with no named lights present.
  std::vector<Pairs> lights(max_unnamed, placed());
  for (std::size_t k = 0; k < max_named; ++k) lights.push_back(placed({{"name", "n" + std::to_string(k)}}));
  const auto full = read_lights(lights);
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(full->size(), max_unnamed + max_named);
  lights.push_back(placed({{"name", "one more"}}));
  EXPECT_EQ(read_lights(lights).error(), (Error{0, "more street lights than the original's tables hold"}));
  std::vector<Pairs> unnamed(max_unnamed + 1, placed());
  EXPECT_EQ(read_lights(unnamed).error(), (Error{0, "more street lights than the original's tables hold"}));
}

TEST(StreetLights, OnlyLightsDirectlyUnderTheRoot) {
  bx::Element root = quor_fixtures::street_lights::tree({placed({{"name", "top"}})});
  // The inner light is valid, so it is missing from the result only because of its depth. The
  // "lamp" is passed over without an error.
  root.children.push_back({"group", {}, std::nullopt, {{"light", placed({{"name", "deep"}}), std::nullopt, {}}}});
  root.children.push_back({"lamp", {}, std::nullopt, {}});
  const auto lights = read_tree(root);
  ASSERT_TRUE(lights) << lights.error().text();
  ASSERT_EQ(lights->size(), 1u);
  EXPECT_EQ(lights->front().name, "top");
  // A root with no lights is a valid, empty list.
  EXPECT_TRUE(read_tree({"streetlights", {}, std::nullopt, {}})->empty());
  EXPECT_EQ(read_tree({"lights", {}, std::nullopt, {}}).error(), (Error{0, "expected streetlights root"}));
}

}  // namespace
}  // namespace quor_formats::street_lights
