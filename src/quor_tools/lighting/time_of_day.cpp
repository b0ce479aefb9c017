#include "quor_tools/lighting/time_of_day.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_tools/lighting/environment.hpp"

namespace quor_tools::time_of_day {
namespace {

// Where the value of a wrapping channel crosses the period between two keys: `fraction` of the
// way from t0 to t1. Two neighbours exactly one period apart (0 beside 360) cross nowhere in
// between and give 0 / 0; the crossing key then stands at t0, so the curve holds that angle.
// Values beyond the period can give a division by zero as well; no key may be non-finite.
double crossing(double t0, double t1, float fraction) {
  if (!std::isfinite(fraction)) return t0;
  return t0 + (t1 - t0) * static_cast<double>(fraction);
}

}  // namespace

std::string_view name(Mode mode) noexcept {
  switch (mode) {
    case Mode::none:
      return "None";
    case Mode::timeline:
      return "Timeline";
    case Mode::forced_night:
      return "ForcedNight";
  }
  return "None";
}

Mode mode_of(const environment::Flags& flags) noexcept {
  if (flags.supports_time_of_day) return Mode::timeline;
  if (flags.headlights_on) return Mode::forced_night;
  return Mode::none;
}

std::expected<Mode, std::string> mode_for_route(const std::filesystem::path& game_root, const route::Route& route) {
  QUOR_TRY(const auto flags, environment::flags(game_root, route));
  return mode_of(flags);
}

Curve Curve::make(std::span<const std::pair<std::uint16_t, float>> keys, bool wraps, float period) {
  Curve curve;
  if (keys.empty()) return curve;
  std::vector<Key> sorted;
  sorted.reserve(keys.size() + 2);
  for (const auto& [minute, value] : keys) sorted.push_back({static_cast<double>(minute) / 1440.0, value, value});
  // The day wraps: the last key again a day early, the first again a day late.
  const Key first = sorted.front();
  const Key last = sorted.back();
  if (first.time != 0.0) sorted.push_back({last.time - 1.0, last.leave, last.reach});
  if (last.time != 1.0) sorted.push_back({first.time + 1.0, first.leave, first.reach});
  std::ranges::stable_sort(sorted, {}, &Key::time);
  if (!wraps) {
    curve.keys_ = std::move(sorted);
    return curve;
  }
  curve.keys_.reserve(sorted.size() * 2);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    curve.keys_.push_back(sorted[i]);
    if (i + 1 == sorted.size()) break;
    const double t0 = sorted[i].time;
    const double t1 = sorted[i + 1].time;
    const float q0 = sorted[i].leave;
    const float q1 = sorted[i + 1].reach;
    if (q1 - q0 > period / 2.0f) {
      // Down through 0: arrive at 0, leave from the period.
      curve.keys_.push_back({crossing(t0, t1, q0 / (q0 - (q1 - period))), period, 0.0f});
    } else if (q1 - q0 < -period / 2.0f) {
      // Up through the period: arrive at it, leave from 0.
      curve.keys_.push_back({crossing(t0, t1, (period - q0) / ((period + q1) - q0)), 0.0f, period});
    }
  }
  return curve;
}

float Curve::value(double t) const {
  if (keys_.empty()) return 0.0f;
  if (keys_.size() == 1) return keys_.front().leave;
  std::size_t i = 0;
  while (i + 2 < keys_.size() && keys_[i + 1].time < t) ++i;
  const Key& a = keys_[i];
  const Key& b = keys_[i + 1];
  const double span = b.time - a.time;
  // A crossing key can share its neighbour's time; that segment has only its arrival value.
  if (span == 0.0) return b.reach;
  const double v = static_cast<double>(a.leave) +
                   (static_cast<double>(b.reach) - static_cast<double>(a.leave)) * (t - a.time) / span;
  return quor_base::round_to_f32(v);
}

Timeline Timeline::from_channels(const quor_formats::daynight::Channels& channels) {
  Timeline timeline;
  for (const auto& [channel, keys] : channels) {
    std::string lower = quor_base::unicode::to_lower(channel);
    const bool angle = lower == "rotationangle";
    const bool sky = lower == "skytime";
    timeline.curves_.insert_or_assign(std::move(lower), Curve::make(keys, angle || sky,
                                                                    angle ? 360.0f
                                                                    : sky ? 1.0f
                                                                          : 0.0f));
  }
  return timeline;
}

std::expected<std::optional<Timeline>, std::string> Timeline::load(const std::filesystem::path& game_root,
                                                                   const route::Route& route) {
  const std::string relative = route.track_file("daynight.xml");
  // Only a file that is not there means no timeline; a folder that cannot be searched, say, is an
  // error like any other.
  // (A link to nothing is an error too: the look-up does not follow links.)
  std::error_code error;
  (void)std::filesystem::symlink_status(game_root / relative, error);
  if (error == std::errc::no_such_file_or_directory) return std::nullopt;
  if (error) return std::unexpected(relative + ": " + error.message());
  auto bytes = game_file::read(game_root, relative, max_source_bytes, "daynight source exceeds bound");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const auto document = quor_formats::binxml::read(*bytes);
  if (!document) return game_file::named(relative, document.error());
  const auto timepoints = quor_formats::daynight::read(*document);
  if (!timepoints) return game_file::named(relative, timepoints.error());
  return from_channels(timepoints->channels);
}

std::optional<float> Timeline::value(std::string_view channel, double time) const {
  const auto found = curves_.find(quor_base::unicode::to_lower(channel));
  if (found == curves_.end()) return std::nullopt;
  return found->second.value(time);
}

std::optional<bool> Timeline::flag(std::string_view channel, double time) const {
  const auto v = value(channel, time);
  if (!v) return std::nullopt;
  return *v > 0.5f;
}

double Headlights::intensity() const { return std::clamp(value, 0.0, 1.0); }

double Headlights::street_light_fade() const { return std::clamp(value / 9.0, 0.0, 1.0); }

std::pair<bool, double> Headlights::car(std::size_t index) const {
  const double s = index < switch_on.size() ? switch_on[index] : 0.0;
  const double d = 4.0 * (value - s);
  return {d > 0.0, std::clamp(d, 0.001, 1.0)};
}

std::string clock_text(double time) {
  double fraction = time - std::trunc(time);
  if (fraction < 0.0) fraction += 1.0;
  const std::uint64_t seconds = quor_base::saturating_cast<std::uint64_t>(fraction * 86'400.0) % 86'400;
  const auto two = [](std::uint64_t v) {
    return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
  };
  return two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
}

std::tuple<std::size_t, std::size_t, float> sky_textures(float time) {
  float f = std::fmod((time + 10.0f) * 6.0f, 6.0f);
  if (f < 0.0f) f += 6.0f;
  const std::size_t first = std::min<std::size_t>(5, quor_base::saturating_cast<std::size_t>(f));
  const std::size_t second = first == 5 ? 0 : first + 1;
  return {first, second, f - static_cast<float>(first)};
}

bool is_day(double time) {
  const double hours = 24.0 * time;
  return hours >= 5.0 && hours <= 20.0;
}

}  // namespace quor_tools::time_of_day
