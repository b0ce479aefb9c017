/*
 * Scores a drift event from the cars' motion, banks each entrant's score when its run ends and
 * shows the player's score in a panel. Each fixed step, tick resets the event on a new segment and
 * then hands over to battle for a shared world or to lone_car for a timed run; both feed score and
 * then bank. Entries below cars belong to driven cars, with the player at 0, and the entries after
 * them are simulated rivals. results joins both groups into one table, and save and restore carry
 * the running state across a rewind.
 */
#include "quor_app/race/events/drift_event.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_tools/flashback/flashback.hpp"

namespace quor_app::drift_event {

namespace {

namespace text = quor_base::text;
using quor_tools::drift::Entry;
using quor_tools::race::Status;
using quor_tools::source_vehicle::CarRuntime;

// The virtual race as the drift entries draw from it.
class Simulated final : public quor_tools::drift::SimulatedRace {
 public:
  // Holds a reference, so scores are drawn from the event's own race and not from a copy. The race
  // must outlive this object, which bank makes for a single call.
  explicit Simulated(quor_tools::virtual_race::VirtualRace& race) : race_(race) {}
  float drift_score(std::uint32_t laps, float factor) override { return race_.drift_score(laps, factor); }

 private:
  quor_tools::virtual_race::VirtualRace& race_;
};

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

Vec3 velocity_of(const CarRuntime& car) {
  const auto v = car.velocity();
  return {v[0], v[1], v[2]};
}

Vec3 position_of(const CarRuntime& car) {
  const auto pose = car.pose();
  // The pose is stored by columns, and the fourth one holds the position.
  return {pose[3][0], pose[3][1], pose[3][2]};
}

// The pose, velocity and the wheels' world positions (their body positions through the pose).
quor_tools::drift::CarReads reads(const CarRuntime& car) {
  quor_tools::drift::CarReads out;
  const auto pose = car.pose();
  for (std::size_t c = 0; c < 4; ++c) {
    // Flattened column by column, which puts the position at indices 12 to 14.
    for (std::size_t r = 0; r < 4; ++r) out.pose[4 * c + r] = pose[c][r];
  }
  out.velocity = velocity_of(car);
  const auto state = car.vehicle_state();
  for (std::size_t w = 0; w < 4; ++w) {
    const auto& p = state.wheels[w].position;
    for (std::size_t r = 0; r < 3; ++r) {
      // The three axis columns weighted by the body position, plus the car's position. With
      // unturned axes and the car at (10, 0, 5), a wheel at (1, 0, 2) lands at (11, 0, 7).
      out.wheels[w][r] = pose[0][r] * p[0] + pose[1][r] * p[1] + pose[2][r] * p[2] + pose[3][r];
    }
  }
  return out;
}

using Impacts = std::vector<std::pair<quor_tools::body_impacts::Impact, quor_tools::source_vehicle::Contacted>>;

// The strongest impact of the tick with anything but the track.
float strongest_off_track(const Impacts& impacts) {
  float out = 0.0f;
  for (const auto& [impact, with] : impacts) {
    // Contact with the track is part of normal driving, so a tick with nothing else gives 0.
    if (with.kind == quor_tools::source_vehicle::Contacted::Kind::track) continue;
    out = std::max(out, impact.strength);
  }
  return out;
}

}  // namespace

namespace {

// The 1-based index of the entry's current drift type, 0 for none.
std::uint32_t rating(const Entry& entry) { return static_cast<std::uint32_t>(entry.scorer.level_index); }
// A crash lost the combo, and no score tick has come since.
bool failed(const Entry& entry) { return entry.scorer.fresh; }

// A lone car's progress: its distance along the line over the lap length.
float lap_fraction(const quor_tools::race::Standings& standings, std::size_t car) {
  // Written as a negated comparison so that a NaN lap length is turned away along with zero and
  // negative ones, before the division.
  if (car >= standings.cars.size() || !(standings.lap_length > 0.0)) return 0.0f;
  return static_cast<float>(standings.cars[car].distance / standings.lap_length);
}

void lone_car(DriftEvent& e, const Driving& d, const time_trial::Trial& trial, bool advanced) {
  const CarRuntime& car = d.car();
  // The standings are made on the first tick that has a line. The line and start are kept as
  // copies, because reset needs them and is not given the drive.
  if (!e.standings && d.line) {
    const Vec3 start = position_of(car);
    const std::array<quor_tools::ai_driver::Vec3, 1> at{start};
    e.standings = quor_tools::race::Standings::make(*d.line, e.laps, start, at);
    e.line = *d.line;
    e.start = start;
  }
  const auto phase = trial.phase();
  // Scoring needs a tick that moved on: sampling the same tick twice would count its 0.016 s
  // twice.
  if (std::holds_alternative<time_trial::Running>(phase) && advanced) {
    float progress = 0.0f;
    if (e.standings && e.line) {
      const std::array<quor_tools::ai_driver::Vec3, 1> at{position_of(car)};
      // Standings run on the drive's own clock, ticks times the step, and not on wall time.
      e.standings->update(*e.line, at, {}, static_cast<double>(d.ticks()) * fixed_step_seconds);
      progress = lap_fraction(*e.standings, 0);
    }
    const float impact = !d.opponents && d.world ? strongest_off_track(d.world->contact_impacts(d.player_index)) : 0.0f;
    // A car alone has place 0 in a field of 1, and no flag contact is passed for it.
    score(e, d.segment, d.ticks(), 0, quor_tools::drift::Sample::of(reads(car), 0, 1, progress, impact), false);
  }
  if (std::holds_alternative<time_trial::Complete>(phase)) {
    // Reached on every tick after completion; bank turns away an entry that is already finished,
    // so repeating the call does no harm.
    bank(e, d.segment, d.ticks(), 0, true, velocity_of(car), "Finished");
    // The rivals are banked when the player completes the run, after the player and in index
    // order, all from the same virtual race.
    for (std::size_t rival = e.cars; rival < e.entries.size(); ++rival) {
      bank(e, d.segment, d.ticks(), rival, false, {0.0f, 0.0f, 0.0f}, "Virtual");
    }
  }
}

// Expects opponents with a world, which tick has checked before it comes here.
void battle(DriftEvent& e, const Driving& d, bool advanced) {
  const auto& field = *d.opponents;
  const auto& world = *field.world;
  const auto* standings = field.standings ? &*field.standings : nullptr;
  const bool over = standings != nullptr && standings->over();
  // The smallest of the three counts, so that i is valid in the world and in the entries alike.
  const std::size_t cars = std::min<std::size_t>({e.cars, world.cars(), e.entries.size()});
  if (advanced && !over) {
    for (std::size_t i = 0; i < cars; ++i) {
      const Impacts impacts = world.contact_impacts(i);
      // The shared world keeps no close-drift flag bodies of its own: the route's flags are
      // props only when the route keeps them, and they are met through the posts below.
      if (!e.flag_boxes) e.flag_boxes.emplace();
      std::vector<quor_tools::drift::Contact> contacts;
      float strongest = 0.0f;
      for (const auto& [impact, with] : impacts) {
        // Only contacts with props and other cars are marked as bodies; each of the rest is passed
        // on unmarked.
        const bool body = with.kind == quor_tools::source_vehicle::Contacted::Kind::prop ||
                          with.kind == quor_tools::source_vehicle::Contacted::Kind::car;
        contacts.push_back({body, impact.other});
        strongest = std::max(strongest, impact.strength);
      }
      // Either a flag box or a post the world reports as touched counts as a flag hit for this
      // tick.
      const bool touched = quor_tools::drift::split_contacts(contacts, *e.flag_boxes) || world.touched_post(i);
      std::uint32_t place = 0;
      float progress = 0.0f;
      if (standings != nullptr) {
        // Positions count from 1 and places from 0. Raising the position to at least 1 first keeps
        // a position of 0 from wrapping: 0 and 1 both give place 0, and 3 gives 2.
        place = static_cast<std::uint32_t>(std::max<std::size_t>(standings->position(i), 1) - 1);
        progress = lap_fraction(*standings, i);
      }
      const auto sample = quor_tools::drift::Sample::of(reads(world.car(i)), place, static_cast<std::uint32_t>(cars),
                                                        progress, strongest);
      score(e, d.segment, d.ticks(), i, sample, touched);
    }
  }
  // Without standings there is no status to tell that a car has ended, so nothing is banked.
  if (standings == nullptr) return;
  std::vector<Status> statuses;
  std::vector<Vec3> velocities;
  // Both lists are filled together, so entry i of each belongs to car i.
  for (std::size_t i = 0; i < cars && i < standings->cars.size(); ++i) {
    statuses.push_back(standings->cars[i].status);
    velocities.push_back(velocity_of(world.car(i)));
  }
  // Called even when no tick passed or the race is over, since the end of the race is when the
  // remaining cars are banked.
  bank_driven(e, d.segment, d.ticks(), statuses, velocities, over);
}

}  // namespace

// These names are more than trace text: install also looks up the drift pool by them, so a changed
// name changes which pool is found.
std::string_view name(Discipline discipline) noexcept {
  switch (discipline) {
    case Discipline::battle:
      return "drift_battle";
    case Discipline::grand_prix:
      return "drift_grand_prix";
    // Leaves the switch for the return below it, which also gives a name to a value outside the
    // enumeration.
    case Discipline::freestyle:
      break;
  }
  return "drift_freestyle";
}

DriftEvent DriftEvent::make(const Event& event, quor_tools::drift::Settings settings, std::vector<Vec3> flags,
                            const std::optional<quor_tools::virtual_race::DriftPoolEntry>& pool,
                            std::span<const float> factors, std::uint32_t ai_level) {
  DriftEvent e;
  e.discipline = event.discipline;
  e.freestyle = event.discipline == Discipline::freestyle;
  e.settings = std::move(settings);
  // A freestyle run scores wherever the car is, not only ahead of its furthest point.
  if (e.freestyle) e.settings.ignore_progress = true;
  e.close_drift_flags = std::move(flags);
  // At least one car and one lap, so entry 0, the player's, exists even for an event that gives 0.
  e.cars = std::max<std::uint32_t>(event.cars, 1);
  e.laps = std::max<std::uint32_t>(event.laps, 1);
  e.ai_level = ai_level;
  std::uint32_t rivals = 0;
  // The pool's entrants include the player: 8 entrants make 7 rivals. The check for 0 keeps the
  // unsigned subtraction from wrapping.
  if (event.discipline == Discipline::grand_prix && pool) rivals = pool->entrants > 0 ? pool->entrants - 1 : 0;
  const std::size_t entrants = static_cast<std::size_t>(e.cars) + rivals;
  // Kept as a pristine copy that reset puts back, so each segment starts from the same state of
  // the virtual race whatever was drawn before.
  e.untouched = quor_tools::virtual_race::VirtualRace(
      pool, quor_tools::virtual_race::difficulty(2, ai_level), quor_tools::virtual_race::drift_seed);
  e.factors.assign(entrants, 1.0f);
  // Entrants without a given factor keep 1, and factors beyond the number of entrants are dropped.
  std::copy_n(factors.begin(), std::min(factors.size(), entrants), e.factors.begin());
  e.entries.resize(entrants);
  // Comes after the entries are sized, because reset keeps their number and only sets up what is
  // in them.
  e.reset(0, 0);
  return e;
}

void DriftEvent::reset(std::uint64_t new_segment, std::uint64_t tick) {
  const std::size_t entrants = entries.size();
  entries.assign(entrants, Entry{});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // New entries know nothing of the event, so the discipline is written into every scorer again.
    entries[i].scorer.battle = discipline == Discipline::battle;
    // Cues are switched on for the player's entry alone.
    entries[i].scorer.with_cues = i == 0;
  }
  // Assigned from the copy, which itself stays unchanged for the next reset.
  virtual_race = untouched;
  // Only a lone car's run has standings here; in a battle they belong to the opponents and are not
  // touched.
  if (standings && line) {
    const std::array<quor_tools::ai_driver::Vec3, 1> at{start};
    standings->reset(*line, at);
  }
  segment = new_segment;
  last_tick = tick;
}

