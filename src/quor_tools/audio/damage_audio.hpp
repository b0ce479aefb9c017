#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/audio/collision_audio.hpp"
#include "quor_tools/audio/collision_listener.hpp"

// The sounds of a damaged player car, worked out once a tick: the damaged engine's drone, the
// damaged brakes' grinding, the damaged steering's whine and wobble, the damaged suspension's
// knocks, and every car's suspension thumps. The result lists the loops to keep playing, the loop
// slots to stop and the one-shots to start; the collision sound system places and sends them.
namespace quor_tools::damage_audio {

using collision_audio::Bank;
using collision_audio::Listener;

// What the sounds need of one car for one tick.
struct Input {
  std::array<bool, 4> wheel_flags{};
  float engine_damage = 0.0f;
  float brake = 0.0f;
  float steering = 0.0f;
  float rev_ratio = 0.0f;
  std::array<float, 12> part_damage{};  // 0-3 a first group (2 and 3 the steering), 4-7 suspension, 8-11 brakes
  std::array<float, 4> suspension{};
  float speed = 0.0f;

  // From the car's state record (words past its end read as 0) and its body velocity.
  static Input vehicle(std::span<const std::uint32_t> words, const std::array<float, 3>& velocity);
};

// Where a sound is placed on the car.
struct Place {
  enum class Tag : std::uint8_t { engine, steering, wheel } tag = Tag::engine;
  std::uint8_t wheel = 0;
  bool operator==(const Place&) const = default;
};

inline constexpr unsigned engine_group = 1;        // "Engine"
inline constexpr unsigned displacement_group = 8;  // "Displacement"
inline constexpr unsigned other_mech_group = 9;    // "Other Mech"

struct Loop {
  Place place;
  std::string name;
  unsigned slot = 0;  // 0 engine, 1-4 the brakes of wheels 0-3, 5 steering
  unsigned group = 0;
  float level = 0.0f;
  float pitch = 1.0f;
};

struct Shot {
  Place place;
  std::string variety;
  unsigned group = displacement_group;
  float level = 0.0f;
  float pitch = 1.0f;
};

struct Frame {
  std::vector<Loop> loops;
  std::vector<unsigned> stops;
  std::vector<Shot> shots;
};

// One of the impact variety's three collision infos for the value x: the first whose range holds
// x, else the third; its name and curve.
std::optional<std::pair<std::string, collision_audio::Curve>> pick(const Bank& bank, std::string_view impact, float x);

struct Damage {
  std::array<bool, 4> latched{};
  std::array<float, 4> brake_smooth{};
  std::array<float, 4> previous{};
  std::array<float, 4> knock_timer{};
  float steer_smooth = 0.0f;
  float wobble_phase = 0.0f;
  bool engine_on = false;
  std::array<bool, 4> brake_on{};
  bool steer_on = false;

  Frame frame(const Bank& bank, Listener& listener, const Input& input, float dt);

 private:
  void suspension(const Bank& bank, Listener& listener, const Input& input, Frame& out);
  void engine(const Input& input, Frame& out);
  void brakes(const Input& input, Frame& out);
  void steering_loop(const Bank& bank, const Input& input, Frame& out);
};

}  // namespace quor_tools::damage_audio
