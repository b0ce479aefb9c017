/*
 * Keeps a race's standings by turning sampled arcs along the line into accumulated distance, lap
 * end times and a status per entrant. A `Standings` is built by `make` or `new_run`, fed by
 * `update` or `step` each tick, and closed by `finalize`, which retires, stops or estimates those
 * still racing. The ranking and text methods read the same `cars` list through `order()`, so
 * places, gaps and result lines agree. Entrants are identified by their index in `cars`, which
 * samples, speeds and names must share. A set `time_limit` switches the rules from first over the
 * distance to furthest when time runs out.
 */
#include "quor_tools/race/standings.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/text.hpp"

namespace quor_tools::race {
namespace {

using Kind = Status::Kind;

// IEEE total order, so not-a-number values sort instead of breaking the order.
bool before(double a, double b) noexcept { return std::strong_order(a, b) < 0; }

// A stable insertion sort that stays inside the list whatever the comparison answers: fields
// are at most a few dozen entrants, and an order whose ties are decided by different fields
// (finish times for some, distances for others) need not be a strict weak order.
template <class Less>
void stable_sort_by(std::vector<std::size_t>& items, Less less) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    const std::size_t item = items[i];
    std::size_t j = i;
    // Only a strictly lesser item moves left, so equal items keep their order, and the test on `j`
    // comes first so that `items[j - 1]` exists.
    while (j > 0 && less(item, items[j - 1])) {
      items[j] = items[j - 1];
      --j;
    }
    items[j] = item;
  }
}

bool finished_or_estimated(const Car& car) { return car.status.is(Kind::Finished) || car.status.is(Kind::Estimated); }

// Microseconds of a race-clock time, truncated.
std::int64_t micros(double seconds) { return quor_base::saturating_cast<std::int64_t>(seconds * 1'000'000.0); }

// The rate an entrant is carried on at: its average so far, else its speed; never negative.
double carry_rate(const Car& car, double speed, double now) {
  double rate = car.distance > 0.0 && now > 0.0 ? car.distance / now : speed;
  // Written as a negated comparison so that NaN also becomes 0.
  if (!(rate >= 0.0)) rate = 0.0;
  return rate;
}

std::string_view reason_word(Out reason) {
  switch (reason) {
    case Out::Stopped: return "DNF";
    case Out::Wrecked: return "Wrecked";
    case Out::Retired: return "Retired";
    case Out::Disqualified: return "Disqualified";
  }
  return "DNF";
}

// Rounds half away from zero, as a whole number; negative and NaN give 0.
std::uint64_t rounded(double value) { return quor_base::saturating_cast<std::uint64_t>(std::round(std::max(value, 0.0))); }

std::string two_digits(std::uint64_t value) {
  std::string digits = std::to_string(value);
  if (digits.size() < 2) digits.insert(0, 2 - digits.size(), '0');
  return digits;
}

}  // namespace

// `fmod` keeps the sign of its dividend, so a negative remainder is lifted by one lap before the
// half lap is taken off again. For x = -2100 and a lap of 1000: fmod(-1600, 1000) = -600, raised
// to 400, giving -100.
double wrap(double x, double lap_length) noexcept {
  double r = std::fmod(x + lap_length / 2.0, lap_length);
  if (r < 0.0) r += std::fabs(lap_length);
  return r - lap_length / 2.0;
}

std::vector<Car> Standings::entrants(const ai_driver::Line& line, std::span<const ai_driver::Vec3> positions) const {
  std::vector<Car> out;
  out.reserve(positions.size());
  for (const auto& position : positions) {
    const float p = line.arc(position);
    Car car;
    // Reads `lap_length` and `start_distance`, so both must be set before this is called. With the
    // start at arc 0 on a 1000 m lap, a car at arc 990 begins at -10 m, not 990.
    car.distance = wrap(static_cast<double>(p - start_distance), lap_length);
    car.last_position = p;
    out.push_back(std::move(car));
  }
  return out;
}

Standings Standings::make(const ai_driver::Line& line, std::uint32_t race_laps, const ai_driver::Vec3& start,
                          std::span<const ai_driver::Vec3> positions) {
  Standings s;
  s.lap_length = line.length();
  s.start_distance = line.arc(start);
  s.race_laps = race_laps;
  s.cars = s.entrants(line, positions);
  return s;
}