DriftEvent::Saved DriftEvent::save() const {
  // Settings, flags, factors and the untouched race are left out, since a running event keeps them
  // as make set them.
  return Saved{entries, standings, virtual_race, segment, last_tick};
}

void DriftEvent::restore(const Saved& saved) {
  entries = saved.entries;
  standings = saved.standings;
  virtual_race = saved.virtual_race;
  // The segment must come back with the scores: if it differed from the drive's, the next tick
  // would reset the entries just restored.
  segment = saved.segment;
  // Put back so that the next tick is compared with the saved moment; a later value would make it
  // look as if no time had passed.
  last_tick = saved.last_tick;
}

std::vector<post_race::Row> DriftEvent::results(const quor_tools::race::Standings* race,
                                                std::span<const post_race::Row> rows) const {
  std::vector<post_race::Row> pool(rows.begin(), rows.end());
  if (rivals() > 0) {
    // Rivals have no row of their own, so each takes a copy of the player's with its own index and
    // name. Without a player row they get none and drop out of the table below.
    const auto player = std::ranges::find(rows, std::size_t{0}, &post_race::Row::car);
    if (player != rows.end()) {
      for (std::size_t index = cars; index < entries.size(); ++index) {
        post_race::Row row = *player;
        row.car = index;
        // Numbered by entry, not from 1 within the rivals: with one driven car the first is AI 1,
        // with two it is AI 2.
        row.name = "AI " + std::to_string(index);
        pool.push_back(std::move(row));
      }
    }
  }
  std::vector<std::size_t> order;
  if (race != nullptr) {
    for (const std::size_t car : race->order()) {
      // The race may order more cars than the event has entries for as driven cars; those beyond
      // are skipped.
      if (car < cars) order.push_back(car);
    }
  } else {
    // Without race standings, the player is the one driven entrant that gets ordered.
    order.push_back(0);
  }
  for (std::size_t index = cars; index < entries.size(); ++index) order.push_back(index);
  std::vector<post_race::Row> out;
  for (const std::size_t car : quor_tools::drift::classification(entries, order)) {
    const auto row = std::ranges::find(pool, car, &post_race::Row::car);
    if (row == pool.end()) continue;
    out.push_back(*row);
    // The place is the number of rows put out so far, so an entrant skipped for want of a row
    // leaves no gap.
    out.back().place = static_cast<std::uint32_t>(out.size());
  }
  return out;
}

