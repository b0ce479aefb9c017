#include "quor_tools/race/route.hpp"

namespace quor_tools::route {
namespace {

bool component_ok(std::string_view part) {
  if (part.empty() || part.size() > 48) return false;
  for (char c : part) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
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
    ok = ok && (count == 0 ? part == "tracks" : component_ok(part));
    ++count;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!ok || count != 4) return std::unexpected("route must be tracks/<region>/<track>/<route>");
  Route route;
  route.path_ = std::string(path);
  route.track_end_ = route.path_.rfind('/');
  return route;
}

Route Route::default_route() { return *make("tracks/europe/donington/route_0"); }

std::expected<Route, std::string> Route::with_subroute(std::uint8_t subroute) const {
  if (subroute > 1) return std::unexpected("subroute must be 0 or 1");
  Route route = *this;
  route.subroute_ = subroute;
  return route;
}

std::string_view Route::track_name() const noexcept {
  const std::string_view t = track();
  return t.substr(t.rfind('/') + 1);
}

std::string Route::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string Route::track_file(std::string_view name) const { return std::string(track()) + "/" + std::string(name); }

}  // namespace quor_tools::route
