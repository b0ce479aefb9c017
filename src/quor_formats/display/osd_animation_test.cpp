/*
 * Checks the display animation reader and the sampling of curves and events. The reading tests
 * build elements with the fixture writer, serialise them to bytes, parse those into a tree and
 * pass it to animations(), so a failure can lie in any of these steps. Read keeps the bytes, tree
 * and result together, which lets a test compare an error's offset with the node it refers to. The
 * sampling tests need no tree: they fill Curve, Event and Animation by hand and compare results
 * with values that can be worked out on paper.
 */
#include "quor_formats/display/osd_animation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "quor_fixtures/display/osd_writer.hpp"
#include "quor_formats/testing/print.hpp"

namespace quor_formats::osd {
namespace {

namespace writer = quor_fixtures::pssg;
namespace fixture = quor_fixtures::osd;
using Buffer = std::vector<std::uint8_t>;
using writer::Element;

// NaN makes every ordered comparison false, so it shows which branch the sampling code falls into
// when no bound matches.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct Read {
  Buffer bytes;
  std::optional<pssg::Tree> tree;
  // Starts as an error because a default std::expected would hold an empty vector, and a tree that
  // failed to parse would then look like a successful read of no animations.
  std::expected<std::vector<Animation>, Error> animations = std::unexpected(Error{});

  // Finds the nth node of that name in tree order, counting from 0. The && only evaluates nth-- on
  // a matching name, so other nodes do not use up the count: with nth = 1 the first match lowers
  // it to 0 and the second is returned. The tree must be set. A miss fails the test but still
  // returns 0, so the caller carries on with node 0.
  std::size_t index(std::string_view element, std::size_t nth = 0) const {
    for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
      if (tree->name(i) == element && nth-- == 0) return i;
    }
    ADD_FAILURE() << "no " << element;
    return 0;
  }
  std::uint64_t offset(std::string_view element, std::size_t nth = 0) const { return tree->nodes[index(element, nth)].offset; }
};

// Writes the nodes as one "ANIM" library, parses the bytes and reads the animations. EXPECT is
// used because the ASSERT macros only work in functions returning void; the early return keeps the
// empty tree from being dereferenced.
Read read(std::vector<Element> nodes) {
  Read r{writer::write(writer::database({writer::library("ANIM", std::move(nodes))})), std::nullopt};
  auto tree = pssg::read_tree(r.bytes);
  EXPECT_TRUE(tree) << tree.error().text();
  if (!tree) return r;
  r.tree = std::move(*tree);
  r.animations = animations(*r.tree);
  return r;
}

// Times 0, 1, 2 and, per component, five words per key: value, in value, in time, out value,
// out time.
std::vector<Element> blocks(std::size_t components, std::size_t value_words, std::uint32_t value_count = 3) {
  // Each value word equals its own index, so an expected key spells out the words it was read
  // from. value_count is the count declared for the block and is independent of value_words, which
  // lets a test make the two disagree.
  std::vector<float> values;
  for (std::size_t i = 0; i < value_words; ++i) values.push_back(static_cast<float>(i));
  return {fixture::key_block("t", 3, {0, 1, 2}), fixture::key_block("v", value_count, values),
          fixture::curve_channel(components == 4 ? "NEANIMCHANNEL_BEZIERFLOAT4" : "NEANIMCHANNEL_BEZIERFLOAT", "c", "t", "v")};
}

