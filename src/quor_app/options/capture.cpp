// Capture, diagnostic and audit options, and their checks.
#include <algorithm>
#include <system_error>

#include "quor_app/settings/data_dir.hpp"
#include "quor_app/trials/motion_capture.hpp"
#include "quor_app/options/checks.hpp"
#include "quor_app/options/values.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_app/trials/trial_requests.hpp"
#include "quor_app/trials/window_phase/window_phase_audit.hpp"
#include "quor_app/trials/window_phase/window_transitions.hpp"
#include "quor_base/env.hpp"
#include "quor_base/result.hpp"

namespace quor_app::options {
namespace {

using namespace values;

// Upper bound for both temporal audit ticks. It also keeps the later sum of tick plus eight in
// capture_checks far from overflow.
constexpr std::uint64_t max_audit_tick = 1'000'000;

// An audit tick 1..1,000,000; any other text fails with `message`.
Result<> set_tick(std::optional<std::uint64_t>& field, std::string_view v, std::string_view message) {
  // Parse failure and range failure share one message, so "soon", "0" and "1000001" read the same
  // to the user. The field is assigned last, so a refused value leaves an earlier one in place.
  auto tick = quor_base::parse::integer<std::uint64_t>(v);
  if (!tick || *tick < 1 || *tick > max_audit_tick) return fail(message);
  field = *tick;
  return {};
}

// The pixel parser picks between the two messages: "12" has no second coordinate and gives
// `missing`, while "-1,2" gives `invalid`. The upper bound is not tested here, because a later
// --resolution can still change the image size; capture_checks compares the pixel with the final
// size.
Result<> set_pixel(std::optional<Pixel>& field, std::string_view v, std::string_view missing, std::string_view invalid) {
  auto value = pixel(v, missing, invalid);
  if (!value) return fail(value.error());
  field = *value;
  return {};
}

// "tick:N" or "frame:N"; the capacity audit shares the parser and names itself in its messages.
Result<> set_target(std::optional<AuditTarget>& field, std::string_view v, std::string_view option) {
  auto target = window_phase_audit::Target::parse(v);
  if (!target) {
    std::string message = target.error();
    constexpr std::string_view own = "--window-phase-audit";
    // The search resumes after the inserted name, so replaced text is never scanned again. That
    // matters when `option` equals `own`: the name is replaced by itself and the loop still moves
    // on. Messages without the option name, such as the index range error, pass through unchanged.
    for (std::size_t at = message.find(own); at != std::string::npos; at = message.find(own, at + option.size())) {
      message.replace(at, own.size(), option);
    }
    return fail(message);
  }
  field = AuditTarget{target->kind == window_phase_audit::Target::Kind::tick, target->index};
  return {};
}

// Each row holds the option's name, the error for a missing value, the help text and the handler
// that stores the value. Handlers judge one value on its own; rules that join several options
// belong in the checks below, since options may come in any order. The vector is built once, on
// the first call.
const std::vector<Option>& table() {
  static const std::vector<Option> options = {
      {"--graphics-audit", "--graphics-audit needs local/DIR",
       "local/DIR  write the material (and ray) report of a track scene there (needs --render, no --drive)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         // Only the path is stored here. Whether the folder is new and lies inside the data
         // directory is decided in scene_audits.
         o.graphics_audit = std::filesystem::path(v);
         return {};
       }},
      {"--graphics-audit-points", "--graphics-audit-points needs N",
       "N  sample points of the graphics audit, 0..200 (default 24; 0: materials only)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto points = whole<std::uint64_t>(v);
         if (!points) return fail(points.error());
         // Zero is a valid count, so only the top is tested: 200 passes and 201 is refused.
         if (*points > 200) return fail("--graphics-audit-points must be 0..200 (0: materials only)");
         o.graphics_audit_points = *points;
         return {};
       }},
      {"--float-audit", "--float-audit needs local/OUT.tsv",
       "local/OUT.tsv  write the float audit of a track scene and exit",
       [](RunOptions& o, std::string_view v) -> Result<> {
         o.float_audit = std::filesystem::path(v);
         return {};
       }},
      {"--geometry-ray", "--geometry-ray needs X,Y", "X,Y  report what the ray through this pixel hits, then exit",
       [](RunOptions& o, std::string_view v) {
         return set_pixel(o.geometry_ray, v, "--geometry-ray needs X,Y", "invalid geometry pixel");
       }},
      {"--temporal-audit", "--temporal-audit needs a positive tick",
       "TICK  temporal audit at this tick, 1..1000000 (enhanced bounded drive with --render-fps)",
       [](RunOptions& o, std::string_view v) {
         return set_tick(o.temporal_audit, v, "temporal audit tick must be 1..1000000");
       }},
      {"--temporal-colour-audit", "--temporal-colour-audit needs a positive tick",
       "TICK  temporal colour audit at this tick, 1..1000000 (needs native DLAA)",
       [](RunOptions& o, std::string_view v) {
         return set_tick(o.temporal_colour_audit, v, "temporal colour tick must be 1..1000000");
       }},
      {"--temporal-centre", "--temporal-centre needs X,Y",
       "X,Y  centre of the temporal audit's region (default: follows the car)",
       [](RunOptions& o, std::string_view v) {
         return set_pixel(o.temporal_centre, v, "--temporal-centre needs X,Y", "invalid temporal centre");
       }},
      {"--motion-capture", "missing motion capture window",
       "START_TICK,FRAMES  capture 2..300 frames from a tick above 0 (needs --render and --drive)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto config = motion_capture::Config::parse(v);
         if (!config) return fail(config.error());
         o.motion_capture = MotionCapture{config->start_tick, config->frames};
         return {};
       }},
      {"--motion-orbit-rate", "missing motion orbit rate",
       "RAD/S  orbit the capture camera at -3..3 radians a second (needs --render and --drive)",
       [](RunOptions& o, std::string_view v) -> Result<> {
         // Both ends are accepted, so "-3" passes. "3.01", "nan" and "fast" all end in this one
         // message.
         auto rate = ranged(v, -3.0f, 3.0f, "motion orbit rate must be finite, -3..3 rad/s");
         if (!rate) return fail(rate.error());
         o.motion_orbit_rate = *rate;
         return {};
       }},
      {"--window-transitions", "--window-transitions needs FRAME:C,FRAME:R,...",
       "FRAME:C,FRAME:R,...  scripted continue/reset key pulses at render frames 2..5000, at most 8",
       [](RunOptions& o, std::string_view v) -> Result<> {
         auto script = window_transitions::Script::parse(v);
         if (!script) return fail(script.error());
         // The list is built apart and moved in only after the whole script has parsed, so a bad
         // script never leaves a partial one. A repeated option replaces the earlier script
         // instead of adding to it.
         std::vector<WindowTransition> events;
         for (const auto& event : script->events) events.push_back({event.frame, event.key});
         o.window_transitions = std::move(events);
         return {};
       }},
      {"--window-phase-audit", "--window-phase-audit needs tick:N or frame:N",
       "tick:N|frame:N  window-phase audit at a tick or frame, 1..1000000 (rendered LOD0)",
       [](RunOptions& o, std::string_view v) { return set_target(o.window_phase_audit, v, "--window-phase-audit"); }},
      {"--oit-capacity-audit", "--oit-capacity-audit needs tick:N or frame:N",
       "tick:N|frame:N  capacity audit of the smoke compositor, 1..1000000 (needs an OIT mode)",
       [](RunOptions& o, std::string_view v) { return set_target(o.oit_capacity_audit, v, "--oit-capacity-audit"); }},
  };
  return options;
}