std::string grouped(std::int64_t value) {
  // The magnitude as unsigned, so that the most negative value has one too.
  const std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-(value + 1)) + 1u : static_cast<std::uint64_t>(value);
  const std::string digits = std::to_string(magnitude);
  std::string out = value < 0 ? "-" : "";
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // A comma goes where the digits still to come are a multiple of three: 1234567 has 6 left at k
    // = 1 and 3 left at k = 4, giving 1,234,567. Asking for k > 0 keeps 123 from starting with
    // one.
    if (k > 0 && (digits.size() - k) % 3 == 0) out += ',';
    out += digits[k];
  }
  return out;
}

std::string setup_line(const DriftEvent& e, std::string_view route,
                       const std::optional<quor_tools::virtual_race::DriftPoolEntry>& pool) {
  // Stays empty without a pool, so the line can tell a missing base result from one of 0.
  std::optional<float> base;
  if (pool) base = pool->base_result;
  return "drive_drift_event version=2 discipline=" + std::string(name(e.discipline)) + " route=" + std::string(route) +
         " cars=" + text::plain(e.cars) + " rivals=" + text::plain(e.rivals()) + " laps=" + text::plain(e.laps) +
         " close_drift_flags=" + text::plain(e.close_drift_flags.size()) + " ai_level=" + text::plain(e.ai_level) +
         " base_result=" + text::optional(base);
}

