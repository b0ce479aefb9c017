/*
 * Turns sampled car positions into lap events by testing each move against the gates' lines. A
 * Course is checked and its geometry prepared once, so that each normal points along the route and
 * the sign of a point's side tells before from beyond. A State is then advanced sample by sample:
 * advance_into copies it, finds the gates the move crosses, and hands them in order to begin,
 * checkpoint and complete, which update the copy and append events. Crossing times are
 * interpolated between the previous sample's clock and the new one, so samples must come with a
 * rising clock. The state passed in is never changed, so a refused step can be dropped.
 */
#include "quor_world/timing/lap_timing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/result.hpp"

namespace quor_world::lap_timing {
namespace {

// Bounds the car's samples as well as the gate ends, since advance_into runs the same check on
// each position.
constexpr double max_coordinate = 100'000.0;

// Each float is exactly representable as a double, so nothing is lost here and the gate arithmetic
// runs in double.
Vec3 widen(const Point& p) { return {p[0], p[1], p[2]}; }

bool finite_within(const Point& p) {
  return std::ranges::all_of(p, [](float c) { return std::isfinite(c) && std::fabs(c) <= max_coordinate; });
}

// Strictly increasing: greater_equal makes two equal neighbours count as out of order, so
// duplicates fail too. An empty list passes.
bool increasing(std::span<const std::size_t> list) {
  return std::ranges::adjacent_find(list, std::greater_equal<>()) == list.end();
}

bool contains(std::span<const std::size_t> list, std::size_t value) {
  return std::ranges::find(list, value) != list.end();
}

// The horizontal signed distance of a point from the gate's line.
double side(const Gate& gate, const Vec3& p) {
  return gate.nx * (p[0] - gate.centre[0]) + gate.nz * (p[2] - gate.centre[2]);
}

}  // namespace

// A move that ends exactly on the line counts as crossing it, while one that starts on it does
// not. A car sampled on the line is therefore counted once, by the move that brought it there and
// not again by the move that takes it away.
std::optional<Crossing> Gate::crossing(const Vec3& from, const Vec3& to, double height_tolerance) const {
  const double s1 = side(*this, from);
  const double s2 = side(*this, to);
  Direction direction = Direction::forward;
  if (s1 < 0.0 && s2 >= 0.0) {
    direction = Direction::forward;
  } else if (s1 > 0.0 && s2 <= 0.0) {
    direction = Direction::backward;
  } else {
    return std::nullopt;
  }
  // The sides differ and s1 is not zero, so the divisor cannot be zero. With s1 = -0.125 and s2 =
  // 0.375 the fraction is 0.125 / 0.5 = 0.25.
  const double t = -s1 / (s2 - s1);
  const Vec3 p{from[0] + t * (to[0] - from[0]), from[1] + t * (to[1] - from[1]), from[2] + t * (to[2] - from[2])};
  // Position along the gate by projection on its span: 0 at the left end, 1 at the right. The
  // tolerance below absorbs rounding at the ends, and the negated comparisons also reject a NaN.
  const double u = ((p[0] - left[0]) * span[0] + (p[2] - left[2]) * span[2]) / width_squared;
  if (!(u >= -0.000000001 && u <= 1.000000001)) return std::nullopt;
  // The gate's height is interpolated between its ends, so a gate on a banked road is compared at
  // the point where the car crosses.
  if (!(std::fabs(p[1] - (left[1] + u * span[1])) <= height_tolerance)) return std::nullopt;
  return Crossing{direction, t};
}

Result<Course> Course::make(std::span<const Ends> ends, std::span<const std::size_t> splits, double max_jump,
                            double height_tolerance) {
  constexpr std::string_view invalid = "invalid prototype lap course";
  const std::size_t n = ends.size();
  if (n <= 2 || n > max_gates || splits.size() > max_splits) return fail(invalid);
  // Gate 0 cannot be a split because crossing it ends the lap, and complete already closes the
  // last sector there.
  if (!std::ranges::all_of(splits, [n](std::size_t s) { return s >= 1 && s <= n - 1; }) || !increasing(splits)) {
    return fail(invalid);
  }
  if (!std::ranges::all_of(ends, [](const Ends& e) { return finite_within(e.first) && finite_within(e.second); })) {
    return fail(invalid);
  }
  // The finite checks are needed because every comparison with NaN is false, so a NaN would pass
  // the range tests.
  if (!std::isfinite(max_jump) || max_jump < 1.0 || max_jump > 1000.0 || !std::isfinite(height_tolerance) ||
      height_tolerance < 0.1 || height_tolerance > 100.0) {
    return fail(invalid);
  }

  Course course;
  course.gates.reserve(n);
  for (const auto& [left, right] : ends) {
    Gate g;
    g.left = widen(left);
    const Vec3 r = widen(right);
    g.span = {r[0] - g.left[0], r[1] - g.left[1], r[2] - g.left[2]};
    g.centre = {(g.left[0] + r[0]) * 0.5, (g.left[1] + r[1]) * 0.5, (g.left[2] + r[2]) * 0.5};
    g.width_squared = g.span[0] * g.span[0] + g.span[2] * g.span[2];
    if (!(g.width_squared >= 0.01 && g.width_squared <= 1'000'000.0)) return fail("invalid prototype lap gate width");
    const double width = std::sqrt(g.width_squared);
    // The span turned a quarter circle and scaled to length 1. Which of the two sides it faces is
    // arbitrary until the next loop, which needs every centre to be known.
    g.nx = g.span[2] / width;
    g.nz = -g.span[0] / width;
    course.gates.push_back(g);
  }
  for (std::size_t k = 0; k < n; ++k) {
    Gate& g = course.gates[k];
    const Gate& next = course.gates[(k + 1) % n];
    // How far the next centre lies in front of this gate. Gate 5 of a loop, at x = 140.125 with
    // the next at x = 80.125, may start with nx = 1, giving d = -60, and is flipped to nx = -1. A
    // distance near zero leaves no side to choose.
    const double d = g.nx * (next.centre[0] - g.centre[0]) + g.nz * (next.centre[2] - g.centre[2]);
    if (std::fabs(d) < 0.000001) return fail("ambiguous prototype lap gate direction");
    if (d < 0.0) {
      g.nx = -g.nx;
      g.nz = -g.nz;
    }
  }
  course.splits.assign(splits.begin(), splits.end());
  course.required.resize(n);
  for (std::size_t k = 0; k < n; ++k) course.required[k] = k;
  course.max_jump = max_jump;
  course.height_tolerance = height_tolerance;
  course.open = false;
  return course;
}

Result<Course> Course::make_open(std::span<const Ends> ends, std::span<const std::size_t> splits, double max_jump,
                                 double height_tolerance) {
  const std::size_t n = ends.size();
  // The splits are checked here against the real gate count, since make sees one gate more and
  // would accept a split on the finish.
  if (n < 2 || n > max_run_gates || !std::ranges::all_of(splits, [n](std::size_t s) { return s + 1 < n; })) {
    return fail("invalid prototype run course");
  }
  std::vector<Ends> extended(ends.begin(), ends.end());
  const Ends& last = ends[n - 1];
  const Ends& before = ends[n - 2];
  Ends beyond;
  for (std::size_t c = 0; c < 3; ++c) {
    // Steps on by the distance between the last two gates: ends at x = 20 and x = 30 give 40. The
    // added ends must also meet make's coordinate limit.
    beyond.first[c] = 2.0f * last.first[c] - before.first[c];
    beyond.second[c] = 2.0f * last.second[c] - before.second[c];
  }
  extended.push_back(beyond);
  QUOR_TRY(Course course, make(extended, splits, max_jump, height_tolerance));
  course.gates.pop_back();
  course.required.pop_back();
  course.open = true;
  return course;
}

Result<Course> Course::with_required(std::span<const std::size_t> list) const {
  const std::size_t n = gates.size();
  // The size test comes first because front and back need a non-empty list, and begin reads the
  // second entry. Every split must be listed because checkpoint, which records split times,
  // accepts required gates only.
  const bool fits = list.size() >= 2 && list.front() == 0 && (!open || list.back() == n - 1) &&
                    std::ranges::all_of(list, [n](std::size_t g) { return g < n; }) && increasing(list) &&
                    std::ranges::all_of(splits, [&](std::size_t s) { return contains(list, s); });
  if (!fits) return fail("invalid required prototype lap gates");
  Course course = *this;
  course.required.assign(list.begin(), list.end());
  return course;
}

Result<State> State::make(const Course& course, const Point& position) {
  if (!std::ranges::all_of(position, [](float c) { return std::isfinite(c); })) {
    return fail("invalid initial lap position");
  }
  State state;
  state.passed.assign(course.gates.size(), false);
  state.splits.assign(course.splits.size(), std::nullopt);
  state.position = widen(position);
  if (course.open && !course.gates.empty()) state.waiting = side(course.gates[0], state.position) > 0.0;
  return state;
}

std::size_t State::passed_gates() const noexcept { return static_cast<std::size_t>(std::ranges::count(passed, true)); }

// Resets what belongs to one lap and leaves the counters, best and last alone. The course needs at
// least two required gates, which advance_into checks beforehand.
void State::begin(const Course& course, double at, std::vector<Event>& events) {
  lap_start = at;
  clean = true;
  std::fill(passed.begin(), passed.end(), false);
  passed[0] = true;
  std::ranges::fill(splits, std::nullopt);
  next_gate = course.required[1];
  backwards = false;
  events.emplace_back(Start{at});
}

Result<void> State::checkpoint(const Course& course, std::size_t gate, double at, std::vector<Event>& events) {
  passed[gate] = true;
  const auto found = std::ranges::find(course.required, gate);
  // After the last required gate a closed course expects gate 0 again: with 0, 3, 7 required,
  // passing 7 sets next_gate to 0. On an open course the last gate is the finish and belongs to
  // complete, so it is refused here.
  const bool last_required = found != course.required.end() && found + 1 == course.required.end();
  if (found == course.required.end() || (course.open && last_required)) {
    return fail(course.open ? "run gate outside required route" : "lap gate outside required route");
  }
  next_gate = last_required ? 0 : *(found + 1);
  events.emplace_back(Checkpoint{gate, at});
  const auto split = std::ranges::find(course.splits, gate);
  if (split != course.splits.end()) {
    const std::size_t j = static_cast<std::size_t>(split - course.splits.begin());
    const double time = at - *lap_start;
    splits[j] = time;
    // Split times count from the lap start, so a sector is the difference of two. Splits at 6.72 s
    // and 14.712 s give sectors of 6.72 s and 7.992 s.
    const double sector = j > 0 && splits[j - 1] ? time - *splits[j - 1] : time;
    events.emplace_back(Sector{j, sector});
  }
  return {};
}

Result<void> State::complete(const Course& course, double at, std::vector<Event>& events) {
  const double seconds = at - *lap_start;
  if (!std::isfinite(seconds) || !(seconds > 0.0)) {
    return fail(course.open ? "invalid completed prototype run duration" : "invalid completed prototype lap duration");
  }
  std::optional<std::size_t> missed;
  for (std::size_t g : course.required) {
    if (!passed[g]) {
      missed = g;
      break;
    }
  }
  // An open run reaches its finish without going through checkpoint, so next_gate still names the
  // finish there and only the closed course can demand 0.
  const bool valid = clean && (course.open || next_gate == 0) && !missed;
  // Both counters are tested before either changes, so a failure here leaves the totals untouched.
  if (laps == std::numeric_limits<std::uint32_t>::max()) return fail("prototype lap counter overflow");
  if (valid && valid_laps == std::numeric_limits<std::uint32_t>::max()) {
    return fail("valid prototype lap counter overflow");
  }
  ++laps;
  Completed done;
  done.missed_gate = missed;
  done.seconds = seconds;
  done.lap = laps;
  done.valid = valid;
  // Split times and the lap time as durations from the previous one, the start counting as 0.
  std::optional<double> previous = 0.0;
  std::vector<std::optional<double>> marks(splits.begin(), splits.end());
  marks.emplace_back(seconds);
  for (const auto& mark : marks) {
    // A missing mark empties the sectors on both sides of it. Marks of 6.72, none and 19.2 give
    // 6.72, none, none, while the total of 19.2 is still reported.
    done.sectors.push_back(mark && previous ? std::optional<double>(*mark - *previous) : std::nullopt);
    previous = mark;
  }
  if (valid) {
    ++valid_laps;
    best = best ? std::min(*best, seconds) : seconds;
  }
  last = done;
  events.emplace_back(std::move(done));
  return {};
}

Result<Advance> State::advance(const Course& course, const Point& at, double now) const {
  Advance out;
  std::vector<bool> taken;
  QUOR_TRY(advance_into(course, at, now, out, taken));
  return out;
}

Result<void> State::advance_into(const Course& course, const Point& at, double now, Advance& out,
                                 std::vector<bool>& taken) const {
  const std::size_t n = course.gates.size();
  const double dt = now - time;
  // Besides the clock, this catches a state that does not fit the course: the sizes and next_gate
  // guard the indexing below.
  const bool fits = dt > 0.0 && dt <= 0.25 && std::isfinite(now) && next_gate < n &&
                    contains(course.required, next_gate) && passed.size() == n &&
                    splits.size() == course.splits.size() && finite_within(at) && course.required.size() >= 2;
  if (!fits) return fail(course.open ? "invalid prototype run interval" : "invalid prototype lap interval");

  // From here s is the new state, while the unqualified position and time remain those of the last
  // sample.
  out.state = *this;
  out.events.clear();
  State& s = out.state;
  const Vec3 from = position;
  const Vec3 to = widen(at);
  const double moved = std::hypot(to[0] - from[0], to[1] - from[1], to[2] - from[2]);
  // No gate is tested on a jump, so those in between stay unpassed. The new position becomes the
  // base of the next move, and a running lap goes on but can no longer be valid.
  if (moved > course.max_jump) {
    if (s.lap_start) {
      s.clean = false;
      out.events.emplace_back(PositionJump{});
    }
    s.position = to;
    s.time = now;
    return {};
  }

  // Each gate is taken at most once in a step, and crossings in the order they lie along the move.
  taken.assign(n, false);
  double last_fraction = 0.0;
  auto clock = [&](double fraction) { return time + fraction * dt; };
  // Backward crossings of a gate are ignored here, as are those lying before the last one taken,
  // so time never runs back within a step.
  auto forward_of = [&](std::size_t g) -> std::optional<double> {
    if (taken[g]) return std::nullopt;
    const auto c = course.gates[g].crossing(from, to, course.height_tolerance);
    if (!c || c->direction != Direction::forward || c->fraction < last_fraction) return std::nullopt;
    return c->fraction;
  };

  if (!course.open) {
    const auto start = course.gates[0].crossing(from, to, course.height_tolerance);
    // Each round that goes on takes a gate not yet taken, so n rounds can take them all and one
    // more finds nothing left.
    for (std::size_t round = 0; round <= n; ++round) {
      const bool start_open = start && !taken[0] && start->fraction >= last_fraction;
      std::optional<double> next;
      if (s.lap_start && s.next_gate != 0) next = forward_of(s.next_gate);
      if (!start_open && !next) break;
      // Whichever lies first along the move is taken, the start gate on a tie. The other is looked
      // at again in the next round.
      if (start_open && (!next || start->fraction <= *next)) {
        taken[0] = true;
        last_fraction = start->fraction;
        const double at_time = clock(start->fraction);
        if (start->direction == Direction::backward) {
          s.backwards = true;
        } else if (!s.lap_start) {
          s.begin(course, at_time, out.events);
        } else if (s.backwards && s.next_gate != 0) {
          s.backwards = false;  // back over the line and forwards again: nothing completes
        } else {
          // Also reached after a backward crossing if all checkpoints are done. The lap must be
          // completed before begin clears its marks, and both use the same time, so consecutive
          // laps meet without a gap.
          QUOR_TRY(s.complete(course, at_time, out.events));
          s.begin(course, at_time, out.events);
        }
      } else {
        const std::size_t g = s.next_gate;
        taken[g] = true;
        last_fraction = *next;
        QUOR_TRY(s.checkpoint(course, g, clock(*next), out.events));
      }
    }
  } else {
    // The car is already past the line and cannot cross it forwards, so more than 1 cm of progress
    // along the normal starts the run, timed from the last sample.
    if (s.waiting && !s.lap_start && side(course.gates[0], to) - side(course.gates[0], from) > 0.01) {
      s.waiting = false;
      s.begin(course, time, out.events);
      taken[0] = true;
    }
    for (std::size_t round = 0; round <= n; ++round) {
      const std::size_t g = s.lap_start ? s.next_gate : 0;
      const auto fraction = forward_of(g);
      if (!fraction) break;
      taken[g] = true;
      last_fraction = *fraction;
      const double at_time = clock(*fraction);
      if (!s.lap_start) {
        s.begin(course, at_time, out.events);
      } else if (g == n - 1) {
        // The finish gate is passed as it is crossed; then the run waits for a new start.
        s.passed[g] = true;
        // complete reads lap_start, so the reset has to follow it.
        QUOR_TRY(s.complete(course, at_time, out.events));
        s.lap_start.reset();
        s.next_gate = 0;
        std::fill(s.passed.begin(), s.passed.end(), false);
      } else {
        QUOR_TRY(s.checkpoint(course, g, at_time, out.events));
      }
    }
  }
  s.position = to;
  s.time = now;
  return {};
}

}  // namespace quor_world::lap_timing
