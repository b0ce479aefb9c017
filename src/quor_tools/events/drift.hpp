#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_tools/race/route.hpp"

// Drift events: is a car drifting (sliding at an angle above a speed), how close does it pass a
// close-drift flag, and how its drifts score: each drift earns points on a fixed score tick and
// bonuses for the levels it reaches and the flags it skims; drifts less than the combo time
// apart form a combo whose score is multiplied by its count when it is banked, and a crash loses
// it. Settings come from "gameconfig/drift.xml"; entrants nobody drives get a simulated score.
namespace quor_tools::drift {

using Vec3 = std::array<float, 3>;

// One drift level: the time of continuous drifting it needs and its bonus.
struct DriftType {
  std::string name;
  float time = 0.0f;
  std::int32_t bonus = 0;

  bool operator==(const DriftType&) const = default;
};

inline constexpr std::size_t max_types = 7;
inline constexpr std::size_t difficulty_levels = 6;

// "Drift" (0 s) to "Drift Legend" (7 s, 10000 points).
std::vector<DriftType> built_in_types();

struct Settings {
  std::vector<DriftType> types = built_in_types();
  std::array<float, difficulty_levels> bias{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};  // per difficulty level
  float threshold_slide_angle = 5.0f;                                             // degrees
  float threshold_slide_time = 0.2f;                                              // seconds
  float combo_time = 2.0f;                                                        // seconds
  float threshold_speed_enter = 40.0f;                                            // mph
  float threshold_speed_exit = 20.0f;                                             // mph
  std::int32_t collision_penalty = 500;
  float score_update_interval = 0.1f;  // seconds
  float score_divisor = 100.0f;
  float minimum_combo_drift_length = 0.5f;  // seconds
  float crash_grace = 0.5f;                 // seconds
  float smoke_factor = 0.1f;
  float max_smoke_multiplier = 3.0f;
  float max_close_drift_bonus = 1000.0f;
  float close_drift_radius = 10.0f;       // metres
  float close_drift_inner_radius = 1.0f;  // metres
  float wrong_way_threshold = 20.0f;
  float drift_score_main_multiplier_increase = 0.1f;  // per score tick
  float collision_threshold = 150.0f;                 // impact strength
  float drift_battle_first_multiplier = 3.0f;
  float drift_battle_last_multiplier = 1.0f;
  bool ignore_progress = false;  // the drift event's third kind scores wherever the car is
  bool force_active = false;

  // "gameconfig/drift.xml" under the game root. Errors: the file's, the binary XML reader's, and
  // from_document's.
  [[nodiscard]] static std::expected<Settings, std::string> load(const std::filesystem::path& game_root);
  // The first "DriftSettings" element's attributes over the defaults, its "DriftType" children
  // (up to seven) in place of the built-in levels, and its "DifficultyBias" children.
  [[nodiscard]] static std::expected<Settings, std::string> from_document(
      const quor_formats::binxml::Document& document);

  bool operator==(const Settings&) const = default;
};

// What a drift sample reads of a car runtime (quor_tools::source_vehicle::Runtime): the body's
// world pose (columns right, up, forward, origin), its velocity and the world positions of its
// four wheels.
struct CarReads {
  std::array<float, 16> pose{};
  Vec3 velocity{};
  std::array<Vec3, 4> wheels{};
};

// One car's state on one tick.
struct Sample {
  std::array<Vec3, 4> wheels{};
  std::uint32_t position = 0;  // race position - 1
  std::uint32_t cars = 1;
  Vec3 velocity{};
  std::array<float, 2> heading{};  // x, z of the forward axis
  std::array<float, 2> side{};     // x, z of the right axis
  float progress = 0.0f;           // laps travelled
  float impact = 0.0f;             // the strongest current impact

  static Sample of(const CarReads& car, std::uint32_t position, std::uint32_t cars, float progress, float impact);
};

struct Detector {
  double since_collision = 0.0;
  double since_flag_hit = 9999.0;  // the drift event clears it on a touch of a flag
  float mph = 0.0f;
  float angle_deg = 0.0f;  // unsigned slide angle
  float angle = 0.0f;      // signed, radians
  float speed = 0.0f;      // m/s
  float closeness = 1.0f;  // 0 at a flag's inner radius, 1 at its outer radius and beyond
  float slide_time = 0.0f;
  float battle_multiplier = 1.0f;
  float progress = 0.0f;
  bool drifting = false;
  bool near_flag = false;
  bool updated = false;

  void update(const Settings& settings, std::span<const Vec3> flags, const Sample& sample, float dt);

  bool operator==(const Detector&) const = default;
};

enum class CueKind : std::uint8_t {
  score_tick = 2,
  first_drift = 3,
  combo_grows = 4,  // argument: the new combo count, at most 10
  level = 5,        // argument: the level's index
  close_drift = 6,
  banked = 7,
  crash = 8,
};

struct Cue {
  CueKind kind = CueKind::score_tick;
  std::uint8_t argument = 0;