void score(DriftEvent& e, std::uint64_t segment, std::uint64_t tick, std::size_t entrant,
           const quor_tools::drift::Sample& sample, bool touched) {
  if (entrant >= e.entries.size()) return;
  Entry& entry = e.entries[entrant];
  // Set before the update, so that the detector already works with the hit in this very step.
  if (touched) entry.detector.since_flag_hit = 0.0;
  // The three values are read before the update, as the comparison below needs the state from
  // before this step.
  const std::int32_t combo = entry.scorer.combo_count;
  const std::uint32_t was_rating = rating(entry);
  const bool was_failed = failed(entry);
  entry.update(e.settings, e.close_drift_flags, sample, fixed_step);
  // Every entrant has been scored by now; only the player's changes are traced.
  if (entrant != 0) return;
  // A score that merely grows prints nothing. A line comes when the combo, the drift type or the
  // failed state changes, which keeps the trace from getting one line per tick.
  if (combo == entry.scorer.combo_count && was_rating == rating(entry) && was_failed == failed(entry)) return;
  quor_base::trace::line("drive_drift_event version=1 segment=" + text::plain(segment) + " tick=" + text::plain(tick) +
                         " car=0 combo=" + text::plain(entry.scorer.combo_count) + " rating=" +
                         text::plain(rating(entry)) + " failed=" + text::plain(failed(entry)) + " current=" +
                         text::plain(entry.scorer.drift_score) + " total=" + text::plain(entry.scorer.banked) +
                         " display=" + text::plain(entry.scorer.total));
}

