/*
 * Checks the strip layout and the animation readers on small hand-built scenes whose results can
 * be worked out by hand. The helpers build members from a name, an x and an optional width, and a
 * one-glyph font that makes a text as wide as its letter count. Layout tests go through prepare
 * and then flow and read the table of new transforms; the others call the free functions directly.
 */
#include "quor_app/osd/results_art/strip.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace ra = quor_app::results_art;
namespace osd = quor_formats::osd;

namespace {

// Elements 0 and 12 are the ones FlowNode reads as scale and x.
osd::Matrix at_x(float x, float scale = 1.0f) {
  osd::Matrix m = osd::identity;
  m[0] = scale;
  m[12] = x;
  return m;
}

// placed stays 0 until numbered() sets it, and a text's layout has its default height until a test
// changes it.
ra::Member member(std::optional<std::size_t> parent, std::string name, float x, std::optional<ra::Extent> own,
                  std::optional<std::size_t> text_item = std::nullopt) {
  ra::Member m;
  m.parent = parent;
  m.name = std::move(name);
  m.local = at_x(x);
  m.own = own;
  if (text_item) m.text = ra::TextKey{*text_item, "font", {}};
  return m;
}

// One glyph "a" one unit wide on a line one unit high, so that "aa" measures 2 at height 1.
ra::Fonts unit_font() {
  quor_app::osd_scene::text::Font font;
  font.ascent = 1.0f;
  font.descent = 0.0f;
  font.glyphs[U'a'].advance = 1.0f;
  ra::Fonts fonts;
  fonts.emplace("font", font);
  return fonts;
}

std::vector<ra::Member> numbered(std::vector<ra::Member> members) {
  // Starting at 10 keeps placed indexes apart from member indexes, so a mix-up between them shows.
  for (std::size_t i = 0; i < members.size(); ++i) members[i].placed = 10 + i;
  return members;
}

}  // namespace

TEST(ResultStrip, StackerLaysMeasuredTextsAtTheirGaps) {
  // Three texts stored out of their left-to-right order, 0.1 apart, the first starting at 2.
  auto members = numbered({member(std::nullopt, "stacker_left=row", 0.0f, std::nullopt),
                           member(0, "text=2", 3.2f, ra::Extent{0.0f, 0.5f}, 2),
                           member(0, "text=0", 2.0f, ra::Extent{0.0f, 0.5f}, 0),
                           member(0, "text=1", 2.6f, ra::Extent{0.0f, 0.5f}, 1)});
  for (auto& m : members) {
    if (m.text) m.text->layout.height = 1.0f;
  }
  const ra::Strip strip = ra::Strip::prepare(osd::identity, members);
  // Sorted by left edge 2.0, 2.6, 3.2, which are members 2, 3 and 1.
  ASSERT_EQ(strip.nodes[0].children, (std::vector<std::size_t>{2, 3, 1}));
  EXPECT_FLOAT_EQ(strip.nodes[0].lead, 2.0f);
  // The first text ends at 2.0 + 0.5 = 2.5 and the next starts at 2.6.
  EXPECT_NEAR(strip.nodes[0].gaps[0], 0.1f, 1e-6f);
  EXPECT_NEAR(strip.nodes[0].gaps[1], 0.1f, 1e-6f);
  EXPECT_EQ(strip.nodes[0].gaps[2], 0.0f);
  EXPECT_EQ(strip.lines, (std::vector<std::size_t>{2, 3, 1}));
  EXPECT_FLOAT_EQ(strip.start, 2.0f);
  EXPECT_EQ(strip.by_placed.at(12), 2u);

  ra::Flowed out;
  const auto extent = strip.flow(0, {{0, "a"}, {1, "aa"}, {2, "aaa"}}, unit_font(), out);
  ASSERT_TRUE(out[2] && out[3] && out[1]);
  // Widths 1, 2 and 3 with gaps of 0.1: 2 + 1 + 0.1 = 3.1, then 3.1 + 2 + 0.1 = 5.2, and the end
  // is 5.2 + 3 = 8.2.
  EXPECT_NEAR((*out[2])[12], 2.0f, 1e-5f);
  EXPECT_NEAR((*out[3])[12], 3.1f, 1e-5f);
  EXPECT_NEAR((*out[1])[12], 5.2f, 1e-5f);
  ASSERT_TRUE(extent);
  EXPECT_NEAR(extent->min, 2.0f, 1e-5f);
  EXPECT_NEAR(extent->max, 8.2f, 1e-5f);

  // A text key without a current text falls back to the node's own width.
  ra::Flowed fallback;
  strip.flow(0, {{0, "a"}, {2, "aaa"}}, unit_font(), fallback);
  // Item 1 has no text, so its stored 0.5 counts: 3.1 + 0.5 + 0.1 = 3.7.
  EXPECT_NEAR((*fallback[3])[12], 3.1f, 1e-5f);
  EXPECT_NEAR((*fallback[1])[12], 3.7f, 1e-5f);
}

