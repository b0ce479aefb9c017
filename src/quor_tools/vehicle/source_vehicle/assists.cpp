/*
 * Turns key=value text into driver aids and back, writes the aids into a car's image, and works
 * out a steering wheel's command from that image. Parsing starts from the defaults and applies the
 * items from left to right, so a later item overrides an earlier one and the first bad item ends
 * the parse. The steering part stands apart from the text: wheel_command compares the raw input
 * with the heading from front_heading, both reading the same image.
 */
#include "quor_tools/vehicle/source_vehicle/assists.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "quor_base/text/ascii.hpp"
#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_tools::source_vehicle::assists {
namespace {

// An empty result means "not a switch word" and is no error yet, as Level::parse goes on to try
// digits. The match is exact; Assists::parse lowers the case beforehand.
std::optional<bool> switch_word(std::string_view word) {
  if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
  if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  return std::nullopt;
}

bool is_any(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (key == k) return true;
  }
  return false;
}

std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }

}  // namespace

std::expected<Level, std::string> Level::parse(std::string_view key, std::string_view value) {
  const std::string message = "assist " + quoted(key) + " needs on, off, 0, 25, 50 or 100";
  // Comes before the digits, so "1" means 100 percent here, while "+1" falls through and is
  // refused.
  if (auto on = switch_word(value)) return Level{static_cast<std::uint8_t>(*on ? 100 : 0)};
  std::string_view digits = value;
  // One sign at each end is dropped, so "+50%" becomes 50; a second one fails the digit test
  // below.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.ends_with('%')) digits.remove_suffix(1);
  if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::unexpected(message);
  }
  const auto percent = quor_base::parse::integer<std::uint32_t>(digits);
  if (!percent || (*percent != 0 && *percent != 25 && *percent != 50 && *percent != 100)) {
    return std::unexpected(message);
  }
  return Level{static_cast<std::uint8_t>(*percent)};
}

std::string Level::text() const {
  if (percent == 0) return "off";
  if (percent == 100) return "on";
  return std::to_string(percent);
}

Level Level::step(Level level, bool up) {
  static constexpr std::uint8_t cycle[] = {0, 25, 50, 100};
  // The place of 100, kept when the byte is none of the four: 60 steps up to 0 and down to 50.
  std::size_t at = 3;
  for (std::size_t i = 0; i < 4; ++i) {
    if (cycle[i] == level.percent) at = i;
  }
  // Adding 3 modulo 4 goes back one place without the unsigned index passing below zero: from
  // place 0 it gives 3, so 0 steps down to 100.
  return Level{cycle[up ? (at + 1) % 4 : (at + 3) % 4]};
}

// 25 gives 203 and 50 gives 178. A byte above 100 counts as full assistance, which also keeps the
// subtraction to values below 100.
std::uint8_t Level::code() const {
  if (percent >= 100) return 0;
  if (percent == 0) return 1;
  return static_cast<std::uint8_t>(228 - percent);
}

