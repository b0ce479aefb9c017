#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/race/series/series.hpp"
#include "quor_tools/speech/line.hpp"
#include "quor_tools/speech/rules.hpp"
#include "quor_tools/speech/slots.hpp"

// The speech's decision maker: frame by frame it gathers the messages whose conditions hold into
// a priority queue, picks the next one to say once the minimum silence has passed, prepares its
// sample line (and the player's or an AI driver's name around it) and hands the lines out one
// at a time while nothing else plays. Plain data: time is the sum of the frame steps given.
namespace quor_tools::speech {

// What the manager keeps of one message of the rules.
struct State {
  float last_played = 0.0f;  // manager clock at the last commit
  float queued_at = 0.0f;    // manager clock when it last entered the queue; 0 after a failed start
  std::uint16_t plays = 0;
  std::uint16_t plays_in_race = 0;
  std::uint16_t plays_in_event = 0;
  bool long_done = true;  // while false, the next commit plays the speech's long take
};

// A frame's answer: a line to start now, a trigger event's report, and whether to cut off the
// sample playing.
struct FrameResult {
  std::optional<Line> line;
  std::optional<std::pair<float, float>> trigger;  // (user_data, queue_value)
  bool stop = false;
};

// Whether a line's sample file exists.
using LineExists = std::function<bool(const Line&)>;

class Manager {
 public:
  enum class List : std::uint8_t { queue, triggers };

  // One state per message; the generator is seeded with `seed | 1`.
  Manager(std::shared_ptr<const Rules> rules, std::uint32_t seed);

  void set_player_name(std::optional<std::string_view> name);
  void set_ai_names(std::vector<std::optional<std::string>> names);
  void reset_race();

  [[nodiscard]] FrameResult frame(const Values& values, bool playing, bool paused, const LineExists& exists,
                                  float step);

  void insert_into(List list, std::size_t message);
  bool conditions_hold(std::size_t message, const Values& values) const;
  void commit(std::size_t message, bool playing, FrameResult& result);
  void stop();
  void remove(std::size_t message);

  const Rules& rules() const noexcept { return *rules_; }
  const std::vector<State>& states() const noexcept { return states_; }
  const std::vector<std::size_t>& queue() const noexcept { return queue_; }
  const std::vector<std::size_t>& triggers() const noexcept { return triggers_; }
  const std::vector<std::size_t>& previous() const noexcept { return previous_; }
  std::optional<std::size_t> current() const noexcept { return current_; }
  std::optional<std::size_t> selected() const noexcept { return selected_; }
  float clock() const noexcept { return clock_; }
  float silence_from() const noexcept { return silence_from_; }
  const series::Mt& rng() const noexcept { return rng_; }

 private:
  std::uint32_t event_priority(std::size_t message) const;
  bool skipped(std::size_t message, const Values& values);
  void gather(const Values& values);
  void choose(const Values& values, bool playing, FrameResult& result);
  void prepare(std::size_t message, const Values& values, bool playing, FrameResult& result);
  void fail(std::size_t message);
  void commit_selected(const Values& values, bool playing, const LineExists& exists, FrameResult& result);
  void output(const LineExists& exists, FrameResult& result);
  void drop_names();
  bool in(const std::vector<std::size_t>& list, std::size_t message) const;
  bool exclusive_of_group(std::optional<std::size_t> other, std::size_t message) const;

  std::shared_ptr<const Rules> rules_;
  std::vector<State> states_;
  std::vector<std::size_t> queue_;
  std::vector<std::size_t> triggers_;
  std::vector<std::size_t> previous_;  // newest first
  std::optional<std::size_t> current_;
  std::optional<std::size_t> selected_;
  std::optional<Line> line_;
  std::optional<std::size_t> name_pending_;
  std::optional<std::array<Line, 3>> player_lines_;
  std::vector<std::optional<std::string>> ai_names_;
  std::optional<Line> ai_name_line_;
  std::optional<std::size_t> last_trigger_;
  float clock_ = 0.0f;
  float silence_from_ = 0.0f;
  bool prepared_ = false;
  bool awaiting_output_ = false;
  bool line_ready_ = false;
  bool ai_name_due_ = false;
  bool ai_name_armed_ = false;
  series::Mt rng_;
};

// The silences after a spoken message, and after an AI driver's name.
inline constexpr float silence_after_line = 2.5f;
inline constexpr float silence_after_ai_name = 2.0f;

}  // namespace quor_tools::speech
