/*
 * Turns the argument list into run options in two layers: the settings record fills the defaults
 * first, then each option is looked up by name and its apply function writes over them. The
 * options live in four groups, which both the lookup and the usage text go through, so an option
 * added to a group is parsed and documented at once. The first error ends the reading and is
 * returned as text. Checks that span several options are left to resolve, which has to run after
 * read.
 */
#include "quor_app/options/options.hpp"

#include <array>

#include "quor_app/revision.hpp"
#include "quor_app/effects/smoke_boundary.hpp"
#include "quor_app/trials/trial_requests.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::options {
namespace {

// Lines of the usage text that stand before the option list.
constexpr std::string_view synopsis =
    "quor-app [--game-root PATH] [--route tracks/REGION/TRACK/ROUTE] [--car STEM] [--scene "
    "car|donington|reference|collision] [--lod LOD0_|LOD1_] [--view overview|start] [--camera X,Y,Z --look-at X,Y,Z] "
    "[--include-batches] [--render local/PATH.png]";

constexpr std::string_view introduction =
    "\n\n"
    "Without --drive the program is a static viewer of a car or a track.\n"
    "Static viewer: arrows orbit; WASD pan; Q/E vertical; Shift faster; PageUp/PageDown zoom; Home reset.\n"
    "\n"
    "With --drive: arrows or WASD drive, Space is the handbrake, Escape or P (pad Start) opens the pause menu "
    "(Continue, Restart, Options, Retire from Race in races or Finish Test Drive in practice), R restarts. "
    "Free practice is the default; --opponents makes it a race.\n"
    "Settings come from the data folder's event.ini and settings.ini, then each --settings file, then these "
    "options.\n";

void add_group(std::string& out, std::string_view title, std::span<const Option> group) {
  out += "\n";
  out += title;
  out += ":\n";
  for (const Option& option : group) {
    out += "  ";
    out += option.name;
    // An option without help text gets its bare name, with no trailing space.
    if (!option.help.empty()) {
      out += ' ';
      out += option.help;
    }
    out += '\n';
  }
}

// The defaults that come from the settings record.
std::expected<void, std::string> from_settings(RunOptions& o) {
  const settings::Settings& s = o.settings;
  o.game_root = s.root ? std::optional<std::filesystem::path>(*s.root) : std::nullopt;
  if (s.route) {
    QUOR_TRY(auto route, quor_tools::route::Route::make(*s.route));
    o.route = std::move(route);
  }
  // Comes after the route, because Route::make builds a fresh route that would replace one already
  // carrying the subroute.
  if (s.subroute) {
    QUOR_TRY(auto with, o.route.with_subroute(*s.subroute));
    o.route = std::move(with);
  }
  if (s.car) {
    QUOR_TRY(auto car, quor_tools::car::Car::make(*s.car));
    o.car = std::move(car);
  }
  if (s.opponent_cars) {
    QUOR_TRY(auto cars, quor_tools::car::Car::list(*s.opponent_cars));
    o.opponent_cars = std::move(cars);
  }
  o.series = s.series;
  o.drive = s.enabled;
  o.laps = s.laps;
  o.opponents = s.opponents;
  o.grid_position = s.grid_slot;
  o.grid_option = s.grid_position;
  if (s.discipline) o.discipline = *s.discipline;
  if (s.ai_characteristics) {
    std::error_code error;
    // The error_code form does not throw; a path that is not a regular file is passed over and the
    // field keeps its default.
    if (std::filesystem::is_regular_file(*s.ai_characteristics, error)) o.ai_characteristics = s.ai_characteristics;
  }
  o.body_contacts = s.body_contacts;
  o.body_events = s.body_events;
  o.deformation = s.deformation;
  QUOR_TRY(auto aids, quor_tools::source_vehicle::assists::Assists::parse(s.assists));
  o.assists = aids;
  QUOR_TRY(auto input, input::Settings::parse(s.input));
  o.input = input;
  QUOR_TRY(auto ai, quor_tools::ai_pacing::Settings::parse(s.ai));
  o.ai = ai;
  return {};
}

}  // namespace

const Option* find(std::string_view name) {
  // The returned pointer aims at the option behind the span, not at the temporary list of spans,
  // so it holds as long as the option table does.
  for (auto group : {race_options(), rendering_options(), capture_options(), trial_options()}) {
    for (const Option& option : group) {
      if (option.name == name) return &option;
    }
  }
  return nullptr;
}

std::string_view usage() {
  // Built on the first call and kept for the rest of the program, which is what lets the function
  // return a view.
  static const std::string text = [] {
    std::string out(synopsis);
    out += introduction;
    add_group(out, "Race, scene and output", race_options());
    add_group(out, "Rendering (most need --graphics enhanced)", rendering_options());
    add_group(out, "Captures, diagnostics and audits (need --render; bounded runs need --drive-ticks)",
              capture_options());
    add_group(out, "Rendering trials (each admitted only in its one reference situation)", trial_options());
    return out;
  }();
  return text;
}

std::expected<std::variant<RunOptions, Help>, std::string> read(const std::vector<std::string>& args) {
  // These four run before the settings load, so an error from one of them hides a broken settings
  // file and even --help.
  if (auto r = headlight_pilot::requested(); !r) return std::unexpected(r.error());
  if (auto r = temporal_audit::pair_requested(); !r) return std::unexpected(r.error());
  if (auto r = source_light_trial::requested(); !r) return std::unexpected(r.error());
  if (auto r = source_projector_request::requested(); !r) return std::unexpected(r.error());
  // Printed before the settings load, so it appears even when that load fails.
  quor_base::trace::line("prototype_build revision=" + std::string(revision()) + "\n");
  QUOR_TRY(auto loaded, settings::load(args));
  RunOptions o;
  o.settings = std::move(loaded);
  if (auto filled = from_settings(o); !filled) return std::unexpected(filled.error());

  for (std::size_t i = 0; i < args.size(); ++i) {
    // The native smoke diagnostic sees every argument that is matched, before it is matched.
    o.script_flags.note_arg(args[i]);
    if (smoke_boundary::explicit_policy_arg(args[i])) o.explicit_policy_arg = true;
    const Option* option = find(args[i]);
    if (option == nullptr) return std::unexpected("unknown argument " + args[i]);
    if (option->name == "--help") {
      quor_base::trace::line(usage());
      // The options gathered so far are dropped, and later arguments are not looked at.
      return Help{};
    }
    std::string_view value;
    if (option->takes_value()) {
      if (i + 1 == args.size()) {
        // The settings loader has read these two already and refuses them at the end.
        if (option->name == "--settings" || option->name == "--data-dir") break;
        return std::unexpected(std::string(option->missing));
      }
      // Stepping the index here keeps the value from being looked up as an option: in "--route
      // --drive" the word "--drive" becomes the route's text.
      value = args[++i];
    }
    if (auto applied = option->apply(o, value); !applied) return std::unexpected(applied.error());
  }
  return o;
}

}  // namespace quor_app::options
