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

namespace quor_formats::binxml {
struct Element;
}

// The group and mode mix every race sound is weighed by, and the small functions the sound
// models share: the treble-cut shelf, the Doppler pitch clamp, the treble cut of distant AI
// engines and the stereo panning law.
namespace quor_tools::audio_mix {

inline constexpr std::size_t group_count = 21;
inline constexpr std::size_t mode_count = 9;
inline constexpr std::size_t camera_count = 6;
// The row of `Table::modes` that holds the platform's own levels.
inline constexpr std::size_t platform_row = 9;

// The mix modes, by number.
enum class Mode : std::uint8_t {
  normal = 0,
  talking = 1,
  crashed = 2,
  paused = 3,
  start_line = 4,
  intro = 5,
  end_of_race = 6,
  paused_replay = 7,
  transition = 8,
};
// "Normal", "Talking", ... as the document and the trace records name them.
std::string_view mode_name(Mode mode) noexcept;
std::optional<Mode> mode_named(std::string_view name) noexcept;

// The mix cameras, by number.
enum class Camera : std::uint8_t { internal = 0, bonnet = 1, chase = 2, detached = 3, detached_multi_car = 4, front_end = 5 };
std::optional<std::uint8_t> camera_named(std::string_view name) noexcept;

// The mix groups, by number ("Exhaust" 0 ... "Sense Of Speed" 20).
namespace group {
inline constexpr std::size_t exhaust = 0;
inline constexpr std::size_t engine = 1;
inline constexpr std::size_t hud = 16;
inline constexpr std::size_t ai = 17;
}  // namespace group
std::optional<std::size_t> group_named(std::string_view name) noexcept;

// The document's name, its place under the game root and the largest one read.
inline constexpr std::string_view table_file = "audio/GroupModeVolumes.bin";
inline constexpr std::size_t max_table_bytes = 16u << 20;

// The group mix table: levels in dB per mode (and the platform row), attack times per mode,
// per-camera offsets and the master level. Immutable once read.
struct Table {
  std::array<std::array<float, group_count>, 10> modes;
  std::array<float, 10> attack{};
  std::array<std::array<float, group_count>, camera_count> cameras{};
  float master = 0.0f;

  Table();

  // "audio/GroupModeVolumes.bin" under the game root; a file that cannot be read is
  // "{path}: {reason}".
  [[nodiscard]] static std::expected<Table, std::string> load(const std::filesystem::path& game_root);
  [[nodiscard]] static std::expected<Table, std::string> parse(std::span<const std::uint8_t> bytes);
};

// The numeric attribute of the mix document: the first attribute of that name, trimmed, a
// finite 32-bit decimal; else "GroupModeVolumes: bad `{attribute}` on {element}".
[[nodiscard]] std::expected<float, std::string> number(const quor_formats::binxml::Element& element,
                                                       std::string_view attribute);

// The current mix mode and its cross-faded group levels; one per race, used on the game side.
struct ModeMix {
  std::optional<std::array<float, group_count>> levels;
  std::uint32_t mode = 0;
  std::uint32_t from = 0;
  std::uint32_t back = 0;
  float extra = 0.0f;
  float elapsed = 0.0f;
  float pending = 0.0f;
  float hold = 0.0f;
  bool latched = true;
  bool tied = false;

  // The fixed step the mix advances by.
  static constexpr float step = 1.0f / 60.0f;

  // To `mode` until set again; a mode above 8 or the current one changes nothing.
  void set(std::uint32_t mode);
  // To `mode` for `seconds` (less the attack time of the mode returned to), then back; refused
  // during a pause, a paused replay or a transition, and for the current mode.
  bool set_for(const Table& table, std::uint32_t mode, float seconds);
  // To `mode` until released.
  bool set_tied(std::uint32_t mode);
  bool release();
  // By frame time, in whole steps of 1/60 s; at most one second is caught up.
  void advance(const Table& table, float delta);
  // The level in dB of group `group` (< 21) for camera `camera` (< 6), with `offset` added.
  float group_db(const Table& table, std::uint8_t camera, std::size_t group, float offset) const;

 private:
  void switch_to(std::uint32_t next);
};

// A treble-cut high-shelf filter for one engine voice, used on the audio output thread.
struct Lowpass {
  float a1 = 0.0f;
  float a2 = 0.0f;
  float x1 = 0.0f;
  float x2 = 0.0f;
  float y1 = 0.0f;
  float y2 = 0.0f;
  float gain = 1.0f;
  float b0 = 1.0f;
  float b1 = 0.0f;
  float b2 = 0.0f;

  // The shelf's linear gain, held to 0.001..1 (not a number counts as 1), at `rate` Hz.
  void set(float linear_gain, float rate) noexcept;
  float process(float x) noexcept;
};

// The pitch ratio of a Doppler factor: pitch x factor held to 0.5..2.0 (a product that is not a
// number passes unchanged).
float doppler_pitch(float pitch, float factor) noexcept;

// The treble cut in dB of an AI engine `distance` metres away under mix camera `camera`.
float ai_engine_treble_db(std::uint8_t camera, float distance) noexcept;

// The left and right gains of a source at `offset` in the listener's frame (x right, z
// forward): both 1 straight ahead, sqrt 2 and 0 at the sides.
std::array<float, 2> pan_gains(const std::array<float, 3>& offset) noexcept;

}  // namespace quor_tools::audio_mix
