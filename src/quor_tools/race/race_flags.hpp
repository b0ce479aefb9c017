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

#include "quor_formats/container/binxml.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/standings.hpp"

// The marshal flags of a race against a field: green when the leader first reaches the start
// line, yellow where a car has spun or stopped, chequered when the leader finishes. The rules
// come from one competition format of "gameconfig/rules.xml"; positions are arcs along the
// route's AI racing line.
namespace quor_tools::race_flags {

struct FlagType {
  std::string name;
  std::int32_t priority = 1;
  float duration = 10.0f;               // seconds on show
  float track_distance_before = 10.0f;  // metres covered before the flag's position
  float track_distance_after = 10.0f;   // and after it
};

// When a car counts as in trouble, and how often that raises a yellow flag.
struct IncidentRule {
  float minimum_angle = 45.0f;            // degrees off the line's direction
  float maximum_speed = 10.0f;            // m/s along the line, below which a turned car counts
  float slow_speed = 1.0f;                // m/s along the line, below which any car counts
  float minimum_time_between = 30.0f;     // seconds between one car's yellow flags
  float minimum_time_to_register = 1.0f;  // seconds in trouble before a flag
  float minimum_race_time = 5.0f;         // seconds of race before any
};

struct RuleSet {
  std::vector<FlagType> flags;                  // document order
  std::optional<float> race_start;              // distance to the line, metres
  std::optional<float> end_race;                // distance to the line, metres
  std::optional<IncidentRule> serious_incident;
  float rule_reaction_time = 0.0f;              // seconds between evaluations
  std::uint32_t max_flags_per_vehicle = 0;      // flags on show at once

  // Reads "gameconfig/rules.xml" under the game root and takes the rule set of `format`. The
  // file's and the binary XML reader's errors pass unchanged.
  [[nodiscard]] static std::expected<RuleSet, std::string> load(const std::filesystem::path& game_root,
                                                                std::string_view format);
  // The first "rule_set" holding a "competition_format" named `format` at any depth, with every
  // flag, rule and settings element inside it; missing or unreadable values take their
  // defaults. None: "rules.xml has no competition format {format}".
  [[nodiscard]] static std::expected<RuleSet, std::string> parse(const quor_formats::binxml::Document& document,
                                                                 std::string_view format);
};

// One car's incident watch.
struct CarWatch {
  std::optional<double> last_yellow;  // flag clock at its last yellow flag
  double position = 0.0;              // arc at its last incident sample
  float incident_time = 0.0f;         // seconds in trouble without a break
};

struct ShownFlag {
  std::size_t flag = 0;  // index into the rule set's flags
  double position = 0.0;
  float remaining = 0.0f;
};

// One raised flag.
struct Raised {
  std::optional<std::size_t> car;  // none for green and chequered
  std::string flag;
  double position = 0.0;
  double time = 0.0;  // flag clock at the raise

  bool operator==(const Raised&) const = default;
};

struct CarSample {
  double distance = 0.0;  // arc of the car's position
  float angle = 0.0f;     // radians, 0 to pi, between heading and line direction
  float speed = 0.0f;     // along the line's direction, negative backwards
  bool racing = false;
};

// A car as the drive loop hands it over: its pose (column-major 4 x 4, the third column its
// heading, the fourth its position) and its linear velocity.
struct CarState {
  std::array<float, 16> pose{};
  std::array<float, 4> velocity{};
};

// What one evaluation of the rules sees of the race.
struct StepInput {
  std::optional<double> leader_to_line;  // the leader's distance ahead to the line, if any leader
  std::vector<CarSample> samples;
  double start_position = 0.0;  // arc of the start line
  bool started = false;
  bool over = false;
  bool leader_flag = false;
};

// The size limit of "gameconfig/rules.xml", far above the real one (some KiB).
inline constexpr std::size_t max_rules_bytes = 4 * 1024 * 1024;

// The most cars watched for incidents: the first ones in car order.
inline constexpr std::size_t max_watched = 20;

class RaceFlags {
 public:
  // The rule set of "single_demolition_race" or "single_race", on the line.
  [[nodiscard]] static std::expected<RaceFlags, std::string> load(const std::filesystem::path& game_root,
                                                                  bool demolition, const ai_driver::Line& line,
                                                                  std::size_t car_count);
  static RaceFlags on_line(RuleSet rules, bool open, std::size_t car_count, double length);

  // One fixed tick: samples every car against the line and the standings, then `update`.
  std::vector<Raised> step(bool started, const ai_driver::Line& line, const race::Standings& standings,
                           std::span<const CarState> cars, float dt);
  // The rules, evaluated at most once every rule_reaction_time seconds.
  std::vector<Raised> update(const StepInput& input, float dt);
  // Reports a raise of a flag kind the rule set defines, and shows it while fewer than
  // max_flags_per_vehicle are on show.
  void raise(std::string_view flag, std::optional<std::size_t> car, std::vector<Raised>& raised, double position);
  // Whether a shown flag of that name covers arc x.
  bool showing(std::string_view flag, double x) const;
  bool yellow(double x) const { return showing("yellow_flag", x); }

  const RuleSet& rules() const noexcept { return rules_; }
  std::span<const CarWatch> watches() const noexcept { return watches_; }
  std::span<const ShownFlag> shown() const noexcept { return shown_; }
  double clock() const noexcept { return clock_; }

 private:
  RuleSet rules_;
  std::vector<CarWatch> watches_;
  std::vector<ShownFlag> shown_;
  double line_length_ = 0.0;
  double clock_ = 0.0;
  float reaction_timer_ = 0.0f;
  float race_timer_ = 0.0f;
  bool open_line_ = false;
  bool green_raised_ = false;
  bool chequered_raised_ = false;
};

}  // namespace quor_tools::race_flags
