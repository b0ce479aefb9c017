/*
 * Checks the race speech reader end to end: element trees built by the fixtures are written to
 * binary XML bytes, parsed into a Bank of speeches and a Rules model, and compared field by field.
 * The first tests skip the documents and call holds on hand-filled Values, which pins down each
 * operator, including its NaN behaviour. Later ones cover the text-to-value rules, the order and
 * cross indexes of events, groups and messages, and the lines that can be played. The last one
 * goes through Rules::load and real files in a temporary folder.
 */
#include "quor_tools/speech/rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "quor_base/text/text.hpp"
#include "quor_fixtures/audio/speech_writer.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::speech {
namespace {

namespace fx = quor_fixtures::speech;
using quor_fixtures::speech::Attributes;

// Goes through the byte form instead of handing the tree over, so each document test also
// exercises the binary XML decoding. With the default empty bank no message can resolve its
// speech, which is fine for tests that look only at settings, flags or conditions.
std::expected<Rules, std::string> rules_of(const quor_fixtures::binxml::Element& root, Bank bank = {}) {
  return Rules::parse(quor_fixtures::binxml::write(root), std::move(bank));
}

// Rules of one event with one group holding the messages.
std::expected<Rules, std::string> rules_with(const Attributes& settings,
                                             std::vector<quor_fixtures::binxml::Element> messages,
                                             const std::string& type = "Position", Bank bank = {}) {
  // The default type "Position" makes the event a playable one. The event and the group carry no
  // conditions, so whatever a test finds in a message's list came from the message itself.
  return rules_of(fx::rules(settings, {fx::event({{"type", type}}, {fx::group({{"name", "g"}}, std::move(messages))})}),
                  std::move(bank));
}

// Speeches are numbered in the order they are listed here, across categories, and the tests below
// rely on those numbers when they check a message's speech index.
Bank bank_of(const std::vector<fx::Category>& categories) {
  auto bank = Bank::parse(quor_fixtures::binxml::write(fx::bank(categories)));
  // EXPECT rather than ASSERT, because an ASSERT returns without a value and this function must
  // return a Bank. The error text is evaluated only when the check fails, so error() is not called
  // on a good result.
  EXPECT_TRUE(bank) << bank.error();
  return bank ? *bank : Bank{};
}

// The left operand is fixed to playerPos. A second parameter left out is slot 0, which is harmless
// for the operators that compare against the constant alone.
Condition condition(Operator op, float value, Slot second = 0) { return {slot("playerPos"), second, value, op}; }

// With playerPos at 4 and raceTime at 3, each operator gets values on both sides of its boundary
// where it uses one. The forms that combine the second parameter with the value hold at equality,
// whatever their names suggest: moreThanParamPlusValue with 1 compares 4 against 3 + 1 = 4 and
// holds, and with 2 compares against 5 and fails. The division row works the same way: 3 / 0.75 =
// 4 holds, 3 / 0.5 = 6 does not.
TEST(SpeechHolds, EachOperatorOverTheValuesAndTheSecondParameter) {
  Values values{};
  const Slot second = slot("raceTime");
  values[slot("playerPos")] = 4.0f;
  values[second] = 3.0f;
  const struct {
    Operator op;
    float value;
    bool holds;
  } cases[] = {
      {Operator::moreThan, 3.0f, true},
      {Operator::moreThan, 4.0f, false},
      {Operator::lessThan, 5.0f, true},
      {Operator::lessThan, 4.0f, false},
      {Operator::equals, 4.0f, true},
      {Operator::equals, 3.0f, false},
      {Operator::notEquals, 3.0f, true},
      {Operator::notEquals, 4.0f, false},
      {Operator::lessThanOrEqual, 4.0f, true},
      {Operator::lessThanOrEqual, 3.0f, false},
      {Operator::moreThanOrEqual, 4.0f, true},
      {Operator::moreThanOrEqual, 5.0f, false},
      // Against a = 3 (the second parameter) and b = the value.
      {Operator::moreThanParamPlusValue, 1.0f, true},
      {Operator::moreThanParamPlusValue, 2.0f, false},
      {Operator::lessThanParamMinusValue, -1.0f, true},
      {Operator::lessThanParamMinusValue, 0.0f, false},
      {Operator::moreThanParamMinusValue, -1.0f, true},
      {Operator::moreThanParamMinusValue, -2.0f, false},
      {Operator::lessThanParamPlusValue, 1.0f, true},
      {Operator::lessThanParamPlusValue, 0.0f, false},
      {Operator::moreThanParamDivValue, 0.75f, true},
      {Operator::moreThanParamDivValue, 0.5f, false},
      {Operator::equalsParamPlusValue, 1.0f, true},
      {Operator::equalsParamPlusValue, 2.0f, false},
      {Operator::equalsParamMinusValue, -1.0f, true},
      {Operator::equalsParamMinusValue, 1.0f, false},
      {Operator::equalsWith, 0.0f, false},
      {Operator::notEqualsWith, 0.0f, true},
      {Operator::moreThanParam, 0.0f, true},
      {Operator::lessThanParam, 0.0f, false},
      {Operator::moreThanOrEqualParam, 0.0f, true},
      {Operator::lessThanOrEqualParam, 0.0f, false},
      {Operator::never, 4.0f, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holds(condition(c.op, c.value, second), values), c.holds)
        << static_cast<int>(c.op) << " with value " << c.value;
  }
  // Equal operands: the "or equal" forms and equalsWith hold, the strict ones do not.
  values[second] = 4.0f;
  // Both slots are now 4, the one case the table could not show for the operators that compare two
  // slots directly. Here lessThanParam is strict, unlike the arithmetic forms above.
  EXPECT_TRUE(holds(condition(Operator::equalsWith, 0.0f, second), values));
  EXPECT_TRUE(holds(condition(Operator::lessThanOrEqualParam, 0.0f, second), values));
  EXPECT_FALSE(holds(condition(Operator::lessThanParam, 0.0f, second), values));
  // Codes 0 to 5 never read the second parameter.
  values[second] = std::numeric_limits<float>::quiet_NaN();
  // If equals took the second slot into its comparison, the NaN there would make this false.
  EXPECT_TRUE(holds(condition(Operator::equals, 4.0f, second), values));
}

// Runs over the numeric operator codes, so the order of the Operator enumerators is part of what
// is checked. Comparisons with a NaN are false except for "not equal", so an operator written as a
// negated opposite, such as !(a < b) for "at least", would pass where it must fail.
TEST(SpeechHolds, ANaNPassesOnlyTheTwoInequalities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Slot second = slot("raceTime");
  for (int code = 0; code <= 19; ++code) {
    const auto op = static_cast<Operator>(code);
    // Code 3 is notEquals and code 14 is notEqualsWith. Code 19, never, is in the loop as well and
    // fails like the rest.
    const bool passes = code == 3 || code == 14;
    Values values{};
    values[slot("playerPos")] = nan;
    values[second] = 1.0f;
    EXPECT_EQ(holds(condition(op, 1.0f, second), values), passes) << "NaN value, code " << code;
    // Both slots are 1 here, so an operator that ignores the constant gives its plain answer for
    // equal operands: 13, 17 and 18 hold, 14 to 16 do not. Code 3 holds because 1 differs from
    // NaN.
    Values constant{};
    constant[slot("playerPos")] = 1.0f;
    constant[second] = 1.0f;
    // A NaN constant is an operand of codes 0 to 12 only; 13 to 18 compare the two slots.
    const bool constant_passes = code == 3 || code == 13 || code == 17 || code == 18;
    EXPECT_EQ(holds(Condition{slot("playerPos"), second, nan, op}, constant), constant_passes)
        << "NaN constant, code " << code;
  }
  // A NaN second parameter fails every operator that reads it but notEqualsWith.
  for (int code = 6; code <= 18; ++code) {
    // Starts at 6 because lower codes do not read this slot. The left operand and the constant are
    // ordinary numbers, so the NaN in the second slot alone decides the result.
    Values values{};
    values[slot("playerPos")] = 1.0f;
    values[second] = nan;
    EXPECT_EQ(holds(condition(static_cast<Operator>(code), 1.0f, second), values), code == 14) << "code " << code;
  }
}

TEST(SpeechHolds, AListHoldsWhenEveryConditionDoes) {
  Values values{};
  values[slot("playerPos")] = 2.0f;
  // An empty list holds, so an event, group or message without conditions is not held back by
  // them. The span type is spelled out to select the list overload of holds.
  EXPECT_TRUE(holds(std::span<const Condition>{}, values));
  const std::vector<Condition> both{condition(Operator::equals, 2.0f), condition(Operator::lessThan, 3.0f)};
  EXPECT_TRUE(holds(both, values));
  const std::vector<Condition> one_fails{condition(Operator::equals, 2.0f), condition(Operator::moreThan, 3.0f)};
  EXPECT_FALSE(holds(one_fails, values));
}

// Operator names are matched with their case. A name that does not match leaves the document
// readable and becomes Operator::never, so a typing slip silences its message instead of failing
// the load.
TEST(SpeechRules, AWronglyCasedOperatorNeverHoldsAndFailsItsList) {
  const auto rules = rules_with(
      {}, {fx::message({{"msg", "m"}},
                       {fx::condition({{"param", "playerPos"}, {"operator", "MoreThan"}, {"value", "0"}}),
                        fx::condition({{"param", "playerPos"}, {"operator", "moreThan"}, {"value", "0"}})})});
  ASSERT_TRUE(rules) << rules.error();
  const auto& conditions = rules->messages.at(0).conditions;
  ASSERT_EQ(conditions.size(), 2u);
  EXPECT_EQ(conditions[0].operator_, Operator::never);
  EXPECT_EQ(conditions[1].operator_, Operator::moreThan);
  Values values{};
  // With playerPos at 1, "more than 0" is true. The first condition therefore fails for its
  // operator name alone, and the list fails with it although the second condition holds.
  values[slot("playerPos")] = 1.0f;
  EXPECT_FALSE(holds(conditions[0], values));
  EXPECT_TRUE(holds(conditions[1], values));
  EXPECT_FALSE(holds(conditions, values));
}

// Every reading rule of the documents, one row each: the document, what is read from it and
// its text (an error's text for a document that fails).
TEST(SpeechRules, ReadingRulesInOneTable) {
  using Bytes = std::vector<std::uint8_t>;
  using quor_base::text::plain;
  // Attributes of the root element, with no events. These documents still parse, so an EventSpeech
  // without children is valid.
  const auto settings = [](const Attributes& attributes) {
    return quor_fixtures::binxml::write(fx::rules(attributes, {}));
  };
  // Wraps the messages in one event and one group, so the message under test is at index 0 of the
  // flat message list.
  const auto messages = [](std::vector<quor_fixtures::binxml::Element> list) {
    return quor_fixtures::binxml::write(
        fx::rules({}, {fx::event({{"type", "Position"}}, {fx::group({{"name", "g"}}, std::move(list))})}));
  };
  const auto message = [&](const Attributes& attributes) { return messages({fx::message(attributes)}); };
  // The condition is a direct child of the message. This name hides the free function condition
  // inside this test, and here it yields a whole document rather than a Condition.
  const auto condition = [&](const Attributes& attributes) {
    return messages({fx::message({}, {fx::condition(attributes)})});
  };
  const auto first_message = [](const Rules& r) -> const Message& { return r.messages.at(0); };
  const auto first_condition = [](const Rules& r) -> const Condition& { return r.messages.at(0).conditions.at(0); };
  const quor_fixtures::binxml::Element other{"Other", {}, std::nullopt, {}};
  // Eight zero bytes do not start with the expected magic, so decoding stops at offset 0.
  const Bytes garbage(8, 0);

  // Number rows: an integer is read after leading blanks up to the first non-digit, and a sign or
  // a value above 4294967295 gives 0 rather than wrapping. A previousQueue of 0 becomes 1, the
  // same as its default. Play counts are cut to 16 bits, so 65537 becomes 1. A queue value below
  // the keep time is raised to one more than it: 2 with a keep time of 5 becomes 6, while 9 stays.
  const struct Row {
    std::string what;
    Bytes document;
    std::function<std::string(const Rules&)> read;  // none: the document fails
    std::string expected;
  } rows[] = {
      {"previousQueue 0", settings({{"previousQueue", "0"}}), [](const Rules& r) { return plain(r.previous_queue); },
       "1"},
      {"previousQueue 1", settings({{"previousQueue", "1"}}), [](const Rules& r) { return plain(r.previous_queue); },
       "1"},
      {"previousQueue absent", settings({}), [](const Rules& r) { return plain(r.previous_queue); }, "1"},
      {"previousQueue 7", settings({{"previousQueue", "7"}}), [](const Rules& r) { return plain(r.previous_queue); },
       "7"},
      {"integer after blanks", settings({{"previousQueue", " 12abc"}}),
       [](const Rules& r) { return plain(r.previous_queue); }, "12"},
      {"integer with a sign", settings({{"maxMsgInQueue", "-3"}}),
       [](const Rules& r) { return plain(r.max_msg_in_queue); }, "0"},
      {"integer above 32 bits", settings({{"maxMsgInQueue", "4294967296"}}),
       [](const Rules& r) { return plain(r.max_msg_in_queue); }, "0"},
      {"largest integer", settings({{"reductionPercentage", "4294967295"}}),
       [](const Rules& r) { return plain(r.reduction_percentage); }, "4294967295"},
      {"enabled TRUE", settings({{"enabled", "TRUE"}}), [](const Rules& r) { return plain(r.enabled); }, "true"},
      {"enabled yes", settings({{"enabled", "yes"}}), [](const Rules& r) { return plain(r.enabled); }, "false"},
      {"enabled 1 in blanks", settings({{"enabled", " 1 "}}), [](const Rules& r) { return plain(r.enabled); }, "true"},
      {"enabled 10", settings({{"enabled", "10"}}), [](const Rules& r) { return plain(r.enabled); }, "false"},
      {"enabled absent", settings({}), [](const Rules& r) { return plain(r.enabled); }, "true"},
      {"real", settings({{"minimumSilence", " -2.5e1 "}}), [](const Rules& r) { return plain(r.minimum_silence); },
       "-25"},
      {"unreadable real", settings({{"delay", "1e"}}), [](const Rules& r) { return plain(r.delay); }, "0"},
      {"queue value raised", message({{"keepInQueueTime", "5"}, {"queueValue", "2"}}),
       [&](const Rules& r) { return plain(first_message(r).queue_value); }, "6"},
      {"queue value kept", message({{"keepInQueueTime", "5"}, {"queueValue", "9"}}),
       [&](const Rules& r) { return plain(first_message(r).queue_value); }, "9"},
      {"maxPlayCount 65537", message({{"maxPlayCount", "65537"}}),
       [&](const Rules& r) { return plain(first_message(r).max_play_count); }, "1"},
      {"message boolean True", message({{"isFinalMessage", "True "}}),
       [&](const Rules& r) { return plain(first_message(r).is_final_message); }, "true"},
      {"condition without value", condition({{"param", "playerPos"}, {"operator", "equals"}}),
       [&](const Rules& r) { return plain(first_condition(r).value); }, "-10000"},
      {"condition value abc", condition({{"param", "playerPos"}, {"operator", "equals"}, {"value", "abc"}}),
       [&](const Rules& r) { return plain(first_condition(r).value); }, "0"},
      {"condition parameters",
       condition({{"param", "AI07Spun"}, {"secondParam", "Key24TermDam"}, {"operator", "lessThanParam"}}),
       [&](const Rules& r) {
         // Slots come from the name's parts. AI07Spun is car 7, kind 6: 139 + 20 * 6 + 6 = 265,
         // the leading zero being allowed. Key24TermDam is driver 24, kind 2: 319 + 24 * 2 + 23 =
         // 390, the last slot of the vector.
         const Condition& c = first_condition(r);
         return plain(c.param) + " " + plain(c.second_param) + " " + plain(static_cast<int>(c.operator_));
       },
       "265 390 16"},
      {"unknown operator", condition({{"param", "nothing"}, {"operator", "MoreThan"}}),
       [&](const Rules& r) {
         // An unmatched parameter name is no error either: it addresses slot 0, which is also the
         // slot of inRace. The operator's 19 is Operator::never.
         return plain(first_condition(r).param) + " " + plain(static_cast<int>(first_condition(r).operator_));
       },
       "0 19"},
      {"no root", quor_fixtures::binxml::write(other), nullptr, "speech: root `Speeches` absent"},
      {"no EventSpeech", quor_fixtures::binxml::write(fx::bank({})), nullptr, "eventSpeech: EventSpeech absent"},
      {"unreadable rules", garbage, nullptr,
       "eventSpeech: Error { offset: 0, message: \"expected Quor binary XML magic\" }"},
  };
  for (const Row& row : rows) {
    // An empty bank is enough, because no row looks at a speech.
    const auto rules = Rules::parse(row.document, {});
    // An empty std::function converts to false and marks a row whose document must be refused. The
    // error text is compared whole, so rewording a message in the parser breaks its row.
    if (!row.read) {
      ASSERT_FALSE(rules) << row.what;
      EXPECT_EQ(rules.error(), row.expected) << row.what;
      continue;
    }
    ASSERT_TRUE(rules) << row.what << ": " << rules.error();
    EXPECT_EQ(row.read(*rules), row.expected) << row.what;
  }

  // The phrase bank's failures.
  const auto unreadable_bank = Bank::parse(garbage);
  // The prefix names the document that could not be decoded, which tells this failure apart from
  // the same one in the rules. A missing root gives the same text for both.
  ASSERT_FALSE(unreadable_bank);
  EXPECT_EQ(unreadable_bank.error(),
            "audioEventSpeech: Error { offset: 0, message: \"expected Quor binary XML magic\" }");
  const auto no_bank_root = Bank::parse(quor_fixtures::binxml::write(other));
  ASSERT_FALSE(no_bank_root);
  EXPECT_EQ(no_bank_root.error(), "speech: root `Speeches` absent");
}

TEST(SpeechRules, MessageFlagsAndNumbers) {
  const auto rules = rules_with(
      {}, {fx::message({{"priority", " 12abc"},
                        {"linkedPhrasePercentage", "-3"},
                        {"exclusive", "TRUE"},
                        {"isEvent", "yes"},
                        {"ignoreQueue", "1"},
                        {"ignoreMinimumSilence", "10"},
                        {"maxPlayCountInRace", "65535"},
                        {"maxPlayCountInEvent", "131074"}}),
           fx::message({{"userData", "0.5"}, {"delay", "2"}, {"repetitionThreshold", "nan"}, {"queueValue", "abc"}})});
  ASSERT_TRUE(rules) << rules.error();
  const auto& m = rules->messages;
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].priority, 12u);
  EXPECT_EQ(m[0].linked_phrase_percentage, 0u);
  // A flag is true for "1" or "true" in any case, with blanks around it ignored. "yes" and "10"
  // therefore read as false below, and an absent message flag such as isFinalMessage is false too,
  // whereas the root's enabled defaults to true.
  EXPECT_TRUE(m[0].exclusive && m[0].ignore_queue);
  EXPECT_FALSE(m[0].is_event || m[0].ignore_minimum_silence || m[0].is_final_message);
  EXPECT_EQ(m[0].max_play_count_in_race, 65535u);
  // 131074 is 2 * 65536 + 2, so 2 remains after the cut to 16 bits; 65535 above is the largest
  // count that survives unchanged.
  EXPECT_EQ(m[0].max_play_count_in_event, 2u);
  EXPECT_EQ(m[1].user_data, 0.5f);
  EXPECT_EQ(m[1].delay, 2.0f);
  EXPECT_TRUE(std::isnan(m[1].repetition_threshold));  // the shared grammar reads "nan"
  EXPECT_EQ(m[1].queue_value, 0.0f);                   // not below a keep time of 0
}

