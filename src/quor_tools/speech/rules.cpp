/*
 * Turns the phrase bank and the rule document into flat, index-linked vectors, lists the samples
 * those rules can play, and tests conditions against a vector of values. Loading reads both files,
 * parses the bank, then hands it to the rule parser, which resolves speech names to positions and
 * takes over the bank's speeches. Events, groups and messages refer to each other by index, so the
 * vectors must keep their order once built. Parse and read errors travel back as strings, while
 * unmatched names inside a document become neutral values such as `never`, `none` or an absent
 * speech.
 */
#include "quor_tools/speech/rules.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "quor_base/assert.hpp"
#include "quor_base/file.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/speech/attribute_rules.hpp"

namespace quor_tools::speech {
namespace {

using quor_formats::binxml::Document;
using quor_formats::binxml::Element;
namespace rule = attribute_rules;

// The direct children of `parent` named `name`, in document order.
std::vector<const Element*> children(const Document& document, const Element& parent, std::string_view name) {
  // The pointers refer into document.elements, so the document must outlive the result and stay
  // unmodified.
  std::vector<const Element*> out;
  for (const std::size_t child : parent.children) {
    if (document.elements[child].name == name) out.push_back(&document.elements[child]);
  }
  return out;
}

// Returns null when no child matches, so callers test the result before using it. Later children
// of the same name are ignored.
const Element* first_child(const Document& document, const Element& parent, std::string_view name) {
  for (const std::size_t child : parent.children) {
    if (document.elements[child].name == name) return &document.elements[child];
  }
  return nullptr;
}

// The document of a file, or "{label}: " and the reader's error in its debug form.
std::expected<Document, std::string> document_of(std::span<const std::uint8_t> bytes, std::string_view label) {
  auto document = quor_formats::binxml::read(bytes);
  if (!document) return std::unexpected(std::string(label) + ": " + document.error().debug());
  return std::move(*document);
}

// The first top-level element named "Speeches"; both documents start there.
std::expected<const Element*, std::string> speeches_root(const Document& document) {
  constexpr std::string_view name = "Speeches";
  for (const auto& element : document.elements) {
    if (!element.parent && element.name == name) return &element;
  }
  return std::unexpected("speech: root `" + std::string(name) + "` absent");
}

// A condition with an unknown operator is kept as `never` instead of being dropped. Dropping it
// would loosen the list, whereas keeping it makes the whole list fail.
std::vector<Condition> conditions_of(const Document& document, const Element& element) {
  std::vector<Condition> out;
  for (const Element* c : children(document, element, "Condition")) {
    Condition condition;
    condition.operator_ = operator_of(rule::text(*c, "operator"));
    condition.param = known(rule::text(*c, "param"));
    condition.second_param = known(rule::text(*c, "secondParam"));
    condition.value = rule::real(*c, "value", -10000.0f);
    out.push_back(condition);
  }
  return out;
}

// The conditions inside an element's first "Conditions" child; none without one.
std::vector<Condition> wrapped_conditions(const Document& document, const Element& element) {
  const Element* wrapper = first_child(document, element, "Conditions");
  return wrapper ? conditions_of(document, *wrapper) : std::vector<Condition>{};
}

// The match is exact and case-sensitive, so "NamedAI" gives `none`, as does a missing or misspelt
// name.
NameToSay name_to_say(std::string_view text) noexcept {
  if (text == "neutral") return NameToSay::neutral;
  if (text == "positive") return NameToSay::positive;
  if (text == "negative") return NameToSay::negative;
  if (text == "namedAI") return NameToSay::named_ai;
  return NameToSay::none;
}

bool is_playable(std::string_view kind) noexcept {
  for (const std::string_view playable : playable_kinds) {
    if (kind == playable) return true;
  }
  return false;
}

// Leaves the event and group indices at zero; Rules::parse must set them, since only it knows the
// positions.
Message message_of(const Document& document, const Element& e,
                   const std::unordered_map<std::string, std::size_t>& speech_index) {
  Message m;
  // A name the bank lacks leaves the speech unset but keeps the message, so group indices still
  // count it. Code that follows the index must test it first.
  if (const auto found = speech_index.find(rule::text(e, "speech")); found != speech_index.end())
    m.speech = found->second;
  m.name_to_say = name_to_say(rule::text(e, "nameToSay"));
  m.linked_phrase_percentage = rule::integer(e, "linkedPhrasePercentage");
  m.keep_in_queue_time = rule::real(e, "keepInQueueTime");
  // A message stays queued at least a second longer than it is kept in the queue.
  m.queue_value = rule::real(e, "queueValue");
  // Only a smaller value is replaced: with a keep time of 5, a queue value of 3 becomes 6, while 5
  // or 5.5 stays as read.
  if (m.queue_value < m.keep_in_queue_time) m.queue_value = m.keep_in_queue_time + 1.0f;
  m.msg = rule::text(e, "msg");
  m.priority = rule::integer(e, "priority");
  m.repetition_threshold = rule::real(e, "repetitionThreshold");
  // The play caps keep their low 16 bits.
  m.max_play_count = static_cast<std::uint16_t>(rule::integer(e, "maxPlayCount"));
  // For example, 70000 is stored as 4464, which is 70000 - 65536.
  m.max_play_count_in_race = static_cast<std::uint16_t>(rule::integer(e, "maxPlayCountInRace"));
  m.max_play_count_in_event = static_cast<std::uint16_t>(rule::integer(e, "maxPlayCountInEvent"));
  m.user_data = rule::real(e, "userData");
  m.delay = rule::real(e, "delay");
  m.exclusive = rule::boolean(e, "exclusive");
  m.is_event = rule::boolean(e, "isEvent");
  m.ignore_queue = rule::boolean(e, "ignoreQueue");
  m.ignore_minimum_silence = rule::boolean(e, "ignoreMinimumSilence");
  m.is_final_message = rule::boolean(e, "isFinalMessage");
  // Messages hold their "Condition" elements directly, while events and groups keep theirs inside
  // a "Conditions" wrapper, hence the different helper.
  m.conditions = conditions_of(document, e);
  return m;
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::filesystem::path& path) {
  auto bytes = quor_base::file::read(path, max_speech_file_bytes);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

}  // namespace

// The position in operator_names is cast straight to the enum, so the table and the enumerators
// must stay in the same order. "equals" is found at position 2 and becomes the enumerator with
// value 2.
Operator operator_of(std::string_view name) noexcept {
  for (std::size_t code = 0; code < operator_names.size(); ++code) {
    if (operator_names[code] == name) return static_cast<Operator>(code);
  }
  return Operator::never;
}

// Flattens the categories into one list, copying the category's folder into each speech. Speeches
// with the same name are all kept, and their order decides which one Rules::parse picks.
std::expected<Bank, std::string> Bank::parse(std::span<const std::uint8_t> bytes) {
  QUOR_TRY(const Document document, document_of(bytes, "audioEventSpeech"));
  QUOR_TRY(const Element* root, speeches_root(document));
  Bank bank;
  for (const Element* category : children(document, *root, "Category")) {
    const std::string folder = rule::text(*category, "path");
    for (const Element* s : children(document, *category, "Speech")) {
      Speech speech;
      speech.name = rule::text(*s, "name");
      speech.path = folder;
      // An empty attribute counts as no long take, so playable_lines never adds a line with an
      // empty file name for it.
      if (auto long_take = rule::text(*s, "long"); !long_take.empty()) speech.long_take = std::move(long_take);
      speech.is_pa = rule::boolean(*s, "isPA");
      for (const Element* variation : children(document, *s, "Variation")) {
        // A variation without a filename is skipped; a speech left with no variations still stays
        // in the bank.
        if (const auto file = variation->attribute("filename")) speech.variations.emplace_back(*file);
      }
      bank.speeches.push_back(std::move(speech));
    }
  }
  return bank;
}

std::expected<Rules, std::string> Rules::parse(std::span<const std::uint8_t> bytes, Bank bank) {
  QUOR_TRY(const Document document, document_of(bytes, "eventSpeech"));
  QUOR_TRY(const Element* root, speeches_root(document));
  const Element* top = first_child(document, *root, "EventSpeech");
  if (!top) return std::unexpected(std::string("eventSpeech: EventSpeech absent"));

  Rules rules;
  rules.minimum_silence = rule::real(*top, "minimumSilence");
  rules.max_msg_in_queue = rule::integer(*top, "maxMsgInQueue");
  rules.reduction_percentage = rule::integer(*top, "reductionPercentage");
  rules.delay = rule::real(*top, "delay");
  // Zero is raised to 1. The braces give the constant the same type as the other argument, which
  // std::max needs.
  rules.previous_queue = std::max(rule::integer(*top, "previousQueue"), std::uint32_t{1});
  rules.enabled = rule::boolean(*top, "enabled", true);

  // A message names its speech by the first bank entry of that name.
  std::unordered_map<std::string, std::size_t> speech_index;
  // try_emplace keeps the existing entry, so if entries 2 and 7 share a name, messages get 2.
  for (std::size_t i = 0; i < bank.speeches.size(); ++i) speech_index.try_emplace(bank.speeches[i].name, i);

  for (const Element* e : children(document, *top, "Event")) {
    // Taken before the event is stored, this is the position it will get, because nothing else is
    // added to rules.events until the push at the end of this pass.
    const std::size_t event_index = rules.events.size();
    Event event;
    event.kind = rule::text(*e, "type");
    event.priority = rule::integer(*e, "priority");
    event.is_event_trigger = rule::boolean(*e, "isEventTrigger");
    event.is_external_triggered = rule::boolean(*e, "isExternalTriggered");
    event.delay = rule::real(*e, "delay");
    event.conditions = wrapped_conditions(document, *e);
    event.playable = is_playable(event.kind);
    for (const Element* g : children(document, *e, "Group")) {
      // Group positions run across all events: if the first event has two groups, the second
      // event's first group is number 2.
      const std::size_t group_index = rules.groups.size();
      Group group;
      group.name = rule::text(*g, "name");
      group.delay = rule::real(*g, "delay");
      group.conditions = wrapped_conditions(document, *g);
      group.event = event_index;
      for (const Element* m : children(document, *g, "Message")) {
        Message message = message_of(document, *m, speech_index);
        message.event = event_index;
        message.group = group_index;
        // The size must be read before the push below, while it still equals the new message's
        // position.
        group.messages.push_back(rules.messages.size());
        rules.messages.push_back(std::move(message));
      }
      event.groups.push_back(group_index);
      rules.groups.push_back(std::move(group));
    }
    rules.events.push_back(std::move(event));
  }
  // The speeches move over as a whole and in order, so the positions already stored in the
  // messages remain valid.
  rules.speeches = std::move(bank.speeches);
  return rules;
}

// With both files missing, the error names the rule file. The bank has to be parsed before the
// rules, whose messages look up its names.
std::expected<Rules, std::string> Rules::load(const std::filesystem::path& root) {
  const std::filesystem::path audio = root / "audio";
  QUOR_TRY(const auto rule_bytes, read_file(audio / "eventSpeech.bin"));
  QUOR_TRY(const auto bank_bytes, read_file(audio / "audioEventSpeech.bin"));
  QUOR_TRY(Bank bank, Bank::parse(bank_bytes));
  return parse(rule_bytes, std::move(bank));
}

std::vector<Line> Rules::playable_lines() const {
  std::vector<Line> out;
  // The views point at strings in `speeches`, which this const method leaves unchanged. They must
  // not point into `out`, whose strings may move when it grows.
  std::set<std::pair<std::string_view, std::string_view>> seen;  // (folder, file) of `out`
  const auto add = [&](const Message& message, const Speech& speech, const std::string& file) {
    // The first message to reach a sample supplies the line's text; later messages sharing that
    // sample add nothing.
    if (!seen.emplace(speech.path, file).second) return;
    out.push_back({message.msg, speech.path, file, speech.is_pa});
  };
  for (const Message& message : messages) {
    // Conditions are not evaluated here, so a line is listed even if its conditions could never
    // hold.
    if (!message.speech || !events[message.event].playable) continue;
    const Speech& speech = speeches[*message.speech];
    if (speech.long_take) add(message, speech, *speech.long_take);
    for (const std::string& variation : speech.variations) add(message, speech, variation);
  }
  return out;
}

bool holds(const Condition& c, const Values& values) noexcept {
  // Both slots are read below whatever the operator, so second_param must be in range even for a
  // plain comparison with the value.
  QUOR_ASSERT(c.param < slot_count && c.second_param < slot_count);
  const float v = values[c.param];
  const float b = c.value;
  const float a = values[c.second_param];
  switch (c.operator_) {
    case Operator::moreThan:
      return v > b;
    case Operator::lessThan:
      return v < b;
    case Operator::equals:
      return v == b;
    case Operator::notEquals:
      return v != b;
    case Operator::lessThanOrEqual:
      return v <= b;
    case Operator::moreThanOrEqual:
      return v >= b;
    // Despite its name this includes equality: with a = 10 and b = 2, a v of exactly 12 holds. The
    // other operators that combine a parameter with the value by `more` or `less` are inclusive
    // too.
    case Operator::moreThanParamPlusValue:
      return v >= a + b;
    case Operator::lessThanParamMinusValue:
      return v <= a - b;
    case Operator::moreThanParamMinusValue:
      return v >= a - b;
    case Operator::lessThanParamPlusValue:
      return v <= a + b;
    // With a = 10 and b = 4 the limit is 2.5. Under IEEE arithmetic a zero b with a positive a
    // gives infinity, which no finite v reaches.
    case Operator::moreThanParamDivValue:
      return v >= a / b;
    // Equality is exact, with no tolerance for rounding in the sum.
    case Operator::equalsParamPlusValue:
      return v == a + b;
    case Operator::equalsParamMinusValue:
      return v == a - b;
    case Operator::equalsWith:
      return v == a;
    case Operator::notEqualsWith:
      return v != a;
    case Operator::moreThanParam:
      return v > a;
    case Operator::lessThanParam:
      return v < a;
    case Operator::moreThanOrEqualParam:
      return v >= a;
    case Operator::lessThanOrEqualParam:
      return v <= a;
    case Operator::never:
      return false;
  }
  // Reached only when operator_ holds a value outside the enumerators; it then fails like `never`.
  return false;
}

// Stops at the first failure, so a single `never` condition blocks the whole list.
bool holds(std::span<const Condition> conditions, const Values& values) noexcept {
  for (const Condition& condition : conditions) {
    if (!holds(condition, values)) return false;
  }
  return true;
}

}  // namespace quor_tools::speech
