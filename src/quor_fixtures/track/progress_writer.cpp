/*
 * Turns a lap-progress description into an element tree and then bytes. document() walks the
 * gates, routes and points and takes ids from list positions, and section() wraps each finished
 * list with its count, so ids and counts follow the lists. straight() and oval() only fill in a
 * Progress, which a caller may change before passing it on to document() or write().
 */
#include "quor_fixtures/track/progress_writer.hpp"

#include <cmath>
#include <numbers>

#include "quor_base/text/text.hpp"

namespace quor_fixtures::progress {
namespace {

std::string number(float value) { return quor_base::text::plain(value); }

binxml::Element section(std::string name, std::string count, std::vector<binxml::Element> children) {
  // The count is read before the children are moved, because braced initialisers run left to
  // right; in the other order it would come from a moved-from list.
  return {std::move(name), {{std::move(count), std::to_string(children.size())}}, std::nullopt, std::move(children)};
}

}  // namespace

binxml::Element float3(std::string name, const Vec3& v) {
  return {std::move(name), {{"format", "float3"}}, number(v[0]) + " " + number(v[1]) + " " + number(v[2]), {}};
}

binxml::Element document(const Progress& p) {
  std::vector<binxml::Element> gates;
  for (std::size_t k = 0; k < p.gates.size(); ++k) {
    gates.push_back({"gate",
                     {{"id", std::to_string(k)}, {"distance", number(p.gates[k].distance)}},
                     std::nullopt,
                     {float3("left", p.gates[k].left), float3("right", p.gates[k].right)}});
  }
  std::vector<binxml::Element> routes;
  for (std::size_t r = 0; r < p.routes.size(); ++r) {
    std::vector<binxml::Element> splits;
    for (std::size_t s = 0; s < p.routes[r].splits.size(); ++s) {
      const Split& split = p.routes[r].splits[s];
      splits.push_back({"split",
                        {{"id", std::to_string(s)}, {"type", split.type}, {"gate", std::to_string(split.gate)}},
                        std::nullopt,
                        {}});
    }
    binxml::Element route = section("route", "num_splits", std::move(splits));
    // section() has set only num_splits; the id goes in front of it and the direction behind.
    route.attributes.insert(route.attributes.begin(), {"id", std::to_string(r)});
    route.attributes.emplace_back("direction", p.routes[r].direction);
    routes.push_back(std::move(route));
  }
  std::vector<binxml::Element> points;
  for (std::size_t k = 0; k < p.points.size(); ++k) {
    points.push_back({"point",
                      {{"id", std::to_string(k)}, {"distance", number(p.points[k].distance)}},
                      std::nullopt,
                      {float3("position", p.points[k].position)}});
  }
  binxml::Element track{"track", {{"type", p.type}, {"total_distance", number(p.total_distance)}}, std::nullopt, {}};
  return {"progress_track_data",
          {{"exporter_version", "2.0.0"}},
          std::nullopt,
          {std::move(track), section("gates", "num_gates", std::move(gates)),
           section("routes", "num_routes", std::move(routes)), section("points", "num_points", std::move(points))}};
}

std::vector<std::uint8_t> write(const Progress& progress) { return binxml::write(document(progress)); }

Progress straight(std::size_t gates, float spacing, std::string type) {
  Progress p;
  p.type = std::move(type);
  for (std::size_t k = 0; k < gates; ++k) {
    const float x = spacing * static_cast<float>(k);
    p.gates.push_back({x, {x, 0.0f, -5.0f}, {x, 0.0f, 5.0f}});
    p.points.push_back({x, {x, 0.0f, 0.0f}});
  }
  // One spacing more than the last gate's distance: 4 gates 10 apart stand at 0, 10, 20 and 30,
  // and the total is 40. No route is added.
  p.total_distance = spacing * static_cast<float>(gates);
  return p;
}

Progress oval(std::size_t gates, float radius_x, float radius_z, float half_width,
              const std::vector<std::size_t>& time_splits) {
  Progress p;
  std::vector<Vec3> centres;
  for (std::size_t k = 0; k < gates; ++k) {
    // The same angles as the AI gates, so each progress gate crosses the road at an AI gate.
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(gates);
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    centres.push_back({radius_x * c, 0.0f, radius_z * s});
    const Vec3& m = centres.back();
    // The distance stays 0 until the next loop, which needs the centres complete. Left is the
    // inner side: at k = 0 with radius_x 100 and half_width 5, left is at x = 95 and right at x =
    // 105.
    p.gates.push_back({0.0f,
                       {m[0] - half_width * c, 0.0f, m[2] - half_width * s},
                       {m[0] + half_width * c, 0.0f, m[2] + half_width * s}});
  }
  float run = 0.0f;
  for (std::size_t k = 0; k < gates; ++k) {
    p.gates[k].distance = run;
    p.points.push_back({run, centres[k]});
    const Vec3& a = centres[k];
    // The modulo joins the last gate to the first. That closing chord counts in the total but in
    // no gate's distance: 4 gates on radii of 100 stand at about 0, 141.4, 282.8 and 424.3, with a
    // total of 565.7.
    const Vec3& b = centres[(k + 1) % gates];
    run += std::hypot(b[0] - a[0], b[2] - a[2]);
  }
  p.total_distance = run;
  Route route;
  // The finish goes in first and so gets split id 0; the time splits follow from id 1 in the order
  // listed.
  route.splits.push_back({"finish", 0});
  for (std::size_t gate : time_splits) route.splits.push_back({"time", gate});
  p.routes.push_back(std::move(route));
  return p;
}

}  // namespace quor_fixtures::progress