Standings Standings::new_run(const ai_driver::Line& line, const ai_driver::Vec3& start, const ai_driver::Vec3& finish,
                             std::span<const ai_driver::Vec3> positions) {
  Standings s;
  s.race_laps = 1;
  s.start_distance = line.arc(start);
  // The floor of 1 m also covers a finish that projects at or before the start, so later divisions
  // by the lap length never see zero or a negative.
  s.lap_length = std::max(static_cast<double>(line.arc(finish) - s.start_distance), 1.0);
  s.cars = s.entrants(line, positions);
  return s;
}

// Lap ends, finishes and statuses go with the old entrants, and the field takes the size of
// `positions`. Clearing `ended` lets `step` run again in a time-limited race.
void Standings::reset(const ai_driver::Line& line, std::span<const ai_driver::Vec3> positions) {
  ended = false;
  cars = entrants(line, positions);
}

void Standings::update(const ai_driver::Line& line, std::span<const ai_driver::Vec3> positions,
                       std::span<const std::size_t> line_finishers, double now) {
  std::vector<double> samples;
  samples.reserve(positions.size());
  for (const auto& position : positions) samples.push_back(line.arc(position));
  step(samples, line_finishers, now);
}

void Standings::step(std::span<const double> samples, std::span<const std::size_t> line_finishers, double now) {
  if (time_limit && ended) return;
  // Lap races stop recording laps at the target. A time-limited race does so only for targets of 1
  // to 51 laps; outside that range laps are recorded without a cap.
  const bool bounded = !time_limit || laps_in_fold_range();
  const std::size_t count = std::min(samples.size(), cars.size());
  for (std::size_t i = 0; i < count; ++i) {
    Car& car = cars[i];
    if (!car.status.is(Kind::Racing)) continue;
    // The move since the last sample is taken the short way round, so crossing the line from arc
    // 990 to arc 5 on a 1000 m lap adds 15 m, not -985. A forward move of half a lap or more in
    // one tick would therefore count as backwards.
    car.distance += wrap(samples[i] - car.last_position, lap_length);
    car.last_position = samples[i];
    // One tick can end several laps, all stamped with the same `now`. The next target comes from
    // the number of laps recorded, so a car that rolls back over the line and returns does not
    // record that lap twice.
    while ((!bounded || car.lap_ends.size() < race_laps) &&
           car.distance >= lap_length * static_cast<double>(car.lap_ends.size() + 1)) {
      car.lap_ends.push_back(now);
    }
    if (!time_limit && car.distance >= lap_length * static_cast<double>(race_laps) &&
        std::ranges::find(line_finishers, i) == line_finishers.end()) {
      car.finish = now;
      car.status = Status::finished();
    }
  }
  // Checked after the moves so that this tick's distance still counts. It covers the whole field,
  // even entrants without a sample, and stamps the limit itself rather than the slightly later
  // `now`.
  if (time_limit && now >= *time_limit) {
    for (Car& car : cars) {
      if (!car.status.is(Kind::Racing)) continue;
      car.finish = *time_limit;
      car.status = Status::finished();
    }
    ended = true;
  }
}

// Ignores crossings short of the target, in time-limited races, for unknown indices and for
// entrants no longer racing. Distance and lap ends stay as `step` left them.
void Standings::line_crossing(std::size_t index, std::uint32_t completed, double now) {
  if (completed < race_laps || time_limit || index >= cars.size() || !cars[index].status.is(Kind::Racing)) return;
  cars[index].finish = now;
  cars[index].status = Status::finished();
}

