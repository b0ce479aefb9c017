#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/audio/collision_audio.hpp"

// The game side of the collision sound: each tick the physics' impacts of every car become
// one-shot requests (impacts, roof and bottom hits, landings, sweeteners, glass, the player's body
// knocks) and one scrape loop per car. Levels are dB (-48..0), pitches playback-rate factors.
// Runs on the game thread only.
namespace quor_tools::collision_audio {

using Vec3 = std::array<float, 3>;

// Mix groups of the requests.
inline constexpr unsigned player_group = 4;        // "Panel Coll"
inline constexpr unsigned opponent_group = 17;     // "AI"
inline constexpr unsigned displacement_group = 8;  // "Displacement"

// One impact of a car's body this tick, as the physics reports it.
struct Impact {
  Vec3 position{};   // world
  Vec3 direction{};  // the push on this car's body, unit length
  float strength = 0.0f;
  enum class Touched : std::uint8_t { object, car, track } touched = Touched::object;
  std::optional<std::string> surface;  // the track's surface material at the point, when it touched the track
};

// What the runtime tells of a car for this tick.
struct Motion {
  std::array<Vec3, 4> pose{};  // columns: right X, up Y, forward Z, position
  float mass = 0.0f;
  Vec3 velocity{};
};

// One car's view for one tick.
struct Car {
  bool touching = false;
  Vec3 push{};
  std::array<Vec3, 4> pose{};
  float mass = 0.0f;
  float bottom = 0.0f;
  float top = 0.0f;
  Vec3 velocity{};
  bool player = false;

  static Car of(const Motion& motion, bool player, std::span<const Impact> impacts, float bottom, float top);
  const Vec3& position() const { return pose[3]; }
};

struct Contact {
  std::optional<std::string> material;  // "WALL", "CAR_" or the track's surface; absent when unclassified
  Vec3 position{};
  float strength = 0.0f;
};

struct Play {
  std::string variety;
  unsigned group = 0;
  float level = 0.0f;
  float pitch = 1.0f;
  Vec3 position{};
};

struct Scrape {
  std::string info;
  float intensity = 0.0f;
  float level = 0.0f;
  float pitch = 0.0f;
  Vec3 offset{};
  std::uint8_t side = 0;
};

// A scrape loop to keep playing in the slot of the car.
struct LoopRequest {
  std::string variety;
  unsigned group = 0;
  float level = 0.0f;
  float pitch = 1.0f;
  Vec3 offset{};
};

// Where a point lies on a car: kind 0 front or back, 1 the sides, 2 the roof; 255 unclassified.
struct Mode {
  std::uint8_t kind = 255;
  std::uint8_t side = 0;
  bool classified() const { return kind != 255; }
};
Mode classify_mode(const Car& car, const Vec3& point);

// The impacts as the listener hears them: materials by what they touched, for classified points.
std::vector<Contact> contacts_of(const Car& car, std::span<const Impact> impacts);

// Tries to put the mix into the crash mode; true when it did.
using CrashHook = std::function<bool()>;

class Listener {
 public:
  explicit Listener(std::shared_ptr<const Bank> bank);

  void tick(float dt);
  void contacts_crashing(std::size_t car_index, const Car& car, std::span<const Contact> contacts,
                         const CrashHook& hook, std::vector<Play>& plays);
  void landing(std::size_t car_index, const Car& car, bool airborne, const CrashHook& hook, std::vector<Play>& plays,
               float dt);
  void displacement(const Car& car, const Vec3& angular_velocity, std::vector<Play>& plays);
  void glass(const Car& car, unsigned window, bool smashed, std::vector<Play>& plays);
  std::optional<LoopRequest> scrape_frame(std::size_t car_index, const Car& car);
  // A one-shot of the info at position zero, with the cool-down; the damage sounds use it.
  std::optional<Play> cooled(std::string_view info, unsigned group, float strength);

  const std::vector<std::optional<Scrape>>& scrapes() const { return scrapes_; }
  const Bank& bank() const { return *bank_; }

 private:
  void impact(std::string_view name, const Vec3& position, unsigned group, bool player, const CrashHook& hook, float x,
              std::vector<Play>& plays);
  bool one_shot(std::string_view info, const Vec3& position, unsigned group, bool cool, float x,
                std::vector<Play>& plays);
  void sweetener(std::string_view info, const Vec3& position, unsigned group, float x, std::vector<Play>& plays);
  bool cooling(const std::string& variety);
  void levels(std::size_t car_index, const Car& car);
  std::uint32_t random();
  std::pair<float, float>& air(std::size_t car_index);

  std::shared_ptr<const Bank> bank_;
  std::vector<std::optional<Scrape>> scrapes_;
  std::vector<std::pair<float, float>> air_;  // air time, accumulated time
  std::optional<Vec3> last_spin_;
  std::map<std::string, std::pair<float, float>, std::less<>> cooldowns_;  // elapsed, cool-down
  std::uint32_t seed_ = 0x2545F491u;
};

}  // namespace quor_tools::collision_audio
