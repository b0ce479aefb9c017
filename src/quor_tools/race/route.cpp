/*
 * Checks route paths, builds file paths from them, looks up a track's ground clearance in the game
 * database and finds the routes an installation holds. make is the gate for path text:
 * default_route and the folder scan both pass through it. The with_ methods return changed copies
 * and leave the original as it was. Route paths are lower case, so comparisons with database names
 * and stored folders have to allow for other case.
 */
#include "quor_tools/race/route.hpp"

#include <algorithm>
#include <system_error>

#include "quor_base/text/ascii.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/install/read_database.hpp"

namespace quor_tools::route {
namespace {

// Dots, backslashes and capitals are outside the accepted set, so "..", for example, cannot be a
// part of a route.
bool component_ok(std::string_view part) {
  if (part.empty() || part.size() > 48) return false;
  for (char c : part) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::expected<Route, std::string> Route::make(std::string_view path) {
  std::string_view rest = path;
  std::size_t count = 0;
  bool ok = true;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    // A failed part only clears ok, and the loop runs on to count the rest. A trailing slash
    // yields an empty fifth part, which fails both this check and the count of four.
    ok = ok && (count == 0 ? part == "tracks" : component_ok(part));
    ++count;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!ok || count != 4) return std::unexpected("route must be tracks/<region>/<track>/<route>");
  Route route;
  route.path_ = std::string(path);
  // Index of the slash before the last part: 23 for "tracks/europe/donington/route_0".
  route.track_end_ = route.path_.rfind('/');
  return route;
}

Route Route::default_route() { return quor_base::must(make("tracks/europe/donington/route_0")); }

std::expected<Route, std::string> Route::with_subroute(std::uint8_t subroute) const {
  if (subroute > 1) return std::unexpected("subroute must be 0 or 1");
  Route route = *this;
  route.subroute_ = subroute;
  return route;
}

Route Route::with_close_drift_flags(bool keep) const {
  Route route = *this;
  route.close_drift_flags_ = keep;
  return route;
}

// Joins two tables: track_model turns the region and track names into a track_id, and the track
// row with that id supplies the clearance.
std::expected<float, std::string> Route::additional_ground_clearance(const std::filesystem::path& game_root) const {
  QUOR_TRY(const auto database, text_error(read_database(game_root)));

  // "tracks/REGION/TRACK/...": the region and the track.
  std::string_view rest = path_;
  constexpr std::string_view prefix = "tracks/";
  if (!rest.starts_with(prefix)) return std::unexpected("route " + path_ + " is not tracks/<region>/<track>/<route>");
  rest.remove_prefix(prefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    return std::unexpected("route " + path_ + " is not tracks/<region>/<track>/<route>");
  }
  const std::string_view region = rest.substr(0, slash);
  // For "europe/donington/route_0" the slashes are at 6 and 16, so 9 characters from 7 give
  // "donington". With no second slash the length is huge and substr stops at the end.
  const std::string_view track = rest.substr(slash + 1, rest.find('/', slash + 1) - (slash + 1));

  const auto* models = database.table("track_model");
  if (models == nullptr) return std::unexpected(std::string("database track_model absent"));
  const auto* tracks = database.table("track");
  if (tracks == nullptr) return std::unexpected(std::string("database track absent"));

  std::optional<std::int32_t> track_id;
  for (const auto& values : models->rows) {
    const quor_formats::database::Row row(*models, values);
    const auto folder = row.text("folder_string");
    const auto file = row.text("file_string");
    if (folder && file && same_ignoring_case(*folder, region) && same_ignoring_case(*file, track)) {
      // The first matching model decides; if it has no track_id the search still ends, and the
      // lookup fails below.
      track_id = row.int_("track_id");
      break;
    }
  }
  if (!track_id) {
    return std::unexpected("no database track model for " + std::string(region) + "/" + std::string(track));
  }
  for (const auto& values : tracks->rows) {
    const quor_formats::database::Row row(*tracks, values);
    if (row.int_("id") != track_id) continue;
    if (const auto clearance = row.float_("additional_ground_clearance")) return *clearance;
    break;
  }
  return std::unexpected("database track " + std::to_string(*track_id) + " absent");
}

std::string_view Route::track_name() const noexcept {
  const std::string_view t = track();
  // If there is no slash, npos + 1 wraps to 0 and the whole string is returned.
  return t.substr(t.rfind('/') + 1);
}

std::string Route::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string Route::track_file(std::string_view name) const { return std::string(track()) + "/" + std::string(name); }

std::vector<std::string> installed_routes(const std::filesystem::path& game_root, std::size_t most) {
  namespace fs = std::filesystem;
  // The sub-folders of a folder, by name; an unreadable folder has none.
  const auto folders = [](const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Errors go to ec instead of being thrown; one in mid-scan ends the loop and keeps the names
    // gathered so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      // is_directory follows links, so the second test is what leaves linked folders out.
      if (it->is_directory(kind) && !it->is_symlink(kind)) names.push_back(it->path().filename().string());
    }
    return names;
  };
  std::vector<std::string> out;
  const fs::path tracks = game_root / "tracks";
  for (const std::string& region : folders(tracks)) {
    for (const std::string& track : folders(tracks / region)) {
      for (const std::string& route : folders(tracks / region / track)) {
        // Listed as a route is named: in lower case, whatever case the folders are stored in.
        const std::string path = quor_base::ascii::lower("tracks/" + region + "/" + track + "/" + route);
        // Folders whose lower-cased path is not a valid route are skipped. The limit applies in
        // scan order, before sorting, so the routes kept need not be the first by name.
        if (out.size() < most && Route::make(path)) out.push_back(path);
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The direct lookup can miss a folder stored in another case on a case-sensitive file system. The
// scan returns lower-cased paths, so "Tracks/Europe" style differences below the tracks folder
// still match there.
std::expected<void, std::string> require_installed(const std::filesystem::path& game_root, const Route& route) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(game_root / route.path(), ec)) return {};
  const auto routes = installed_routes(game_root);
  for (const std::string& installed : routes) {
    if (installed == route.path()) return {};
  }
  std::string listed;
  for (const std::string& installed : routes) listed += (listed.empty() ? "" : ", ") + installed;
  return std::unexpected("--route " + route.path() + ": no such route in the installation " + game_root.string() +
                         (routes.empty() ? "; it has no routes" : "; its routes: " + listed));
}

}  // namespace quor_tools::route
