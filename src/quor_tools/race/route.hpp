#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One route of one track of the installed source game: "tracks/REGION/TRACK/ROUTE" and the
// chosen subroute. Every track and route file path is built from it; paths are relative to the
// game root.
namespace quor_tools::route {

class Route {
 public:
  // Four "/"-separated components: "tracks", then three of 1 to 48 digits, lower-case letters
  // or underscores.
  [[nodiscard]] static std::expected<Route, std::string> make(std::string_view path);
  // "tracks/europe/donington/route_0", subroute 0.
  static Route default_route();

  // The same route with subroute 0 or 1.
  [[nodiscard]] std::expected<Route, std::string> with_subroute(std::uint8_t subroute) const;
  // The same route with the close-drift flag props kept as props of the race, or not.
  Route with_close_drift_flags(bool keep) const;

  const std::string& path() const noexcept { return path_; }
  std::uint8_t subroute() const noexcept { return subroute_; }
  bool close_drift_flags() const noexcept { return close_drift_flags_; }

  // "tracks/REGION/TRACK" and its last component.
  std::string_view track() const noexcept { return std::string_view(path_).substr(0, track_end_); }
  std::string_view track_name() const noexcept;
  // A file of the route folder, and one of the track folder.
  std::string file(std::string_view name) const;
  std::string track_file(std::string_view name) const;

  // The extra ground clearance the record database gives the route's track: the "track_model"
  // row whose folder and file name the region and the track (ignoring ASCII case) names a
  // "track_id", and the "track" row of that id holds the value. Errors: the database's, or the
  // missing table, model or track.
  [[nodiscard]] std::expected<float, std::string> additional_ground_clearance(
      const std::filesystem::path& game_root) const;

  bool operator==(const Route&) const = default;

 private:
  std::string path_;
  std::size_t track_end_ = 0;
  std::uint8_t subroute_ = 0;
  bool close_drift_flags_ = false;
};

// The routes installed under the game root: every "tracks/REGION/TRACK/ROUTE" folder whose path
// makes a route, sorted; none when the root has no "tracks" folder. Folders are only listed,
// never followed through links, and at most `most` routes are kept.
std::vector<std::string> installed_routes(const std::filesystem::path& game_root, std::size_t most = 1000);

// Refuses a route that the installation does not hold, before anything of it is read:
// "--route {route}: no such route in the installation {root}; its routes: {a}, {b}" (or "it has
// no routes"). A route folder found in another letter case is installed.
[[nodiscard]] std::expected<void, std::string> require_installed(const std::filesystem::path& game_root,
                                                                 const Route& route);

}  // namespace quor_tools::route