void Standings::finalize(std::span<const double> speeds, std::span<const std::size_t> players, double now) {
  // Entrants beyond the end of `speeds` keep their status, though the race is still marked as
  // ended.
  const std::size_t count = std::min(speeds.size(), cars.size());
  const auto listed = [&](std::size_t i) { return std::ranges::find(players, i) != players.end(); };
  if (time_limit) {
    const double limit = *time_limit;
    for (std::size_t i = 0; i < count; ++i) {
      Car& car = cars[i];
      if (!car.status.is(Kind::Racing)) continue;
      if (now >= limit) {
        car.finish = limit;
        car.status = Status::finished();
      } else if (listed(i)) {
        car.status = Status::out(Out::Retired);
      } else {
        // Carries the car to the limit at its rate so far: 300 m after 200 s is 1.5 m/s, so with a
        // limit of 600 s it gains 400 * 1.5 = 600 m.
        car.distance += (limit - now) * carry_rate(car, speeds[i], now);
        car.finish = limit;
        car.status = Status::estimated();
      }
    }
    ended = true;
    return;
  }

  // A player who is already out counts as unfinished too, since only Finished passes. With no
  // valid player listed this is false, and slow cars are then stopped.
  const bool player_unfinished = std::ranges::any_of(
      players, [&](std::size_t p) { return p < cars.size() && !cars[p].status.is(Kind::Finished); });
  const double race_length = lap_length * static_cast<double>(race_laps);
  for (std::size_t i = 0; i < count; ++i) {
    Car& car = cars[i];
    if (!car.status.is(Kind::Racing)) continue;
    if (listed(i)) {
      car.status = Status::out(Out::Retired);
      continue;
    }
    if (speeds[i] <= 2.2352 && !player_unfinished) {  // 5 mph
      car.status = Status::out(Out::Stopped);
      continue;
    }
    if (!estimator) {
      // A car past the race distance finishes at `now`, and the rate is at least 1 m/s. With 980 m
      // to go at an average of 20 m in 70 s, the floor applies and the finish is 70 + 980 = 1050
      // s.
      car.finish = now + std::max(race_length - car.distance, 0.0) / std::max(carry_rate(car, speeds[i], now), 1.0);
      car.status = Status::estimated();
      continue;
    }
    // The laps still to go, estimated one by one from the running lap on.
    const std::size_t done = car.lap_ends.size();
    const double last = done == 0 ? 0.0 : car.lap_ends[done - 1];
    // Lap times are summed in whole microseconds from the last recorded lap end and turned back
    // into seconds for each new lap end.
    std::int64_t base = micros(last);
    std::optional<virtual_race::LapRecord> previous;
    if (done > 0) {
      const double before_last = done >= 2 ? car.lap_ends[done - 2] : 0.0;
      previous = virtual_race::LapRecord{{}, micros(last - before_last), false};
    }
    // A car whose laps are all recorded but that was waiting for its own lap timing finishes at
    // its last lap end, not at `now`.
    if (done >= race_laps) {
      car.finish = static_cast<double>(base) * 1e-6;
    } else {
      virtual_race::LapRecord current{{}, micros(now - last), false};
      // The share of the running lap already covered: 1500 m on a 1000 m lap with one lap done
      // gives 0.5. A car still behind the start line is clamped to 0.
      float fraction = static_cast<float>(std::clamp(car.distance / lap_length - static_cast<double>(done), 0.0, 1.0));
      for (std::size_t lap = done; lap < race_laps; ++lap) {
        estimator->estimate(current, previous, player_unfinished, 1.0f, fraction);
        base += current.lap_time;
        car.lap_ends.push_back(static_cast<double>(base) * 1e-6);
        // Each estimated lap becomes the previous one for the next, which starts with an empty
        // record and no fraction because nothing of it has been driven.
        previous = current;
        current = virtual_race::LapRecord{};
        fraction = 0.0f;
      }
      car.finish = car.lap_ends.back();
    }
    car.status = Status::estimated();
  }
  ended = true;
}

double Standings::folded_progress(std::size_t index) const {
  const double p = cars[index].distance / lap_length;
  const double laps = static_cast<double>(race_laps);
  // Keeps only the fraction of the lap past the target: with 3 laps, 5.25 becomes 3.25 and so
  // ranks below 3.5. With a target of 60, 61.05 stays as it is. The index must be within `cars`.
  if (laps_in_fold_range() && p >= laps) return (p - std::trunc(p)) + laps;
  return p;
}

