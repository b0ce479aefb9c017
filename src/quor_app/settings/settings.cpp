/*
 * Turns sectioned key = value text into one Settings, taken from the data folder's event.ini and
 * settings.ini and from files named on the command line. load reads the files in order and passes
 * each to Settings::apply, which goes line by line and hands a key to its section's function.
 * Since the files share one Settings, a later value replaces an earlier one, while the ai, input
 * and assists sections are gathered as text that grows from file to file. The first refused line
 * ends the load, and the data folder and diagnostics are stored only after every file has passed.
 */
#include "quor_app/settings/settings.hpp"

#include <array>
#include <system_error>

#include "quor_app/graphics/graphics.hpp"
#include "quor_app/platform/mobile.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/file.hpp"
#include "quor_base/items.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/trace.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_tools/race/series/series.hpp"

namespace quor_app::settings {
namespace {

using quor_base::unicode::trim;

std::string quoted_key(std::string_view key) { return "`" + std::string(key) + "`"; }
std::string needs_number(std::string_view key) { return "setting " + quoted_key(key) + " needs a number"; }

// Drops the parser's own error, so that callers can word the message around their key.
template <class T>
std::optional<T> number(std::string_view text) {
  auto value = quor_base::parse::integer<T>(text);
  if (!value) return std::nullopt;
  return *value;
}

// A comma-separated list of integers; `skip_empty` drops empty items instead of refusing them.
template <class T>
std::optional<std::vector<T>> numbers(std::string_view text, bool skip_empty) {
  // One bad item refuses the whole list; the caller's field is assigned only from a complete one.
  // With skip_empty "1,,2" gives {1, 2}, without it the list is refused.
  std::vector<T> out;
  for (std::string_view item : quor_base::split_trimmed(text, ',')) {
    if (item.empty() && skip_empty) continue;
    auto value = number<T>(item);
    if (!value) return std::nullopt;
    out.push_back(*value);
  }
  return out;
}

// An absolute path stands as written; a relative one is taken from `base`, not from the process's
// working folder.
std::filesystem::path joined(const std::filesystem::path& base, std::string_view value) {
  std::filesystem::path path(value);
  return path.is_absolute() ? path : base / path;
}

bool none_or_off(std::string_view value) {
  return quor_base::ascii::iequals(value, "none") || quor_base::ascii::iequals(value, "off");
}

// Stores a switch.
Result<> store_on(std::string_view key, std::string_view value, auto& field) {
  // The field is written only after the value is accepted, so a refused one leaves the earlier
  // setting in place.
  auto switched = on(key, value);
  if (!switched) return std::unexpected(std::move(switched.error()));
  field = *switched;
  return {};
}

// Stores a parser's result or passes its message on.
template <class T>
Result<> store(std::expected<T, std::string> value, auto& field) {
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}

// Case matters here, unlike for most words in the settings: "off" and "M_07" pass, "OFF" and
// "m_07" do not.
bool audio_name_ok(std::string_view value) {
  if (value == "off") return true;
  // The length is tested first, which makes the two index reads valid. Four characters mean at
  // least two digits, so "M_7" fails while "M_123" passes.
  if (value.size() < 4 || (value[0] != 'M' && value[0] != 'F' && value[0] != 'N') || value[1] != '_') return false;
  for (char c : value.substr(2)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Applies one key of [game]. The key arrives in lower case and the value already trimmed and
// unquoted, as apply_line prepares them.
Result<> apply_game(Settings& s, std::string_view key, std::string_view value) {
  if (key.starts_with("speech_")) {
    // The record comes into being with the first speech_ key and is shared by the later ones, so
    // its presence tells that some speech setting was given.
    if (!s.speech_record) s.speech_record.emplace();
    Speech& speech = *s.speech_record;
    const std::string count_message = "[game] " + std::string(key) + " needs a count";
    const std::string number_message = "[game] " + std::string(key) + " needs a number";
    if (key == "speech_one_two") return store_on(key, value, speech.one_two);
    if (key == "speech_no_damage") return store_on(key, value, speech.no_damage);
    if (key == "speech_final_race") return store_on(key, value, speech.final_race);
    if (key == "speech_final_event") return store_on(key, value, speech.final_event);
    if (key == "speech_race_wins" || key == "speech_event_wins") {
      // Trimmed once more because blanks inside quotes survive unquoting: `" 3 "` arrives here as
      // ` 3 `.
      auto count = number<std::uint32_t>(trim(value));
      if (!count) return fail(count_message);
      (key == "speech_race_wins" ? speech.race_wins : speech.event_wins) = *count;
      return {};
    }
    if (key == "speech_bonus_place" || key == "speech_standing_absent") {
      auto place = number<std::int32_t>(trim(value));
      if (!place) return fail(number_message);
      if (key == "speech_bonus_place") {
        speech.bonus_place = *place;
      } else {
        speech.standing_absent = *place;
      }
      return {};
    }
    if (key == "speech_standing") {
      // Empty items are dropped, so a trailing comma does no harm.
      auto standing = numbers<std::int32_t>(value, true);
      if (!standing) return fail(number_message);
      speech.standing = std::move(*standing);
      return {};
    }
    return fail("unknown setting " + quoted_key(key));
  }
  if (key == "root") {
    if (quor_base::ascii::iequals(value, "auto")) {
      // "auto" clears the root, which lets a later file undo one set by an earlier file.
      s.root.reset();
    } else {
      s.root = std::string(value);
    }
    return {};
  }
  // The assignment binds tighter than the comma, so the value is stored first and an empty,
  // successful Result is returned.
  if (key == "car") return s.car = std::string(value), Result<>{};
  if (key == "route") return s.route = std::string(value), Result<>{};
  if (key == "opponent_cars") return s.opponent_cars = std::string(value), Result<>{};
  if (key == "rival") {
    auto rule = name_tag::RivalRule::parse(value);
    if (!rule) return fail("[game] rival needs leader or an opponent number");
    s.rival = *rule;
    return {};
  }
  if (key == "points") {
    auto points = numbers<std::int32_t>(value, false);
    if (!points) return fail("[game] points needs numbers");
    s.points = std::move(*points);
    return {};
  }
  if (key == "series") {
    // Lowered before the check, so the stored id has the one spelling that is_offered accepted.
    std::string id = quor_base::ascii::lower(value);
    if (!quor_tools::series::is_offered(id)) {
      return fail("`series` needs one of " + std::string(quor_tools::series::offered()));
    }
    s.series = std::move(id);
    return {};
  }
  if (key == "subroute") {
    auto subroute = number<std::uint8_t>(value);
    // Too large for a byte, not a number, or above 1: each gets the same message.
    if (!subroute || *subroute > 1) return fail("[game] subroute must be 0 or 1");
    s.subroute = *subroute;
    return {};
  }
  if (key == "teammate") {
    auto teammate = number<std::uint64_t>(value);
    if (!teammate) return fail("[game] teammate needs an opponent number");
    s.teammate = *teammate;
    return {};
  }
  if (key == "team_livery") {
    auto design = team_livery::Design::parse(value);
    if (!design) return fail("[game] " + design.error());
    s.team_livery = std::move(*design);
    return {};
  }
  if (key == "opponent_names") {
    std::vector<std::string> names;
    // Empty items are kept as empty names, so the names after a gap keep their positions in the
    // list.
    for (std::string_view item : quor_base::split_trimmed(value, ',')) names.emplace_back(item);
    s.opponent_names = std::move(names);
    return {};
  }
  if (key == "opponent_drivers") {
    auto drivers = numbers<std::int32_t>(value, true);
    if (!drivers) return fail("[game] opponent_drivers needs numbers");
    s.opponent_drivers = std::move(*drivers);
    return {};
  }
  if (key == "opponent_liveries") {
    // An empty field's list is empty; an empty item within a list is still refused.
    auto liveries = value.empty() ? std::optional(std::vector<std::size_t>{}) : numbers<std::size_t>(value, false);
    if (!liveries) return fail("[game] opponent_liveries needs numbers");
    s.opponent_liveries = std::move(*liveries);
    return {};
  }
  if (key == "audio_name") {
    const std::string_view name = trim(value);
    if (!audio_name_ok(name)) return fail("[game] audio_name needs M_nn, F_nn, N_nn or off");
    s.audio_name = std::string(name);
    return {};
  }
  if (key == "series_seed") {
    auto seed = number<std::uint32_t>(value);
    if (!seed) return fail(needs_number(key));
    s.series_seed = *seed;
    return {};
  }
  return fail("unknown setting " + quoted_key(key) + " in [game]");
}

// Applies one key of [drive]; `base` is needed only for ai_characteristics, which may be a
// relative path.
Result<> apply_drive(Settings& s, std::string_view key, std::string_view value, const std::filesystem::path& base) {
  if (key == "enabled") return store_on(key, value, s.enabled);
  if (key == "laps") {
    auto laps = number<std::uint32_t>(value);
    if (!laps) return fail(needs_number(key));
    s.laps = *laps;
    return {};
  }
  if (key == "opponents") {
    auto count = number<std::uint64_t>(value);
    if (!count) return fail(needs_number(key));
    // Zero is stored as no value, so readers of the field never meet a count of 0.
    s.opponents = *count == 0 ? std::nullopt : std::optional(*count);
    return {};
  }
  if (key == "time_limit") {
    auto limit = quor_base::parse::f64(value);
    if (!limit) return fail(needs_number(key));
    // Zero and negative limits clear the setting, and so would a NaN, since it compares false with
    // 0.0.
    s.time_limit = *limit > 0.0 ? std::optional(*limit) : std::nullopt;
    return {};
  }
  if (key == "discipline") {
    const auto named = discipline::parse(quor_base::ascii::lower(value));
    if (!named) {
      return fail("`discipline` needs race, drift_battle, drift_grand_prix, drift_freestyle, pro_touge or demolition_derby");
    }
    s.discipline = *named;
    return {};
  }
  if (key == "grid_position") {
    // grid_position holds a named place and grid_slot a number. Each branch sets one and clears
    // the other, so that the two never disagree when a later line or file changes the choice.
    if (auto option = GridOption::parse(value)) {
      s.grid_position = *option;
      s.grid_slot.reset();
    } else if (value == "0") {
      // Tested ahead of the number branch, so "0" clears both fields instead of becoming slot 0.
      s.grid_position.reset();
      s.grid_slot.reset();
    } else if (auto slot = number<std::uint64_t>(value)) {
      s.grid_position.reset();
      s.grid_slot = *slot;
    } else {
      return fail("`grid_position` needs a slot number, front, middle, back or random");
    }
    return {};
  }
  if (key == "ai_characteristics") {
    if (none_or_off(value)) {
      s.ai_characteristics.reset();
    } else {
      s.ai_characteristics = joined(base, value);
    }
    return {};
  }
  return fail("unknown setting " + quoted_key(key) + " in [drive]");
}

Result<> apply_sound(Settings& s, std::string_view key, std::string_view value) {
  // Picks the field first, so that the three volumes share one parse and one range check; a null
  // pointer marks an unknown key.
  std::optional<std::uint8_t>* field = key == "music"    ? &s.music
                                       : key == "speech" ? &s.speech
                                       : key == "effects" ? &s.effects
                                                          : nullptr;
  if (field == nullptr) return fail("unknown setting " + quoted_key(key) + " in [sound]");
  // Parsed wider than the byte it is stored in, so that 300 is refused by the range check as "must
  // be 0..100" rather than as not being a number.
  auto volume = number<std::size_t>(value);
  if (!volume) return fail(needs_number(key));
  if (*volume > 100) return fail(quoted_key(key) + " must be 0..100");
  *field = static_cast<std::uint8_t>(*volume);
  return {};
}

Result<> apply_osd(Settings& s, std::string_view key, std::string_view value) {
  if (key == "fps") return store_on(key, value, s.fps);
  if (key == "dials") return store_on(key, value, s.dials);
  if (key == "minimap") return store_on(key, value, s.minimap);
  if (key == "position") return store_on(key, value, s.position);
  if (key == "lap_timer") return store_on(key, value, s.lap_timer);
  if (key == "speed_units") {
    const std::string word = quor_base::ascii::lower(value);
    if (word == "kph" || word == "km/h") {
      // The switch is true for miles per hour and false for kilometres.
      s.speed_units = false;
    } else if (word == "mph") {
      s.speed_units = true;
    } else {
      return fail("`speed_units` needs kph or mph");
    }
    return {};
  }
  return fail("unknown setting " + quoted_key(key) + " in [osd]");
}

Result<> apply_video(Settings& s, std::string_view key, std::string_view value) {
  if (key == "shadows") return store(shadow_layout::Quality::parse(value), s.shadows);
  if (key == "tone_map") return store(graphics::parse_tone_map(value), s.tone_map);
  if (key == "refresh_hz") return store(render_scale::refresh_hz(value), s.refresh_hz);
  if (key == "present_mode") return store(render_scale::present_mode(value), s.present_mode);
  if (key == "frame_latency") return store(render_scale::frame_latency(value), s.frame_latency);
  if (key == "render_height") return store(render_scale::RenderHeight::parse(value), s.render_height);
  if (key == "post_saturation") {
    // A scratch graphics::Settings does the checking, so the accepted range and the message stay
    // with the graphics code, and `s` is untouched when the value is refused.
    graphics::Settings check;
    if (auto accepted = check.post_saturation(value); !accepted) return accepted;
    s.post_saturation = check.post_saturation_value;
    return {};
  }
  if (key == "refresh_hz_version" || key == "render_height_version") {
    auto version = number<std::uint32_t>(value);
    if (!version) return fail(quoted_key(key) + " needs a number");
    (key == "refresh_hz_version" ? s.refresh_hz_version : s.render_height_version) = *version;
    return {};
  }
  return fail("unknown setting " + quoted_key(key) + " in [video]");
}

Result<> apply_camera(Settings& s, std::string_view key, std::string_view value) {
  // The fields are optional, so 0 stored for "original" is an explicit choice and differs from a
  // key that was not given.
  std::optional<std::int32_t>* field = key == "chase_fov"    ? &s.chase_fov
                                       : key == "bonnet_fov" ? &s.bonnet_fov
                                       : key == "cockpit_fov" ? &s.cockpit_fov
                                                              : nullptr;
  if (field == nullptr) return fail("unknown setting " + quoted_key(key) + " in [camera]");
  const std::string_view word = trim(value);
  if (quor_base::ascii::iequals(word, "original")) {
    *field = 0;
    return {};
  }
  auto offset = number<std::int32_t>(value);
  // Both ends are included: -20 and 40 pass, 41 is refused.
  if (!offset || *offset < -20 || *offset > 40) {
    return fail(quoted_key(key) + ": a FOV offset is `original` or whole degrees -20..+40");
  }
  *field = *offset;
  return {};
}

// Keeps [event] values as text; only the key is checked here, so a bad value is not noticed at
// this point.
Result<> apply_event(Settings& s, std::string_view key, std::string_view value) {
  static constexpr std::array<std::string_view, 9> keys = {"car",       "type",      "laps",
                                                           "time",      "grid",      "route",
                                                           "opponents", "direction", "difficulty"};
  if (std::ranges::find(keys, key) == keys.end()) return fail("unknown setting " + quoted_key(key) + " in [event]");
  // Removing the older pair first keeps one entry per key. The new one goes to the end, so setting
  // car, laps and then car again leaves laps, car.
  std::erase_if(s.event, [&](const auto& pair) { return pair.first == key; });
  s.event.emplace_back(std::string(key), std::string(value));
  return {};
}

Result<> apply_front_end(Settings& s, std::string_view key, std::string_view value) {
  if (key == "show") return store_on(key, value, s.show);
  if (key == "event_menu") return store_on(key, value, s.event_menu);
  return fail("unknown setting " + quoted_key(key) + " in [front_end]");
}

// Unlike Private::from_cli, this joins a relative path to `base` and takes "none" and "off" as no
// source at all. A file with one of those names can be given with a folder, as in "./off".
Result<> apply_private(Settings& s, std::string_view key, std::string_view value, const std::filesystem::path& base) {
  std::optional<Private>* field = key == "body_contacts" ? &s.body_contacts
                                  : key == "body_events" ? &s.body_events
                                  : key == "deformation" ? &s.deformation
                                                         : nullptr;
  if (field == nullptr) return fail("unknown setting " + quoted_key(key) + " in [private]");
  if (none_or_off(value)) {
    field->reset();
  } else if (quor_base::ascii::iequals(value, "derive")) {
    *field = Private{};
  } else {
    *field = Private{Private::Kind::file, joined(base, value)};
  }
  return {};
}

// The names a header may carry, in lower case as header returns them. A name added here also needs
// its branch in apply_line, or its keys end up with the diagnostics.
constexpr std::array<std::string_view, 13> sections = {
    "game",    "drive",   "sound",       "osd", "video", "camera",  "event",
    "front_end", "private", "diagnostics", "ai",  "input", "assists",
};

bool is_blank_before_hash(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The value of a key line: trimmed, then without the double quotes at either end.
std::string_view unquoted(std::string_view value) {
  // Blanks go before the quotes and not again after them, so `" a "` keeps its inner blanks.
  // Quotes need not pair up: `"a` gives a.
  value = trim(value);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return value;
}

// Handles one line, either switching `section`, which the caller keeps between lines, or storing a
// value in the current section.
Result<> apply_line(Settings& s, std::string& section, std::string_view raw, const std::filesystem::path& base) {
  // The comment is cut before quotes are looked at, so quotes do not shield a '#': `"a #b"` ends
  // up as a.
  const std::string_view line = trim(without_comment(raw));
  // Headers are recognised ahead of the section test below, so a text section such as [ai] also
  // ends at the next bracketed line.
  if (auto name = header(line)) {
    if (std::ranges::find(sections, *name) == sections.end()) return fail("unknown settings section [" + *name + "]");
    section = std::move(*name);
    return {};
  }
  if (section == "ai" || section == "input" || section == "assists") {
    std::string& text = section == "ai" ? s.ai : section == "input" ? s.input : s.assists;
    // Blank and comment lines are added too, as empty lines, so the text keeps one line for each
    // line of the section.
    text += joined_item(line);
    text += '\n';
    return {};
  }
  if (line.empty()) return {};
  // Only the first '=' splits, so a value may contain others.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return fail(quoted_key(line) + " needs key = value");
  // Lowered because the section functions compare against lower-case names.
  const std::string key = quor_base::ascii::lower(trim(line.substr(0, equals)));
  const std::string_view value = unquoted(line.substr(equals + 1));
  if (section == "game") return apply_game(s, key, value);
  if (section == "drive") return apply_drive(s, key, value, base);
  if (section == "sound") return apply_sound(s, key, value);
  if (section == "osd") return apply_osd(s, key, value);
  if (section == "video") return apply_video(s, key, value);
  if (section == "camera") return apply_camera(s, key, value);
  if (section == "event") return apply_event(s, key, value);
  if (section == "front_end") return apply_front_end(s, key, value);
  if (section == "private") return apply_private(s, key, value, base);
  // Only "diagnostics" is left by now, since a header outside `sections` was refused.
  return s.diagnostics.apply(key, value);
}

// The lines of a text: split at line feeds, a carriage return before one dropped; a final line
// feed makes no extra line.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  while (!text.empty()) {
    // Without a line feed this is npos, and substr then takes the rest as the last line. "a\r\nb"
    // visits "a" and "b"; an empty text visits nothing.
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The visitor returns false to stop, which is how a refused line ends the walk.
    if (!visit(line)) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// Matches a whole word in any ASCII case, without trimming. An empty result is no error yet:
// [drive] goes on to try the text as a number.
std::optional<GridOption> GridOption::parse(std::string_view text) {
  using enum Kind;
  static constexpr std::array<std::pair<std::string_view, Kind>, 4> words = {{
      {"front", front}, {"back", back}, {"middle", middle}, {"random", random}}};
  for (const auto& [word, kind] : words) {
    if (quor_base::ascii::iequals(text, word)) return GridOption{kind};
  }
  return std::nullopt;
}

// Turns the option into a slot counted from 0, always below the count unless the count is 0.
std::size_t GridOption::slot(std::size_t count, quor_tools::series::Mt& random) const {
  // A count of 0 is treated as 1, since otherwise n - 1 would wrap around and the modulo would
  // divide by zero.
  const std::size_t n = count == 0 ? 1 : count;
  switch (kind) {
    case Kind::front: return 0;
    case Kind::back: return n - 1;
    // Rounds down: 8 cars give slot 4, 5 cars give slot 2.
    case Kind::middle: return n / 2;
    case Kind::random: {
      // Capped before narrowing, because a cast of 2^32 would leave 0.
      const auto high = static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
      // The modulo keeps the slot in range even for a draw equal to `high`: with n = 4 a draw of 4
      // would give slot 0.
      return random.range(0, high) % n;
    }
  }
  return 0;
}

// Diagnostics start from the environment, so a [diagnostics] line in a file is applied on top of
// it.
Settings::Settings() : diagnostics(Diagnostics::from_env()) {}

// Applies a text on top of the values already held. A failure leaves the lines before it applied,
// so a caller that needs all or nothing must drop the object, as load does.
Result<> Settings::apply(std::string_view text, const std::filesystem::path& base) {
  // Starts anew with each call, so one file's last header does not reach into the next. Lines
  // ahead of the first header join the assists text.
  std::string section = "assists";
  std::size_t number = 0;
  Result<> result;
  for_each_line(text, [&](std::string_view line) {
    ++number;
    result = apply_line(*this, section, line, base);
    if (!result) result = std::unexpected("line " + std::to_string(number) + ": " + result.error());
    return result.has_value();
  });
  return result;
}

std::optional<render_scale::RenderHeight> Settings::video_render_height() const {
  const bool mobile_preset = mobile::enabled();
  // On mobile a stored height counts only with a render_height_version of 2 or more. A height with
  // version 1 or with none is passed over as if unset; elsewhere the version is ignored.
  if (!render_height || !mobile_preset) return render_height;
  if (render_height_version && *render_height_version >= 2) return render_height;
  return std::nullopt;
}

namespace {

// The loader's message for a file it could not read: the path and the reason, whatever the
// reason ("settings file {path}: Permission denied"), so that a user with several settings
// files sees which one it was.
std::string read_failure(const std::filesystem::path& path, const quor_base::file::Error& error) {
  if (error.kind() == quor_base::file::Error::Kind::too_large) {
    return "settings file " + path.string() + " exceeds 64 KiB";
  }
  return "settings file " + path.string() + ": " + error.message();
}

}  // namespace

std::expected<Settings, std::string> load(const std::vector<std::string>& args) {
  std::optional<std::filesystem::path> given_dir;
  std::vector<std::filesystem::path> extra;
  // Stops one short of the end, so that args[i + 1] exists; for empty args the loop does not run.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    // The last --data-dir wins, whereas the --settings files add up in the order given.
    if (args[i] == "--data-dir") given_dir = args[i + 1];
    if (args[i] == "--settings") extra.emplace_back(args[i + 1]);
  }
  const std::filesystem::path dir = given_dir ? *given_dir : default_data_dir();
  // The data folder's files are optional, but only "nothing there" makes one absent: a folder,
  // a FIFO, a dangling link or a link loop in its place is reported.
  struct Candidate {
    std::filesystem::path path;
    bool optional;
  };
  // Order is precedence: settings.ini overrides event.ini, and the --settings files, which must
  // exist, override both.
  std::vector<Candidate> files{{dir / "event.ini", true}, {dir / "settings.ini", true}};
  for (auto& path : extra) files.push_back({std::move(path), false});
  // The loop above does not look at the last argument, so an option left there without a path is
  // caught here instead of being ignored.
  if (!args.empty() && (args.back() == "--settings" || args.back() == "--data-dir")) {
    return std::unexpected("--settings and --data-dir need a path");
  }

  Settings settings;
  for (const auto& [path, optional] : files) {
    const std::string shown = path.string();
    auto text = quor_base::file::read_text(path, max_file_size);
    if (!text && optional && text.error().not_found()) continue;
    if (!text) return std::unexpected(read_failure(path, text.error()));
    // Relative paths are taken from the data folder, even in a --settings file that lies
    // elsewhere.
    if (auto applied = settings.apply(without_bom(*text), dir); !applied) {
      return std::unexpected("settings file " + shown + ": " + applied.error());
    }
    quor_base::trace::line("settings_file path=" + shown + "\n");
  }
  quor_base::trace::line("data_dir path=" + dir.string() + "\n");
  // Done last, so a failed load leaves the stored data folder and diagnostics as they were.
  store_data_dir(dir);
  store_diagnostics(settings.diagnostics);
  return settings;
}

// Trims the pieces around every '=', so "a = b = c" becomes "a=b=c", and a line without one is
// merely trimmed.
std::string joined_item(std::string_view line) {
  std::string out;
  for (;;) {
    const std::size_t equals = line.find('=');
    out += trim(line.substr(0, equals));
    if (equals == std::string_view::npos) return out;
    out += '=';
    line.remove_prefix(equals + 1);
  }
}

// A '#' opens a comment at the start of the line or after a blank, so "a#b" stays whole and "a #b"
// is cut to "a ". The result is a view into `line`.
std::string_view without_comment(std::string_view line) noexcept {
  if (line.starts_with('#')) return {};
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '#' && is_blank_before_hash(line[i - 1])) return line.substr(0, i);
  }
  return line;
}

std::optional<std::string> header(std::string_view content) {
  // The size test keeps a lone "[" from passing as both brackets. "[]" does pass, with an empty
  // name that apply_line then refuses.
  if (content.size() < 2 || content.front() != '[' || content.back() != ']') return std::nullopt;
  return quor_base::ascii::lower(trim(content.substr(1, content.size() - 2)));
}

// Needed before the lines are split: with the mark in place a first line "[game]" would not begin
// with '[' and would not be seen as a header. Repeated marks are removed as well.
std::string_view without_bom(std::string_view text) noexcept {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

}  // namespace quor_app::settings