// Events, groups and messages live in three flat lists linked by index both ways: an owner lists
// its children, and a child stores its owner. Indexes run through the whole document and do not
// restart per event or group, so the messages a to e are 0 to 4 and the second event's group is 2.
TEST(SpeechRules, TheModelKeepsDocumentOrderAndOwners) {
  const Bank bank =
      bank_of({{"Codriver/Position",
                {{"Overtake", {"o1"}, {}, false}, {"Overtake", {"o2"}, {}, false}, {"Spin", {"s1"}, {}, false}}}});
  const auto rules = rules_of(
      fx::rules(
          {},
          {fx::event({{"type", "Position"}, {"priority", "3"}, {"isEventTrigger", "true"}, {"delay", "0.5"}},
                     {fx::conditions({fx::condition({{"param", "inRace"}, {"operator", "equals"}, {"value", "1"}})}),
                      // A second wrapper is not read: the first one counts.
                      fx::conditions({fx::condition({{"param", "endRace"}, {"operator", "equals"}, {"value", "1"}})}),
                      fx::group({{"name", "first"}, {"delay", "0.25"}},
                                {fx::message({{"msg", "a"}, {"speech", "Overtake"}, {"nameToSay", "neutral"}}),
                                 fx::message({{"msg", "b"}, {"speech", "Missing"}, {"nameToSay", "positive"}})}),
                      fx::group({{"name", "second"}},
                                {fx::conditions(
                                     {fx::condition({{"param", "playerPos"}, {"operator", "equals"}, {"value", "1"}})}),
                                 fx::message({{"msg", "c"}, {"speech", "Spin"}, {"nameToSay", "negative"}}),
                                 // A message's conditions are its own children, not a wrapper's.
                                 fx::message({{"msg", "d"}, {"nameToSay", "namedAI"}},
                                             {fx::conditions({fx::condition({{"param", "playerPos"}})})})})}),
           quor_fixtures::binxml::Element{"Unknown", {{"type", "Position"}}, std::nullopt, {}},
           fx::event({{"type", "position"}, {"isExternalTriggered", "1"}},
                     {fx::group({}, {fx::message({{"msg", "e"}, {"speech", "Spin"}, {"nameToSay", "Neutral"}})})})}),
      bank);
  ASSERT_TRUE(rules) << rules.error();
  // The Unknown element between the two events is skipped and takes no index, even though it
  // carries a valid type.
  ASSERT_EQ(rules->events.size(), 2u);
  ASSERT_EQ(rules->groups.size(), 3u);
  ASSERT_EQ(rules->messages.size(), 5u);
  EXPECT_EQ(rules->speeches, bank.speeches);

  const Event& e0 = rules->events[0];
  EXPECT_EQ(e0.kind, "Position");
  EXPECT_TRUE(e0.playable && e0.is_event_trigger && !e0.is_external_triggered);
  EXPECT_EQ(e0.priority, 3u);
  EXPECT_EQ(e0.delay, 0.5f);
  ASSERT_EQ(e0.conditions.size(), 1u);
  EXPECT_EQ(e0.conditions[0].param, slot("inRace"));
  EXPECT_EQ(e0.groups, (std::vector<std::size_t>{0, 1}));
  const Event& e1 = rules->events[1];
  // An unplayable event stays in the model with its groups and messages; dropping it would shift
  // the indexes after it.
  EXPECT_FALSE(e1.playable);  // the type is matched exactly
  EXPECT_TRUE(e1.is_external_triggered);
  EXPECT_EQ(e1.groups, (std::vector<std::size_t>{2}));

  EXPECT_EQ(rules->groups[0].name, "first");
  EXPECT_EQ(rules->groups[0].delay, 0.25f);
  EXPECT_TRUE(rules->groups[0].conditions.empty());
  EXPECT_EQ(rules->groups[0].messages, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(rules->groups[1].conditions.size(), 1u);
  EXPECT_EQ(rules->groups[1].messages, (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(rules->groups[2].event, 1u);

  const auto& m = rules->messages;
  EXPECT_EQ(m[0].speech, 0u);  // the first speech of the name
  EXPECT_EQ(m[1].speech, std::nullopt);
  // Spin is 2 because the duplicate Overtake keeps its own place at 1, although lookup by name
  // does not reach it.
  EXPECT_EQ(m[2].speech, 2u);
  EXPECT_EQ(m[3].speech, std::nullopt);
  EXPECT_EQ(m[4].speech, 2u);
  EXPECT_EQ(m[0].name_to_say, NameToSay::neutral);
  EXPECT_EQ(m[1].name_to_say, NameToSay::positive);
  EXPECT_EQ(m[2].name_to_say, NameToSay::negative);
  EXPECT_EQ(m[3].name_to_say, NameToSay::named_ai);
  // "Neutral" with a capital matches no known word and falls back to none, without an error.
  EXPECT_EQ(m[4].name_to_say, NameToSay::none);
  EXPECT_TRUE(m[3].conditions.empty());
  EXPECT_EQ(m[3].event, 0u);
  EXPECT_EQ(m[3].group, 1u);
  EXPECT_EQ(m[4].event, 1u);
  EXPECT_EQ(m[4].group, 2u);
  // Every stored index is valid.
  for (const auto& message : m) {
    EXPECT_LT(message.event, rules->events.size());
    EXPECT_LT(message.group, rules->groups.size());
    if (message.speech) {
      EXPECT_LT(*message.speech, rules->speeches.size());
    }
  }
}

TEST(SpeechBank, CategoriesGiveTheirFolderToTheirSpeeches) {
  // The fixture builds the regular part, and the lines below add the irregular cases by hand. The
  // positions matter: children[0] is the first category and children[1] its second speech,
  // "Plain".
  quor_fixtures::binxml::Element root =
      fx::bank({{"Codriver/Position", {{"GoodStart", {"g1", "g2"}, "g_long", true}, {"Plain", {}, {}, false}}},
                {"PA", {{"Call", {"c1"}, {}, false}}}});
  // A variation without "filename" is skipped; an empty "long" is no long take.
  root.children[0].children[1].children.push_back({"Variation", {{"file", "x"}}, std::nullopt, {}});
  root.children[0].children[1].children.push_back({"Variation", {{"filename", "p1"}}, std::nullopt, {}});
  root.children[0].children[1].attributes.emplace_back("long", "");
  root.children.push_back({"Speech", {{"name", "Stray"}}, std::nullopt, {}});  // not inside a category
  const auto bank = Bank::parse(quor_fixtures::binxml::write(root));
  ASSERT_TRUE(bank) << bank.error();
  // Three and not four: the stray speech has no category to take a folder from, so it is left out
  // without failing the document.
  ASSERT_EQ(bank->speeches.size(), 3u);
  EXPECT_EQ(bank->speeches[0], (Speech{"GoodStart", "Codriver/Position", {"g1", "g2"}, "g_long", true}));
  EXPECT_EQ(bank->speeches[1], (Speech{"Plain", "Codriver/Position", {"p1"}, std::nullopt, false}));
  EXPECT_EQ(bank->speeches[2], (Speech{"Call", "PA", {"c1"}, std::nullopt, false}));
}

// Lines follow the messages in document order, and for each speech the long take comes before its
// variations. A sample already listed is not repeated: the second GoodStart message adds nothing,
// and Again adds just a1 because g2 is there. The line keeps the name of the first message that
// reached it. A message with an unresolved speech gives no line, nor does the Intro event, whose
// type is not playable.
TEST(SpeechRules, PlayableLinesListEachSampleOnce) {
  const Bank bank =
      bank_of({{"Codriver/Position", {{"GoodStart", {"g1", "g2"}, "g_long", false}, {"Again", {"g2", "a1"}, {}, true}}},
               {"Codriver/Intro", {{"Welcome", {"w1"}, {}, false}}}});
  const auto rules =
      rules_of(fx::rules({}, {fx::event({{"type", "Position"}},
                                        {fx::group({}, {fx::message({{"msg", "first"}, {"speech", "GoodStart"}}),
                                                        fx::message({{"msg", "repeat"}, {"speech", "GoodStart"}}),
                                                        fx::message({{"msg", "none"}, {"speech", "Missing"}}),
                                                        fx::message({{"msg", "again"}, {"speech", "Again"}})})}),
                              fx::event({{"type", "Intro"}},
                                        {fx::group({}, {fx::message({{"msg", "welcome"}, {"speech", "Welcome"}})})})}),
               bank);
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(rules->playable_lines(), (std::vector<Line>{{"first", "Codriver/Position", "g_long", false},
                                                        {"first", "Codriver/Position", "g1", false},
                                                        {"first", "Codriver/Position", "g2", false},
                                                        {"again", "Codriver/Position", "a1", true}}));
}

// Adds one file at a time, so each call to load gets one stage further than the last. The order of
// the steps matters: the rules are read before the bank, which is why the first error names
// eventSpeech.bin while both files are absent.
TEST(SpeechRules, LoadReadsBothDocumentsOfTheAudioFolder) {
  quor_fixtures::TempDir dir;
  const auto write = [&](const std::string& name, const quor_fixtures::binxml::Element& root) {
    const auto bytes = quor_fixtures::binxml::write(root);
    dir.write("audio/" + name, std::string(bytes.begin(), bytes.end()));
  };
  const auto missing_rules = Rules::load(dir.path());
  ASSERT_FALSE(missing_rules);
  EXPECT_EQ(missing_rules.error(), (dir.path() / "audio/eventSpeech.bin").string() + ": No such file or directory");

  write("eventSpeech.bin",
        fx::rules({{"minimumSilence", "2"}},
                  {fx::event({{"type", "Rules"}}, {fx::group({}, {fx::message({{"speech", "S"}})})})}));
  const auto missing_bank = Rules::load(dir.path());
  ASSERT_FALSE(missing_bank);
  EXPECT_EQ(missing_bank.error(), (dir.path() / "audio/audioEventSpeech.bin").string() + ": No such file or directory");

  // The file now exists and decodes, so the failure moves on from opening it to its root element.
  // This error comes from the parser and carries no path.
  write("audioEventSpeech.bin", quor_fixtures::binxml::Element{"Other", {}, std::nullopt, {}});
  const auto bad_bank = Rules::load(dir.path());
  ASSERT_FALSE(bad_bank);
  EXPECT_EQ(bad_bank.error(), "speech: root `Speeches` absent");

  write("audioEventSpeech.bin", fx::bank({{"F", {{"S", {"s1"}, {}, false}}}}));
  const auto rules = Rules::load(dir.path());
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_EQ(rules->minimum_silence, 2.0f);
  EXPECT_EQ(rules->messages.at(0).speech, 0u);
  // The message has no "msg" attribute, so its line has an empty name and is still playable.
  EXPECT_EQ(rules->playable_lines(), (std::vector<Line>{{"", "F", "s1", false}}));
}

}  // namespace
}  // namespace quor_tools::speech
