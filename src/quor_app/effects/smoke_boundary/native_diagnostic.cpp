/*
 * Decides whether a run may use the native smoke diagnostic. The option words are parsed into an
 * arm and a profile, the run's settings are gathered as plain facts in an Admission, and
 * Arm::validate tests these in a fixed order, answering with the first refusal. A run that passes
 * yields a Validated holding route, profile and arm, which can later be compared with a route. The
 * check of the entry arguments stands apart and works on the raw command line.
 */
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"

#include <algorithm>
#include <array>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/run_options.hpp"
#include "quor_base/env.hpp"
#include "quor_base/result.hpp"

namespace quor_app::smoke_boundary::native_diagnostic {
namespace {
// Both parse and name use this table, so the words accepted and the words printed stay the same;
// `profiles` serves the capture profile likewise.
constexpr std::array<std::string_view, 3> arms = {"off", "control", "late"};
constexpr std::array<std::string_view, 2> profiles = {"image450", "manual"};
}  // namespace

std::expected<Arm, std::string> Arm::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, arms, "--native-smoke-boundary needs off, control or late"));
  return Arm{kind};
}

std::string_view Arm::name() const noexcept { return mode_word::name(kind, arms); }

// Stops at the first condition that fails, so a run with several faults learns of one at a time.
// The arm's own kind is not consulted: off, control and late must meet the same conditions.
std::expected<Validated, std::string> Arm::validate(const Admission& f) const {
  const auto refuse = [](const char* message) { return std::unexpected(std::string(message)); };
  if (!f.dlaa || !f.native_graphics) {
    return refuse("native smoke requires feature=dlaa/enhanced forward AA3/probe3/source IBL+sky+track/native1080");
  }
  const DiagnosticRoute route = DiagnosticRoute::from_selected(f.route, f.subroute);
  // A known path with another subroute ends here too, since from_selected gives none for any
  // subroute but 0.
  if (route.kind == DiagnosticRoute::Kind::none) return refuse("native smoke admits only BMW Donington0 or Istanbul0/sub0");
  // The right car is not enough; it must have been chosen explicitly and not come from a default.
  if (!f.car_explicit || f.car != "bmw") return refuse("native smoke admits only explicitly selected BMW on the validated route");
  if (!f.solo_practice || !f.undamaged || f.menu_origin || f.headless || f.collision_scene || f.event || !f.keyboard ||
      !f.track_scene || f.lod != "LOD0_") {
    return refuse("native smoke requires solo undamaged LOD0 keyboard track driving, no menu/headless/collision/event");
  }
  if (!f.clean_data_dir || f.loaded_files != 0 || !f.default_diagnostics || f.perf_environment) {
    return refuse(
        "native smoke needs explicit clean --data-dir/loaded_file_count0, no diagnostics except ground trace and no "
        "PERF/TIMING");
  }
  // The two profiles are opposites: manual wants every scripted input absent, the other wants each
  // at one exact value.
  if (f.profile.kind == CaptureProfile::Kind::manual) {
    // The script flags catch what the values cannot: `--throttle 0` leaves throttle at 0.0, as if
    // never given, but sets a bit when its argument is noted.
    if (f.script.any() || f.render_png || f.drive_ticks || f.render_fps || f.motion_capture || f.handbrake_tick ||
        f.throttle != 0.0f || f.steering != 0.0f || !f.neutral_clocks) {
      return refuse("native smoke Manual rejects all explicit scripted/capture/clock flags, even neutral values");
    }
  } else if (!f.render_png || f.drive_ticks != 450u || f.render_fps != 30u || !f.motion_capture || !f.motion_190_90 ||
             f.handbrake_tick != 190u || f.throttle != 1.0f || f.steering != 1.0f) {
    // Unset options are refused like wrong ones, as an unset tick count or frame rate does not
    // equal 450 or 30.
    return refuse("native smoke Image450 requires Image450/fps30/motion190,90/HB190/throttle1/steering1");
  }
  if (!f.legacy_car) {
    return refuse(
        "native smoke requires legacy car/off normals/source tyres/stock prepass and no body "
        "masks/numbers/paint/lamps/windows pilots");
  }
  if (!f.source_wheel_motion) return refuse("native smoke requires source wheel motion and all wheel/temporal/shutter pilots off");
  if (!f.surface_specular_off_explicit || !f.surface_neutral) {
    return refuse(
        "native smoke requires explicit surface-specular off/land off/trees off and no surface/grade/probe-update/benchmark "
        "pilots");
  }
  if (!f.groups_ready || !f.effect_pilots_off) {
    return refuse("native smoke requires Groups/ground, early ground/skid/compositor/mapped/audit/scene/camera/override pilots off");
  }
  return Validated{route, f.profile, *this};
}