void bank(DriftEvent& e, std::uint64_t segment, std::uint64_t tick, std::size_t entrant, bool finished,
          const Vec3& velocity, std::string_view status) {
  // The finished check is what lets callers ask again on each tick without banking or printing
  // twice.
  if (entrant >= e.entries.size() || e.entries[entrant].finished) return;
  Entry& entry = e.entries[entrant];
  Simulated race(e.virtual_race);
  // Takes the speed at the end as a plain length, whether the entrant really finished, and the
  // entrant's own factor for scores drawn from the virtual race.
  entry.finish_race(e.settings, {length(velocity), finished, e.laps}, race, e.factors[entrant]);
  // An entry that is still unfinished after the call has no final score to show, so its running
  // total is printed.
  const float banked = entry.finished ? entry.scorer.banked : entry.scorer.total;
  // The score is cut toward zero, 1234.9 to 1234, and the cast holds values too large for the
  // integer at its limits.
  quor_base::trace::line("drive_drift_event version=2 segment=" + text::plain(segment) + " tick=" + text::plain(tick) +
                         " car=" + text::plain(entrant) + " banked score=" +
                         text::plain(quor_base::saturating_cast<std::int64_t>(std::trunc(banked))) +
                         " estimated=" + text::plain(entry.estimated) + " status=" + std::string(status));
}

void bank_driven(DriftEvent& e, std::uint64_t segment, std::uint64_t tick, std::span<const Status> statuses,
                 std::span<const Vec3> velocities, bool over) {
  for (std::size_t i = 0; i < statuses.size() && i < velocities.size() && i < e.cars && i < e.entries.size(); ++i) {
    if (e.entries[i].finished) continue;
    // Being out counts as an end just as finishing does. A car still racing when the race is over
    // is banked too, but with finished passed as false.
    const bool ended = statuses[i].is(Status::Kind::Finished) || statuses[i].is(Status::Kind::Out);
    if (!over && !ended) continue;
    bank(e, segment, tick, i, ended, velocities[i], quor_tools::race::status_text(statuses[i]));
  }
}

