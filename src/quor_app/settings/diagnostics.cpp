/*
 * Fills the diagnostics record from environment variables and then lets settings keys replace
 * single fields. Tables pair each plain key with a member pointer, so both sources walk the same
 * lists; the fields with their own types or grammar are handled by name. The two sources differ on
 * purpose-built rules: the environment skips values it cannot use, while a settings key reports an
 * error and leaves the record as it was. The finished record is kept once per process, and
 * whichever comes first, a reader or the loader, decides its content.
 */
#include "quor_app/settings/diagnostics.hpp"

#include "quor_base/result.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_app/settings/values.hpp"
#include "quor_base/env.hpp"
#include "quor_base/once.hpp"
#include "quor_base/text/parse.hpp"

namespace quor_app::settings {

namespace {

quor_base::Once<Diagnostics>& diagnostics_record() {
  static quor_base::Once<Diagnostics> DIAGNOSTICS;
  return DIAGNOSTICS;
}

using Text = std::optional<std::string> Diagnostics::*;
using Number = std::optional<double> Diagnostics::*;
using Switch = bool Diagnostics::*;

// How the environment sets a switch.
enum class EnvSwitch {
  // An unset variable also differs from "0", so these switches are on by default, matching the
  // initial values in the record.
  off_only_for_zero,  // on unless exactly "0"
  on_when_present,    // on whatever the value
  on_only_for_one,    // on only for exactly "1"
};

struct TextField {
  std::string_view key;
  Text field;
};
struct NumberField {
  std::string_view key;
  Number field;
};
struct SwitchField {
  std::string_view key;
  Switch field;
  EnvSwitch env;
};

// A key here serves twice: as the settings key, compared exactly, and in upper case as the end of
// the variable name. Keys must therefore be lower case, and renaming one changes both.
constexpr TextField kTexts[] = {
    {"free_look", &Diagnostics::free_look},
    {"effects_camera", &Diagnostics::effects_camera},
    {"prop_script", &Diagnostics::prop_script},
    {"damage_camera", &Diagnostics::damage_camera},
    {"float_check", &Diagnostics::float_check},
};

constexpr NumberField kNumbers[] = {
    {"prop_script_speed", &Diagnostics::prop_script_speed},
    {"replay_capture", &Diagnostics::replay_capture},
    {"flashback_capture", &Diagnostics::flashback_capture},
    {"results_continue", &Diagnostics::results_continue},
    {"results_shot", &Diagnostics::results_shot},
    {"tick_delay_ms", &Diagnostics::tick_delay_ms},
};

// The last column governs the environment only. The settings path ignores it and reads an on-off
// word for each of these keys.
constexpr SwitchField kSwitches[] = {
    {"ground_effects", &Diagnostics::ground_effects, EnvSwitch::off_only_for_zero},
    {"tick_interpolation", &Diagnostics::tick_interpolation, EnvSwitch::off_only_for_zero},
    {"ground_trace", &Diagnostics::ground_trace, EnvSwitch::on_when_present},
    {"autopilot", &Diagnostics::autopilot, EnvSwitch::on_when_present},
    {"look_back", &Diagnostics::look_back, EnvSwitch::on_when_present},
    {"damage_zones", &Diagnostics::damage_zones, EnvSwitch::on_when_present},
    {"car_script", &Diagnostics::car_script, EnvSwitch::on_when_present},
    {"replay_slow", &Diagnostics::replay_slow, EnvSwitch::on_only_for_one},
    {"replay_terminal", &Diagnostics::replay_terminal, EnvSwitch::on_only_for_one},
    {"results_art_off", &Diagnostics::results_art_off, EnvSwitch::on_only_for_one},
    {"livery_carousel_off", &Diagnostics::livery_carousel_off, EnvSwitch::on_only_for_one},
    {"present_trace", &Diagnostics::present_trace, EnvSwitch::on_only_for_one},
};

std::optional<std::string> env_for(std::string_view key) {
  std::string name = "QUOR_";
  // Changes ASCII letters only, whatever the locale: "tick_delay_ms" becomes "QUOR_TICK_DELAY_MS",
  // with the underscores kept.
  for (char c : key) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return quor_base::env::var(name.c_str());
}

std::string needs_number(std::string_view key) {
  return "setting `" + std::string(key) + "` needs a number";
}

// The match is exact, so "OFF" is not an off word here and a text field would store it as its
// value.
bool off_word(std::string_view value) { return value.empty() || value == "off"; }

}  // namespace

Diagnostics Diagnostics::from_env() {
  Diagnostics d;
  // No off word is applied here: QUOR_FREE_LOOK=off stores the text "off", whereas the settings
  // key with that value clears the field.
  for (const TextField& f : kTexts) d.*f.field = env_for(f.key);
  if (const auto value = env_for("texture_fallback")) {
    // The test is for a successful reading, not for a chosen format. An off word succeeds with an
    // empty optional, which is then stored.
    if (auto path = texture_path("texture_fallback", *value)) d.texture_fallback = *std::move(path);
  }
  for (const NumberField& f : kNumbers) {
    if (const auto value = env_for(f.key)) {
      if (const auto number = quor_base::parse::f64(*value)) d.*f.field = *number;
    }
  }
  // Handled apart from the table because a pointer to an optional double member cannot name this
  // optional float.
  if (const auto value = env_for("camera_fps")) {
    if (const auto number = quor_base::parse::f32(*value)) d.camera_fps = *number;
  }
  if (const auto value = env_for("max_ticks_per_frame")) {
    // A count above 32 bits is refused rather than wrapped: 4294967296 leaves the field unset, as
    // does -1.
    if (const auto count = quor_base::parse::integer<std::uint32_t>(*value)) d.max_ticks_per_frame = *count;
  }
  for (const SwitchField& f : kSwitches) {
    const auto value = env_for(f.key);
    switch (f.env) {
      case EnvSwitch::off_only_for_zero:
        // Comparing whole optionals covers the unset case without a separate test: nullopt is
        // unequal to "0" and so gives true, and below it is unequal to "1" and so gives false.
        d.*f.field = value != std::optional<std::string>("0");
        break;
      case EnvSwitch::on_when_present:
        d.*f.field = value.has_value();
        break;
      case EnvSwitch::on_only_for_one:
        d.*f.field = value == std::optional<std::string>("1");
        break;
    }
  }
  if (const auto value = env_for("window_shots"); value && !off_word(*value)) {
    // One bad entry drops the whole list: "1,,2" gives no times at all, not 1 and 2.
    d.window_shots = seconds_list(*value).value_or(std::vector<float>{});
  }
  if (const auto value = env_for("window_frames")) {
    d.window_frames = frame_range(*value).value_or(std::vector<float>{});
  }
  return d;
}

// The first matching key returns, so control reaches the final error only for an unknown key. In
// every branch the value is read completely before the field is assigned, which keeps the old
// value when reading fails.
std::expected<void, std::string> Diagnostics::apply(std::string_view key, std::string_view value) {
  for (const TextField& f : kTexts) {
    if (key != f.key) continue;
    if (off_word(value)) {
      this->*f.field = std::nullopt;
    } else {
      this->*f.field = std::string(value);
    }
    return {};
  }
  if (key == "texture_fallback") {
    auto path = texture_path(key, value);
    // The error already names the key and the accepted words, so it is passed on unchanged.
    if (!path) return std::unexpected(std::move(path).error());
    texture_fallback = *std::move(path);
    return {};
  }
  for (const NumberField& f : kNumbers) {
    if (key != f.key) continue;
    const auto number = quor_base::parse::f64(value);
    if (!number) return std::unexpected(needs_number(key));
    this->*f.field = *number;
    return {};
  }
  if (key == "camera_fps") {
    const auto number = quor_base::parse::f32(value);
    if (!number) return std::unexpected(needs_number(key));
    camera_fps = *number;
    return {};
  }
  if (key == "max_ticks_per_frame") {
    const auto count = quor_base::parse::integer<std::uint32_t>(value);
    if (!count) return std::unexpected(needs_number(key));
    max_ticks_per_frame = *count;
    return {};
  }
  for (const SwitchField& f : kSwitches) {
    if (key != f.key) continue;
    // Returns the error from the on-off reading at once, before the field is touched.
    QUOR_TRY(const auto state, on(key, value));
    this->*f.field = state;
    return {};
  }
  if (key == "window_shots") {
    if (off_word(value)) {
      window_shots.clear();
      return {};
    }
    auto list = seconds_list(value);
    if (!list) return std::unexpected(needs_number(key));
    window_shots = *std::move(list);
    return {};
  }
  if (key == "window_frames") {
    auto range = frame_range(value);
    // A wrong number of entries gets the same message as a malformed one, since the range reader
    // returns only nullopt for both.
    if (!range) return std::unexpected(needs_number(key));
    window_frames = *std::move(range);
    return {};
  }
  return std::unexpected("unknown diagnostics setting `" + std::string(key) + "`");
}

// The environment is read only if the record is still empty; variables changed after that have no
// effect on it.
const Diagnostics& diagnostics() { return diagnostics_record().get_or_init(Diagnostics::from_env); }

const Diagnostics* fixed_diagnostics() noexcept { return diagnostics_record().get(); }

bool store_diagnostics(Diagnostics record) { return diagnostics_record().set(std::move(record)); }

std::expected<std::optional<TextureFallback>, std::string> texture_path(std::string_view key,
                                                                        std::string_view value) {
  const std::string word = quor_base::ascii::lower(value);
  if (word == "rgba8") return TextureFallback::rgba8;
  if (word == "etc2") return TextureFallback::etc2;
  // Passes the value as written, not the lower-cased copy. The error from this reading is replaced
  // below, because it would not mention the two format words.
  const auto state = on(key, value);
  if (!state) return std::unexpected("setting `" + std::string(key) + "` needs etc2, rgba8, on or off");
  if (*state) return TextureFallback::rgba8;
  return std::nullopt;
}

// Has three outcomes: nullopt for a bad value, an empty list for off, and two numbers for a range.
// For example, "10,20" gives {10, 20}, while "10" and "1,2,3" give nullopt.
std::optional<std::vector<float>> frame_range(std::string_view value) {
  if (off_word(value)) return std::vector<float>{};
  auto list = seconds_list(value);
  if (!list || list->size() != 2) return std::nullopt;
  return list;
}

}  // namespace quor_app::settings
