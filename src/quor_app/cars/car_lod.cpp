/*
 * Decides at which level of detail each car is drawn, where a higher level is coarser. load()
 * reads the settings file and stores the result, or its absence, in a slot that is filled once per
 * process; it has to run before the first setting() call, which otherwise fills the slot with
 * "off". For each car, place() turns its pose and the viewer into a distance and a priority.
 * select() then compares the distances with the setting's limits and hands out the limited places
 * per level in order of priority.
 */
#include "quor_app/cars/car_lod.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <system_error>

#include "quor_base/env.hpp"
#include "quor_base/file.hpp"
#include "quor_base/once.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/scene/matrix.hpp"

namespace quor_app::car_lod {
namespace {

// The settings file is a few hundred bytes; anything near this is not one.
constexpr std::size_t max_settings_bytes = 1 << 20;

// Accepts an optional sign and decimal digits, nothing else. "+12" gives 12 and "-3" gives -3,
// while an empty text, a lone sign, surrounding spaces or a value beyond 32 bits give none.
std::optional<std::int32_t> parse_cap(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  // std::from_chars reads a minus sign but rejects a plus.
  if (text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

// The sign is taken off first and applied to the result at the end, since std::from_chars accepts
// no plus. Infinity and NaN are valid results: in select() a NaN limit matches no car, and an
// infinite one matches any finite distance that reaches it.
std::optional<float> parse_distance(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return std::nullopt;
  // The usual decimal syntax plus the words for infinity and not-a-number; no hexadecimal.
  if (ascii_equal_nocase(body, "inf") || ascii_equal_nocase(body, "infinity")) {
    return negative ? -INFINITY : INFINITY;
  }
  if (ascii_equal_nocase(body, "nan")) return negative ? -NAN : NAN;
  // Keeps out forms that std::from_chars would accept beyond plain decimals, such as "nan(1)".
  if (!std::ranges::all_of(body, [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; })) {
    return std::nullopt;
  }
  float value = 0.0f;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // Checked before the error, because an out-of-range number still reports where its text ended;
  // trailing characters are thus refused in that case too.
  if (end != body.data() + body.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Beyond a float's range: too large reads as infinite, too small as zero, as a correctly
    // rounded reading gives.
    double wide = 0.0;
    // The float is left unset when out of range, so the text is read again as a double: 1e-50 fits
    // one and narrows to 0. If even a double can't hold it, the exponent's sign decides: 1e-400
    // gives 0 and 1e400 infinity.
    const auto wide_read = std::from_chars(body.data(), body.data() + body.size(), wide);
    const auto exponent = body.find_first_of("eE");
    const bool tiny = exponent != std::string_view::npos && exponent + 1 < body.size() && body[exponent + 1] == '-';
    value = wide_read.ec == std::errc{} ? static_cast<float>(wide) : (tiny ? 0.0f : INFINITY);
  } else if (error != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

quor_base::Once<std::optional<Setting>>& slot() {
  // The optional inside the Once separates "not decided yet" from "decided to be off".
  static quor_base::Once<std::optional<Setting>> kept;
  return kept;
}

// The total order of floats: -0 before +0, NaN after every number.
bool total_less(float a, float b) {
  // Two NaNs compare as equivalent. A plain < would break the strict weak ordering that the sort
  // in select() requires as soon as one priority is NaN.
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
  if (a == b) return std::signbit(a) && !std::signbit(b);
  return a < b;
}

}  // namespace

// Matches the name, equals sign and double quote literally, so spaces around the sign or single
// quotes are not recognised. The result is a view into the element's text and lives only as long
// as that text.
std::optional<std::string_view> attribute(std::string_view element, std::string_view name) {
  const std::string pattern = std::string(name) + "=\"";
  const auto at = element.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + pattern.size();
  const auto close = element.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  return element.substr(start, close - start);
}

std::optional<Setting> parse(std::optional<std::string_view> text, const std::optional<std::string>& switch_value) {
  if (switch_value == std::optional<std::string>("0") || !text) return std::nullopt;
  const auto start = text->find("name=\"high\"");
  if (start == std::string_view::npos) return std::nullopt;
  const auto end = text->find("/>", start);
  if (end == std::string_view::npos) return std::nullopt;
  // The searched piece starts at the name attribute, so only attributes written after it are seen.
  const std::string_view element = text->substr(start, end - start);
  Setting setting;
  for (std::size_t i = 0; i < 8; ++i) {
    if (const auto cap = attribute(element, "lod_cap_" + std::to_string(i))) {
      const auto value = parse_cap(*cap);
      // A missing attribute keeps the setting's default, but one that can't be read discards the
      // whole setting instead of mixing it with defaults.
      if (!value) return std::nullopt;
      setting.caps[i] = *value;
    }
    if (const auto distance = attribute(element, "lod_distance_" + std::to_string(i))) {
      const auto value = parse_distance(*distance);
      if (!value) return std::nullopt;
      setting.distances[i] = *value;
    }
  }
  return setting;
}

std::string trace_line(const std::optional<Setting>& setting) {
  if (!setting) return "car_lod version=1 enabled=false\n";
  return "car_lod version=1 set=high caps=" + quor_base::text::list(setting->caps) +
         " distances=" + quor_base::text::list(setting->distances) + "\n";
}

void load(const std::filesystem::path& game_root) {
  const auto switch_value = quor_base::env::var("QUOR_CAR_LOD");
  std::optional<std::string> text;
  // When switched off, the file isn't opened, so text stays empty and neither warning can appear.
  if (switch_value != std::optional<std::string>("0")) {
    const auto path = game_root / "cars" / "carlodsettings.xml";
    if (auto read = quor_base::file::read_text(path, max_settings_bytes)) {
      text = std::move(*read);
    } else {
      quor_base::file::warn_unless_absent(path, quor_base::file::refusal(path.string(), read.error()) +
                                                    "; levels of detail are off");
    }
  }
  auto setting = parse(text ? std::optional<std::string_view>(*text) : std::nullopt, switch_value);
  // Parsed without the switch, so the warning concerns the file's content alone.
  if (text && !parse(std::optional<std::string_view>(*text), std::nullopt)) {
    quor_base::trace::error_line("warning: " + (game_root / "cars" / "carlodsettings.xml").string() +
                                 ": no usable level-of-detail settings; levels of detail are off");
  }
  // Printed before the setting is moved into the slot.
  quor_base::trace::line(trace_line(setting));
  store(std::move(setting));
}

bool store(std::optional<Setting> setting) { return slot().set(std::move(setting)); }

const std::optional<Setting>& setting() {
  return slot().get_or_init([] { return std::optional<Setting>(); });
}

std::vector<std::uint8_t> select(const Setting& setting, const std::vector<Car>& cars) {
  // A copy, so every call starts with the full budgets.
  std::array<std::int32_t, 8> budget = setting.caps;
  std::vector<std::size_t> order(cars.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts indices, so the results can be stored in the order of the cars passed in. Being stable,
  // it lets cars of equal priority keep that order and not trade levels arbitrarily.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return total_less(cars[a].priority, cars[b].priority); });
  std::vector<std::uint8_t> levels(cars.size(), 0);
  for (const std::size_t index : order) {
    const Car& car = cars[index];
    // Level 7 has no limit of its own; it is what remains when the distance is under none of the
    // first seven.
    std::size_t wanted = 7;
    for (std::size_t i = 0; i < 7; ++i) {
      if (car.distance < setting.distances[i]) {
        wanted = i;
        break;
      }
    }
    std::size_t level = car.max_level;
    if (wanted <= car.max_level) {
      // A level without a free place passes the car on to the next coarser one. With one place
      // each at levels 0 and 1, two cars that want 0 and have max_level 2 get 0 and 1. A car whose
      // wanted level is coarser than its max_level skips this and takes max_level directly.
      level = std::max(wanted, car.min_level);
      while (level < car.max_level && budget[level] < 1) ++level;
    }
    level = std::min(level, car.max_level);
    // max_level is given even when its budget is spent, so the count may go below zero; that still
    // reads as no place left.
    budget[level] -= 1;
    levels[index] = static_cast<std::uint8_t>(level);
  }
  return levels;
}

// Tests the eight corners of a fixed box around the car against the view. Only when all of them
// are outside does the car get the fixed distance of 10000.
Placement place(const quor_engine::math::Affine& pose, const Viewer& viewer) {
  using quor_engine::math::Vec3;
  const auto view_from_world = quor_engine::math::inverse(viewer.camera);
  const float t = std::tan(viewer.fov_y / 2.0f);
  bool every_out = true;
  int sideways = 0;
  for (const float x : {-1.0f, 1.0f}) {
    for (const float y : {-0.05f, 1.45f}) {
      for (const float z : {-2.3f, 2.3f}) {
        const Vec3 view = view_from_world.transform_point(pose.transform_point(Vec3{x, y, z}));
        // The camera looks along negative z, so z of 0 or more is beside or behind it. With t =
        // 0.5 and an aspect of 2, a corner 10 metres ahead is inside up to 10 metres sideways and
        // 5 metres up or down.
        const bool out_sideways = view.z >= 0.0f || std::abs(view.x) > -view.z * t * viewer.aspect;
        const bool out = out_sideways || std::abs(view.y) > -view.z * t;
        if (out_sideways) ++sideways;
        if (!out) every_out = false;
      }
    }
  }
  Placement placement;
  // Scaled by the field of view, so zooming in brings cars closer: half the tangent gives half the
  // distance.
  placement.distance =
      every_out ? 10000.0f
                : quor_engine::math::length(pose.translation - viewer.camera.translation) * t / 0.52056706f;
  // Cars partly out at the sides yield their places to those in full view. At distance 20 with
  // four corners out, the priority is 30, but the wanted level still follows from 20.
  const float factor = sideways < 4 ? 1.0f : sideways < 6 ? 1.5f : 2.5f;
  placement.priority = placement.distance * factor;
  return placement;
}

}  // namespace quor_app::car_lod
