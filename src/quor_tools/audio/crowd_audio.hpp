#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_formats/container/binxml.hpp"
#include "quor_tools/audio/ambience_audio.hpp"
#include "quor_tools/audio/collision_audio.hpp"
#include "quor_tools/core/result.hpp"

// The spectators beside the track: a murmur and cheering from the stands the player drives past,
// louder and more excited at speed, and gasps from the people near a crash. The model decides each
// simulation tick which crowd voices start and stop, where they sit, how loud they are and at
// which rate they play; the crowd sound source mixes them.
namespace quor_tools::crowd_audio {

using Vec3 = std::array<float, 3>;
using ambience_audio::Sound;

// A gasp set: the curve of its name (spectator count to volume) and the variety it names.
struct GaspSet {
  collision_audio::Curve curve;
  collision_audio::Variety variety;
};

struct Gasps {
  GaspSet group;                     // "group_gasp", small stands
  GaspSet grand;                     // "grand_gasp", grandstands
  collision_audio::Curve control;    // "gaspControl": impact strength to volume
  collision_audio::Curve distance;   // "gaspDistControl": crash-to-stand distance to volume
};

struct Bank {
  ambience_audio::AutoPlay normal;  // "NormalCrowd"
  ambience_audio::AutoPlay grand;   // "GrandStandCrowd"
  std::optional<Gasps> gasps;
  std::shared_ptr<const std::vector<Sound>> sounds;

  // Reads "CMSamples.dic", "autoplaybanks.bin", "CollisionInfos.bin", "env_crowd.WIP" and
  // "audioVarieties.bin" in root/"audio".
  [[nodiscard]] static Result<std::shared_ptr<const Bank>> load(const std::filesystem::path& root);
};

struct Cell {
  Vec3 min{};
  Vec3 max{};
  Vec3 centre{};
  std::uint32_t count = 0;   // spectators placed in it
  std::uint32_t seated = 0;  // of them in seated (grandstand) sets
};

struct Cells {
  std::vector<std::optional<std::size_t>> grid;  // row-major, width x height
  std::vector<Cell> cells;
  std::array<float, 2> origin{};  // x, z
  std::array<float, 2> size{};    // of one square, x and z
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  // The route's "crowd_standing.bin" and "anims/crowdDefs.xml".
  [[nodiscard]] static Result<Cells> load(const std::filesystem::path& root, std::string_view route);
  [[nodiscard]] static Result<Cells> parse(std::span<const std::uint8_t> placements,
                                           std::span<const std::uint8_t> definitions);
  // The stands within `radius` of `point`, nearest first, at most `limit`: (squared distance, cell).
  std::vector<std::pair<float, std::size_t>> query(const Vec3& point, std::size_t limit, float radius) const;
};

// The names of the seated sets of a crowd definition document: instance sets mapped onto
// grandstand selectors.
std::vector<std::string_view> seated_sets(const quor_formats::binxml::Document& document);

struct Voice {
  std::size_t sound = 0;
  float volume = 0.0f;  // dB, -48..0
  float rate = 1.0f;    // 0.5..2
  Vec3 centre{};
  float near = 0.0f;
  float far = 0.0f;
  float doppler = 0.0f;
  float remaining = 0.0f;  // seconds; infinite for a loop
  bool looped = false;
};

// Kind 0: a voice started in the slot; kind 1: the loop in the slot stopped.
struct Event {
  std::uint32_t kind = 0;
  std::size_t slot = 0;
  bool operator==(const Event&) const = default;
};

struct Recoil {
  Vec3 point{};
  float strength = 0.0f;
  bool side = false;
};

// Impacts gathered per tick into recoils, at most 10 a tick, one report a second.
class Recoils {
 public:
  struct Entry {
    std::size_t car = 0;
    std::array<float, 4> sum{};  // the points' sum and their number
    float impulse = 0.0f;
    bool side = false;
  };
  void add(std::size_t car, const Vec3& point, const Vec3& normal, bool side, float impulse);
  void frame(std::vector<Recoil>& out, float seconds);
  float cooldown() const noexcept { return cooldown_; }

 private:
  std::vector<Entry> current_;
  std::vector<Entry> previous_;
  float cooldown_ = 0.0f;
};

struct CarState {
  Vec3 position{};
  Vec3 heading{};
  float speed = 0.0f;  // m/s
};

struct Gasp {
  bool active = false;
  std::size_t next = 0;
  float strength = 0.0f;
  Vec3 point{};
};

inline constexpr std::size_t voice_slots = 35;
inline constexpr std::size_t default_limit = 10;

class Crowd {
 public:
  Crowd(std::shared_ptr<const Bank> bank, std::uint32_t seed);

  // One step: excitement, voices running out, the listening point, new voices near the stands,
  // loops left behind, a pending gasp. `listening` is read and may be moved ahead of the car.
  void tick(const Cells& cells, const CarState& car, std::size_t mode, Vec3& listening, std::vector<Event>& events,
            float dt);

  std::array<std::optional<Voice>, voice_slots> voices;
  std::shared_ptr<const Bank> bank;
  std::size_t limit = default_limit;
  std::uint32_t loopers = 0;
  float target = 0.0f;
  float level = 0.0f;
  float hold = 0.0f;
  float clock = 0.0f;
  Vec3 position{};
  Vec3 forward{0.0f, 0.0f, 1.0f};
  std::uint32_t seed = 1;
  bool moved = false;
  Gasp gasp;

 private:
  std::uint32_t next() noexcept;
  float unit() noexcept;     // [0, 1)
  float percent() noexcept;  // [0, 100)
  void start_voices(const Cells& cells, const std::vector<std::pair<float, std::size_t>>& stands, float mph,
                    std::size_t mode, std::vector<Event>& events);
  void run_gasp(const Cells& cells, const std::vector<std::pair<float, std::size_t>>& stands, std::vector<Event>& events);
};

// The share of `value` between a curve's two velocity bounds (in either order): 0 at or below the
// lower, 1 at or above the higher.
float share(float value, float a, float b) noexcept;

}  // namespace quor_tools::crowd_audio
