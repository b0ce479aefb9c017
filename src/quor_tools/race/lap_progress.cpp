/*
 * Turns the gates, points and splits of a route's progress into a lap-timing course and a progress
 * that agree with it. load_route reads the file through read_route and hands the result to
 * prepare, which branches on the progress kind: a circuit is rotated in place, a road run is cut
 * out into a new progress. Both branches build the course from the gates they return and end in
 * finish, which adds the required gates. Splits and required gates are plain indices, so course
 * and progress must keep the same gate numbering.
 */
#include "quor_tools/race/lap_progress.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::lap_progress {
namespace {

namespace progress = quor_formats::progress;
using quor_world::lap_timing::Course;
using quor_world::lap_timing::Ends;
using Outcome = std::expected<Prepared, std::string>;

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// A course checked, then given its required gates: the start, every time split, and on a run
// its last gate.
Outcome finish(std::expected<Course, quor_world::Error> course, const std::vector<std::size_t>& required,
               progress::Progress prepared, bool run) {
  if (!course) return refuse(course.error().message);
  auto with = course->with_required(required);
  if (!with) return refuse(with.error().message);
  return Prepared{std::move(*with), std::move(prepared), run};
}

// Keeps the gates' order, so an index means the same gate in the course and in the progress.
std::vector<Ends> ends_of(const std::vector<progress::Gate>& gates) {
  std::vector<Ends> ends;
  ends.reserve(gates.size());
  for (const auto& g : gates) ends.emplace_back(g.left, g.right);
  return ends;
}

// A circuit starts and ends at its one finish gate: the gates, points and splits turn round so
// that it is gate 0, distances measured from it.
Outcome circuit(progress::Progress p) {
  // The size test comes first so that routes[0] is not touched when there is no route; none or
  // several count as 0 and share the refusal below.
  const auto finishes =
      p.routes.size() == 1 ? std::ranges::count(p.routes[0].splits, progress::SplitKind::finish, &progress::Split::kind)
                           : 0;
  if (finishes != 1) return refuse("prototype lap timing requires one forward route with one finish gate");
  progress::Route& route = p.routes[0];
  const std::size_t f = std::ranges::find(route.splits, progress::SplitKind::finish, &progress::Split::kind)->gate;
  const std::size_t n = p.gates.size();
  if (f != 0) {
    // Copied before the loop below rewrites the gates' distances, because rebase still subtracts
    // the old value for every later gate and point.
    const float d_f = p.gates[f].distance;
    const float total = p.total_distance;
    // With the finish at 50 of 200 m, 140 becomes 90, while 40 gives -10 and wraps to 190.
    auto rebase = [&](float d) {
      const float shifted = d - d_f;
      return shifted < 0.0f ? shifted + total : shifted;
    };
    std::ranges::rotate(p.gates, p.gates.begin() + static_cast<std::ptrdiff_t>(f));
    for (auto& g : p.gates) g.distance = rebase(g.distance);
    // Searched while the points still hold their old distances; rebasing them first would make the
    // comparison with d_f meaningless.
    const auto first = std::ranges::find_if(p.points, [&](const progress::Point& q) { return q.distance >= d_f; });
    if (first != p.points.end()) std::ranges::rotate(p.points, first);
    for (auto& q : p.points) q.distance = rebase(q.distance);
    // Adding n first keeps the unsigned subtraction from going below zero: with 20 gates and the
    // finish on 5, gate 2 becomes 17 and gate 8 becomes 3.
    for (auto& s : route.splits) s.gate = (s.gate + n - f) % n;
    std::ranges::stable_sort(route.splits, {}, &progress::Split::gate);
  }
  std::vector<std::size_t> sectors;
  for (const auto& s : route.splits) {
    if (s.kind == progress::SplitKind::time) sectors.push_back(s.gate);
  }
  std::vector<std::size_t> required{0};
  required.insert(required.end(), sectors.begin(), sectors.end());
  auto course = Course::make(ends_of(p.gates), sectors, max_jump, height_tolerance);
  return finish(std::move(course), required, std::move(p), false);
}

// A road run goes from its subroute's start gate to the nearest finish ahead of it.
Outcome point_to_point(progress::Progress p, std::uint8_t subroute) {
  if (subroute >= p.routes.size()) return refuse("point-to-point subroute absent");
  const progress::Route route = p.routes[subroute];
  const auto starts = std::ranges::count(route.splits, progress::SplitKind::start, &progress::Split::kind);
  if (starts != 1) return refuse("point-to-point run needs one start gate");
  const std::size_t s = std::ranges::find(route.splits, progress::SplitKind::start, &progress::Split::kind)->gate;
  // The nearest finish strictly ahead: from start 6 with finishes on 14, 2 and 9, a forward route
  // takes 9 and a reverse one takes 2. A finish on the start gate itself does not count.
  std::optional<std::size_t> f;
  for (const auto& split : route.splits) {
    if (split.kind != progress::SplitKind::finish) continue;
    const bool ahead = route.reverse ? split.gate < s : split.gate > s;
    const auto apart = [&](std::size_t g) { return g > s ? g - s : s - g; };
    if (ahead && (!f || apart(split.gate) < apart(*f))) f = split.gate;
  }
  if (!f) return refuse("point-to-point run has no finish ahead of its start");

  const float d_s = p.gates[s].distance;
  const float d_f = p.gates[*f].distance;
  // Distances grow from 0 at the start in both directions, so later steps need not know which way
  // the road is driven.
  auto rebase = [&](float d) { return route.reverse ? d_s - d : d - d_s; };
  // Both end gates belong to the run: 6 to 9 makes 4 gates, 6 down to 2 makes 5.
  const std::size_t count = (route.reverse ? s - *f : *f - s) + 1;
  auto at = [&](std::size_t k) { return route.reverse ? s - k : s + k; };  // k-th gate of the run

  progress::Progress run;
  run.kind = p.kind;
  run.total_distance = std::abs(d_f - d_s);
  for (std::size_t k = 0; k < count; ++k) {
    progress::Gate g = p.gates[at(k)];
    g.distance = rebase(g.distance);
    run.gates.push_back(g);
  }
  const float low = std::min(d_s, d_f);
  const float high = std::max(d_s, d_f);
  for (const auto& q : p.points) {
    if (q.distance >= low && q.distance <= high) run.points.push_back({rebase(q.distance), q.position});
  }
  // The points were gathered in the input's order, so a reverse run has to turn them to match its
  // gates.
  if (route.reverse) std::ranges::reverse(run.points);

  std::vector<std::size_t> times;
  for (const auto& split : route.splits) {
    // Strict on both sides, because the start and finish gates are added to the required list
    // separately and would otherwise appear twice.
    const bool inner = route.reverse ? split.gate < s && split.gate > *f : split.gate > s && split.gate < *f;
    if (split.kind == progress::SplitKind::time && inner)
      times.push_back(route.reverse ? s - split.gate : split.gate - s);
  }
  // unique drops only neighbouring repeats, so the sort has to come first: 2, 1, 2 becomes 1, 2.
  std::ranges::sort(times);
  times.erase(std::unique(times.begin(), times.end()), times.end());
  progress::Route timed{route.reverse, {{0, progress::SplitKind::start}}};
  for (std::size_t t : times) timed.splits.push_back({t, progress::SplitKind::time});
  timed.splits.push_back({count - 1, progress::SplitKind::finish});
  run.routes = {std::move(timed)};

  std::vector<std::size_t> required{0};
  required.insert(required.end(), times.begin(), times.end());
  required.push_back(count - 1);
  auto course = Course::make_open(ends_of(run.gates), times, max_jump, height_tolerance);
  return finish(std::move(course), required, std::move(run), true);
}

}  // namespace

std::expected<progress::Progress, std::string> read_route(const std::filesystem::path& game_root,
                                                          const route::Route& route) {
  const std::string relative = route.file("progress_track.xml");
  auto bytes = quor_tools::game_file::read(game_root, relative, max_source_bytes, "source lap progress exceeds bound");
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto document = quor_formats::binxml::read(*bytes);
  if (!document) return game_file::named(relative, document.error());
  auto read = progress::read(*document);
  if (!read) return game_file::named(relative, read.error());
  return std::move(*read);
}

std::expected<Prepared, std::string> prepare(progress::Progress p, const route::Route& route) {
  // Every kind other than circuit is prepared as a road run, and only that branch uses the
  // subroute.
  if (p.kind == progress::Kind::circuit) return circuit(std::move(p));
  return point_to_point(std::move(p), route.subroute());
}

std::expected<Prepared, std::string> load_route(const std::filesystem::path& game_root, const route::Route& route) {
  QUOR_TRY(auto read, read_route(game_root, route));
  return prepare(std::move(read), route);
}

}  // namespace quor_tools::lap_progress
