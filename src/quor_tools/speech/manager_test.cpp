/*
 * Drives a manager frame by frame through small hand-built rules and checks the lines, stops and
 * triggers it returns. Builder links events, groups, speeches and messages by index and makes
 * managers that work on a copy of its rules. Frames step 0.016, so a loop's frame count is a time
 * limit: 2000 frames are 32 seconds. Where chance matters, a test copies the manager's generator
 * and draws from the copy in the same order to predict the outcome.
 */
#include "quor_tools/speech/manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace quor_tools::speech {
namespace {

// A reference generator written straight from the seeding and MT19937 recurrence.
class ReferenceMt {
 public:
  explicit ReferenceMt(std::uint32_t seed) {
    // The low bit makes every word odd, because an odd number times 69069 stays odd modulo 2^32; a
    // seed of 0 would otherwise fill the state with zeros.
    w_[0] = seed | 1u;
    for (int i = 1; i < 624; ++i) w_[i] = w_[i - 1] * 69069u;
  }
  std::uint32_t next() {
    if (i_ == 624) {
      // The block is renewed in place and in rising order: from k = 227 on, (k + 397) % 624 points
      // at words already renewed in this pass, as the recurrence needs.
      for (int k = 0; k < 624; ++k) {
        const std::uint32_t y = (w_[k] & 0x80000000u) | (w_[(k + 1) % 624] & 0x7fffffffu);
        w_[k] = w_[(k + 397) % 624] ^ (y >> 1) ^ ((y & 1u) ? 0x9908b0dfu : 0u);
      }
      i_ = 0;
    }
    std::uint32_t y = w_[i_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
  }

 private:
  std::uint32_t w_[624]{};
  // Starting at 624 makes the first call build a block before it gives out a word.
  int i_ = 624;
};

// Rules of one playable event per entry of `event_priorities`, each with one group; messages are
// added to the group of event `e` by `add`.
struct Builder {
  Rules rules;

