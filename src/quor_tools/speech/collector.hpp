#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "quor_tools/race/standings.hpp"
#include "quor_tools/speech/car_damage.hpp"
#include "quor_tools/speech/slots.hpp"

// The race as the speech sees it each frame, turned into the race-state vector that the speech
// rules test. The sound side builds a `RaceView` per frame; `Collector` keeps what must be
// remembered between frames (the cars it follows, timers, lap damage, per-car flags) and
// publishes the 391 values.
namespace quor_tools::speech {

// The standings' status codes as the entries carry them.
inline constexpr std::uint8_t racing_code = 4;
inline constexpr std::uint8_t finished_code = 5;
// The code of a standings status: racing 4, finished 5; an estimated or retired entrant has
// neither (0).
std::uint8_t status_code(const race::Status& status) noexcept;

// One car of the field; index 0 is the player's car.
struct Entry {
  bool has_lap_time = false;
  double last_lap_time = 0.0;  // seconds, the newest lap time
  double race_time = 0.0;      // the car's finish time, else the race clock
  double laps = 0.0;           // distance / lap length, folded past the race's laps
  std::uint32_t position = 0;  // 1-based place in the running order, 0 when absent
  std::uint32_t grid_slot = 0;
  std::uint32_t lap_count = 0;  // recorded lap times
  float speed = 0.0f;           // m/s
  float damage_percent = 0.0f;
  std::int32_t key_driver = 0;  // 1 to 24 for a key driver, 0 none
  std::int32_t team = 0;
  float line_distance = 0.0f;  // along the route's AI racing line
  bool finished = false;
  bool is_opponent = false;
  bool terminal = false;  // the car's mechanical state is not the normal one
  bool racing = false;

  // `finished` and `racing` from a standings status code.
  void set_status(std::uint8_t code) noexcept {
    finished = code == finished_code;
    racing = code == racing_code;
  }
};

// The discipline of the event; a normal race is none of the others.
enum class Discipline : std::uint8_t { normal_race, touge, le_mans, drift_battle, drift_free_style, demolition_derby };

struct CareerFacts {
  bool final_race = false;   // of a season
  bool final_event = false;  // of the career
  std::uint32_t race_wins = 0;
  std::uint32_t event_wins = 0;
  float bonus_position = 0.0f;
  std::vector<std::uint32_t> position_points;  // points of each finishing position (index position - 1)
  std::vector<std::uint32_t> points;           // points so far, by car index
  std::optional<std::uint32_t> rival_points;   // a championship rival outside the field
  bool damage_objective = false;
  bool any_damage_indicator = false;
  float one_two = 0.0f;  // the career's 1-2 finish value
};

struct Pacing {
  std::size_t car = 0;
  std::uint32_t kind = 0;  // 7: the car runs normally again
};

struct CarEvent {
  enum class Kind : std::uint8_t {
    tyre_blown = 1,
    engine_blown = 2,
    spun = 3,
    spun_again = 4,
    rolled = 5,
    forced_retire = 6
  };
  std::size_t car = 0;
  Kind kind = Kind::tyre_blown;
  bool value = false;
};

struct Contact {
  bool with_car = false;  // the other party is a car
  std::size_t other = 0;  // the other car's index
  std::size_t car = 0;
};

struct Drift {
  std::uint32_t type = 1;  // 1-based
  bool lost_combo = false;
};

struct RaceView {
  std::vector<Entry> entries;
  std::size_t player = 0;
  std::optional<std::size_t> teammate;
  bool in_race = false;  // the race runs
  bool over = false;
  std::uint32_t car_count = 0;
  double clock = 0.0;  // race clock, seconds
  std::uint32_t event_laps = 0;
  std::uint32_t running_cars = 0;
  std::optional<CareerFacts> career;
  Discipline discipline = Discipline::normal_race;
  float slipstream_drag = 1.0f;  // at most 0.6 in a slipstream
  bool wrong_way = false;
  bool off_track = false;
  bool open_cockpit = false;
  bool bad_start = false;
  float engine_speed = 0.0f;  // the player's, RPM
  float max_engine_speed = 0.0f;
  std::int32_t player_vehicle = 0;
  std::int32_t teammate_vehicle = 0;
  std::int32_t teammate_number = 0;
  std::optional<Drift> drift;
  Car player_car;  // the player's damage summary
  std::vector<Pacing> pacing;
  std::vector<CarEvent> car_events;
  std::vector<Contact> contacts;
  std::vector<std::uint32_t> lost_parts;  // part numbers (`part_id`) the player's car lost
};

// What the collector remembers of one followed car.
struct Record {
  float lap_time_share = 0.0f;  // race_time / laps
  float laps = 0.0f;
  float lap_fraction = 0.0f;
  float time = 0.0f;      // the last lap time once there is one, else the lap time share
  std::uint32_t lap = 0;  // lap_count + 1
  float speed_mph = 0.0f;
  float max_speed_mph = 0.0f;
  std::uint32_t position = 0;
  std::uint32_t previous_position = 0;  // the position before the last change
  std::uint32_t grid_slot = 0;
  bool finished = false;
  bool terminal = false;
  bool racing = false;
  std::int32_t key_driver = 0;  // from the first refresh
  std::int32_t team = 0;        // from the first refresh
  bool refreshed = false;

