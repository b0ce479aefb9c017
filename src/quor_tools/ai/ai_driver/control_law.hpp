#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "quor_tools/ai/ai_driver/ai_data.hpp"
#include "quor_tools/ai/ai_driver/driver.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"

// The stages of one tick of `AiDriver::controls` and the records they hand each other: the
// field as the driver sees it, the traffic around the car, the behaviour chosen and what it
// decided, and the output laws that turn the tick's demands into pedals and wheel.
namespace quor_tools::ai_driver {

// --- small horizontal geometry ---
using Flat = std::array<float, 2>;
inline Flat flat(const Vec3& v) { return {v[0], v[2]}; }
inline Flat flat(const Vec4& v) { return {v[0], v[2]}; }
inline float dot(Flat a, Flat b) { return a[0] * b[0] + a[1] * b[1]; }
inline Flat sub(Flat a, Flat b) { return {a[0] - b[0], a[1] - b[1]}; }
inline Flat add(Flat a, Flat b) { return {a[0] + b[0], a[1] + b[1]}; }
inline Flat scale(Flat a, float s) { return {a[0] * s, a[1] * s}; }
inline float length(Flat a) { return std::sqrt(dot(a, a)); }
// The direction of `a`, its length floored at 0.000001.
inline Flat unit(Flat a) { return scale(a, 1.0f / std::fmax(length(a), 0.000001f)); }
inline Vec3 xyz(const Vec4& v) { return {v[0], v[1], v[2]}; }
inline float dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline float length3(const Vec3& a) { return std::sqrt(dot3(a, a)); }
// The speed of a velocity's three values.
inline float speed_of(const Vec4& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The throttle law's aim when nothing limits the speed.
inline constexpr float no_speed_limit = std::numeric_limits<float>::max();

// Behaviours, by the number the arbiter gives them.
enum Behaviour : std::uint8_t {
  racing = 0,
  overtaking = 1,
  side_by_side = 2,
  avoiding = 3,
  recovering = 4,
  contact_reaction = 5,
  retirement_stop = 6,
  crash = 7,
  controlled_stop = 8,  // never chosen
  race_damaged = 9,
  pulling_over = 10,
  drifting = 11,
  race_start = 12,
};

// A car to follow: its record, how far ahead its position is predicted and the gap to keep.
struct FollowRequest {
  Other car;
  float prediction_time = 0.0f;
  float clearance = 0.0f;
};

// What the chosen behaviour decides for the tick (defaults as set at the start of every tick).
struct Decision {
  float target_speed = no_speed_limit;
  float wanted_offset = 0.0f;
  float merge_factor = 0.0f;
  float throttle_limit = 1.0f;
  float follow_brake = 1.0f;
  std::array<float, 4> wheel_grip{};
  float brake_cap = 1.0f;
  bool brake_for_speed = false;
  bool hold_handbrake = false;
  bool reverse = false;
  bool full_brake = false;
  bool steer_direct = false;
  bool full_track = false;
  bool drift_steer = false;   // the drift behaviour steers with its own gain
  float steer_angle = 0.0f;   // the wheel angle a behaviour gives with steer_direct, rad
  std::optional<FollowRequest> follow;
};

// The demands of the line stage that the output laws take.
struct Demands {
  float speed = 0.0f;
  float slip = 0.0f;
  float target_speed = no_speed_limit;
  float follow_gap = 0.0f;
  float closing_speed = 0.0f;
  bool following = false;
  bool closing = false;
  float brake_demand = 0.0f;
  float heading_error = 0.0f;
  bool hold_window = false;  // the hold after the last brake line runs
};

// One other car as the observation keeps it.
struct Observed {
  std::uint32_t other = 0;  // index into the tick's others
  float gap = 0.0f;          // along the line, this car's arc to its
  float distance = 0.0f;
  float longitudinal = 0.0f;
  std::uint8_t kind = 0;     // the class 1 .. 7 of a classified field, 0 in a small one
  bool taken = false;
};

// The others within view, in order of picking: at most five of a classified field, all within
// 200 m of a field of at most four others.
inline constexpr std::size_t max_records = 19;
inline constexpr std::size_t max_picks = 5;
struct Observation {
  std::array<Observed, max_records> picked{};
  std::size_t count = 0;
  std::span<const Observed> cars() const { return {picked.data(), count}; }
};

// A car beside this one, on the left (0) or the right (1).
struct Beside {
  std::uint32_t other = 0;
  float distance = 0.0f;   // lateral, between the two sides
  Vec4 velocity{};
  Vec3 position{};
  float lateral = 0.0f;    // its offset from this car along this car's right
};

inline constexpr std::size_t max_contacts = 6;
struct Contact {
  std::uint32_t other = 0;
  std::uint8_t zone = 0;  // 1 .. 8
};

// What the traffic stage hands the arbiter and the handlers.
struct Traffic {
  std::optional<std::uint32_t> avoid;            // the car to avoid
  std::array<std::optional<Beside>, 2> beside;   // left, right
  std::uint8_t alongside = 0;                    // cars beside that block
  bool overtake_request = false;
  std::optional<std::uint32_t> overtake;         // the car to overtake
  std::size_t overtake_slot = 0;                 // its slot on the line in use
  std::optional<FollowRequest> follow;
  std::array<Contact, max_contacts> contacts{};
  std::size_t contact_count = 0;
  std::optional<std::uint32_t> in_the_way;       // the car the pass and brake tests ran on
  bool pass = false;                              // it can be passed without braking
  std::uint8_t mode = 2;                          // low four bits above 2: regulate the offset
  float reference_offset = 0.0f;
};

// The tick's measures of this car, shared by the stages.
struct Tick {
  const AiData* data = nullptr;
  const Line* line = nullptr;
  const View* view = nullptr;
  std::span<const Other> others;
  float dt = 0.0f;
  float speed = 0.0f;
  float slip = 0.0f;
  float arc = 0.0f;
  float offset = 0.0f;            // the car's own lateral offset from the line
  Limits limits_at_car{};         // racing limits at the car
  Limits limits_ahead{};          // racing limits at the look-ahead arc
  Limits track_at_car{};          // track limits at the car
  Flat travel{};                  // horizontal unit forward (x, z)
  Flat right{};                   // horizontal unit right
  Vec3 ahead_point{};             // the line's point at the look-ahead arc, at `target_offset`
  float heading_error = 0.0f;     // to `ahead_point`, rad, positive to the right
};

// `x` between two bounds given in either order.
inline float clamp_between(float x, float a, float b) { return std::fmin(std::fmax(x, std::fmin(a, b)), std::fmax(a, b)); }
// (x - a) / (b - a), 0 when the interval is empty.
inline float fraction(float x, float a, float b) { return b == a ? 0.0f : (x - a) / (b - a); }
// An angle into (-pi, pi].
float wrap_angle(float a);

// The angle between the car's velocity and its heading, rad; 0 at 0.5 m/s or less.
float slip_angle(const View& view, float speed);

// --- the stages, in tick order ---

// Each other car's gap along the line from this car, as the field is observed: wrapped round a
// closed line, clamped to the length of an open one; the projection hints kept in the driver.
void measure_gaps(AiDriver& driver, const Tick& tick, std::span<float> gaps);
// The cars within view (`observable_with`).
Observation observable_with(const View& view, std::span<const Other> others, std::span<const float> gaps);
// The alone flag's hysteresis on the nearest observed distance.
void update_alone(AiDriver& driver, const Observation& observation);

// The buffer zone around the car at a speed.
float buffer_zone(const Parameters& p, float speed);
// The zone of this car that another car touches, 0 when they do not touch.
std::uint8_t contact_zone(const View& view, const Other& other, float widen);
// The traffic stage: contacts, path obstacles and lanes, the wrong-way flag, the contact
// trigger, and the cars to follow, overtake, avoid and keep room beside.
Traffic traffic(AiDriver& driver, const Tick& tick, const Observation& observation);

// A behaviour offered to the arbiter with its priority (0: not wanted).
struct Candidate {
  std::uint8_t behaviour = 0;
  std::uint8_t priority = 0;
};
// The behaviour with the highest priority, a later candidate winning only with a strictly
// higher one; racing when none is wanted.
std::uint8_t arbitrate(std::span<const Candidate> candidates);

// The overtaking side for the car to overtake at lateral offset `its` from this car's target
// offset `own`, with the racing limits at the look-ahead arc: 1 pass on the left, 2 on the right,
// 3 far enough apart, 4 no room (follow).
std::uint8_t overtake_side(const Parameters& p, std::uint8_t previous, float its, float own, float half_width,
                           float its_half_width, Limits limits);

// Prepares the race start once, chooses the behaviour, runs its leaving and entering actions
// and its handler; fills the decision.
void behave(AiDriver& driver, const Tick& tick, const Traffic& traffic, const Observation& observation,
            Decision& decision);

// The output laws: smoothed throttle, brake and steering with the AI's own driver aids.
source_vehicle::Controls output_laws(AiDriver& driver, const View& view, const Decision& decision,
                                     const Demands& demands, float dt);

}  // namespace quor_tools::ai_driver
