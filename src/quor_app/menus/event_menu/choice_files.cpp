/*
 * Carries a Choice to text and back: event_pairs and saved map it to and from "event" pairs, and
 * stored runs both to prove that the settings text it returns still holds the same choice. profile
 * writes the separate settings text that starts the race, with the "[private]" lines that
 * private_lines worked out. saved_pairs decides by file times which pairs the menu starts from. No
 * state is kept between calls: files and environment are read anew each time.
 */
#include "quor_app/menus/event_menu/choice_files.hpp"

#include <array>

#include "quor_app/settings/settings.hpp"
#include "quor_base/file.hpp"
#include "quor_base/trace.hpp"
#include "quor_app/settings/writers.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::event_menu {
namespace {

using GridKind = settings::GridOption::Kind;

// The index is the difficulty number, so this table and difficulty_levels must keep the same order
// and length: "savage" is 3, which gives level 0.8. The clamps to 5 in event_pairs and profile
// rely on there being six entries.
constexpr std::array<std::string_view, 6> difficulty_names{"basic", "normal", "serious", "savage", "extreme", "ninja"};
constexpr std::array<float, 6> difficulty_levels{0.506f, 0.606f, 0.706f, 0.8f, 0.9f, 1.0f};

// Rejected text and a written 0 look alike afterwards; for a type with laps or opponents,
// EventType::choice replaces that 0 by the type's default.
template <class T>
T number_or_zero(std::string_view text) {
  return quor_base::parse::integer<T>(text).value_or(T{0});
}

std::string_view grid_name(GridKind kind) {
  switch (kind) {
    case GridKind::front: return "front";
    case GridKind::back: return "back";
    case GridKind::middle: return "middle";
    case GridKind::random: return "random";
  }
  // Reached only by a value outside the cases; "random" is also what saved falls back to.
  return "random";
}

// The variable read as a number; absent or not a number gives none.
template <class T>
std::optional<T> env_number(const char* name) {
  const auto value = quor_base::env::var(name);
  if (!value) return std::nullopt;
  // The range of T counts too: "4294967296" gives none for a 32-bit T.
  const auto number = quor_base::parse::integer<T>(*value);
  return number ? std::optional<T>(*number) : std::nullopt;
}

}  // namespace

Choice saved(const Pairs& pairs) {
  Choice choice;
  // Pairs apply in order, so the last of two equal keys wins; unknown keys are skipped and missing
  // ones keep the defaults of Choice.
  for (const auto& [key, value] : pairs) {
    if (key == "type") {
      choice.type = value;
    } else if (key == "route") {
      choice.route = value;
    } else if (key == "car") {
      choice.car = value;
    } else if (key == "laps") {
      choice.laps = number_or_zero<std::uint32_t>(value);
    } else if (key == "opponents") {
      choice.opponents = number_or_zero<std::uint64_t>(value);
    } else if (key == "time") {
      choice.time = number_or_zero<std::uint32_t>(value);
    } else if (key == "direction") {
      choice.uphill = value == "uphill";
    } else if (key == "difficulty") {
      // The match is exact, so "Savage" changes nothing and the difficulty stays as it was.
      for (std::size_t i = 0; i < difficulty_names.size(); ++i) {
        if (value == difficulty_names[i]) choice.difficulty = static_cast<std::uint32_t>(i);
      }
    } else if (key == "grid") {
      choice.grid = settings::GridOption::parse(value).value_or(settings::GridOption{GridKind::random});
    }
  }
  return choice;
}

// Each key needs its branch in saved, or stored would refuse choices whose value for it is not the
// default. A difficulty above 5 is written as "ninja" and reads back as 5, so stored refuses it as
// well.
Pairs event_pairs(const Choice& choice) {
  return {
      {"type", choice.type},
      {"route", choice.route},
      {"car", choice.car},
      {"laps", std::to_string(choice.laps)},
      {"opponents", std::to_string(choice.opponents)},
      {"time", std::to_string(choice.time)},
      {"direction", choice.uphill ? "uphill" : "downhill"},
      {"difficulty", std::string(difficulty_names[std::min<std::size_t>(choice.difficulty, 5)])},
      {"grid", std::string(grid_name(choice.grid.kind))},
  };
}

Result<std::string> stored(std::string_view settings_text, const std::filesystem::path& base, const Choice& choice) {
  std::vector<settings::KeyValue> keys;
  for (auto& [key, value] : event_pairs(choice)) keys.emplace_back(std::move(key), std::move(value));
  std::string text = settings::with_keys(settings_text, "event", keys);
  settings::Settings fresh;
  // The new text goes through the real settings reader and the whole Choice is compared, so a
  // value that the reader cuts or changes gives an error instead of a wrong event at the next
  // start.
  if (!fresh.apply(text, base) || saved(fresh.event) != choice) return fail("saved event choice does not read back");
  return text;
}