  Builder() {
    rules.max_msg_in_queue = 10;
    rules.previous_queue = 3;
  }
  std::size_t event(std::uint32_t priority, bool trigger = false) {
    Event e;
    e.kind = "Position";
    e.priority = priority;
    e.playable = true;
    e.is_event_trigger = trigger;
    // The index of the group pushed below, taken before that group exists.
    e.groups.push_back(rules.groups.size());
    rules.events.push_back(e);
    Group g;
    g.name = "g" + std::to_string(rules.groups.size());
    g.event = rules.events.size() - 1;
    rules.groups.push_back(g);
    return rules.events.size() - 1;
  }
  std::size_t speech(std::vector<std::string> variations, std::optional<std::string> long_take = std::nullopt) {
    Speech s;
    s.name = "s" + std::to_string(rules.speeches.size());
    s.path = "Codriver\\Position";
    s.variations = std::move(variations);
    s.long_take = std::move(long_take);
    rules.speeches.push_back(s);
    return rules.speeches.size() - 1;
  }
  // The reference points into rules.messages and holds only until the next add, which may move the
  // vector, so a test sets the fields of one message before adding another.
  Message& add(std::size_t event, std::uint32_t priority, std::optional<std::size_t> speech = std::nullopt) {
    Message m;
    m.msg = "m" + std::to_string(rules.messages.size());
    m.event = event;
    m.group = rules.events[event].groups[0];
    m.priority = priority;
    m.speech = speech;
    // Long enough that no message expires from the queue during a test.
    m.queue_value = 100.0f;
    m.name_to_say = NameToSay::none;
    rules.groups[m.group].messages.push_back(rules.messages.size());
    rules.messages.push_back(m);
    return rules.messages.back();
  }
  Manager manager(std::uint32_t seed = 5489) const { return Manager(std::make_shared<const Rules>(rules), seed); }
};

const LineExists all_exist = [](const Line&) { return true; };
const Values zeros{};

TEST(SpeechManager, QueueInsertionOrdersByEventThenMessagePriority) {
  // Events of priorities 1, 2, 2 and 3; messages (event, message priority) in that order.
  Builder b;
  const std::size_t e1 = b.event(1), e2 = b.event(2), e3 = b.event(3);
  b.add(e1, 5);  // 0
  b.add(e2, 4);  // 1
  b.add(e2, 2);  // 2
  b.add(e3, 1);  // 3
  b.add(e2, 0);  // 4: urgent
  b.add(e2, 3);  // 5
  b.add(e3, 6);  // 6
  b.add(e1, 9);  // 7
  struct Case {
    std::vector<std::size_t> inserts;
    std::vector<std::size_t> expected;
  };
  const std::vector<Case> cases{
      {{0, 3}, {0, 3}},
      {{3, 0}, {0, 3}},                 // a lower event priority goes before a greater one
      {{1, 2}, {2, 1}},                 // equal event: before the first message of greater priority
      {{2, 1}, {2, 1}},
      {{1, 2, 5}, {2, 5, 1}},
      {{3, 1, 2, 4}, {4, 2, 1, 3}},     // priority 0 to the very front
      {{0, 0, 3, 3}, {0, 3}},           // duplicates refused
      {{6, 3}, {3, 6}},                 // same event: before the less urgent message
      {{2, 3, 5}, {2, 5, 3}},           // no less urgent message: the walk goes on
      {{3, 6}, {3, 6}},                 // nothing less urgent to the end: appended
      {{3, 7}, {7, 3}},
      {{0, 7}, {0, 7}},
  };
  for (const Case& c : cases) {
    // Traced for {3, 1, 2, 4}: 1 goes before 3 by its event, 2 before 1 by priority 2 against 4,
    // and 4 to the front by priority 0.
    Manager m = b.manager();
    for (const std::size_t i : c.inserts) m.insert_into(Manager::List::queue, i);
    EXPECT_EQ(m.queue(), c.expected) << "inserting " << ::testing::PrintToString(c.inserts);
    Manager t = b.manager();
    for (const std::size_t i : c.inserts) t.insert_into(Manager::List::triggers, i);
    EXPECT_EQ(t.triggers(), c.expected);
  }
}

TEST(SpeechManager, TheGeneratorIsSeededWithTheLowBitSetAndMatchesTheSeriesGenerator) {
  Builder b;
  // 0 and 2 are changed by setting the low bit, the others are odd already.
  for (const std::uint32_t seed : {5489u, 0u, 2u, 0xffffffffu}) {
    Manager m = b.manager(seed);
    series::Mt copy = m.rng();
    series::Mt series_mt(seed | 1u);
    ReferenceMt reference(seed);
    // 1500 draws pass two whole blocks of 624, so renewed blocks are compared as well.
    for (int i = 0; i < 1500; ++i) {
      const std::uint32_t a = copy.next();
      ASSERT_EQ(a, series_mt.next());
      ASSERT_EQ(a, reference.next()) << "seed " << seed << " draw " << i;
    }
  }
  // Seeds 4 and 5 give the same generator.
  EXPECT_EQ(b.manager(4).rng(), b.manager(5).rng());
}

// The chance test: the number of generator words a gathering draws tells whether a message of
// priority 3 with 2 plays and reduction 20 passes at a 33 % chance.
TEST(SpeechManager, ChanceOfARepeatedMessageHasAFloor) {
  Builder b;
  b.rules.reduction_percentage = 20;
  const std::size_t e = b.event(1);
  Message& msg = b.add(e, 3);
  msg.ignore_queue = true;
  b.add(e, 1);  // said last, so the message under test is not `current`
  const Rules rules = b.rules;
  // Find the fraction of seeds at which the message is queued after two plays.
  int queued = 0;
  const int runs = 3000;
  for (int seed = 0; seed < runs; ++seed) {
    // Only odd seeds are used, since an even one would repeat the generator of the odd number
    // after it.
    Manager m(std::make_shared<const Rules>(rules), static_cast<std::uint32_t>(seed * 2 + 1));
    FrameResult r;
    m.commit(0, false, r);
    m.commit(0, false, r);
    m.commit(1, false, r);
    // Message 1 is current and is left out before its draw, so the next word belongs to message 0.
    series::Mt predict = m.rng();
    (void)m.frame(zeros, true, false, all_exist, 0.016f);
    const bool in_queue = !m.queue().empty();
    // The draw made for the message decides: skipped when 33 < word % 100.
    EXPECT_EQ(in_queue, predict.next() % 100u <= 33u);
    queued += in_queue ? 1 : 0;
  }
  // Remainders 0 to 33 pass, which is 34 of 100.
  EXPECT_NEAR(static_cast<double>(queued) / runs, 0.34, 0.03);
}

TEST(SpeechManager, LongTakeFirstThenVariationsAndAgainAfterAReset) {
  Builder b;
  b.rules.minimum_silence = 0.0f;
  const std::size_t e = b.event(1);
  b.add(e, 0, b.speech({"V1", "V2"}, "LONG"));
  Manager m = b.manager();
  std::vector<std::string> files;
  // Each line is followed by 2.5 seconds of silence, about 157 frames, so four lines fit well into
  // 2000. Priority 0 lets the current message be queued again.
  for (int i = 0; i < 2000 && files.size() < 4; ++i) {
    const FrameResult r = m.frame(zeros, false, false, all_exist, 0.016f);
    if (r.line) files.push_back(r.line->file);
  }
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], "LONG");
  for (std::size_t i = 1; i < files.size(); ++i) {
    EXPECT_TRUE(files[i] == "V1" || files[i] == "V2") << files[i];
    EXPECT_NE(files[i], files[i - 1]);  // the same file twice in a row is refused
  }
  m.reset_race();
  // 100 frames are 1.6 seconds, less than the silence after a line, so this also shows that the
  // reset ended the silence.
  for (int i = 0; i < 100; ++i) {
    const FrameResult r = m.frame(zeros, false, false, all_exist, 0.016f);
    if (r.line) {
      EXPECT_EQ(r.line->file, "LONG");
      EXPECT_EQ(r.line->folder, "Codriver\\Position");
      EXPECT_EQ(r.line->message, "m0");
      return;
    }
  }
  FAIL() << "no line after the reset";
}

