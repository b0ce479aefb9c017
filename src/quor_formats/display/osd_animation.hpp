#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quor_formats/core/error.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd_elements.hpp"

// Display scene animations: keyed Bezier curves that move node properties, and the scripted
// front-end event sequences (play to a frame, fire a trigger, jump to a frame). The sampling
// operations keep no state between calls.
namespace quor_formats::osd {

struct Range {
  std::string name;
  float start = 0.0f;
  float end = 0.0f;
  bool operator==(const Range&) const = default;
};

// The in and out pairs are absolute control points (value, time) of the segments before and
// after the key.
struct Key {
  float time = 0.0f;
  float value = 0.0f;
  float in_value = 0.0f;
  float in_time = 0.0f;
  float out_value = 0.0f;
  float out_time = 0.0f;
  bool operator==(const Key&) const = default;
};

struct Curve {
  std::vector<Key> keys;  // in time order as stored

  // The curve at time `x`: held before the first key and after the last, 0 without keys.
  float sample(float x) const;
  bool operator==(const Curve&) const = default;
};

// The animated property; the values are the codes the display player uses.
enum class Semantic : std::uint8_t { Translation = 0, RotationEuler = 1, Scale = 2, Parameter = 3, Fov = 4, LookAt = 5 };

struct Channel {
  std::string target;
  Semantic semantic = Semantic::Translation;
  std::vector<Curve> curves;  // one, four, or one per child of a group
  bool operator==(const Channel&) const = default;
};

// A property driven by a channel of another package.
struct ExternalChannel {
  std::string target;
  std::string source;   // the text before the "#"
  std::string channel;  // the text after it
  Semantic semantic = Semantic::Translation;
  bool operator==(const ExternalChannel&) const = default;
};

struct Goto {
  float frame = 0.0f;
  bool operator==(const Goto&) const = default;
};
struct PlayTo {
  float frame = 0.0f;
  bool operator==(const PlayTo&) const = default;
};
struct Trigger {
  std::string name;
  bool operator==(const Trigger&) const = default;
};
using Step = std::variant<Goto, PlayTo, Trigger>;

// Where an event stands after some time.
struct EventState {
  std::vector<std::string> triggers;  // the triggers passed, in step order
  float position = 0.0f;
  bool finished = false;
  bool operator==(const EventState&) const = default;
};

struct Event {
  std::string name;
  std::vector<Step> steps;
  float ease_in = 0.0f;
  float ease_out = 0.0f;
  // Above 0 the event's length in time, below 0 the length is the path length of the steps,
  // 0 means the event completes at once.
  float duration = 0.0f;

  // The event's length when it starts at position `start`.
  float seconds(float start) const;
  // The state `elapsed` after starting at `start`.
  EventState at(float start, float elapsed) const;
  bool operator==(const Event&) const = default;
};

struct Animation {
  std::string id;
  std::vector<Range> ranges;
  std::vector<Channel> channels;
  std::vector<ExternalChannel> external;
  std::vector<Event> events;
  float default_frame = 0.0f;

  const Range* range(std::string_view name) const;
  const Event* event(std::string_view name) const;
  // `id` without a leading "Anim_".
  std::string_view owner() const;
  // The latest last-key time over all curves; 0 without keys or when all are negative.
  float duration() const;
};

// Every "NEANIMATION" of the tree, in tree order.
[[nodiscard]] Result<std::vector<Animation>> animations(const pssg::Tree& tree);
// The same with the tree's elements already resolved.
[[nodiscard]] Result<std::vector<Animation>> animations(const pssg::Tree& tree, const Elements& elements);

// The curves of `component_count` components from a time block and a value block (ids
// without "#").
[[nodiscard]] Result<std::vector<Curve>> keys(const pssg::Tree& tree, const std::map<std::string, std::size_t>& key_blocks,
                                              std::string_view time_block, std::string_view value_block,
                                              std::size_t component_count);

// The front-end nodes chained by "nextevent" from `start`, each at most once.
std::vector<std::size_t> fe_chain(const pssg::Tree& tree, const std::map<std::string, std::size_t>& front_end,
                                  const std::optional<std::string>& start);

// The events of the "FEEVENT" nodes among `nodes`, in list order.
std::vector<Event> fe_events(const pssg::Tree& tree, const std::map<std::string, std::size_t>& front_end,
                             const std::vector<std::size_t>& nodes);

// The text of a semantic, e.g. "rotation_euler".
std::string_view semantic_text(Semantic semantic);

}  // namespace quor_formats::osd