std::expected<Assists, std::string> Assists::parse(std::string_view text) {
  Assists a;
  // Changes the result in place, one item per call; an error leaves the whole parse without a
  // result.
  const auto apply = [&](std::string_view item) -> std::expected<void, std::string> {
    // Splits at the first equals sign; a further one stays in the value.
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      return std::unexpected("assist setting " + quoted(item) + " needs key=value");
    }
    const std::string key = quor_base::ascii::lower(item.substr(0, equals));
    const std::string value = quor_base::ascii::lower(item.substr(equals + 1));
    if (is_any(key, {"tcs", "traction", "traction_control"}) || is_any(key, {"abs", "brake", "braking", "braking_assist"})) {
      auto level = Level::parse(key, value);
      if (!level) return std::unexpected(level.error());
      (is_any(key, {"tcs", "traction", "traction_control"}) ? a.traction : a.braking) = *level;
      return {};
    }
    // "all" also sets traction and braking, but takes switch words alone, so "all=50" is refused.
    if (is_any(key, {"scs", "esp", "stability", "stability_control", "all"})) {
      const auto on = switch_word(value);
      if (!on) return std::unexpected("assist " + quoted(key) + " needs on or off");
      a.stability = *on;
      if (key == "all") a.traction = a.braking = Level{static_cast<std::uint8_t>(*on ? 100 : 0)};
      return {};
    }
    if (is_any(key, {"gearbox", "gears", "transmission"})) {
      if (value == "automatic" || value == "auto") {
        a.manual_gearbox = false;
      } else if (value == "manual") {
        a.manual_gearbox = true;
      } else {
        return std::unexpected("gearbox needs automatic or manual");
      }
      return {};
    }
    if (is_any(key, {"input", "device"})) {
      if (is_any(value, {"keyboard", "pad", "gamepad"})) {
        a.wheel_input = false;
      } else if (value == "wheel") {
        a.wheel_input = true;
      } else {
        return std::unexpected("input needs keyboard, pad or wheel");
      }
      return {};
    }
    // Two scales for one field: linearity 0..1 is stretched to response -1..1, so 0.5 gives 0 and
    // 0.7 gives about 0.4, the default.
    if (key == "response" || key == "linearity") {
      const auto number = quor_base::parse::f32(value);
      if (key == "response") {
        // Asking for "not within range" also refuses a NaN, which fails every comparison.
        if (!number || !(std::fabs(*number) <= 1.0f)) return std::unexpected("response needs a number -1..1");
        a.response = *number;
      } else {
        if (!number || !(*number >= 0.0f && *number <= 1.0f)) return std::unexpected("linearity needs a number 0..1");
        a.response = (*number - 0.5f) * 2.0f;
      }
      return {};
    }
    if (key == "damage" || key == "realistic_damage") {
      if (is_any(value, {"0", "off", "none"})) {
        a.damage = 0;
      } else if (is_any(value, {"1", "normal"})) {
        a.damage = 1;
      } else if (is_any(value, {"2", "on", "realistic"})) {
        a.damage = 2;
      } else {
        return std::unexpected("damage needs realistic, normal or off");
      }
      return {};
    }
    // A preset replaces all settings, so items before it are lost and items after it still count:
    // "tcs=0,preset=default" ends with full traction control.
    if (key == "preset") {
      if (value == "default") {
        a = Assists{};
      } else if (value == "none" || value == "pro") {
        a = Assists{0.4f, Level{0}, Level{0}, 2, false, true, false};
      } else {
        return std::unexpected("preset needs default or none");
      }
      return {};
    }
    return std::unexpected("unknown assist setting " + quoted(key));
  };
  for (std::string_view item : quor_base::items(text, "\t ,;")) {
    if (auto applied = apply(item); !applied) return std::unexpected(applied.error());
  }
  return a;
}

std::string Assists::text() const {
  std::string out = "tcs=" + traction.text() + ",stability=" + (stability ? "on" : "off") +
                    ",braking=" + braking.text() + ",gearbox=" + (manual_gearbox ? "manual" : "automatic") +
                    ",input=" + (wheel_input ? "wheel" : "keyboard");
  // With other input the response is left out, so reading the text back gives the default
  // response.
  if (wheel_input) out += ",response=" + quor_base::text::plain(response);
  static constexpr const char* damages[] = {"off", "normal", "realistic"};
  // A byte above 2 is named realistic, which keeps the index inside the array.
  out += std::string(",damage=") + damages[damage <= 2 ? damage : 2];
  return out;
}

namespace {
namespace si = quor_world::standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace hb = si::handling_block;
}  // namespace