TEST(SpeechManager, SilenceOfTwoAndAHalfSecondsFollowsALine) {
  Builder b;
  const std::size_t e = b.event(1);
  // A message of this priority is not queued again while it is current, so the two alternate.
  b.add(e, 1, b.speech({"A"}));
  b.add(e, 1, b.speech({"B"}));
  Manager m = b.manager();
  std::vector<float> at;
  for (int i = 0; i < 1000 && at.size() < 2; ++i) {
    const FrameResult r = m.frame(zeros, false, false, all_exist, 0.016f);
    if (r.line) {
      at.push_back(m.clock());
      EXPECT_FLOAT_EQ(m.silence_from(), m.clock() + 2.5f);
    }
  }
  ASSERT_EQ(at.size(), 2u);
  EXPECT_GT(at[1] - at[0], 2.5f);
  // The slack covers about three frames of 0.016.
  EXPECT_LT(at[1] - at[0], 2.5f + 0.05f);
}

TEST(SpeechManager, NameLinesAroundTheMessage) {
  Builder b;
  const std::size_t e = b.event(1);
  Message& player = b.add(e, 1, b.speech({"P"}));
  player.name_to_say = NameToSay::positive;
  // No draw exceeds 100, so the name is linked every time.
  player.linked_phrase_percentage = 100;
  Message& ai = b.add(e, 1, b.speech({"Q"}));
  ai.name_to_say = NameToSay::named_ai;
  ai.linked_phrase_percentage = 100;
  ai.user_data = 3.0f;  // car 3, field index 2
  Manager m = b.manager();
  m.set_player_name("Mike");
  m.set_ai_names({std::nullopt, std::string("AI_one"), std::string("AI_two")});
  std::vector<std::pair<std::string, std::string>> heard;
  std::vector<float> silences;
  for (int i = 0; i < 2000 && heard.size() < 4; ++i) {
    const FrameResult r = m.frame(zeros, false, false, all_exist, 0.016f);
    if (r.line) {
      heard.emplace_back(r.line->folder, r.line->file);
      silences.push_back(m.silence_from() - m.clock());
      // The size already counts this line: the player's name and P belong to m0, Q and the
      // driver's name to m1.
      EXPECT_EQ(r.line->message, heard.size() <= 2 ? "m0" : "m1");
    }
  }
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0], (std::pair<std::string, std::string>{"Names_Player/pit", "Chief_WD_Mike"}));
  EXPECT_EQ(heard[1], (std::pair<std::string, std::string>{"Codriver\\Position", "P"}));
  EXPECT_EQ(heard[2], (std::pair<std::string, std::string>{"Codriver\\Position", "Q"}));
  EXPECT_EQ(heard[3], (std::pair<std::string, std::string>{"Names_AI", "AI_two"}));
  // For m0 the silence is set with P itself, for m1 only after the driver's name, hence 2 and not
  // 2.5 at the end.
  EXPECT_FLOAT_EQ(silences[1], 2.5f);
  EXPECT_FLOAT_EQ(silences[3], 2.0f);
}