// Both lists are taken by value, so a shared list passed as `a` stays unchanged and can be
// extended again.
std::vector<Element> with(std::vector<Element> a, std::vector<Element> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(OsdAnimation, ReadsChannelsFromKeyBlocks) {
  auto r = read(with(blocks(1, 15), {fixture::animation("Anim_dial", std::nullopt, {fixture::channel_ref("rotation_euler", "needle", "#c")})}));
  ASSERT_TRUE(r.animations) << r.animations.error().text();
  ASSERT_EQ(r.animations->size(), 1u);
  const Animation& a = r.animations->front();
  EXPECT_EQ(a.id, "Anim_dial");
  EXPECT_EQ(a.owner(), "dial");
  ASSERT_EQ(a.channels.size(), 1u);
  EXPECT_EQ(a.channels[0].target, "needle");
  EXPECT_EQ(a.channels[0].semantic, Semantic::RotationEuler);
  ASSERT_EQ(a.channels[0].curves.size(), 1u);
  const auto& keys = a.channels[0].curves[0].keys;
  ASSERT_EQ(keys.size(), 3u);
  // Key 1 takes its time from the time block and words 5 to 9 from the value block, in the order
  // value, in value, in time, out value, out time.
  EXPECT_EQ(keys[1], (Key{1, 5, 6, 7, 8, 9}));
  EXPECT_EQ(a.duration(), 2.0f);

  // 14 value words for 3 keys: refused; a four-component channel needs 60.
  r = read(with(blocks(1, 14), {fixture::animation("a", std::nullopt, {fixture::channel_ref("scale", "n", "#c")})}));
  EXPECT_EQ(r.animations.error(), (Error{0, "animation key block sizes disagree"}));
  // The 15 words fit 3 keys here, but the value block declares 4 keys against the time block's 3.
  r = read(with(blocks(1, 15, 4), {fixture::animation("a", std::nullopt, {fixture::channel_ref("scale", "n", "#c")})}));
  EXPECT_EQ(r.animations.error(), (Error{0, "animation key block sizes disagree"}));
  r = read(with(blocks(4, 59), {fixture::animation("a", std::nullopt, {fixture::channel_ref("scale", "n", "#c")})}));
  EXPECT_EQ(r.animations.error(), (Error{0, "animation key block sizes disagree"}));
  // 3 keys x 4 components x 5 words = 60, the exact size that is accepted.
  r = read(with(blocks(4, 60), {fixture::animation("a", std::nullopt, {fixture::channel_ref("scale", "n", "#c")})}));
  ASSERT_TRUE(r.animations) << r.animations.error().text();
  const auto& curves = r.animations->front().channels[0].curves;
  ASSERT_EQ(curves.size(), 4u);
  // Key k of component j starts at word (4k + j) x 5.
  EXPECT_EQ(curves[2].keys[1], (Key{1, 30, 31, 32, 33, 34}));
  // The last key of the last component starts at (4 x 2 + 3) x 5 = 55 and ends at word 59, the end
  // of the block.
  EXPECT_EQ(curves[3].keys[2], (Key{2, 55, 56, 57, 58, 59}));

  // A time block with more words than keys.
  r = read({fixture::key_block("t", 2, {0, 1, 2}), fixture::key_block("v", 2, std::vector<float>(10)),
            fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "c", "t", "v"),
            fixture::animation("a", std::nullopt, {fixture::channel_ref("scale", "n", "#c")})});
  // The value block is consistent, 2 keys x 5 = 10 words, so the refusal comes from the time block
  // alone.
  EXPECT_EQ(r.animations.error(), (Error{0, "animation key block sizes disagree"}));
  r = read({fixture::key_block("t", 1, {0}), fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "c", "t", "gone"),
            fixture::animation("a", std::nullopt, {fixture::channel_ref("scale", "n", "#c")})});
  EXPECT_EQ(r.animations.error(), (Error{0, "unresolved animation key block"}));
}

TEST(OsdAnimation, ResolvesChannelReferences) {
  // The group names the same child twice; each child reference yields its own curve, so duplicates
  // are kept and "#g" gives two curves.
  const std::vector<Element> shared = with(blocks(1, 15), {fixture::group_channel("g", {"c", "c"})});
  auto r = read(with(shared, {fixture::animation("a", std::nullopt,
                                                 {fixture::channel_ref("translation", "x", "#g"),
                                                  fixture::channel_ref("lookAt", "y", "other.pssg#needle"),
                                                  fixture::channel_ref("fov", "cam", "#c")})}));
  ASSERT_TRUE(r.animations) << r.animations.error().text();
  const Animation& a = r.animations->front();
  // The reference with text before the "#" goes to `external` and leaves no gap in `channels`, so
  // the third reference ends up at index 1.
  ASSERT_EQ(a.channels.size(), 2u);
  EXPECT_EQ(a.channels[0].curves.size(), 2u);
  EXPECT_EQ(a.channels[1].semantic, Semantic::Fov);
  EXPECT_EQ(a.external, (std::vector<ExternalChannel>{{"y", "other.pssg", "needle", Semantic::LookAt}}));

  // A malformed reference or semantic reports the offset of the reference node, while a
  // well-formed reference to an absent channel reports offset 0. Semantics are matched with case,
  // so "Translation" is unknown.
  const struct {
    Element ref;
    std::string_view message;
    bool at_ref;
  } failures[] = {
      {fixture::channel_ref("translation", "x", "c"), "expected local reference", true},
      {fixture::channel_ref("Translation", "x", "#c"), "unknown animation semantic", true},
      {fixture::channel_ref("translation", "x", "#nothing"), "unresolved animation channel", false},
  };
  for (const auto& f : failures) {
    r = read(with(shared, {fixture::animation("a", std::nullopt, {f.ref})}));
    ASSERT_FALSE(r.animations) << f.message;
    EXPECT_EQ(r.animations.error(), (Error{f.at_ref ? r.offset("NECHANNELREF") : 0, f.message}));
  }
  r = read(with(blocks(1, 15), {fixture::group_channel("g", {"c", "lost"}),
                                fixture::animation("a", std::nullopt, {fixture::channel_ref("scale", "x", "#g")})}));
  // The first child "c" resolves, so the error must point at the second child reference, index 1.
  EXPECT_EQ(r.animations.error(), (Error{r.offset("NEANIMCHILDCHANNELREF", 1), "unresolved child channel"}));
}