  bool operator==(const Cue&) const = default;
};

inline constexpr std::size_t max_cues = 64;

struct Rating {
  float score = 0.0f;
  std::int32_t count = 0;

  bool operator==(const Rating&) const = default;
};

struct Scorer {
  std::optional<std::size_t> level;  // difficulty: an index into the settings' bias
  std::vector<Cue> cues;             // unread, at most 64
  std::size_t level_index = 0;       // the next drift type to reach
  std::array<Rating, max_types> ratings{};
  std::array<Rating, max_types> banked_ratings{};
  float tick_timer = 0.0f;
  float scoring_time = 0.0f;
  float banked = 0.0f;
  float drift_score = 0.0f;
  float combo_score = 0.0f;
  std::int32_t combo_count = 0;  // 0 .. 99
  float drift_time = 0.0f;
  float combo_timer = 0.0f;
  float crash_timer = 0.0f;
  float last_progress = 0.0f;
  float max_progress = 0.0f;
  float distance = 0.0f;  // metres of the running drift
  float closest = 1.0f;
  std::int32_t close_count = 0;
  float angle_share = 0.0f;
  std::int32_t direction = 0;  // -1, 0, +1
  float multiplier = 1.0f;
  float last_close = 0.0f;
  float last_close_bonus = 0.0f;
  float tick_multiplier = 1.0f;
  float best_combo = 0.0f;
  float top_mph = 0.0f;
  float longest_distance = 0.0f;
  float longest_score = 0.0f;
  std::array<float, 2> peak{};  // angle, time
  std::int32_t drifts = 0;
  float mean_distance = 0.0f;
  std::array<float, 2> mean_peak{};   // angle, mph
  std::array<float, 2> drift_peak{};  // angle, mph of the running drift
  std::int32_t best_drift = 0;
  std::int32_t best_drift_level = 0;
  float total = 0.0f;  // the shown total
  bool was_scoring = false;
  bool counted = false;
  bool active = false;
  bool near = false;
  bool was_near = false;
  bool armed = false;
  bool close_awarded = false;
  bool fresh = false;
  bool battle = false;     // scores with the battle multiplier
  bool with_cues = false;  // the player's entry
  bool finishing = false;

  void update(const Settings& settings, const Detector& detector, float dt);
  // The running drift joins the combo (its statistics and level rating kept); the combo timer
  // starts at `combo_time`.
  void end_drift(float combo_time);
  // The combo's score times its count joins the banked score.
  void bank(float combo_time);

  bool operator==(const Scorer&) const = default;

 private:
  void cue(CueKind kind, std::uint8_t argument = 0);
};

// How an entrant's race ended.
struct RaceResult {
  float speed = 0.0f;      // m/s at that moment
  bool finished = false;   // finished or out of the race on the track; false for simulated ones
  std::uint32_t laps = 1;  // the event's lap count
};

// The virtual race of the event (quor_tools::virtual_race::VirtualRace) as the drift rules use
// it: the simulated drift score of an entrant nobody drives, for the lap count and the
// entrant's factor.
class SimulatedRace {
 public:
  virtual ~SimulatedRace() = default;
  virtual float drift_score(std::uint32_t laps, float factor) = 0;
};

struct Entry {
  Scorer scorer;
  Detector detector;
  bool finished = false;
  bool estimated = false;  // the score is the virtual race's

  // One tick; nothing once finished.
  void update(const Settings& settings, std::span<const Vec3> flags, const Sample& sample, float dt);
  // Banks the entry once: an entrant that did not finish on the track has its score scaled up to
  // the full laps while still moving, and one without any score takes the virtual race's.
  void finish_race(const Settings& settings, const RaceResult& result, SimulatedRace& race, float factor);

  bool operator==(const Entry&) const = default;
};

// The order sorted, stably, by descending score: the banked score of finished entries, the shown
// total of the others (both truncated). Indices without an entry sort last.
std::vector<std::size_t> classification(std::span<const Entry> entries, std::span<const std::size_t> order);

// The positions of the route's close-drift flags: the entities of its "objects.ens" (with the
// track's "objecttypes.pssg") whose name holds "close_drift_flag", in order. Errors: the files'
// and the readers'.
[[nodiscard]] std::expected<std::vector<Vec3>, std::string> close_drift_flags(const std::filesystem::path& game_root,
                                                                              const route::Route& route);

// One current contact of a car as the car runtime reports it: whether the other party is a body
// of the world (a prop or another car) rather than the track, and that body's id.
struct Contact {
  bool other_body = false;
  std::uint32_t body = 0;
};

// Whether any contact with another body touches one of the flag bodies.
bool split_contacts(std::span<const Contact> contacts, std::span<const std::uint32_t> flag_bodies);

}  // namespace quor_tools::drift