// Tests only the upper edges, because the pixel parser has already refused negative and infinite
// coordinates. Pixels count from zero, so at 640x360 the point 639,359.5 is inside and 640,10 is
// not.
bool inside(const Pixel& p, const graphics::Settings& g) {
  return p[0] < static_cast<float>(g.width) && p[1] < static_cast<float>(g.height);
}

}  // namespace

// The span points into the function's static table, so it stays valid after this call returns.
std::span<const Option> capture_options() { return table(); }

namespace checks {

Result<> window_audits(const RunOptions& o) {
  if (o.window_transitions) {
    // The stored events are turned back into a Script because the timing rule, fits, belongs to
    // that type.
    window_transitions::Script script;
    for (const auto& event : *o.window_transitions) script.events.push_back({event.frame, event.key});
    // The order of the terms matters: drive_ticks and render_fps are tested first, so the
    // dereferences in the call to fits at the end are reached only when both hold a value.
    const bool admitted = o.drive && o.drive_ticks && o.render_fps && o.render && default_car(o) &&
                          !o.collision_scene && !o.headless && default_route(o) &&
                          o.input.device == input::Device::keyboard && script.fits(*o.drive_ticks, *o.render_fps);
    if (!admitted) {
      return fail(
          "--window-transitions requires bounded rendered Donington Lacetti drive, explicit keyboard/render FPS and "
          "events before the first tick limit");
    }
  }
  if (o.window_phase_audit) {
    const AuditTarget& target = *o.window_phase_audit;
    // A drive is bounded by its tick limit, anything else by the number of benchmark frames. One
    // does not stand in for the other: a drive with only --benchmark-frames stays unbounded here.
    const bool bounded = o.drive ? o.drive_ticks.has_value() : o.graphics.benchmark_frames.has_value();
    // The limit itself is allowed: tick 100 fits a drive of 100 ticks, tick 101 does not. A frame
    // target passes this term untested, so frame:5000 is admitted with 100 ticks.
    const bool tick_fits = !target.tick || (o.drive && o.drive_ticks && *o.drive_ticks >= target.index);
    const bool admitted = o.lod == Lod::lod0 && !o.collision_scene && !o.headless && o.render &&
                          (o.reference_scene || o.drive) && bounded && tick_fits;
    if (!admitted) {
      return fail(
          "--window-phase-audit requires rendered LOD0 reference with --benchmark-frames or bounded --drive-ticks; "
          "tick targets require a drive and must not exceed its limit");
    }
  }
  return {};
}

namespace {

// A folder that is not there yet and whose nearest existing ancestor lies inside the data
// directory (links resolved), so that an audit writes nowhere else and overwrites nothing.
bool fresh_inside_data(const std::filesystem::path& folder) {
  std::error_code error;
  // symlink_status looks at the link itself, so a dangling link counts as present and is refused.
  // An error while reading the status gives a type other than not_found and is refused as well.
  if (folder.empty() || std::filesystem::symlink_status(folder, error).type() != std::filesystem::file_type::not_found) {
    return false;
  }
  // canonical resolves links and needs an existing path, so a missing data directory makes the
  // answer false.
  const std::filesystem::path data = std::filesystem::canonical(settings::data_dir(), error);
  if (error) return false;
  std::filesystem::path existing = std::filesystem::absolute(folder, error).parent_path();
  // Climbs until something exists, since several levels of the new folder may be missing. For
  // data/audit-7/sweep with neither level present it stops at data. The root is its own parent, so
  // the equality test is what ends the climb there.
  while (!existing.empty() && !std::filesystem::exists(existing, error)) {
    if (existing == existing.parent_path()) return false;
    existing = existing.parent_path();
  }
  // Resolving the ancestor removes links and ".." steps, so data/../outside is judged by the
  // directory above data and fails.
  const std::filesystem::path real = std::filesystem::canonical(existing, error);
  if (error) return false;
  // Paths are compared by component and not by character, so /a/data2 does not pass as lying
  // inside /a/data. Reaching the end of `data` means that all its components lead the real path;
  // the data directory itself as the ancestor also qualifies.
  const auto [end, _] = std::mismatch(data.begin(), data.end(), real.begin(), real.end());
  return end == data.end();
}

}  // namespace

std::expected<bool, std::string> scene_audits(const RunOptions& o, const std::filesystem::path&) {
  if (o.graphics_audit) {
    if (!o.render || !o.track_scene || o.collision_scene || o.drive) {
      return std::unexpected("--graphics-audit requires an offscreen --render of a track scene without driving");
    }
    // The reports themselves are written in the assembly, once the scene is loaded; their
    // folder is made then, new, inside the data directory.
    if (!fresh_inside_data(*o.graphics_audit)) return std::unexpected("--graphics-audit needs local/DIR");
  }
  // The float audit itself runs in the assembly, once the scene's parts are loaded.
  if (o.float_audit && (!o.track_scene || o.collision_scene)) {
    return std::unexpected("--float-audit requires a track scene");
  }
  return false;
}

// The order of the tests decides which message a run with several problems gets: geometry ray,
// capture clock, temporal centre, paired audit, then the two temporal audits. False lets the run
// go on.
std::expected<bool, std::string> capture_checks(const RunOptions& o) {
  const auto& g = o.graphics;
  if (o.geometry_ray) {
    // The audit itself runs in the assembly, from the run's camera over the loaded scene, and
    // ends the start there: the capture checks below do not concern it.
    if (!inside(*o.geometry_ray, g)) return std::unexpected("geometry pixel exceeds resolution");
    return false;
  }
  // Any of these four options needs both a drive and a render. The timeout is tested only in the
  // other branch, because this one has already demanded --render.
  if (o.render_fixed_step || o.render_fps || o.motion_orbit_rate || o.motion_capture) {
    if (!o.render || !o.drive) return std::unexpected("fixed-step/motion-orbit diagnostics require --drive and --render");
    if (o.render_fixed_step && o.render_fps) return std::unexpected("choose --render-fixed-step or --render-fps, not both");
  } else if (g.capture_timeout_seconds && !o.render) {
    return std::unexpected("--capture-timeout requires --render");
  }
  // Either temporal audit satisfies the centre, and the same message covers a missing audit and a
  // pixel outside the image.
  if (o.temporal_centre && (!(o.temporal_audit || o.temporal_colour_audit) || !inside(*o.temporal_centre, g))) {
    return std::unexpected("--temporal-centre requires an audit and a pixel inside the render resolution");
  }
  // The paired audit compares consecutive ticks under native DLAA, which this system has not.
  QUOR_TRY(auto pair, temporal_audit::pair_requested());
  if (pair) {
    return std::unexpected(
        "consecutive audit needs same raw/HDR tick, explicit ROI centre, normal-history native DLAA and no "
        "conservative replay");
  }
  if (o.temporal_audit) {
    // A free-look or scripted effects camera would move the audited view between the frames.
    const auto& d = settings::diagnostics();
    // The drive must run eight ticks past the audited one: an audit at tick 100 needs a limit of
    // at least 108. The two optionals are tested before they are dereferenced.
    const bool admitted = o.drive && o.drive_ticks && o.render && enhanced(o) && o.render_fps &&
                          *o.drive_ticks >= *o.temporal_audit + 8 && !d.free_look && !d.effects_camera;
    if (!admitted) {
      return std::unexpected(
          "temporal audit needs enhanced live --drive, --render-fps, --render and eight ticks of headroom");
    }
    // A path that ends in a separator has no file name, and so no stem.
    if (o.render->stem().empty()) return std::unexpected("audit output stem absent");
  }
  // No combination of other options admits this audit, though its tick is still range-checked when
  // the value is read.
  if (o.temporal_colour_audit) {
    return std::unexpected(
        "temporal colour audit needs enhanced native DLAA live --drive, --render-fps, --render and eight ticks of "
        "headroom");
  }
  return false;
}

}  // namespace checks
}  // namespace quor_app::options
