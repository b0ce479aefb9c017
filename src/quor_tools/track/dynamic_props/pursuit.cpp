/*
 * Turns a scripted target into steering, throttle and brake for each tick. PropPursuit::make
 * resolves the target text to a breakable's position, and Pursuit::make loads the centreline and
 * measures the lap. Pursuit::controls then keeps the last position and the distance travelled
 * between calls, so one object serves one run and its calls must follow the car in tick order.
 */
#include "quor_tools/track/dynamic_props/pursuit.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_tools/race/lap_progress.hpp"

namespace quor_tools::dynamic_props {

namespace {

double horizontal(double ax, double az, double bx, double bz) { return std::hypot(bx - ax, bz - az); }

// The centreline point nearest to (x, z) across the ground; the first of equally near ones.
std::size_t nearest(const std::vector<std::array<double, 4>>& line, double x, double z) {
  std::size_t best = 0;
  // Reads the first point unchecked, so the line must not be empty; Pursuit::make refuses an empty
  // centreline before its first call here.
  double best_distance = horizontal(line[0][1], line[0][3], x, z);
  for (std::size_t i = 1; i < line.size(); ++i) {
    const double d = horizontal(line[i][1], line[i][3], x, z);
    if (d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

}  // namespace

std::expected<PropPursuit, std::string> PropPursuit::make(const std::filesystem::path& game_root,
                                                          const route::Route& route, const Catalog& catalog,
                                                          std::string_view target, double speed) {
  const std::size_t colon = target.rfind(':');
  if (colon == std::string_view::npos) return fail("target is TEMPLATE:INDEX");
  const std::string_view name = target.substr(0, colon);
  const auto index = quor_base::parse::integer<std::size_t>(target.substr(colon + 1));
  if (!index) return fail("target is TEMPLATE:INDEX");
  const Breakable* chosen = nullptr;
  std::size_t seen = 0;
  for (const Breakable& b : catalog.breakables) {
    if (!b.name.starts_with(name)) continue;
    // Counts matching names only: with barrier_a, cone, barrier_b, the target "barrier:1" passes
    // barrier_a at 0, skips cone and takes barrier_b at 1.
    if (seen++ == *index) {
      chosen = &b;
      break;
    }
  }
  if (chosen == nullptr) return fail("no such breakable");

  const std::array<double, 3> prop{chosen->placement[12], chosen->placement[13], chosen->placement[14]};
  QUOR_TRY(auto pursuit, Pursuit::make(game_root, route, prop, speed));
  return PropPursuit(std::move(pursuit), prop);
}

std::expected<Pursuit, std::string> Pursuit::make(const std::filesystem::path& game_root, const route::Route& route,
                                                  const std::array<double, 3>& goal, double speed) {
  Pursuit p;
  p.speed_ = speed;
  QUOR_TRY(auto progress, lap_progress::load_route(game_root, route));
  for (const auto& point : progress.progress.points) {
    p.centreline_.push_back({point.distance, point.position[0], point.position[1], point.position[2]});
  }
  if (p.centreline_.empty()) return fail("empty route centreline");
  // Provisional, and negative for a goal less than 45 m along the line; the first controls call
  // replaces it.
  p.approach_ = p.centreline_[nearest(p.centreline_, goal[0], goal[2])][0] - approach_distance;
  const auto& first = p.centreline_.front();
  const auto& last = p.centreline_.back();
  // The last point's distance lacks the closing stretch, so the straight gap back to the first
  // point is added.
  p.lap_length_ = last[0] + horizontal(last[1], last[3], first[1], first[3]);
  return p;
}

source_vehicle::Controls Pursuit::controls(const Matrix& pose, const std::array<float, 4>& velocity,
                                           const std::array<double, 3>& goal, bool done, std::size_t done_tick,
                                           std::size_t tick) {
  const std::array<double, 3> p{pose[12], pose[13], pose[14]};
  if (previous_) {
    travelled_ += horizontal((*previous_)[0], (*previous_)[2], p[0], p[2]);
  } else {
    // What the car travels counts from where it starts, which is seldom the centreline's
    // start: the turn comes the way round from there to the goal, less the approach.
    const double goal_distance = centreline_[nearest(centreline_, goal[0], goal[2])][0];
    double ahead = goal_distance - centreline_[nearest(centreline_, p[0], p[2])][0];
    // A goal behind the start is reached by going round: from 120 m to 100 m on a 380 m lap is -20
    // + 380 = 360 m.
    if (ahead < 0.0) ahead += lap_length_;
    // A start 45 m or less before the goal gives zero or a negative value, so the car steers at
    // the goal from the first tick.
    approach_ = ahead - approach_distance;
  }
  previous_ = p;
  const double vx = velocity[0];
  const double vz = velocity[2];
  const double s = std::sqrt(vx * vx + vz * vz);

  source_vehicle::Controls c;
  // Adding to done_tick avoids an unsigned subtraction that would wrap if tick were the smaller.
  if (done && done_tick + stop_delay < tick) {
    c.brake = s > 0.5 ? 1.0f : 0.0f;
    return c;
  }

  std::array<double, 2> aim{goal[0], goal[2]};
  // travelled_ only grows and approach_ stays fixed after the first call, so a car that has turned
  // to the goal does not return to the line.
  if (approach_ > travelled_) {
    const double ahead = centreline_[nearest(centreline_, p[0], p[2])][0] + look_ahead;
    // With points every 10 m and the nearest at 50, ahead is 62 and the aim is the point at 70.
    const auto next = std::find_if(centreline_.begin(), centreline_.end(),
                                   [ahead](const std::array<double, 4>& point) { return point[0] > ahead; });
    const auto& point = next != centreline_.end() ? *next : centreline_.back();
    aim = {point[1], point[3]};
  }
  const double dx = aim[0] - p[0];
  const double dz = aim[1] - p[2];
  // Dot products with the car's right and forward axes put the aim in its own frame, height left
  // out.
  const double right = dx * pose[0] + dz * pose[2];
  const double forward = dx * pose[8] + dz * pose[10];
  const double angle = std::atan2(right, forward);
  // Full lock comes at 2/3 rad, about 38 degrees; an aim 8.5 m right and 45 m ahead gives about
  // 0.28.
  c.steering = static_cast<float>(std::clamp(1.5 * angle, -1.0, 1.0));
  // Between speed_ and 3 m/s above it neither pedal is pressed, which keeps the car from switching
  // between throttle and brake around the target.
  c.throttle = s < speed_ ? 1.0f : 0.0f;
  c.brake = s > speed_ + 3.0 ? 0.5f : 0.0f;
  return c;
}

}  // namespace quor_tools::dynamic_props