  void refresh(const Entry& entry) noexcept;
};

class Collector {
 public:
  // Every record and timer cleared, all values 0, active.
  Collector();

  // One frame of the race; `step` is the frame step (0.016 s).
  const Values& update(const RaceView& view, float step);
  // Once per pause: this frame's flags and the followed cars are dropped.
  void pause();
  // Timers, overtakes, followed cars and the per-car flags cleared; `full` also forgets the
  // lap damage, the body damage and the race's outcome and marks a start after a restart;
  // otherwise the collector becomes active again.
  void reset(bool full);
  void restart();
  void flashback();

  const Values& values() const noexcept { return values_; }

 private:
  struct CarFlags {
    float collision_damage = 0.0f;
    float distance = 0.0f;
    float last_damage = 0.0f;
    bool engine_blown = false;
    bool tyre_blown = false;
    bool spun = false;
    bool rolled = false;
    bool forced_retire = false;
    bool collision = false;
    bool terminal = false;
  };
  struct KeyFlags {
    float collision_damage = 0.0f;
    bool collision = false;
    bool terminal = false;
  };
  struct Teammate {
    std::optional<std::size_t> car;
    Record record;
    float collision_damage = 0.0f;
    float last_damage = 0.0f;
    bool tyre_blown = false;
    bool spun = false;
    bool rolled = false;
    bool engine_blown = false;
  };
  // A followed car: which car it is this frame, and its record.
  struct Followed {
    std::optional<std::size_t> car;
    Record record;
    float time_in_position = 0.0f;
  };
  enum class Follow : std::uint8_t { ahead, behind, leader, road_ahead, road_behind };  // ahead: position - 1
  struct Timers {
    float player_position = 0.0f;
    float teammate_position = 0.0f;
    float sat_on_track = 0.0f;
    float slipstream = 0.0f;
    float wrong_way = 0.0f;
    float off_track = 0.0f;
    float no_collision = 0.0f;
  };
  struct Frame {  // cleared after every publication
    bool hit_another_car = false;
    bool car_to_car = false;
    bool ai_spun = false;
    bool ai_rolled = false;
    bool collided_with_teammate = false;
    bool moved_track_position = false;
    std::uint32_t overtaken = 0;
    std::int32_t key_contact = -1;
    bool player_contact = false;
  };
  struct LostParts {
    bool bonnet = false;
    bool bumper = false;
    bool door = false;
    bool rear_wing = false;
    bool right_wing = false;
    bool left_wing = false;
    bool front_wing = false;
  };

  std::int32_t key_driver_of(const RaceView& view, std::size_t car);
  void pacing(const RaceView& view);
  void car_events(const RaceView& view);
  void race_state(const RaceView& view);
  void championship(const RaceView& view);
  void contacts(const RaceView& view);
  void road_order(const RaceView& view);
  void follow(const RaceView& view, float step);
  void timers(const RaceView& view, float step);
  void damage(const RaceView& view);
  void lap_crossing();
  void publish(const RaceView& view);
  void clear_followed();
  void clear_frame();

  Values values_{};

  bool active_ = true;
  bool paused_ = false;
  std::uint64_t frames_ = 0;

  bool in_race_ = false;
  bool end_race_ = false;
  bool on_grid_ = true;
  bool start_after_restart_ = false;
  bool used_flashback_ = false;
  double clock_ = 0.0;
  std::uint32_t car_count_ = 0;
  std::uint32_t event_laps_ = 0;
  std::uint32_t running_cars_ = 0;
  Discipline discipline_ = Discipline::normal_race;
  float pace_time_ = 0.0f;
  std::optional<CareerFacts> career_;
  float won_championship_ = -1.0f;
  float one_two_ = -1.0f;

  std::vector<std::optional<std::int32_t>> key_drivers_;  // cached on first sight, by car
  std::array<CarFlags, ai_cars> cars_{};
  std::array<KeyFlags, key_drivers> keys_{};
  std::int32_t keys_out_ = 0;
  std::int32_t key_team_ = 0;
  Teammate teammate_;
  bool player_collision_ = false;
  bool teammate_collision_ = false;
  LostParts lost_;
  Frame frame_;

  std::vector<std::size_t> road_;
  std::optional<std::size_t> player_;
  Record player_record_;
  std::optional<std::uint32_t> last_player_position_;
  std::optional<float> last_player_laps_;
  std::uint32_t best_position_ = 0;
  std::array<Followed, 5> followed_{};
  Timers timers_;

  std::array<float, 4> regions_{};  // the player's body regions x 100, as last sampled
  float body_damage_ = 0.0f;
  float total_damage_ = 0.0f;
  float last_total_ = 0.0f;
  float damage_last_accident_ = 0.0f;
  float lap_damage_ = 0.0f;
  float previous_lap_damage_ = 0.0f;
  std::uint32_t remembered_lap_ = 1;
  bool crossed_line_ = false;

  std::uint32_t drift_type_ = 0;  // published as the view's type - 1
  bool lost_combo_ = false;
  bool drift_seen_ = false;
};

}  // namespace quor_tools::speech
