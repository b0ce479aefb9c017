/*
 * Sets up the driving cameras when a race starts and writes the player's view back when the
 * application exits. The car's definition gives the views, or the built-in ones replace it, and
 * the remembered name from camera.ini picks one of them; the result becomes a world resource. A
 * system in the last stage waits for an exit request and saves the name of the view from that
 * resource, in a form the same reader accepts. Separately, the shown view and the replay state
 * decide how the player's own car is drawn.
 */
#include "quor_app/camera/install.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/file.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::camera {

namespace {

// Large enough for any camera definition or view file by far.
constexpr std::size_t definition_limit = 4u << 20;
constexpr std::size_t ini_limit = 64u << 10;

// The result points into the argument's characters, so it must not outlive them. Text of nothing
// but blanks gives an empty view. For " head " the first and last kept characters are at 1 and 4,
// hence a length of 4.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

Result<std::vector<View>> read_views(const std::filesystem::path& game_root, std::string_view car_stem) {
  const std::filesystem::path path = game_root / "cars" / std::string(car_stem) / "cameras.xml";
  auto bytes = quor_base::file::read(path, definition_limit);
  if (!bytes) return fail(path.string() + ": " + bytes.error().message());
  return definition(*bytes, path.string());
}

}  // namespace

// Walks the text line by line, shortening its own view of it. Lines without "=" are skipped, which
// covers the note that saved_text writes on top. An empty value is returned as it is and does not
// turn into the default.
std::string wanted_name(std::string_view ini) {
  while (!ini.empty()) {
    const auto end = ini.find('\n');
    std::string_view line = ini.substr(0, end);
    // The last line may lack a newline. It needs its own branch, because npos + 1 wraps to 0 and
    // would yield the same text again without end.
    ini = end == std::string_view::npos ? std::string_view{} : ini.substr(end + 1);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first "=" splits the line, so "current_camera = a = b" gives "a = b". The first
    // matching line wins.
    if (trimmed(line.substr(0, equals)) == "current_camera") return std::string(trimmed(line.substr(equals + 1)));
  }
  return "chase_close";
}

std::vector<View> car_views(const std::filesystem::path& game_root, std::string_view car_stem) {
  auto views = read_views(game_root, car_stem);
  if (views) return *std::move(views);
  quor_base::trace::line("drive_camera event=fallback error=" + quor_base::text::quoted(views.error()));
  quor_base::file::warn_unless_absent(game_root / "cars" / std::string(car_stem) / "cameras.xml",
                                      views.error() + "; the built-in views stand in");
  return Views::fallback();
}

Cameras restore(const std::filesystem::path& game_root, std::string_view car_stem,
                const std::filesystem::path& data_dir, const Fov& fov, std::optional<float> fps) {
  const std::filesystem::path ini = data_dir / "camera.ini";
  // A file that cannot be read counts as empty, so a first run asks for "chase_close".
  const std::string remembered = quor_base::file::read_text(ini, ini_limit).value_or(std::string{});
  Cameras cameras = Cameras::make(car_views(game_root, car_stem), wanted_name(remembered), ini);
  cameras.fov = fov;
  // An absent, zero, negative or NaN rate fails this test and leaves the clock unset.
  if (fps && *fps > 0.0f) {
    cameras.clock = *fps;
    quor_base::trace::line("drive_camera event=clock fps=" + quor_base::text::plain(*fps));
  }
  std::string names;
  for (const View& v : cameras.views()) {
    if (v.hidden) continue;
    if (!names.empty()) names += ',';
    names += v.name;
  }
  quor_base::trace::line("drive_camera event=restore view=" + cameras.views()[cameras.selected()].name +
                         " fov=" + text(fov) + " views=" + names);
  return cameras;
}

void install(quor_engine::App& app, const std::filesystem::path& game_root, std::string_view car_stem,
             const Fov& fov) {
  app.world().insert_resource(
      restore(game_root, car_stem, settings::data_dir(), fov, settings::diagnostics().camera_fps));
  // In the last stage an exit request sent earlier in the same frame can already be read.
  app.add_system_fn(quor_engine::Stage::last, "quor_app::camera::save_on_exit", save_on_exit());
}