void tick(DriftEvent& e, const Driving& d, const time_trial::Trial* trial) {
  const bool several = d.opponents && d.opponents->world;
  // A lone car without a timed run has no event to score.
  if (!several && trial == nullptr) return;
  const std::uint64_t now = d.ticks();
  // The reset sets last_tick to now, so advanced is false below and the first tick seen in a
  // segment is not scored.
  if (d.segment != e.segment) e.reset(d.segment, now);
  const bool advanced = now > e.last_tick;
  // Stored on each call that gets this far, so after the count has gone back, scoring resumes with
  // the next tick that moves on.
  e.last_tick = now;
  if (several) {
    battle(e, d, advanced);
  } else {
    lone_car(e, d, *trial, advanced);
  }
}

quor_engine::SystemResult tick_system(quor_engine::ecs::World& world) {
  auto* e = world.resource_mut<DriftEvent>();
  const auto* d = world.resource<Driving>();
  if (e == nullptr || d == nullptr) return std::unexpected(std::string("Resource does not exist"));
  // The trial may be null, which is normal in a race with opponents; only the event and the drive
  // are required.
  tick(*e, *d, world.resource<time_trial::Trial>());
  return {};
}

std::string panel_text(const DriftEvent& e, const pause_menu::Labels* labels) {
  if (e.entries.empty()) return "";
  auto label = [&](std::string_view key) -> std::string {
    // Without the labels the key itself is shown, trimmed, so the panel still has text.
    if (labels != nullptr) return std::string(labels->get(key));
    return std::string(quor_base::unicode::trim(key));
  };
  const Entry& entry = e.entries[0];
  const auto& s = entry.scorer;
  // The running total until the entry is finished, then the banked score.
  const float shown = entry.finished ? s.banked : s.total;
  std::string out = label("drift_scoreboard_total_score") + "  " +
                    grouped(quor_base::saturating_cast<std::int64_t>(std::trunc(shown)));
  if (e.discipline == Discipline::battle) out += "   x" + text::fixed(static_cast<double>(s.multiplier), 1);
  const bool drifting = s.was_scoring;
  if (drifting) {
    const std::uint32_t r = rating(entry);
    // The rating counts from 1, so type r is at index r - 1. A rating of 0 or one past the list
    // falls back to the general drift label.
    const std::string type = r >= 1 && r <= e.settings.types.size() ? label(e.settings.types[r - 1].name)
                                                                       : label("osd_drift");
    out += "\n" + type + "  " + grouped(quor_base::saturating_cast<std::int64_t>(std::trunc(s.drift_score)));
  }
  if (s.combo_count > 0) {
    const float window = e.settings.combo_time;
    // A combo time of 0 or less gives an empty bar instead of a division by zero.
    float share = window > 0.0f ? s.combo_timer / window : 0.0f;
    // NaN is handled first, because clamp would pass it through and turning it into an unsigned
    // count is undefined.
    share = std::isnan(share) ? 0.0f : std::clamp(share, 0.0f, 1.0f);
    // Rounded up, so that any time left shows at least one stroke: a share of 0.3 gives 2.4, thus
    // 3 strokes and 5 dots. The share is at most 1, so 8 - filled cannot wrap.
    const auto filled = static_cast<std::size_t>(std::ceil(8.0f * share));
    out += "\nx" + text::plain(s.combo_count) + "  " + std::string(filled, '|') + std::string(8 - filled, '.');
  }
  // The bonus is shown only during the drift, even if close_awarded stays set after it.
  if (drifting && s.close_awarded) {
    out += "\n+" + grouped(quor_base::saturating_cast<std::int64_t>(std::trunc(s.last_close_bonus)));
  }
  return out;
}

namespace {

namespace ui = quor_engine::ui::node;
namespace ui_text = quor_engine::ui::text;
using quor_engine::ecs::World;

}  // namespace

