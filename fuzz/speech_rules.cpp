/*
 * Feeds one buffer to two parsers, as a phrase bank and then as a rule document resolved against a
 * fixed bank, and traps when an accepted result breaks an invariant. The rule checks follow the
 * links between events, groups and messages in both directions. Only when these pass are the
 * conditions evaluated and the playable lines listed, so a crash there is not explained by an
 * index the checks would have caught.
 */
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/audio/speech_writer.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_tools/speech/rules.hpp"
#include "seeds.hpp"

namespace {

namespace fx = quor_fixtures::speech;

// The bank is parsed on the first call and copied out on each call. The parse result is
// dereferenced without a test, so the fixture must stay a valid bank; its speeches S and T are the
// ones the seed rules name.
quor_tools::speech::Bank bank() {
  static const auto bank = *quor_tools::speech::Bank::parse(
      quor_fixtures::binxml::write(fx::bank({{"F", {{"S", {"s1", "s2"}, "long", false}, {"T", {"t1"}, {}, true}}}})));
  return bank;
}

std::vector<std::vector<std::uint8_t>> seeds() {
  return {
      quor_fixtures::binxml::write(fx::rules(
          {{"previousQueue", "3"}},
          {fx::event({{"type", "Position"}},
                     {fx::conditions({fx::condition({{"param", "inRace"}, {"operator", "equals"}, {"value", "1"}})}),
                      fx::group({{"name", "g"}}, {fx::message({{"speech", "S"}, {"nameToSay", "positive"}},
                                                              {fx::condition({{"param", "AI3Spun"},
                                                                              {"operator", "lessThanParam"},
                                                                              {"secondParam", "Key2TermDam"}})}),
                                                  fx::message({{"speech", "T"}})})})})),
      quor_fixtures::binxml::write(fx::bank({{"F", {{"S", {"s1"}, {}, false}}}}))};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_tools::speech::max_speech_file_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes as the rule document and as the phrase bank: no crash, and every index an accepted
// document stores is valid, so the manager and the listing never read out of range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto parsed = quor_tools::speech::Bank::parse(bytes)) {
    for (const auto& speech : parsed->speeches) {
      // An absent long take is fine; one that is present but empty is not.
      if (speech.long_take && speech.long_take->empty()) __builtin_trap();
    }
  }
  const auto rules = quor_tools::speech::Rules::parse(bytes, bank());
  if (!rules) return 0;
  if (rules->previous_queue < 1) __builtin_trap();
  const auto valid = [](const std::vector<quor_tools::speech::Condition>& conditions) {
    for (const auto& c : conditions) {
      // Both slots are checked whatever the operator, so a condition such as "inRace equals 1",
      // which names no second parameter, must still carry an in-range second slot.
      if (c.param >= quor_tools::speech::slot_count || c.second_param >= quor_tools::speech::slot_count) return false;
    }
    return true;
  };
  for (std::size_t e = 0; e < rules->events.size(); ++e) {
    if (!valid(rules->events[e].conditions)) __builtin_trap();
    for (const std::size_t g : rules->events[e].groups) {
      // The back link must agree too: a group listed by events 0 and 1 can name only one of them
      // as its event, so it traps at the other.
      if (g >= rules->groups.size() || rules->groups[g].event != e) __builtin_trap();
    }
  }
  for (std::size_t g = 0; g < rules->groups.size(); ++g) {
    if (!valid(rules->groups[g].conditions)) __builtin_trap();
    for (const std::size_t m : rules->groups[g].messages) {
      if (m >= rules->messages.size() || rules->messages[m].group != g) __builtin_trap();
    }
  }
  for (const auto& m : rules->messages) {
    if (m.event >= rules->events.size() || m.group >= rules->groups.size() || !valid(m.conditions)) __builtin_trap();
    // A message may have no speech; when it has one, the index is into the rules' own speeches.
    if (m.speech && *m.speech >= rules->speeches.size()) __builtin_trap();
    if (m.queue_value < m.keep_in_queue_time) __builtin_trap();
  }
  quor_tools::speech::Values values{};
  // The answers are discarded, as these calls run only to expose a crash.
  for (const auto& m : rules->messages) (void)quor_tools::speech::holds(m.conditions, values);
  (void)rules->playable_lines();
  return 0;
}