TEST(SpeechManager, MissingFilesDropTheMessageAndSkipTheName) {
  Builder b;
  const std::size_t e = b.event(1);
  Message& ai = b.add(e, 1, b.speech({"Q"}));
  ai.name_to_say = NameToSay::named_ai;
  ai.linked_phrase_percentage = 100;
  ai.user_data = 2.0f;
  Manager m = b.manager();
  m.set_ai_names({std::nullopt, std::string("AI_one")});
  // No file exists: nothing is ever said and the message never becomes current.
  const LineExists none = [](const Line&) { return false; };
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(m.frame(zeros, false, false, none, 0.016f).line);
  EXPECT_FALSE(m.current());
  // Only the name is missing: the message is said, its name skipped.
  Manager n = b.manager();
  n.set_ai_names({std::nullopt, std::string("AI_one")});
  const LineExists no_names = [](const Line& l) { return l.folder != "Names_AI"; };
  int lines = 0;
  for (int i = 0; i < 400; ++i) lines += n.frame(zeros, false, false, no_names, 0.016f).line ? 1 : 0;
  EXPECT_GE(lines, 1);
  // A name handed out would add a line without adding a play.
  EXPECT_EQ(n.states()[0].plays, static_cast<std::uint16_t>(lines));
}

TEST(SpeechManager, ATriggerOnConsecutiveFramesIsReportedOnce) {
  Builder b;
  const std::size_t t = b.event(1, true);
  Message& a = b.add(t, 1);
  a.user_data = 7.0f;
  a.queue_value = 3.0f;
  Values values{};
  Message& other = b.add(t, 1);
  other.user_data = 8.0f;
  other.conditions.push_back(Condition{slot("inRace"), 0, 0.5f, Operator::moreThan});
  Manager m = b.manager();
  // Only message 0 holds while inRace is 0.
  const FrameResult first = m.frame(values, false, false, all_exist, 0.016f);
  ASSERT_TRUE(first.trigger);
  EXPECT_EQ(*first.trigger, (std::pair<float, float>{7.0f, 3.0f}));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(m.frame(values, false, false, all_exist, 0.016f).trigger);
  // A priority-0 trigger that starts to hold goes in front and is reported, once.
  values[slot("inRace")] = 1.0f;
  Builder b2 = b;
  b2.rules.messages[1].priority = 0;
  Manager o = b2.manager();
  ASSERT_TRUE(o.frame(zeros, false, false, all_exist, 0.016f).trigger);
  const FrameResult switched = o.frame(values, false, false, all_exist, 0.016f);
  ASSERT_TRUE(switched.trigger);
  EXPECT_EQ(switched.trigger->first, 8.0f);
  EXPECT_EQ(o.frame(values, false, false, all_exist, 0.016f).trigger, std::nullopt);
}

TEST(SpeechManager, AnUrgentMessageCutsOffThePlayingSample) {
  Builder b;
  const std::size_t e = b.event(1);
  b.add(e, 1, b.speech({"A"}));
  Message& urgent = b.add(e, 0, b.speech({"U"}));
  urgent.conditions.push_back(Condition{slot("inRace"), 0, 0.5f, Operator::moreThan});
  // Without this the 2.5 seconds after A would outlast the ten frames below.
  urgent.ignore_minimum_silence = true;
  Manager m = b.manager();
  FrameResult r;
  for (int i = 0; i < 10 && !r.line; ++i) r = m.frame(zeros, false, false, all_exist, 0.016f);
  ASSERT_TRUE(r.line);
  EXPECT_EQ(r.line->file, "A");
  // While A plays, an ordinary message waits; an urgent one stops A in the frame it is prepared.
  Values values{};
  values[slot("inRace")] = 1.0f;
  for (int i = 0; i < 10; ++i) {
    const FrameResult cut = m.frame(values, true, false, all_exist, 0.016f);
    // The first frame only queues the urgent message. In the next, preparing asks for the stop and
    // the commit makes the message current, so both sides turn true together.
    EXPECT_EQ(cut.stop, m.current() == std::optional<std::size_t>(1));
    if (cut.stop) return;
  }
  FAIL() << "the urgent message never cut in";
}

