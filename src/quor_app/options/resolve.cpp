// The checks and decisions after the last option, in their fixed order: the first failure wins.
#include <cmath>
#include <system_error>

#include "quor_app/settings/game_root.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/install/install.hpp"
#include "quor_app/audio/engine_sound.hpp"
#include "quor_app/options/checks.hpp"
#include "quor_app/race/start/series_seed.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/race/le_mans_field.hpp"
#include "quor_tools/race/series/series.hpp"
#include "quor_tools/race/series/series_event.hpp"

namespace quor_app::options {
namespace {

using Outcome = Result<std::variant<std::monostate, Done>>;

// Drive, race and discipline checks, and the private contact and deformation records.
Result<> driving(RunOptions& o, const std::filesystem::path& root) {
  if (o.drive_ticks && (!o.drive || *o.drive_ticks > 72'000)) {
    return fail("scripted ticks require --drive and must be <=72000");
  }
  if (o.laps) {
    if (!o.drive || *o.laps < 1 || *o.laps > 99) return fail("time trial requires --drive and 1..99 laps");
    // A point-to-point route is run once: the lap count follows the route when its lap
    // progress loads.
    if (auto progress = quor_tools::lap_progress::load_route(root, o.route); progress && progress->run) {
      o.laps = 1;
    }
  }
  if ((o.body_contacts || o.body_events) && !o.drive) return fail("--body-contacts and --body-events require --drive");
  if (o.deformation && (!o.drive || !o.body_contacts)) return fail("--deformation requires --drive and --body-contacts");
  if (o.opponents && (*o.opponents < 1 || *o.opponents > 19 || !o.drive || !o.body_contacts)) {
    return fail("--opponents 1..19 requires --drive and --body-contacts");
  }
  const std::uint64_t opponents = o.opponents.value_or(0);
  if (o.discipline) {
    if (!o.discipline->has_value()) {
      return fail("unknown discipline " + o.discipline->error() +
                  ": race, drift_battle, drift_grand_prix, drift_freestyle or pro_touge");
    }
    const discipline::Facts& d = discipline::facts(**o.discipline);
    if (!discipline::needs_met(d, o.drive, o.opponents, o.laps.has_value())) return fail(d.refusal);
    if (d.single_lap) o.laps = 1;
  }
  if (o.grid_position && (!o.opponents || *o.grid_position < 1 || *o.grid_position > opponents + 1)) {
    return fail("--grid-position needs --opponents and 1..opponents+1");
  }
  if (o.body_contacts) {
    if (auto block = o.body_contacts->option_bytes(root, "CD01"); !block) return fail(block.error());
  }
  if (!std::isfinite(o.throttle) || o.throttle < 0.0f || o.throttle > 1.0f || !std::isfinite(o.steering) ||
      std::fabs(o.steering) > 1.0f) {
    return fail("invalid scripted controls");
  }
  if (o.deformation) {
    if (auto block = o.deformation->option_bytes(root, "DF01"); !block) return fail(block.error());
  }
  return {};
}

// A series event: its car, its field and, for Le Mans, the player's grid slot, drawn from the
// series seed. When no opponent cars were asked for, the event's cars come with their liveries
// and drivers.
Result<> series_event(RunOptions& o, const std::filesystem::path& root) {
  quor_tools::series::Request request;
  request.series = *o.series;
  request.layout = o.route.path();
  request.player = o.car;
  if (o.opponents) request.opponents = static_cast<std::uint32_t>(std::min<std::uint64_t>(*o.opponents, UINT32_MAX));
  request.seed = static_cast<std::int32_t>(series_seed(o.settings.series_seed));
  if (o.grid_option) request.grid = static_cast<quor_tools::series::GridPlace>(o.grid_option->kind);
  auto event = quor_tools::series::Event::prepare_on_grid(root, root, request);
  if (!event) return fail(event.error());
  o.car = event->player;
  if (event->opponent_count > 0) {
    o.opponents = event->opponent_count;
  } else {
    o.opponents.reset();
  }
  if (event->player_slot) o.grid_position = *event->player_slot + 1;
  o.car_classes = event->class_keys;
  if (!o.opponent_cars) {
    o.opponent_cars = event->cars();
    std::vector<std::size_t> liveries;
    std::vector<std::int32_t> drivers;
    for (const auto& entry : event->opponents) {
      // A livery without a number leaves the car to the field's own choice, as an out-of-range
      // number does.
      liveries.push_back(entry.number.value_or(SIZE_MAX));
      if (entry.driver) drivers.push_back(*entry.driver);
    }
    o.settings.opponent_liveries = std::move(liveries);
    if (drivers.size() == event->opponents.size()) o.settings.opponent_drivers = std::move(drivers);
  }
  quor_base::trace::line(event->log_line());
  return {};
}

// The 24-hour race: a drive with opponents, its time limit, clock scale and lap count.
Result<> le_mans_set_up(RunOptions& o) {
  if (!o.series || !quor_tools::series::is_le_mans_24(*o.series)) return {};
  if (!o.drive || o.opponents.value_or(0) == 0) return fail("the Le Mans 24 Hours needs --drive and opponents (docs/LE_MANS.md)");
  const LeMans event = le_mans(o.settings.time_limit, o.laps);
  o.laps = event.laps;
  o.le_mans = event;
  quor_base::trace::line(le_mans_line(event));
  return {};
}

// A render path: a PNG file, not there yet, in an existing folder inside the data directory.
Result<> render_path(const std::filesystem::path& path) {
  std::error_code error;
  if (path.extension() != ".png") return fail("render output must be PNG");
  // A bare file name names no parent folder: it is not taken to mean the working folder.
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return fail("output needs a parent directory");
  const std::filesystem::path real_parent = std::filesystem::canonical(parent, error);
  if (error || !std::filesystem::is_directory(real_parent, error)) return fail("output needs a parent directory");
  const std::filesystem::path data = std::filesystem::canonical(settings::data_dir(), error);
  if (error) return fail("game-derived renders must stay under the data dir (local/)");
  const auto [data_end, _] = std::mismatch(data.begin(), data.end(), real_parent.begin(), real_parent.end());
  if (data_end != data.end()) return fail("game-derived renders must stay under the data dir (local/)");
  if (!path.has_filename()) return fail("missing output filename");
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found) {
    return fail("refusing to overwrite an existing render");
  }
  return {};
}

}  // namespace

Outcome resolve(RunOptions& o, bool hosted) {
  // 1. The source game's folder.
  QUOR_TRY(auto root, game_root(o.game_root));
  quor_base::trace::line("game_root path=" + root.string() + "\n");
  // A run on a route the installation does not hold is refused before any of its files is read.
  // A folder that is no installation at all is left to the steps that read it, which name what
  // they miss.
  if ((o.drive || o.track_scene || o.collision_scene) && quor_tools::install::is_install(root)) {
    if (auto installed = quor_tools::route::require_installed(root, o.route); !installed) {
      return std::unexpected(installed.error());
    }
  }

  // 2. A series event takes its car and field from the series tables.
  if (o.series) {
    if (auto prepared = series_event(o, root); !prepared) return std::unexpected(prepared.error());
  }

  // 3. Display, surface, lamp, window and glass options; the early trial admissions.
  checks::rendering_defaults(o);
  if (auto checked = checks::before_le_mans(o); !checked) return std::unexpected(checked.error());

  // 4. The Le Mans 24 Hours' set-up.
  if (auto set_up = le_mans_set_up(o); !set_up) return std::unexpected(set_up.error());

  // 5. The native smoke-boundary arm, then the enhanced preset outside its context.
  QUOR_TRY(auto route_validated, checks::native_arm(o));
  if (auto checked = checks::enhanced_context(o, route_validated); !checked) return std::unexpected(checked.error());

  // 6. A grid slot drawn from the settings' grid choice.
  if (o.grid_option && !o.grid_position && o.opponents) {
    quor_tools::series::Mt random((series_seed(o.settings.series_seed) | 1u) + 2u);
    o.grid_position = o.grid_option->slot(*o.opponents + 1, random) + 1;
  }

  // 7. The audio check.
  if (o.audio_check) {
    if (auto checked = engine_sound::check(root); !checked) return std::unexpected(checked.error());
    return Done{};
  }

  // 8. to 10.
  if (o.graphics.benchmark_frames && !o.render) {
    return std::unexpected("--benchmark-frames requires --render for bounded unattended exit");
  }
  if (auto checked = checks::sun_haze_grade(o, root); !checked) return std::unexpected(checked.error());
  if (auto checked = driving(o, root); !checked) return std::unexpected(checked.error());

  // 11. Driving happens on the track.
  if (o.drive) {
    o.track_scene = true;
    o.collision_scene = false;
  }

  // 12. to 14.
  if (o.lod == Lod::unsupported) return std::unexpected("unsupported LOD selection");
  if (o.render) {
    if (auto checked = render_path(*o.render); !checked) return std::unexpected(checked.error());
  }
  if (o.camera.has_value() != o.look_at.has_value()) return std::unexpected("provide both --camera and --look-at");
  if (o.start_view && !o.track_scene) return std::unexpected("start view requires a track scene");

  // 15. Checks that go with the loaded scene.
  QUOR_TRY(auto scene_done, checks::scene_checks(o, root));
  if (scene_done) return Done{};

  // 16. The fixed camera.
  if (o.camera) {
    const auto& c = *o.camera;
    const auto& t = *o.look_at;
    const float dx = c[0] - t[0], dy = c[1] - t[1], dz = c[2] - t[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < 0.1f) return std::unexpected("camera and target too close");
  }

  // 17. Geometry ray, capture clock and temporal audits.
  QUOR_TRY(auto captured, checks::capture_checks(o));
  if (captured) return Done{};

  // 18. Window-less runs.
  if (o.headless && (!o.drive || !o.drive_ticks || o.render)) {
    return std::unexpected("--headless requires --drive and --drive-ticks, and no --render");
  }
  if (hosted && (o.headless || o.render)) return std::unexpected("the one-window front end hosts interactive races only");

  // 19. and 20.
  if (auto checked = checks::lighting_and_reflections(o, route_validated); !checked) {
    return std::unexpected(checked.error());
  }
  if (o.career_result && !o.drive) return std::unexpected("--career-result requires a race");
  return std::monostate{};
}

}  // namespace quor_app::options
