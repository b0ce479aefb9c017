#include "quor_fixtures/install/sample_circuit.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quor_fixtures::sample_install::circuit {
namespace {

constexpr float pi = std::numbers::pi_v<float>;

// A point of a bend round (cx, bend_z) at `angle` from +x, travelled with the angle growing.
Place on_bend(float cx, float angle) {
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  return {{cx + bend_radius * c, 0.0f, bend_z + bend_radius * s}, {-s, 0.0f, c}, {c, 0.0f, s}};
}

float straight() { return far_bend_x() - near_bend_x; }
// The far bend's angle at the start.
float start_angle() { return std::atan2(start[2] - bend_z, start[0] - far_bend_x()); }

}  // namespace

float far_bend_x() {
  // The far bend's circle, entered at the start straight's end, passes through the start.
  const float dz = start[2] - bend_z;
  return start[0] - std::sqrt(bend_radius * bend_radius - dz * dz);
}

float length() { return 2.0f * straight() + 2.0f * pi * bend_radius; }

Place at(float s) {
  const float lap = length();
  s = std::fmod(s, lap);
  if (s < 0.0f) s += lap;
  // From the start: the rest of the far bend, the back straight, the near bend, the start
  // straight and the far bend up to the start.
  const float a0 = start_angle();
  const float rest = (pi / 2.0f - a0) * bend_radius;
  if (s < rest) return on_bend(far_bend_x(), a0 + s / bend_radius);
  s -= rest;
  if (s < straight()) {
    return {{far_bend_x() - s, 0.0f, bend_z + bend_radius}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
  }
  s -= straight();
  if (s < pi * bend_radius) return on_bend(near_bend_x, pi / 2.0f + s / bend_radius);
  s -= pi * bend_radius;
  if (s < straight()) return {{near_bend_x + s, 0.0f, start_z}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}};
  s -= straight();
  return on_bend(far_bend_x(), -pi / 2.0f + s / bend_radius);
}

std::vector<Place> gate_places() {
  std::vector<Place> out;
  for (std::size_t k = 0; k < gates; ++k) out.push_back(at(length() * static_cast<float>(k) / static_cast<float>(gates)));
  out[0].position = start;  // exactly, not as the bend's sine and cosine give it
  return out;
}

ai::Track ai_track() {
  ai::Track t;
  const auto places = gate_places();
  for (std::size_t k = 0; k < places.size(); ++k) {
    ai::Gate g;
    g.position = places[k].position;
    const Vec3& o = places[k].outward;
    g.normal = {-o[0], 0.0f, -o[2]};
    // The road is the room between the boundary walls, less a car's width.
    g.left_track_limit = -(boundary_offset - 2.0f);
    g.right_track_limit = boundary_offset - 2.0f;
    t.gates.push_back(g);
    t.links.emplace_back(k, (k + 1) % places.size());
  }
  // A brake line a few metres before each bend (gates 13 and 29), for the speed the bend is
  // taken at, and one just past each bend's end (gates 7 and 23), in the order of the gates.
  for (std::size_t gate : {7u, 13u, 23u, 29u}) {
    ai::Brake brake;
    brake.max_speed = 40.0f;
    brake.min_speed = 20.0f;
    t.brake_lines.emplace_back(gate, brake);
  }
  return t;
}

progress::Progress lap_progress() {
  progress::Progress p;
  const auto places = gate_places();
  float run = 0.0f;
  for (std::size_t k = 0; k < places.size(); ++k) {
    const Vec3& m = places[k].position;
    const Vec3& o = places[k].outward;
    // The half width in 1/64 m steps, so that the ends of a gate whose middle is a whole
    // number of metres lie exactly either side of it.
    const auto step = [](float v) { return std::round(v * 64.0f) / 64.0f; };
    const float dx = step(gate_half_width * o[0]);
    const float dz = step(gate_half_width * o[2]);
    p.gates.push_back({run, {m[0] - dx, 0.0f, m[2] - dz}, {m[0] + dx, 0.0f, m[2] + dz}});
    p.points.push_back({run, m});
    const Vec3& next = places[(k + 1) % places.size()].position;
    run += std::hypot(next[0] - m[0], next[2] - m[2]);
  }
  p.total_distance = run;
  progress::Route route;
  route.splits = {{"finish", 0}, {"time", 11}, {"time", 22}};
  p.routes.push_back(std::move(route));
  return p;
}

namespace {

// One closed wall appended to a soup: posts at `segments` places round the course, two
// triangles between neighbours, wound so the wall faces the road from either side.
void add_wall(collision_tree::Soup& soup, float offset, std::size_t segments, std::uint32_t material_index) {
  const auto first = static_cast<std::uint32_t>(soup.points.size());
  for (std::size_t i = 0; i < segments; ++i) {
    const Place p = at(length() * static_cast<float>(i) / static_cast<float>(segments));
    const float x = p.position[0] + offset * p.outward[0];
    const float z = p.position[2] + offset * p.outward[2];
    soup.points.push_back({x, 0.0f, z});
    soup.points.push_back({x, 4.0f, z});
  }
  const auto n = static_cast<std::uint32_t>(segments);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t a = first + 2 * i;
    const std::uint32_t b = first + 2 * ((i + 1) % n);
    if (offset > 0.0f) {
      soup.triangles.push_back({a, b, a + 1});
      soup.triangles.push_back({a + 1, b, b + 1});
    } else {
      soup.triangles.push_back({a, a + 1, b});
      soup.triangles.push_back({a + 1, b + 1, b});
    }
    soup.triangle_materials.push_back(material_index);
    soup.triangle_materials.push_back(material_index);
  }
}

void bound(collision_tree::Soup& soup) {
  soup.min = {1e9f, -1.0f, 1e9f};
  soup.max = {-1e9f, 5.0f, -1e9f};
  for (const auto& p : soup.points) {
    soup.min[0] = std::min(soup.min[0], p[0] - 1.0f);
    soup.min[2] = std::min(soup.min[2], p[2] - 1.0f);
    soup.max[0] = std::max(soup.max[0], p[0] + 1.0f);
    soup.max[2] = std::max(soup.max[2], p[2] + 1.0f);
  }
}

}  // namespace

collision_tree::Soup wall(float offset, std::size_t segments, std::uint32_t material) {
  collision_tree::Soup soup;
  soup.materials = {material};
  add_wall(soup, offset, segments, 0);
  bound(soup);
  return soup;
}

collision_tree::Soup boundary(std::uint32_t material) {
  collision_tree::Soup soup;
  soup.materials = {material};
  add_wall(soup, boundary_offset, 60, 0);
  add_wall(soup, -boundary_offset, 60, 0);
  bound(soup);
  return soup;
}

}  // namespace quor_fixtures::sample_install::circuit