void Assists::apply(std::span<std::uint32_t> words) const {
  const si::View image(words);
  set(image, f::stability_off, static_cast<std::uint8_t>(stability ? 0 : 1));
  set(image, f::braking_aid, braking.code());
  set(image, f::traction_aid, traction.code());
  // One choice feeds two fields, so the starter flag is set exactly when the gearbox is automatic.
  const auto automatic = static_cast<std::uint8_t>(manual_gearbox ? 0 : 1);
  set(image, f::starter_turning, automatic);
  set(image, f::engine_running, std::uint8_t{1});
  set(image, f::automatic_gearbox, automatic);
  set(image, f::assisted_steering, static_cast<std::uint8_t>(wheel_input ? 0 : 1));
  set(image, f::damage_model, static_cast<std::int32_t>(damage));
  set(image, f::collision_damage_applies, static_cast<std::uint8_t>(damage != 0 ? 1 : 0));
  // With damage off the wear scale keeps whatever the image holds; 1 writes 1.0 and any higher
  // value 2.0.
  if (damage != 0) set(image, si::in_image(hb::wear_scales[0]), damage == 1 ? 1.0f : 2.0f);
}

float front_heading(std::span<const std::uint32_t> words) {
  const si::ConstView image(words);
  // Speed 3 gives (3 - 2) * 0.5 = 0.5. The size of the speed counts, so reversing blends the same
  // way.
  const float blend = std::clamp((std::fabs(get(image, f::speed)) - 2.0f) * 0.5f, 0.0f, 1.0f);
  const float lock = get(image, f::steering_lock) * get(image, f::steering_input);
  // At standstill this also avoids the quotient below, whose two parts can both be zero there.
  if (blend == 0.0f) return lock;
  // The rear axle's midpoint in the body, carried into the world's directions.
  const quor_world::Vec4 rear =
      (get(image, si::wheel(2, wf::rest_position)) + get(image, si::wheel(3, wf::rest_position))) * 0.5f;
  const quor_world::Vec4 lateral = get(image, f::lateral_axis);
  const quor_world::Vec4 up = get(image, f::up_axis);
  const quor_world::Vec4 forward = get(image, f::forward_axis);
  const quor_world::Vec4 arm = lateral * rear.x + up * rear.y + forward * rear.z;
  // The velocity of the axle's midpoint: the body's own plus what its turning adds at that arm.
  const quor_world::Vec4 v = get(image, f::velocity) + quor_world::cross(get(image, f::angular_velocity), arm);
  // The arctangent of a quotient stays within a quarter turn either way, so driving straight
  // backwards gives 0, just as forwards does. Sideways 1 against forward 10 gives about 0.1
  // radians.
  const double travel = std::atan(static_cast<double>(quor_world::dot(v, lateral)) / quor_world::dot(v, forward));
  const double b = blend;
  return static_cast<float>((1.0 - b) * lock + b * travel);
}

float wheel_command(std::span<const std::uint32_t> words, float s, float response) {
  const si::ConstView image(words);
  const float gain = get(image, f::wheel_rotation) > 50.0f ? 1.0f : 0.6666667f;
  // The limit for the result, with the sign turned; the last line turns it back.
  const float g = -(s * gain);
  // The heading as a share of the full lock. A zero lock makes this non-finite, and the result
  // then comes out as NaN.
  const float fraction = front_heading(words) / get(image, f::steering_lock);
  const float base = fraction - s;
  // The exponent of the curve: response 0 gives 1, a straight line, and 0.4 gives 1.2.
  const float power = response >= 0.0f ? 0.5f * response + 1.0f : 1.0f / ((1.0f - response) * 0.5f);
  float chosen = 0.0f;
  // The float nearest below zero is -0x1p-149, so this lets in zero and above, and pow gets no
  // negative base. Negative values take the other branch, which turns the sign before and after
  // pow.
  if (static_cast<double>(base) >= -0x1p-150) {
    const float u = std::pow(base, power) - fraction;
    chosen = u < -1.0f ? -1.0f : std::min(u, g);
  } else {
    // With response 0, input 0.5 and fraction 0.1, base is -0.4 and u is -0.4 - 0.1 = -0.5. At
    // gain 1 the command is 0.5 again; at gain 2/3 the limit g, about -0.33, is the larger and the
    // command is about 0.33.
    const float u = -std::pow(-base, power) - fraction;
    chosen = g > u ? g : std::min(u, 1.0f);
  }
  return -chosen;
}

}  // namespace quor_tools::source_vehicle::assists