std::string profile(Kind kind, const Choice& choice, const PrivateLines& privates) {
  std::string out = "# Written by the event menu (docs/EVENT_MENU); chosen again in the menu.\n";
  const auto line = [&out](std::string_view text) {
    out += text;
    out += '\n';
  };
  // These lines are built for every kind, but the switch below picks which are written: a
  // SeriesRace profile, for example, never carries the opponent count.
  const std::string laps = "laps = " + std::to_string(choice.laps);
  const std::string opponents = "opponents = " + std::to_string(choice.opponents);
  const std::string grid = "grid_position = " + std::string(grid_name(choice.grid.kind));
  // Minutes become seconds, so 5 gives 300. Widening to 64 bits first matters, as a 32-bit product
  // would wrap above 71582788 minutes.
  const std::string time_limit = "time_limit = " + std::to_string(std::uint64_t{choice.time} * 60);
  constexpr std::string_view ai = "ai_characteristics = ai-driver-characteristics.tsv";

  line("[game]");
  // A SeriesRace writes its type id as it stands ("GT1"), while LeMans lowers it ("Le_Mans" gives
  // "le_mans").
  if (kind == Kind::SeriesRace) line("series = " + choice.type);
  if (kind == Kind::LeMans) line("series = " + quor_base::ascii::lower(choice.type));
  if (kind == Kind::DriftBattle) line("series = drift_battle");
  line("route = " + choice.route);
  line("car = " + choice.car);
  if (kind == Kind::IllegalTouge) line(choice.uphill ? "subroute = 1" : "subroute = 0");
  if (kind == Kind::Demolition) line("opponent_cars = " + choice.car);

  line("[drive]");
  line("enabled = on");
  // The comma operator runs the calls from left to right, which fixes the order of the lines. Both
  // touge kinds ignore the choice's laps, opponents and grid and write one lap, one opponent and a
  // start from the back.
  switch (kind) {
    case Kind::Race: line(laps), line(opponents), line(grid), line(ai); break;
    case Kind::TimeTrial: line(laps); break;
    case Kind::SeriesRace: line(laps), line(grid), line(ai); break;
    case Kind::DriftBattle: line("discipline = drift_battle"), line(laps), line(opponents), line(grid), line(ai); break;
    case Kind::DriftGrandPrix: line("discipline = drift_grand_prix"), line(laps); break;
    case Kind::FreeDrift: line("discipline = drift_freestyle"), line(time_limit); break;
    case Kind::IllegalTouge: line("laps = 1"), line("opponents = 1"), line("grid_position = back"), line(ai); break;
    case Kind::LegalTouge:
      line("discipline = pro_touge"), line("laps = 1"), line("opponents = 1"), line("grid_position = back"), line(ai);
      break;
    case Kind::Demolition:
      line("discipline = demolition_derby"), line(laps), line(opponents), line(grid), line(ai);
      break;
    case Kind::LeMans: line(laps), line(time_limit), line(grid), line(ai); break;
  }

  // A time trial gets no "[ai]" section; DriftGrandPrix and FreeDrift get one with the difficulty
  // alone.
  if (kind != Kind::TimeTrial) {
    line("[ai]");
    line("difficulty = " + quor_base::text::plain(difficulty_levels[std::min<std::size_t>(choice.difficulty, 5)]));
    if (kind == Kind::IllegalTouge || kind == Kind::LegalTouge) {
      line("catchup = touge"), line("choreographer = on"), line("mistakes = on");
    } else if (kind != Kind::DriftGrandPrix && kind != Kind::FreeDrift) {
      line("catchup = on"), line("choreographer = on"), line("mistakes = on");
    }
  }

  line("[private]");
  if (privates.body_contacts) line("body_contacts = " + *privates.body_contacts);
  if (privates.body_events) line("body_events = " + *privates.body_events);
  if (privates.deformation) line("deformation = " + *privates.deformation);
  return out;
}

PrivateLines private_lines(const settings::Settings& player, const std::filesystem::path& game_root) {
  namespace fs = std::filesystem;
  std::error_code error;
  // With an error code, a missing folder or an unreadable path counts as "no" instead of throwing.
  const bool derivable = fs::is_regular_file(game_root / "quor.exe", error);
  const auto source = [&](const std::optional<settings::Private>& own, std::string_view file) -> std::optional<std::string> {
    // The player's setting wins without a check that its file exists; only the installation's own
    // file is looked for.
    if (own) {
      if (own->kind == settings::Private::Kind::derive) return std::string("derive");
      return fs::absolute(own->path, error).string();
    }
    const fs::path installed = game_root / "private" / file;
    if (fs::is_regular_file(installed, error)) return fs::absolute(installed, error).string();
    if (derivable) return std::string("derive");
    return std::nullopt;
  };
  PrivateLines lines;
  lines.body_contacts = source(player.body_contacts, "cd01.bin");
  lines.body_events = source(player.body_events, "bp01.bin");
  lines.deformation = source(player.deformation, "df01.bin");
  return lines;
}

bool experimental(const std::filesystem::path&) { return false; }

std::optional<std::uint64_t> auto_ticks() { return env_number<std::uint64_t>("QUOR_MENU_AUTO"); }

std::optional<std::uint32_t> auto_continue(const char* name) { return env_number<std::uint32_t>(name); }

Pairs saved_pairs(const Pairs& settings_event, const std::filesystem::path& data) {
  std::error_code error;
  const auto event_time = std::filesystem::last_write_time(data / "event.ini", error);
  if (!error) {
    std::error_code profile_error;
    const auto profile_time = std::filesystem::last_write_time(data / "event-menu.ini", profile_error);
    // A missing profile counts as older. Equal times keep the settings' choice, since only a
    // strictly older profile gives way.
    if (profile_error || profile_time < event_time) {
      if (auto text = quor_base::file::read_text(data / "event.ini", 1 << 20)) {
        // rest views into text and must not outlive it. The loop drops leading UTF-8 byte order
        // marks, three bytes each, so that the reader starts at the real text.
        std::string_view rest = *text;
        while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
        settings::Settings fresh;
        // An "event.ini" that fails to apply or has no event pairs falls through to the settings'
        // own, and no trace line is printed.
        if (fresh.apply(rest, data) && !fresh.event.empty()) {
          quor_base::trace::line("drive_event_menu version=1 event=start source=event.ini");
          return fresh.event;
        }
      }
    }
  }
  return settings_event;
}

}  // namespace quor_app::event_menu