TEST(OsdAnimation, RangesAndEventsOfTheObject) {
  // The first animation names the object "dial", through which its ranges, default frame and
  // events are found; its own id plays no part in that. The steps of "show" are linked s1, t1, s2,
  // and references work with or without the "#". The second animation names no object and must
  // stay without ranges and events.
  const auto r = read({
      fixture::time_ranges("dial", {{"intro", 0, 10}, {"loop", 10, 30}}),
      fixture::fe_anim_data("dial", "#show", 5.0f),
      fixture::fe_event({"show", "Show", "#s1", "hide", 2.0f, 1.0f, 1.0f}),
      fixture::fe_event({"hide", "", "s3", "show"}),  // leads back to the first: the chain stops
      fixture::fe_step("FEEVENTPLAYTO", "s1", "t1", 10.0f),
      fixture::fe_trigger("t1", "ping", "#s2"),
      fixture::fe_step("FEEVENTPLAYTO", "s2", "", 20.0f),
      fixture::fe_step("FEEVENTGOTO", "s3", "", std::nullopt),
      fixture::animation("Anim", std::string("dial"), {}),
      fixture::animation("other", std::nullopt, {}),
  });
  ASSERT_TRUE(r.animations) << r.animations.error().text();
  ASSERT_EQ(r.animations->size(), 2u);
  const Animation& a = r.animations->front();
  EXPECT_EQ(a.owner(), "Anim");
  EXPECT_EQ(a.ranges, (std::vector<Range>{{"intro", 0, 10}, {"loop", 10, 30}}));
  ASSERT_NE(a.range("loop"), nullptr);
  EXPECT_EQ(a.range("loop")->end, 30.0f);
  EXPECT_EQ(a.range("LOOP"), nullptr);
  EXPECT_EQ(a.default_frame, 5.0f);
  ASSERT_EQ(a.events.size(), 2u);
  const Event& show = a.events[0];
  EXPECT_EQ(show.name, "Show");
  EXPECT_EQ(show.steps, (std::vector<Step>{PlayTo{10}, Trigger{"ping"}, PlayTo{20}}));
  EXPECT_EQ(show.duration, 2.0f);
  EXPECT_EQ(a.events[1].name, "");
  // A jump without a frame reads as frame 0.
  EXPECT_EQ(a.events[1].steps, (std::vector<Step>{Goto{0}}));
  // The lookup returns a pointer into `events`, not a copy, so it is valid only as long as that
  // vector's elements.
  EXPECT_EQ(a.event("Show"), &a.events[0]);
  EXPECT_TRUE(r.animations->at(1).events.empty());
  EXPECT_TRUE(r.animations->at(1).ranges.empty());

  // The chain on its own, and events of a chain that holds other nodes.
  std::map<std::string, std::size_t> front_end;
  for (const char* id : {"show", "hide", "s1", "t1", "s2", "s3", "dial"}) {
    // The map holds one node per id and a later match overwrites an earlier one. The range list is
    // left out because it shares the id "dial" with the front-end data.
    for (std::size_t i = 0; i < r.tree->nodes.size(); ++i) {
      const auto text = r.tree->string(i, "id");
      if (text && *text == id && r.tree->name(i) != "NETIMERANGELIST") front_end[id] = i;
    }
  }
  const auto chain = fe_chain(*r.tree, front_end, std::string("##show"));
  EXPECT_TRUE(chain.empty());  // one "#" is dropped, the rest is part of the name
  const auto loop = fe_chain(*r.tree, front_end, std::string("#show"));
  EXPECT_EQ(loop, (std::vector<std::size_t>{front_end["show"], front_end["hide"]}));
  EXPECT_TRUE(fe_chain(*r.tree, front_end, std::nullopt).empty());
  // "s1" is a step and not an event, so it is skipped and only "hide" gives an entry.
  EXPECT_EQ(fe_events(*r.tree, front_end, {front_end["s1"], front_end["hide"]}).size(), 1u);
}