TEST(ResultStrip, ScalerStretchesItsScaleeOverTheOthers) {
  struct Case {
    const char* name;
    ra::Extent scalee;
    std::optional<float> scale;  // none: keeps its own
  };
  // The others span 1 to 5, so a scalee 2 wide gets scale 4 / 2 = 2. The narrow one is below the
  // 0.000001 limit of flow and is not stretched.
  for (const Case& c : {Case{"wide", {0.0f, 2.0f}, 2.0f}, Case{"narrow", {0.0f, 0.0000005f}, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    const auto members = numbered({member(std::nullopt, "scaler_x=back", 0.0f, std::nullopt),
                                   member(0, "text=a", 1.0f, ra::Extent{0.0f, 1.0f}),
                                   member(0, "scalee=bar", 0.0f, c.scalee),
                                   member(0, "text=b", 3.0f, ra::Extent{0.0f, 2.0f})});
    const ra::Strip strip = ra::Strip::prepare(osd::identity, members);
    ra::Flowed out;
    const auto extent = strip.flow(0, {}, {}, out);
    ASSERT_TRUE(extent);
    // Unstretched, the scalee still counts in the extent at its own place, which pulls the minimum
    // to 0.
    EXPECT_FLOAT_EQ(extent->min, c.scale ? 1.0f : 0.0f);
    if (c.scale) {
      ASSERT_TRUE(out[2]);
      EXPECT_FLOAT_EQ((*out[2])[0], *c.scale);
      EXPECT_FLOAT_EQ((*out[2])[12], 1.0f);  // spans 1 to 5
      EXPECT_FLOAT_EQ(extent->max, 5.0f);
    } else {
      EXPECT_FALSE(out[2]);
    }
    EXPECT_FALSE(out[1]);
    EXPECT_FALSE(out[3]);
  }
}

TEST(ResultStrip, ChildrenWithoutExtentsStayAndNegativeZeroSortsFirst) {
  const ra::Strip bare = ra::Strip::prepare(
      osd::identity, numbered({member(std::nullopt, "stacker_left=row", 0.0f, std::nullopt),
                               member(0, "null=a", 1.0f, std::nullopt), member(0, "null=b", 2.0f, std::nullopt)}));
  ra::Flowed out;
  EXPECT_FALSE(bare.flow(0, {}, {}, out));
  EXPECT_FALSE(out[1]);
  EXPECT_FALSE(out[2]);
  EXPECT_EQ(bare.nodes[0].lead, 0.0f);

  // Both start at zero; the one at -0 sorts first.
  const ra::Strip zeros =
      ra::Strip::prepare(osd::identity, numbered({member(std::nullopt, "stacker_left=row", 0.0f, std::nullopt),
                                                  member(0, "null=plus", 0.0f, ra::Extent{0.0f, 1.0f}),
                                                  member(0, "null=minus", -0.0f, ra::Extent{-0.0f, 1.0f})}));
  EXPECT_EQ(zeros.nodes[0].children, (std::vector<std::size_t>{2, 1}));
  // -0 equals 0 in a comparison, so the sign bit is the proof.
  EXPECT_TRUE(std::signbit(zeros.nodes[0].lead));
}

TEST(ResultStrip, TrailingNumbers) {
  EXPECT_EQ(ra::trailing_number("text=line=12"), 12u);
  EXPECT_EQ(ra::trailing_number("null=+3"), 3u);
  // In order: no digits, a lone sign, a minus, a trailing letter, no "=", and a number beyond 64
  // bits.
  for (const char* bad : {"null=", "null=+", "null=-1", "null=1a", "plain", "null=99999999999999999999999"}) {
    EXPECT_FALSE(ra::trailing_number(bad)) << bad;
  }
}

namespace {

// A colour channel on `material` whose red, green and blue hold at `value` over each span.
osd::Channel colour_channel(const std::string& material, const std::vector<std::pair<float, float>>& holds,
                            const std::vector<float>& values) {
  osd::Channel channel;
  channel.target = material + "#DiffuseColour";
  channel.semantic = osd::Semantic::Parameter;
  for (int component = 0; component < 3; ++component) {
    osd::Curve curve;
    for (std::size_t h = 0; h < holds.size(); ++h) {
      // Green and blue lie 1 and 2 above red, so 10 stands for the colour 10, 11, 12 and a swapped
      // channel would show.
      const float v = values[h] + static_cast<float>(component);
      // Two equal keys per span make a hold; the change between spans separates them.
      for (const float t : {holds[h].first, holds[h].second}) {
        curve.keys.push_back(osd::Key{t, v, v, t, v, t});
      }
    }
    channel.curves.push_back(curve);
  }
  return channel;
}

}  // namespace

TEST(ResultStrip, StateColoursTakeTheHoldsAndTheShorterAnimation) {
  osd::Scene scene;
  scene.materials.push_back(osd::Material{"paint", "fe3d_generic", {}});
  scene.materials.push_back(osd::Material{"single", "fe3d_generic", {}});
  osd::Animation longer;
  // Both animations have two holds for "paint", so length decides: keys up to 3 lose to keys up to
  // 2.
  longer.channels.push_back(colour_channel("paint", {{0, 1}, {2, 3}}, {10, 20}));
  osd::Animation shorter;
  shorter.channels.push_back(colour_channel("paint", {{0, 0.5f}, {1, 2}}, {30, 40}));
  osd::Animation one_hold;
  one_hold.channels.push_back(colour_channel("single", {{0, 1}, {1.5f, 1.6f}}, {5, 6}));
  // The keys left are at 0, 1 and 1.5, giving the single hold 0 to 1.
  one_hold.channels[0].curves[0].keys.pop_back();  // red no longer holds over the second span
  one_hold.channels[0].curves[1].keys.pop_back();
  one_hold.channels[0].curves[2].keys.pop_back();
  osd::Animation unknown;
  unknown.channels.push_back(colour_channel("nobody", {{0, 1}, {2, 3}}, {1, 2}));
  scene.animations = {longer, shorter, one_hold, unknown};

  const auto colours = ra::state_colours(scene);
  // "nobody" is not a material of the scene, so its channel is left out.
  ASSERT_EQ(colours.size(), 2u);
  // Holds end at 0.5 and 2; the second gives the first colour, hence 40 and then 30.
  EXPECT_EQ(colours.at("paint").first, (ra::Rgb{40, 41, 42}));
  EXPECT_EQ(colours.at("paint").second, (ra::Rgb{30, 31, 32}));
  EXPECT_FALSE(colours.at("single").first);
  EXPECT_EQ(colours.at("single").second, (ra::Rgb{5, 6, 7}));
}

TEST(ResultStrip, EventValuesAtTheEventsEnd) {
  osd::Animation animation;
  auto curve = [](float a, float b) {
    osd::Curve c;
    c.keys = {osd::Key{0, a, a, 0, a, 0}, osd::Key{2, b, b, 2, b, 2}};
    return c;
  };
  animation.channels.push_back(osd::Channel{"paint#GlowAmount", osd::Semantic::Parameter, {curve(0, 0.5f)}});
  animation.channels.push_back(osd::Channel{"paint#Alpha", osd::Semantic::Parameter, {curve(1, 0.25f)}});
  animation.channels.push_back(osd::Channel{"paint#Unknown", osd::Semantic::Parameter, {curve(1, 9)}});
  animation.channels.push_back(osd::Channel{"paint2#Emmisive", osd::Semantic::Parameter, {curve(1, 9)}});
  // Plays to position 2, where the second key of each curve lies.
  osd::Event activate{"activate", {osd::PlayTo{2.0f}}, 0, 0, -1};
  const quor_app::fe3d::Values values = ra::event_values({}, "paint", animation, activate);
  EXPECT_FLOAT_EQ(values.a[0], 0.5f);
  EXPECT_FLOAT_EQ(values.colour[3], 0.25f);
  // "paint2#Emmisive" starts with "paint" too, but must not reach this slot.
  EXPECT_EQ(values.a[2], quor_app::fe3d::Values{}.a[2]);
}