// The result refers into the cameras passed in and is valid only as long as their views are. A
// hidden view that no visible view names as its reverse is returned itself.
const View& view_to_save(const Cameras& cameras) {
  const auto& views = cameras.views();
  const std::size_t selected = cameras.selected();
  if (!views[selected].hidden) return views[selected];
  const auto owner = std::find_if(views.begin(), views.end(),
                                  [&](const View& v) { return !v.hidden && v.reverse == selected; });
  return owner != views.end() ? *owner : views[selected];
}

std::string saved_text(std::string_view view) {
  return "# Last in-race camera view (the original's profile key current_camera).\ncurrent_camera = " +
         std::string(view) + "\n";
}

// Without a save path nothing is written, but the save record still appears. A failed write gives
// the save-failed record in its place.
void save(const Cameras& cameras) {
  const std::string& name = view_to_save(cameras).name;
  if (const auto& path = cameras.save_path()) {
    // The data directory of a first run may not exist yet; a folder that cannot be made shows
    // in the save's own failure.
    std::error_code ignored;
    if (path->has_parent_path()) std::filesystem::create_directories(path->parent_path(), ignored);
    if (auto saved = quor_base::save::file(*path, saved_text(name)); !saved) {
      // The record carries the system's message; the save's own text leads with the path.
      std::string_view message = saved.error();
      // For a failure reading "<path>: Not a directory" only "Not a directory" goes into the
      // record.
      const std::string lead = path->string() + ": ";
      if (message.starts_with(lead)) message.remove_prefix(lead.size());
      quor_base::trace::line("drive_camera event=save-failed error=" + std::string(message));
      return;
    }
  }
  quor_base::trace::line("drive_camera event=save view=" + name);
}

// The cursor lives inside the returned function and moves on with each read, so a request is acted
// on once even if the system runs again while the message is still stored. Several requests found
// in one read lead to a single save.
quor_engine::SystemFn save_on_exit() {
  return [cursor = quor_engine::ecs::MessageCursor{}](quor_engine::ecs::World& world) mutable
             -> quor_engine::SystemResult {
    bool exiting = false;
    world.messages<quor_engine::AppExit>().read(cursor, [&](const quor_engine::AppExit&) { exiting = true; });
    if (!exiting) return {};
    const auto* cameras = world.resource<Cameras>();
    if (cameras == nullptr) return {};
    // Quitting in a replay keeps the view the player drove with, not the replay's.
    const auto* replay = world.resource<replay::Replay>();
    if (replay != nullptr && replay->driving_view) {
      // The selection is changed on a copy, so the world's cameras keep the view the replay is
      // showing.
      Cameras chosen = *cameras;
      chosen.select(*replay->driving_view);
      save(chosen);
    } else {
      save(*cameras);
    }
    return {};
  };
}

// The tests run in order of precedence: a replay being played or started, then no shown view, then
// the bumper names, then the interior. The bumper result therefore does not depend on
// interior_allowed. A replay that is neither in playback mode nor busy with playback changes
// nothing.
OwnCar own_car(const Cameras* cameras, const replay::Replay* replay, bool interior_allowed) {
  if (replay != nullptr && (replay->mode == replay::Mode::playback || replay->playback != replay::Playback::idle)) {
    return OwnCar::exterior;
  }
  if (cameras == nullptr || !cameras->shown()) return OwnCar::exterior;
  const View& view = cameras->views().at(*cameras->shown());
  if (view.name == "bumper" || view.name == "bumper_reverse") return OwnCar::bumper;
  const auto* mounted = std::get_if<Mounted>(&view.rig);
  // Either a head view or a mounted view flagged for the detailed interior counts as inside; a
  // mounted view without the flag is drawn from the exterior.
  const bool inside = view.kind() == Rig::head || (mounted != nullptr && mounted->high_res_interior);
  return inside && interior_allowed ? OwnCar::interior : OwnCar::exterior;
}

}  // namespace quor_app::camera