// An object named without a "#" is refused at the offset of its own node, and a node lacking the
// attribute is refused too instead of counting as no object.
TEST(OsdAnimation, ObjectsMustBeReferences) {
  Element anim = fixture::animation("a", std::nullopt, {fixture::user_data("panel")});
  auto r = read({anim});
  EXPECT_EQ(r.animations.error(), (Error{r.offset("USERDATA"), "expected local reference"}));
  r = read({fixture::animation("a", std::nullopt, {writer::node("USERDATA")})});
  EXPECT_EQ(r.animations.error().message, "required attribute absent");
}

TEST(OsdAnimation, SamplesCurves) {
  EXPECT_EQ(Curve{}.sample(3.0f), 0.0f);
  const Curve one{{{2, 7, 0, 0, 0, 0}}};
  // With a single key there is no segment to search, so its value holds for every time, NaN
  // included.
  for (const float x : {-1.0f, 2.0f, 5.0f, nan}) EXPECT_EQ(one.sample(x), 7.0f) << x;
  // Control points on the straight line from (0, 0) to (10, 100): the value follows x.
  const Curve line{{{0, 0, 0, 0, 100.0f / 3, 10.0f / 3}, {10, 100, 200.0f / 3, 20.0f / 3, 0, 0}}};
  for (const float x : {1.0f, 2.5f, 5.0f, 9.0f}) EXPECT_NEAR(line.sample(x), 10.0f * x, 1e-3f) << x;
  EXPECT_EQ(line.sample(-3.0f), 0.0f);
  EXPECT_EQ(line.sample(0.0f), 0.0f);
  EXPECT_EQ(line.sample(10.0f), 100.0f);
  EXPECT_EQ(line.sample(11.0f), 100.0f);
  // A NaN time gives the first key's value, 0 here, and neither NaN nor the last key's 100.
  EXPECT_EQ(line.sample(nan), 0.0f);
  // Three keys: the segment search lands on the right pair.
  const Curve steps{{{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {2, 5, 5, 2, 5, 2}}};
  // The control points sit on the keys, so time and value advance by the same factor and each
  // segment is straight: 1 + (5 - 1) x 0.5 = 3. The neighbouring segment could not reach that
  // value.
  EXPECT_NEAR(steps.sample(1.5f), 3.0f, 1e-5f);
  EXPECT_NEAR(steps.sample(0.5f), 0.5f, 1e-5f);
}

// Eases of 1 leave the progress linear, so the tests below can work out positions by plain
// proportion. From 0 the path is 20 long with the trigger at its middle.
Event play_event(float duration) {
  return {"e", {PlayTo{10}, Trigger{"t"}, PlayTo{20}}, 1.0f, 1.0f, duration};
}

TEST(OsdAnimation, WalksEvents) {
  const Event e = play_event(2.0f);
  // Half the time covers 10 of the 20, which lands exactly on the first frame; a trigger standing
  // right behind a reached frame counts as passed.
  EXPECT_EQ(e.at(0, 1), (EventState{{"t"}, 10, false}));
  EXPECT_EQ(e.at(0, 2), (EventState{{"t"}, 20, true}));
  EXPECT_EQ(e.at(0, 0.5f), (EventState{{}, 5, false}));
  // Negative elapsed time holds the start position, while NaN on the next line counts as finished.
  EXPECT_EQ(e.at(0, -1), (EventState{{}, 0, false}));
  EXPECT_EQ(e.at(0, nan), (EventState{{"t"}, 20, true}));
  EXPECT_EQ(e.seconds(0), 2.0f);

  // Without a duration the event is finished even at elapsed 0, and its triggers are still
  // reported.
  EXPECT_EQ(play_event(0).at(0, 0), (EventState{{"t"}, 20, true}));
  EXPECT_EQ(play_event(0).seconds(3), 0.0f);
  // The length is the path: 20 from 0, 30 from -10; halfway before easing.
  const Event path = play_event(-1.0f);
  EXPECT_EQ(path.seconds(0), 20.0f);
  EXPECT_EQ(path.seconds(-10), 30.0f);
  EXPECT_EQ(path.at(0, 10), (EventState{{"t"}, 10, false}));
  // 15 of the path's 30 from -10 gives 5, still short of the trigger at 10.
  EXPECT_EQ(path.at(-10, 15), (EventState{{}, 5, false}));

  // Easing: ease in and out of 0 give a smooth step, 0.5 -> 0.5 and 0.25 -> 0.15625.
  Event smooth = play_event(4.0f);
  smooth.ease_in = 0;
  smooth.ease_out = 0;
  EXPECT_EQ(smooth.at(0, 2).position, 10.0f);
  // A quarter of the time gives 3 x 0.25² - 2 x 0.25³ = 0.15625 of the path, position 3.125.
  EXPECT_FLOAT_EQ(smooth.at(0, 1).position, 20.0f * 0.15625f);

  // A jump moves without cost; play steps going down move down.
  const Event back{"b", {Goto{30}, PlayTo{10}, PlayTo{10}}, 1, 1, 2};
  // The jump to 30 adds nothing to the path, and the repeated frame 10 adds 0, so the path is 20
  // long. Half of it down from 30 is 20, and three quarters is 15.
  EXPECT_EQ(back.at(0, 1).position, 20.0f);
  EXPECT_EQ(back.at(0, 1.5f).position, 15.0f);
  const Event undefined{"n", {PlayTo{nan}}, 1, 1, 2};
  // A NaN frame carries through to the position and to a length taken from the path. std::isnan is
  // needed because NaN never equals itself.
  EXPECT_TRUE(std::isnan(undefined.at(0, 1).position));
  EXPECT_TRUE(std::isnan(Event{"n", {PlayTo{nan}}, 1, 1, -1}.seconds(0)));
  // Steps that run out before the distance does.
  const Event short_path{"s", {PlayTo{4}}, 1, 1, -1};
  EXPECT_EQ(short_path.at(0, 2), (EventState{{}, 2, false}));
}

TEST(OsdAnimation, CapsTheRecordsCopiedIntoChannels) {
  // A curve of 100,000 keys named by 10 channel references (a million keys), then by 11.
  std::vector<float> times(100'000, 0.0f);
  const std::vector<Element> keyed = {fixture::key_block("t", 100'000, times), fixture::key_block("v", 100'000, std::vector<float>(500'000)),
                                      fixture::curve_channel("NEANIMCHANNEL_BEZIERFLOAT", "c", "t", "v")};
  // The references share one stored curve, but every channel receives its own copy of the keys, so
  // a small input can demand a large result. 10 x 100,000 keys still pass and 11 x 100,000 are
  // refused as a whole, with an error and no partial list.
  for (const std::size_t refs : {10u, 11u}) {
    const auto r = read(with(keyed, {fixture::animation("a", std::nullopt, std::vector<Element>(refs, fixture::channel_ref("scale", "x", "#c")))}));
    if (refs == 10) {
      ASSERT_TRUE(r.animations) << r.animations.error().text();
      EXPECT_EQ(r.animations->front().channels.size(), refs);
    } else {
      EXPECT_EQ(r.animations.error(), (Error{0, "display animations exceed the copy limit"}));
    }
  }
}

TEST(OsdAnimation, DurationAndOwner) {
  Animation a;
  EXPECT_EQ(a.duration(), 0.0f);
  // A negative last time, a NaN and a curve without keys each leave the duration at 0.
  a.channels.push_back({"x", Semantic::Scale, {Curve{{{-3, 0, 0, 0, 0, 0}}}, Curve{{{nan, 0, 0, 0, 0, 0}}}, Curve{}}});
  EXPECT_EQ(a.duration(), 0.0f);
  a.channels.push_back({"y", Semantic::Scale, {Curve{{{1, 0, 0, 0, 0, 0}, {4.5f, 0, 0, 0, 0, 0}}}}});
  EXPECT_EQ(a.duration(), 4.5f);
  // Only the exact prefix "Anim_" is removed: it is matched with case, needs the underscore, and
  // may leave an empty name.
  for (const auto& [id, owner] : {std::pair{"Anim_needle", "needle"}, {"Anim", "Anim"}, {"Anim_", ""}, {"anim_x", "anim_x"}, {"", ""}}) {
    a.id = id;
    EXPECT_EQ(a.owner(), owner) << id;
  }
  EXPECT_EQ(semantic_text(Semantic::LookAt), "lookAt");
}

}  // namespace
}  // namespace quor_formats::osd