std::vector<std::size_t> Standings::order() const {
  std::vector<std::size_t> out(cars.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  if (time_limit) {
    stable_sort_by(out, [&](std::size_t a, std::size_t b) {
      const bool da = finished_or_estimated(cars[a]);
      const bool db = finished_or_estimated(cars[b]);
      if (da != db) return da;
      // The arguments are swapped so that the greater progress comes first.
      return before(folded_progress(b), folded_progress(a));
    });
    return out;
  }
  const auto rank = [](const Car& car) {
    switch (car.status.kind()) {
      case Kind::Finished: return 0;
      case Kind::Estimated: return 1;
      case Kind::Racing:
      // Retired cars share the racing rank, so they hold their place by distance until others pass
      // them.
      case Kind::Out: return 2;
    }
    return 2;
  };
  stable_sort_by(out, [&](std::size_t a, std::size_t b) {
    const Car& ca = cars[a];
    const Car& cb = cars[b];
    if (rank(ca) != rank(cb)) return rank(ca) < rank(cb);
    // Ranks are equal here, so testing one car's status covers both. If either lacks a finish
    // time, the pair falls through to distance.
    if (finished_or_estimated(ca) && ca.finish && cb.finish) return before(*ca.finish, *cb.finish);
    return before(cb.distance, ca.distance);
  });
  return out;
}

std::size_t Standings::position(std::size_t index) const {
  const auto o = order();
  const auto found = std::ranges::find(o, index);
  return found == o.end() ? 0 : static_cast<std::size_t>(found - o.begin()) + 1;
}

bool Standings::over() const noexcept {
  return ended || cars.empty() ||
         std::ranges::none_of(cars, [](const Car& car) { return car.status.is(Kind::Racing); });
}

bool Standings::leader_flag() const {
  if (time_limit || cars.empty()) return false;
  const Car& leader = cars[order().front()];
  if (leader.finish) return true;
  const double remaining = lap_length * static_cast<double>(race_laps) - leader.distance;
  // The second condition matters on laps shorter than 250 m: with a 200 m lap and 230 m to go, the
  // leader is close enough but not yet on its last lap.
  return remaining <= 250.0 && remaining < lap_length;
}

std::vector<std::string> Standings::classification(std::span<const std::string> names) const {
  const auto o = order();
  std::vector<std::string> lines;
  lines.reserve(o.size());
  const Car* leader = o.empty() ? nullptr : &cars[o.front()];
  for (std::size_t place = 0; place < o.size(); ++place) {
    const std::size_t i = o[place];
    const Car& car = cars[i];
    std::string result;
    switch (car.status.kind()) {
      case Kind::Racing:
        result = "running, " +
                 quor_base::text::fixed(std::max(lap_length * static_cast<double>(race_laps) - car.distance, 0.0), 0) +
                 " m to go";
        break;
      case Kind::Out: {
        // A car out behind the start line has a floor of -1 laps, which is raised to 0.
        const double laps = std::max(std::floor(car.distance / lap_length), 0.0);
        const std::uint64_t done = quor_base::saturating_cast<std::uint64_t>(laps);
        result = std::string(reason_word(car.status.reason())) + ", " + std::to_string(done) + (done == 1 ? " lap" : " laps");
        break;
      }
      case Kind::Finished:
      case Kind::Estimated: {
        const std::string suffix = car.status.is(Kind::Estimated) ? " (est.)" : "";
        if (time_limit) {
          result = quor_base::text::fixed(folded_progress(i), 3) + " laps" + suffix;
        } else if (car.finish && leader->finish) {
          result = (place == 0 ? format_time(*car.finish)
                               : "+" + quor_base::text::fixed(*car.finish - *leader->finish, 3)) +
                   suffix;
        }
        break;
      }
    }
    const std::string name = i < names.size() ? names[i] : "?";
    lines.push_back(std::to_string(place + 1) + ". " + name + "  " + result);
  }
  return lines;
}

std::pair<std::optional<double>, std::optional<double>> Standings::neighbour_gaps(std::size_t index) const {
  const auto o = order();
  const auto found = std::ranges::find(o, index);
  // Returning here also keeps an index outside the field from reaching `cars[index]` below.
  if (found == o.end()) return {};
  const std::size_t at = static_cast<std::size_t>(found - o.begin());
  const Car& car = cars[index];
  const auto gap = [&](std::size_t other) -> std::optional<double> {
    const Car& neighbour = cars[other];
    if (!car.status.is(Kind::Racing) || !neighbour.status.is(Kind::Racing)) return std::nullopt;
    return std::fabs(car.distance - neighbour.distance);
  };
  std::pair<std::optional<double>, std::optional<double>> out;
  if (at > 0) out.first = gap(o[at - 1]);
  if (at + 1 < o.size()) out.second = gap(o[at + 1]);
  return out;
}

std::optional<double> Standings::gap_seconds(double metres) const {
  // The negated comparison rejects a NaN lap length as well as zero and negatives.
  if (!estimator || !(lap_length > 0.0) || estimator->base_lap_time() <= 0) return std::nullopt;
  const double lap_seconds = static_cast<double>(estimator->base_lap_time()) / 1'000'000.0;
  return metres / lap_length * lap_seconds;
}

std::vector<std::size_t> Standings::class_positions(std::span<const std::int32_t> classes) const {
  std::array<std::size_t, 6> counters{};
  std::vector<std::size_t> out(cars.size(), 0);
  for (std::size_t i : order()) {
    // Entrants beyond the class list fall into class 0. Walking the running order hands out places
    // per class: for order 2, 0, 3, 1 and classes {2, -4, 9}, car 3 is first in class 0 and car 1,
    // clamped from -4, is second.
    const std::int32_t c = i < classes.size() ? std::clamp(classes[i], 0, 5) : 0;
    out[i] = counters[static_cast<std::size_t>(c)]++;
  }
  return out;
}

std::vector<std::size_t> Standings::lemans_results_order(std::span<const double> factors) const {
  std::vector<std::size_t> out = order();
  const bool fold = time_limit && laps_in_fold_range();
  const auto scaled = [&](std::size_t i) {
    // Only estimated entrants are scaled, and status gives no priority of its own: an estimated
    // car at 0.02 laps with a factor of 200 counts as 4 laps and beats one at 3. Equal progress
    // keeps the running order.
    const double factor = cars[i].status.is(Kind::Estimated) && i < factors.size() ? factors[i] : 1.0;
    return factor * (fold ? folded_progress(i) : cars[i].distance / lap_length);
  };
  stable_sort_by(out, [&](std::size_t a, std::size_t b) { return before(scaled(b), scaled(a)); });
  return out;
}

std::optional<std::pair<double, std::size_t>> Standings::best_lap(std::size_t index) const {
  const auto times = lap_times(index);
  std::optional<std::pair<double, std::size_t>> best;
  for (std::size_t k = 0; k < times.size(); ++k) {
    // The strict comparison keeps the earlier of two equal laps.
    if (!best || before(times[k], best->first)) best = std::pair{times[k], k + 1};
  }
  return best;
}

std::vector<double> Standings::lap_times(std::size_t index) const {
  if (index >= cars.size()) return {};
  const auto& ends = cars[index].lap_ends;
  std::vector<double> out;
  out.reserve(ends.size());
  // The first lap is measured from race-clock zero. Laps ended in the same tick come out as 0 s.
  for (std::size_t k = 0; k < ends.size(); ++k) out.push_back(ends[k] - (k == 0 ? 0.0 : ends[k - 1]));
  return out;
}

std::string format_time(double seconds) {
  // Rounding to milliseconds before splitting lets the carry reach the minutes: 59.9996 s becomes
  // 60000 ms and prints 1:00.000.
  const std::uint64_t ms = rounded(seconds * 1000.0);
  std::string digits = std::to_string(ms % 1000);
  digits.insert(0, 3 - digits.size(), '0');
  return std::to_string(ms / 60000) + ":" + two_digits((ms / 1000) % 60) + "." + digits;
}

std::string format_lemans_time(double seconds) {
  const std::uint64_t h = rounded(seconds * 100.0);
  // Tested after rounding, so 0.004 s also prints as no time while 0.005 s gives 00:00.01.
  if (h == 0) return "--:--:--";
  return two_digits(h / 6000) + ":" + two_digits((h / 100) % 60) + "." + two_digits(h % 100);
}

std::size_t grid_slot(std::uint32_t base, std::uint32_t range, std::size_t field_size,
                      const std::function<std::size_t(std::size_t)>& draw) {
  // A base of 0 counts as 1 and one beyond the field as the last slot; an empty field gives slot
  // 0. For base 12, range 5 and 10 cars, `first` is 9 and the spread shrinks to 1.
  const std::size_t first = std::min<std::size_t>(std::max<std::size_t>(field_size, 1), std::max<std::uint32_t>(base, 1)) - 1;
  const std::size_t spread = std::min<std::size_t>(field_size > first ? field_size - first : 0, range);
  if (spread == 0) return first;
  // `draw` is called only for a nonzero spread, and its answer is capped so the slot stays inside
  // the field: a draw of 7 for a spread of 3 counts as 2.
  return first + std::min(draw(spread), spread - 1);
}

std::string status_text(const Status& status) {
  switch (status.kind()) {
    case Status::Kind::Racing:
      return "Racing";
    case Status::Kind::Finished:
      return "Finished";
    case Status::Kind::Estimated:
      return "Estimated";
    case Status::Kind::Out:
      break;
  }
  switch (status.reason()) {
    case Out::Stopped:
      return "Out(Stopped)";
    case Out::Wrecked:
      return "Out(Wrecked)";
    case Out::Retired:
      return "Out(Retired)";
    case Out::Disqualified:
      break;
  }
  return "Out(Disqualified)";
}

}  // namespace quor_tools::race
