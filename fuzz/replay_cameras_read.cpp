/*
 * Reads raw bytes as a replay camera configuration and walks the cameras, paths and zones of an
 * accepted one. It traps on a camera type other than the two allowed, on a number that is infinite
 * or NaN, and on a named camera or a path that its own look-up cannot find.
 */
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "bounds.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/scene/replay_cameras_writer.hpp"
#include "quor_formats/scene/replay_cameras.hpp"
#include "seeds.hpp"

namespace {

namespace rw = quor_fixtures::replay_cameras;

std::vector<std::vector<std::uint8_t>> seeds() {
  // The names tie the parts together: "stand" is the initial camera and the zone's camera, and
  // "sweep" is both the camera's source path and the path's ident.
  return {quor_fixtures::binxml::write(rw::config(
      {{"route", "tracks/europe/donington/route_0"}, {"initialCamera", "stand"}},
      {rw::camera({{"name", "stand"}, {"type", "zoom"}, {"sourcePath", "sweep"}},
                  {rw::scalar("fov", 45), rw::parameter("horizon", "bool", {{"value", "true"}}),
                   rw::vector3("offset", {0, 1, 2}), rw::quaternion("turn", {0, 0, 0, 1})}),
       rw::camera({{"name", "pit"}, {"type", "static"}}, {}),
       rw::path({{"ident", "sweep"}, {"loop", "true"}}, {{0, 5, 0}, {10, 5, 0}, {20, 6, 0}, {30, 5, 0}}, {0.5f}),
       rw::zone({100, 0, 20}, {10, 5, 30}, {0, 0, 0, 1}, "stand")}))};
}

// N is deduced, so vectors and quaternions of different lengths share this one check.
template <std::size_t N>
bool finite(const std::array<float, N>& v) {
  for (const float f : v) {
    if (!std::isfinite(f)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_fuzz::binxml_reach);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any bytes: no crash; an accepted configuration holds only cameras of the two types and only
// finite numbers, and its look-ups find what it holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace rc = quor_formats::replay_cameras;
  const auto config = rc::read(std::span(data, size));
  if (!config) return 0;
  for (const rc::Camera& c : config->cameras) {
    const auto type = c.attribute("type");
    // A camera with no type attribute traps here as well, since an empty optional differs from
    // both strings.
    if (type != "zoom" && type != "static") __builtin_trap();
    for (const auto& [name, value] : c.parameters) {
      const bool ok = std::visit(
          [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The branches must be if constexpr: with a plain if, finite(v) would also be compiled
            // for float and bool, which are not arrays. A variant type that is neither of these
            // nor a float array fails to compile here.
            if constexpr (std::is_same_v<T, float>) return std::isfinite(v);
            else if constexpr (std::is_same_v<T, bool>) return true;
            else return finite(v);
          },
          value);
      if (!ok) __builtin_trap();
    }
    // A camera may lack a name. For a named one the look-up must find some camera, but not
    // necessarily this one, so repeated names pass.
    if (const auto name = c.attribute("name"); name && !config->camera(*name)) __builtin_trap();
  }
  for (const rc::Path& p : config->paths) {
    for (const auto& point : p.points) {
      if (!finite(point)) __builtin_trap();
    }
    for (const float v : p.values) {
      if (!std::isfinite(v)) __builtin_trap();
    }
    if (!config->path(p.name)) __builtin_trap();
  }
  for (const rc::Zone& z : config->zones) {
    if (!finite(z.position) || !finite(z.size) || !finite(z.orientation)) __builtin_trap();
  }
  return 0;
}
