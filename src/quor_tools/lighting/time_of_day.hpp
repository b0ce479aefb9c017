#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "quor_formats/track/daynight.hpp"
#include "quor_tools/lighting/environment.hpp"
#include "quor_tools/race/route.hpp"

// A route's time of day: whether it runs at a fixed time, at night or through the day-night
// cycle of the track's "daynight.xml", that cycle as interpolating curves by channel name, and
// the small values presentation reads each frame. Times are fractions of a day (0 midnight,
// 0.5 noon) in double precision; channel values are single precision.
namespace quor_tools::time_of_day {

enum class Mode : std::uint8_t { none, timeline, forced_night };

// "None", "Timeline", "ForcedNight".
std::string_view name(Mode mode) noexcept;

// From the route's switches: "supports_time_of_day" gives a timeline, else "headlights_on" a
// forced night, else none.
Mode mode_of(const environment::Flags& flags) noexcept;

// The mode of the route's "track_model" row.
[[nodiscard]] std::expected<Mode, std::string> mode_for_route(const std::filesystem::path& game_root,
                                                              const route::Route& route);

struct Key {
  double time = 0.0;   // day fraction
  float leave = 0.0f;  // the value taken when leaving the key
  float reach = 0.0f;  // the value reached when arriving at it

  bool operator==(const Key&) const = default;
};

// Keys sorted by time, wrapped round the day, and for a wrapping channel (an angle of period P)
// with keys added where the value crosses P, so it always moves the short way round.
class Curve {
 public:
  Curve() = default;
  // Keys are (minute of the day, value) in increasing minutes.
  static Curve make(std::span<const std::pair<std::uint16_t, float>> keys, bool wraps, float period);

  // Linear between the keys around `t`, extrapolated beyond the first and last; 0 for an empty
  // curve.
  float value(double t) const;
  const std::vector<Key>& keys() const noexcept { return keys_; }

 private:
  std::vector<Key> keys_;
};

// The largest "daynight.xml" read.
inline constexpr std::size_t max_source_bytes = 1'048'576;

class Timeline {
 public:
  // The track's "daynight.xml": none when there is no such file; any other failure is an error.
  [[nodiscard]] static std::expected<std::optional<Timeline>, std::string> load(const std::filesystem::path& game_root,
                                                                                const route::Route& route);

  // The channel, looked up lower-cased; none when the timeline has no such channel.
  std::optional<float> value(std::string_view channel, double time) const;
  // The value above 0.5.
  std::optional<bool> flag(std::string_view channel, double time) const;

  // A curve per channel of a day-night file, named in lower case: "rotationangle" wraps with
  // period 360, "skytime" with period 1, the others do not wrap.
  static Timeline from_channels(const quor_formats::daynight::Channels& channels);

  const std::map<std::string, Curve, std::less<>>& curves() const noexcept { return curves_; }

 private:
  std::map<std::string, Curve, std::less<>> curves_;
};

// The cars' headlights from the current headlight channel value.
struct Headlights {
  std::vector<double> switch_on;  // per car; 0 for a car beyond the list
  double value = 0.0;

  double intensity() const;          // the value within 0..1
  double street_light_fade() const;  // a ninth of it, within 0..1
  // On when 4 (value − switch-on) is above 0; the level is that within 0.001..1.
  std::pair<bool, double> car(std::size_t index) const;
};

// "HH:MM:SS" of the time's fraction of a day.
std::string clock_text(double time);
// The two of the six sky textures around the time and the blend between them.
std::tuple<std::size_t, std::size_t, float> sky_textures(float time);
// Between 05:00 and 20:00, both included.
bool is_day(double time);

}  // namespace quor_tools::time_of_day
