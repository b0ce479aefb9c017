#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/speech/line.hpp"
#include "quor_tools/speech/slots.hpp"

// The race speech's rules: the phrase bank ("audio/audioEventSpeech.bin"), which names every
// recorded speech and its sample files, and the rule document ("audio/eventSpeech.bin"), which
// says when a speech may be said: events, their groups of messages and the messages, each with
// conditions over the race-state vector. Everything here is plain data read once per race.
namespace quor_tools::speech {

// The size limit of the speech rule and phrase-bank files, far above the real ones.
inline constexpr std::size_t max_speech_file_bytes = 64 * 1024 * 1024;

// Condition operators in code order; `never` stands for a missing or unknown operator.
enum class Operator : std::uint8_t {
  moreThan,
  lessThan,
  equals,
  notEquals,
  lessThanOrEqual,
  moreThanOrEqual,
  moreThanParamPlusValue,
  lessThanParamMinusValue,
  moreThanParamMinusValue,
  lessThanParamPlusValue,
  moreThanParamDivValue,
  equalsParamPlusValue,
  equalsParamMinusValue,
  equalsWith,
  notEqualsWith,
  moreThanParam,
  lessThanParam,
  moreThanOrEqualParam,
  lessThanOrEqualParam,
  never,
};

// The operators' names as the documents spell them, in code order (`never` has none).
inline constexpr std::array<std::string_view, 19> operator_names{
    "moreThan",                "lessThan",                "equals",
    "notEquals",               "lessThanOrEqual",         "moreThanOrEqual",
    "moreThanParamPlusValue",  "lessThanParamMinusValue", "moreThanParamMinusValue",
    "lessThanParamPlusValue",  "moreThanParamDivValue",   "equalsParamPlusValue",
    "equalsParamMinusValue",   "equalsWith",              "notEqualsWith",
    "moreThanParam",           "lessThanParam",           "moreThanOrEqualParam",
    "lessThanOrEqualParam"};

// The operator of a name, matched exactly; anything else is `never`.
Operator operator_of(std::string_view name) noexcept;

// One test of the race state: values[param] against `value` or, for the operators from
// moreThanParamPlusValue on, against values[second_param] (and `value`).
struct Condition {
  Slot param = 0;
  Slot second_param = 0;
  float value = 0.0f;
  Operator operator_ = Operator::never;

  bool operator==(const Condition&) const = default;
};

// Who a message names before it is said.
enum class NameToSay : std::uint8_t { neutral = 0, positive = 1, negative = 2, named_ai = 3, none = 4 };

// A family of speech situations.
struct Event {
  std::string kind;
  std::vector<Condition> conditions;
  std::vector<std::size_t> groups;  // into Rules::groups, in document order
  std::uint32_t priority = 0;
  float delay = 0.0f;
  bool is_event_trigger = false;
  bool is_external_triggered = false;
  bool playable = false;
};

struct Group {
  std::string name;
  std::vector<Condition> conditions;
  std::vector<std::size_t> messages;  // into Rules::messages, in document order
  std::size_t event = 0;
  float delay = 0.0f;
};

// One thing that can be said.
struct Message {
  std::optional<std::size_t> speech;  // into Rules::speeches; absent when the bank lacks it
  std::string msg;
  std::vector<Condition> conditions;
  std::size_t event = 0;
  std::size_t group = 0;
  std::uint32_t priority = 0;  // 0 is the most urgent
  float queue_value = 0.0f;
  float repetition_threshold = 0.0f;  // seconds
  NameToSay name_to_say = NameToSay::none;
  std::uint32_t linked_phrase_percentage = 0;
  float user_data = 0.0f;
  float delay = 0.0f;
  float keep_in_queue_time = 0.0f;   // seconds
  std::uint16_t max_play_count = 0;  // 0: no cap
  std::uint16_t max_play_count_in_race = 0;
  std::uint16_t max_play_count_in_event = 0;
  bool exclusive = false;
  bool is_event = false;
  bool ignore_queue = false;
  bool ignore_minimum_silence = false;
  bool is_final_message = false;
};

// One recorded speech of the phrase bank.
struct Speech {
  std::string name;
  std::string path;                      // its samples' folder below the voice folder
  std::vector<std::string> variations;   // sample file stems, in document order
  std::optional<std::string> long_take;  // the stem of a longer take
  bool is_pa = false;

  bool operator==(const Speech&) const = default;
};

// The phrase bank.
struct Bank {
  std::vector<Speech> speeches;

  // "audioEventSpeech.bin": each "Speech" of each "Category" of the root "Speeches".
  [[nodiscard]] static std::expected<Bank, std::string> parse(std::span<const std::uint8_t> bytes);
};

// The event types whose messages are ever said, as the documents spell them.
inline constexpr std::array<std::string_view, 10> playable_kinds{
    "Rules",     "Position",  "Strategy",    "AIEvents",      "EndOfRace",
    "CarDamage", "Teammates", "Performance", "ReactiveCrowd", "CrashesAccidents"};

struct Rules {
  std::vector<Event> events;
  std::vector<Group> groups;
  std::vector<Message> messages;
  std::vector<Speech> speeches;
  float minimum_silence = 0.0f;  // seconds
  std::uint32_t max_msg_in_queue = 0;
  std::uint32_t reduction_percentage = 0;
  float delay = 0.0f;                // seconds
  std::uint32_t previous_queue = 1;  // at least 1
  bool enabled = true;

  // "eventSpeech.bin" with the bank it names speeches from. Every index stored in the result is
  // valid; a failure builds nothing.
  [[nodiscard]] static std::expected<Rules, std::string> parse(std::span<const std::uint8_t> bytes, Bank bank);
  // Reads "audio/eventSpeech.bin", then "audio/audioEventSpeech.bin", under the installation
  // folder, then parses the bank and the rules; the first failure is returned.
  [[nodiscard]] static std::expected<Rules, std::string> load(const std::filesystem::path& root);

  // Every sample the rules can play: for each message of a playable event whose speech is in the
  // bank, the speech's long take first, then its variations; a folder and file met before is
  // not listed again.
  std::vector<Line> playable_lines() const;
};

// Whether one condition holds over the values: single-precision comparisons, so a NaN operand
// fails every operator but notEquals and notEqualsWith, which it passes; `never` never holds.
bool holds(const Condition& condition, const Values& values) noexcept;
// Whether every condition holds; an empty list holds.
bool holds(std::span<const Condition> conditions, const Values& values) noexcept;

}  // namespace quor_tools::speech