TEST(SpeechManager, APauseEmptiesTheQueueAndStopsThePlayingLine) {
  Builder b;
  // Keeps both messages waiting in the queue, as no frame here gets near 100 seconds.
  b.rules.minimum_silence = 100.0f;
  const std::size_t e = b.event(1);
  b.add(e, 1, b.speech({"A"}));
  b.add(e, 2, b.speech({"B"}));
  Manager m = b.manager();
  (void)m.frame(zeros, false, false, all_exist, 0.016f);
  ASSERT_FALSE(m.queue().empty());
  const float clock = m.clock();
  const FrameResult paused = m.frame(zeros, true, true, all_exist, 0.016f);
  EXPECT_TRUE(paused.stop);
  EXPECT_TRUE(m.queue().empty());
  EXPECT_EQ(m.clock(), clock);
  // A pause asks for a stop only when something is playing.
  EXPECT_FALSE(m.frame(zeros, false, true, all_exist, 0.016f).stop);
}

TEST(SpeechManager, AnExclusiveMessageClearsItsGroup) {
  Builder b;
  // Holds back every message but X, which ignores it.
  b.rules.minimum_silence = 100.0f;
  const std::size_t e = b.event(1);
  Message& ex = b.add(e, 0, b.speech({"X"}));
  ex.exclusive = true;
  ex.ignore_minimum_silence = true;
  b.add(e, 1, b.speech({"A"}));
  b.add(e, 2, b.speech({"B"}));
  const std::size_t other = b.event(1);
  b.add(other, 1, b.speech({"C"}));
  Manager m = b.manager();
  FrameResult r;
  for (int i = 0; i < 10 && !r.line; ++i) r = m.frame(zeros, false, false, all_exist, 0.016f);
  ASSERT_TRUE(r.line);
  EXPECT_EQ(r.line->file, "X");
  // The queue stood at 0, 1, 3, 2 by priority; X clears 1 and 2 of its own group, and its commit
  // removes 0.
  EXPECT_EQ(m.queue(), std::vector<std::size_t>{3});  // only the other group's message is left
}

TEST(SpeechManager, AFinalMessageStopsAllChoosing) {
  Builder b;
  const std::size_t e = b.event(1);
  Message& final_message = b.add(e, 0, b.speech({"F"}));
  final_message.is_final_message = true;
  final_message.max_play_count = 1;
  b.add(e, 1, b.speech({"A"}));
  Manager m = b.manager();
  int lines = 0;
  for (int i = 0; i < 2000; ++i) lines += m.frame(zeros, false, false, all_exist, 0.016f).line ? 1 : 0;
  EXPECT_EQ(lines, 1);
  EXPECT_EQ(m.states()[1].plays, 0);
  // Gathering goes on after the final message: A waits in the queue and is not chosen.
  EXPECT_FALSE(m.queue().empty());
}

TEST(SpeechManager, ALinkedNameAtZeroPercentNeedsADrawOfZero) {
  Builder b;
  const std::size_t e = b.event(1);
  Message& msg = b.add(e, 0, b.speech({"A", "B"}));
  msg.name_to_say = NameToSay::neutral;
  msg.linked_phrase_percentage = 0;
  msg.ignore_minimum_silence = true;
  // For each seed, predict the name draw from the generator and compare with what is said.
  int named = 0;
  // About one seed in a hundred draws 0, so a thousand odd seeds leave ample room for the two that
  // end the loop.
  for (std::uint32_t seed = 1; seed < 2000 && named < 2; seed += 2) {
    Manager m = b.manager(seed);
    m.set_player_name("Mike");
    ASSERT_FALSE(m.frame(zeros, false, false, all_exist, 0.016f).line);  // queued only
    // The copy is taken after the first frame and must repeat the second frame's draws in order:
    // chance, variation, name. The chance word is drawn although the message is already queued.
    series::Mt predict = m.rng();
    (void)predict.next();      // the chance draw of this frame's gathering
    (void)predict.range(0, 2);  // the variation
    const bool expect_name = predict.range(0, 100) == 0;
    const FrameResult r = m.frame(zeros, false, false, all_exist, 0.016f);
    ASSERT_TRUE(r.line);
    EXPECT_EQ(r.line->folder == "Names_Player/pit", expect_name) << seed;
    named += expect_name ? 1 : 0;
  }
  EXPECT_GE(named, 1);
}

}  // namespace
}  // namespace quor_tools::speech