// Matches the whole path, with no prefixes or other spellings, and only for subroute 0. Everything
// else gives the default route, which validate refuses as none.
DiagnosticRoute DiagnosticRoute::from_selected(std::string_view route, std::uint32_t subroute) noexcept {
  if (subroute != 0) return {};
  if (route == "tracks/europe/istanbul_park/route_0") return {Kind::istanbul0};
  if (route == "tracks/europe/donington/route_0") return {Kind::donington0};
  return {};
}

// The inverse of from_selected: the paths here and there must stay equal, or a validated route
// would no longer match itself. None gives an empty view.
std::string_view DiagnosticRoute::route() const noexcept {
  switch (kind) {
    case Kind::donington0: return "tracks/europe/donington/route_0";
    case Kind::istanbul0: return "tracks/europe/istanbul_park/route_0";
    case Kind::none: break;
  }
  return {};
}

bool Validated::matches_route(std::string_view route_text, std::uint32_t subroute) const noexcept {
  // The test for none matters because its route() is empty: without it an empty `route_text` would
  // match a route that was never admitted.
  return subroute == 0 && route.kind != DiagnosticRoute::Kind::none && route_text == route.route();
}

// Copies only what the options hold. Facts not set here, such as `dlaa`, `car_explicit` and
// `groups_ready`, keep Admission's defaults.
Admission Admission::of(const RunOptions& o) {
  Admission f;
  f.route = o.route.path();
  f.subroute = o.route.subroute();
  f.car = o.car.stem();
  f.headless = o.headless;
  f.collision_scene = o.collision_scene;
  f.keyboard = o.input.device == input::Device::keyboard;
  // Reduced to the one text validate accepts; every other level of detail becomes empty and is
  // refused.
  f.lod = o.lod == Lod::lod0 ? "LOD0_" : "";
  // Presence alone counts: a variable set to 0 refuses the run as well.
  f.perf_environment = quor_base::env::var("QUOR_PERF_TEST").has_value() || quor_base::env::var("QUOR_PERF_TIMING").has_value();
  if (o.native_smoke_profile) f.profile = *o.native_smoke_profile;
  f.render_png = o.render.has_value();
  f.drive_ticks = o.drive_ticks;
  f.render_fps = o.render_fps;
  f.motion_capture = o.motion_capture.has_value();
  // Kept beside `motion_capture` because the profiles ask different things: manual refuses any
  // capture, the other needs exactly this pair. It is false when no capture is set.
  f.motion_190_90 = o.motion_capture == MotionCapture{190, 90};
  f.handbrake_tick = o.handbrake_from;
  f.throttle = o.throttle;
  f.steering = o.steering;
  return f;
}

// Records that an option was given, whatever its value, in the bit of its place in the table:
// "--render" is at index 3 and sets 8, "--throttle" at 4 sets 16. Repeats change nothing and
// unknown arguments are ignored. The fourteen entries fit the 16 bits; more than sixteen would
// need a wider field.
void ScriptFlags::note_arg(std::string_view arg) noexcept {
  static constexpr std::array<std::string_view, 14> options{
      "--drive-ticks",     "--render-fps", "--motion-capture",  "--render",
      "--throttle",        "--steering",   "--handbrake",       "--capture-timeout",
      "--render-fixed-step", "--motion-orbit-rate", "--benchmark-frames", "--view",
      "--camera",          "--look-at"};
  for (std::size_t bit = 0; bit < options.size(); ++bit) {
    if (arg == options[bit]) bits = static_cast<std::uint16_t>(bits | (1u << bit));
  }
}

std::expected<CaptureProfile, std::string> CaptureProfile::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, profiles, "--native-smoke-profile needs image450 or manual"));
  return CaptureProfile{kind};
}

std::string_view CaptureProfile::name() const noexcept { return mode_word::name(kind, profiles); }

// The result is the refusal, so an empty optional means the arguments are admitted. Arguments are
// compared whole and in any position: "--menu" before or after "--native-smoke-profile" is
// refused, while either alone passes.
std::optional<std::string> validate_entry_args(const std::vector<std::string>& args) {
  constexpr std::array<std::string_view, 6> entries{"--menu",        "--career",        "--from-menu",
                                                    "--menu-screen", "--career-screen", "--coverage-sample-probe"};
  const bool profile = std::ranges::any_of(args, [](const std::string& arg) {
    return arg == "--native-smoke-profile" || arg == "--native-smoke-boundary";
  });
  const bool entry = std::ranges::any_of(
      args, [&](const std::string& arg) { return std::ranges::find(entries, std::string_view(arg)) != entries.end(); });
  if (profile && entry) {
    return "native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted";
  }
  return std::nullopt;
}

}  // namespace quor_app::smoke_boundary::native_diagnostic