void spawn(World& world, quor_engine::ecs::Entity camera) {
  ui::Node n;
  n.position = ui::Position::absolute;
  // From a little left of the middle to 18 px short of the right edge, below the driving text
  // at the top and above the speed panel.
  n.offsets = {ui::Val::percent(36.0f), ui::Val::px(18.0f), ui::Val::percent(28.0f), ui::Val::automatic()};
  n.padding = ui::Edges::px(10.0f);
  const auto panel = world.spawn_with(n, Panel{}, ui::BackgroundColour{ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.78f)},
                                      ui::Visibility::visible, ui::TargetCamera{camera});
  // Starts empty; present finds it by its PanelText mark and fills it on each update.
  const auto child = world.spawn_with(ui::Node{}, PanelText{}, ui_text::Text{""},
                                      ui_text::TextFont{ui_text::default_font(), 22.0f},
                                      ui_text::TextColour{ui::Colour::srgb(1.0f, 0.85f, 0.3f, 1.0f)});
  quor_engine::ecs::set_parent(world, child, panel);
}

void present(World& world) {
  const auto* event = world.resource<DriftEvent>();
  if (event == nullptr) return;
  // Any one of three things hides the panel: an installed osd_scene, a post-race stage other than
  // Hidden, or a replay that is playing.
  bool hidden = world.resource<osd_scene::Installed>() != nullptr;
  if (const auto* post = world.resource<post_race::PostRace>();
      post != nullptr && post->stage.kind != post_race::Stage::Kind::Hidden) {
    hidden = true;
  }
  if (const auto* replay = world.resource<replay::Replay>();
      replay != nullptr && replay->playback == replay::Playback::playing) {
    hidden = true;
  }
  const ui::Visibility wanted = hidden ? ui::Visibility::hidden : ui::Visibility::visible;
  for (const auto e : world.query<const Panel>().entities()) world.set_if_neq(e, wanted);
  // The text is brought up to date even while hidden, so the panel has the current score when it
  // appears again.
  const std::string shown = panel_text(*event, world.resource<pause_menu::Labels>());
  for (const auto e : world.query<const PanelText>().entities()) world.set_if_neq(e, ui_text::Text{shown});
}

std::expected<void, std::string> install(quor_engine::App& app, const std::filesystem::path& game_root,
                                         const quor_tools::route::Route& route, const Event& event,
                                         std::span<const float> factors, float difficulty) {
  // All three loads come before the first change to the app, so a failure in any of them leaves it
  // as it was.
  QUOR_TRY(auto settings, quor_tools::drift::Settings::load(game_root));
  QUOR_TRY(auto flags, quor_tools::drift::close_drift_flags(game_root, route));
  QUOR_TRY(const auto pool,
           quor_tools::virtual_race::drift_pool(game_root, name(event.discipline), route.track_name()));
  const std::uint32_t level = quor_tools::flashback::star_level(difficulty);
  DriftEvent e = DriftEvent::make(event, std::move(settings), std::move(flags), pool, factors, level);
  // Traced before the event is moved into the world on the next line, after which e must not be
  // read.
  quor_base::trace::line(setup_line(e, route.path(), pool));
  app.world().insert_resource(std::move(e));
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::drift_event::tick",
                 tick_system)
      .after(assembly::drive_tick_label);
  app.add_chain(quor_engine::Stage::update,
                {{"quor_app::drift_event::spawn",
                  [spawned = false](World& world) mutable -> quor_engine::SystemResult {
                    // The flag lives in the lambda and is set once a viewer camera has been found;
                    // until then each update looks again. The break keeps a second camera from
                    // getting a panel of its own.
                    if (spawned) return {};
                    for (const auto camera : world.query<const ViewerCamera>().entities()) {
                      spawn(world, camera);
                      spawned = true;
                      break;
                    }
                    return {};
                  }},
                 {"quor_app::drift_event::present", quor_engine::system_fn([](World& world) { present(world); })}});
  return {};
}

}  // namespace quor_app::drift_event
