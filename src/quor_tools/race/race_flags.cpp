/*
 * Picks one competition format's rules out of a binary XML document, then runs them tick by tick
 * to decide when flags go up and which arcs they cover. The rules are fixed when RaceFlags is
 * built, so a shown flag can refer to its kind by index. Each tick, step boils the cars and
 * standings down to a StepInput and passes it to update, which does the timing; raise both reports
 * a flag and puts it on show, and showing answers from that list. Clocks, car watches and
 * once-only latches carry over between calls, so ticks must arrive once each and in order.
 */
#include "quor_tools/race/race_flags.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_tools::race_flags {
namespace {

using quor_formats::binxml::Document;
using quor_formats::binxml::Element;

// Every element below `root`, depth first in pre-order: each child, then what lies below it.
// Walked with a stack of its own; the reader already bounds the depth.
std::vector<std::size_t> below(const Document& document, std::size_t root) {
  std::vector<std::size_t> out;
  std::vector<std::pair<std::size_t, std::size_t>> stack;  // (parent, next child position)
  stack.emplace_back(root, 0);
  while (!stack.empty()) {
    auto& [parent, next] = stack.back();
    const auto& children = document.elements[parent].children;
    if (next == children.size()) {
      stack.pop_back();
      continue;
    }
    // The position is advanced before emplace_back below, which may reallocate the stack and leave
    // parent and next dangling.
    const std::size_t child = children.first + next++;
    out.push_back(child);
    stack.emplace_back(child, 0);
  }
  return out;
}

// An attribute read as a decimal float after trimming white space; absent or unreadable: the
// default.
float value(const Element& element, std::string_view name, float fallback) {
  const auto text = element.attribute(name);
  if (!text) return fallback;
  const auto parsed = quor_base::parse::f32(quor_base::unicode::trim(*text));
  return parsed ? *parsed : fallback;
}

FlagType flag_type(const Element& e) {
  FlagType f;
  f.name = std::string(e.attribute("name").value_or(""));
  // Read as a float first, so a fraction is cut toward zero: 2.9 gives 2.
  f.priority = quor_base::saturating_cast<std::int32_t>(value(e, "priority", 1.0f));
  f.duration = value(e, "duration", 10.0f);
  f.track_distance_before = value(e, "track_distance_before", 10.0f);
  f.track_distance_after = value(e, "track_distance_after", 10.0f);
  return f;
}

IncidentRule incident_rule(const Element& e) {
  // The attribute names are spelt as the file spells them.
  IncidentRule r;
  r.minimum_angle = value(e, "minumum_angle", 45.0f);
  r.maximum_speed = value(e, "maximum_speed", 10.0f);
  r.slow_speed = value(e, "slow_speed", 1.0f);
  r.minimum_time_between = value(e, "minumum_time_between", 30.0f);
  r.minimum_time_to_register = value(e, "minumum_time_to_register", 1.0f);
  r.minimum_race_time = value(e, "minumum_race_time", 5.0f);
  return r;
}

// (x mod m) taken into [0, m).
double positive_mod(double x, double m) {
  // fmod keeps the sign of x: for x = -5 and m = 1000 it gives -5, and adding m makes 995.
  double r = std::fmod(x, m);
  if (r < 0.0) r += m;
  return r;
}

}  // namespace

std::expected<RuleSet, std::string> RuleSet::load(const std::filesystem::path& game_root, std::string_view format) {
  constexpr std::string_view relative = "gameconfig/rules.xml";
  const auto bytes = quor_base::file::read(game_root / relative, max_rules_bytes);
  if (!bytes) return std::unexpected(std::string(relative) + ": " + bytes.error().message());
  const auto document = quor_formats::binxml::read(*bytes);
  if (!document) return game_file::named(relative, document.error());
  return parse(*document, format);
}

std::expected<RuleSet, std::string> RuleSet::parse(const Document& document, std::string_view format) {
  std::optional<std::vector<std::size_t>> chosen;
  for (std::size_t i = 0; i < document.elements.size() && !chosen; ++i) {
    if (document.elements[i].name != "rule_set") continue;
    std::vector<std::size_t> inside = below(document, i);
    // An element without a name attribute yields an empty optional, which equals no format.
    const bool matches = std::ranges::any_of(inside, [&](std::size_t k) {
      const Element& e = document.elements[k];
      return e.name == "competition_format" && e.attribute("name") == format;
    });
    if (matches) chosen = std::move(inside);
  }
  if (!chosen) return std::unexpected("rules.xml has no competition format " + std::string(format));

  RuleSet rules;
  // Flags add up, but a repeated rule or settings element replaces the earlier one whole: a second
  // settings element without rule_reaction_time puts it back to 0.
  for (std::size_t k : *chosen) {
    const Element& e = document.elements[k];
    if (e.name == "flag") {
      rules.flags.push_back(flag_type(e));
    } else if (e.name == "rule") {
      const auto name = e.attribute("name");
      if (name == "serious_incident") {
        rules.serious_incident = incident_rule(e);
      } else if (name == "race_start") {
        // Being set is what switches the green flag on in update; a race_start rule that gives no
        // distance still counts, with 20 m.
        rules.race_start = value(e, "distance_to_line", 20.0f);
      } else if (name == "end_race") {
        rules.end_race = value(e, "distance_to_line", 250.0f);
      }
    } else if (e.name == "settings") {
      rules.rule_reaction_time = value(e, "rule_reaction_time", 0.0f);
      rules.max_flags_per_vehicle = quor_base::saturating_cast<std::uint32_t>(value(e, "max_flags_per_vehicle", 0.0f));
    }
  }
  return rules;
}

std::expected<RaceFlags, std::string> RaceFlags::load(const std::filesystem::path& game_root, bool demolition,
                                                      const ai_driver::Line& line, std::size_t car_count) {
  QUOR_TRY(auto rules, RuleSet::load(game_root, demolition ? "single_demolition_race" : "single_race"));
  return on_line(std::move(rules), line.open(), car_count, line.length());
}

RaceFlags RaceFlags::on_line(RuleSet rules, bool open, std::size_t car_count, double length) {
  RaceFlags flags;
  flags.rules_ = std::move(rules);
  flags.watches_.resize(std::min(car_count, max_watched));
  flags.line_length_ = length;
  flags.open_line_ = open;
  return flags;
}

std::vector<Raised> RaceFlags::step(bool started, const ai_driver::Line& line, const race::Standings& standings,
                                    std::span<const CarState> cars, float dt) {
  StepInput input;
  input.samples.reserve(cars.size());
  for (std::size_t i = 0; i < cars.size(); ++i) {
    const auto& m = cars[i].pose;
    const float arc = line.project({m[12], m[13], m[14]}, std::nullopt).arc;
    const ai_driver::Vec3 d = line.at(arc).direction;
    const float hx = m[8];
    const float hz = m[10];
    const float heading = hx * hx + hz * hz;
    // Only the horizontal part of the heading is compared with the line. A car pointing straight
    // up or down has none and counts as aligned, which avoids dividing by zero; the clamp keeps
    // rounding from pushing the value outside the domain of acos.
    const float cosine = heading == 0.0f ? 1.0f : std::clamp((hx * d[0] + hz * d[2]) / std::sqrt(heading), -1.0f, 1.0f);
    CarSample sample;
    sample.distance = arc;
    sample.angle = std::acos(cosine);
    sample.speed = cars[i].velocity[0] * d[0] + cars[i].velocity[2] * d[2];
    // A car with no entry in the standings counts as not racing, so it is never judged for
    // incidents.
    sample.racing = i < standings.cars.size() && standings.cars[i].status.is(race::Status::Kind::Racing);
    input.samples.push_back(sample);
  }
  input.over = standings.over();
  const auto order = standings.order();
  // Negating the distance turns metres covered into metres still to go: a leader at -10 on a 1000
  // m lap gives 10, one at 5 gives 995, and one exactly on the line gives 0.
  if (!order.empty()) input.leader_to_line = positive_mod(-standings.cars[order.front()].distance, standings.lap_length);
  input.start_position = standings.start_distance;
  input.started = started;
  input.leader_flag = standings.leader_flag();
  return update(input, dt);
}

std::vector<Raised> RaceFlags::update(const StepInput& input, float dt) {
  std::vector<Raised> raised;
  // The clock runs on every tick, also on those that return early below, so flag times don't
  // depend on the reaction time.
  clock_ += dt;
  reaction_timer_ += dt;
  if (reaction_timer_ < rules_.rule_reaction_time) return raised;
  // The timers below move by all the time since the last evaluation, not by one dt; otherwise they
  // would run slow whenever rule_reaction_time spans several ticks.
  const float elapsed = reaction_timer_;
  reaction_timer_ = 0.0f;

  // Ageing comes before any raise, so a flag raised in this evaluation starts with its full
  // duration.
  for (ShownFlag& shown : shown_) shown.remaining -= elapsed;
  std::erase_if(shown_, [](const ShownFlag& shown) { return shown.remaining < 0.0f; });

  if (rules_.race_start && !green_raised_ && input.started && input.leader_to_line &&
      *input.leader_to_line <= *rules_.race_start) {
    // Latched whether or not the rule set defines the flag, so the leader's later laps past the
    // line raise no second green.
    green_raised_ = true;
    raise("green_flag", std::nullopt, raised, input.start_position);
  }

  if (rules_.serious_incident && input.started && !input.over) {
    const IncidentRule& rule = *rules_.serious_incident;
    // Race time builds up only between the start and the end of the race; until it passes the
    // minimum no car is judged, so trouble right after the start is not counted.
    race_timer_ += elapsed;
    if (race_timer_ > rule.minimum_race_time) {
      const std::size_t count = std::min(input.samples.size(), watches_.size());
      const float angle = rule.minimum_angle * 0.017453292f;
      bool seen = false;
      for (std::size_t i = 0; i < count; ++i) {
        const CarSample& sample = input.samples[i];
        if (!sample.racing) continue;
        CarWatch& watch = watches_[i];
        // A turned car needs both the angle and the lower speed, while a slow one counts whichever
        // way it faces. Speed is signed, so a car going backwards at -12 m/s is below slow_speed
        // too.
        const bool incident = (sample.speed < rule.maximum_speed && sample.angle > angle) || sample.speed < rule.slow_speed;
        if (incident) {
          watch.incident_time += elapsed;
          watch.position = sample.distance;
          seen = true;
        } else {
          // Time in trouble must be unbroken: one good sample starts it again from 0. A car that
          // isn't racing is skipped above and keeps its old value.
          watch.incident_time = 0.0f;
        }
      }
      if (seen) {
        for (std::size_t j = 0; j < count; ++j) {
          CarWatch& watch = watches_[j];
          if (!input.samples[j].racing || watch.incident_time < rule.minimum_time_to_register) continue;
          // incident_time is not cleared by a raise, so a car still in trouble is flagged again as
          // soon as minimum_time_between has passed.
          if (watch.last_yellow && clock_ - *watch.last_yellow < rule.minimum_time_between) continue;
          watch.last_yellow = clock_;
          raise("yellow_flag", j, raised, watch.position);
        }
      }
    }
  }

  // The rule only has to exist here; the moment comes from the standings' leader_flag, whatever
  // distance the rule holds.
  if (rules_.end_race && !chequered_raised_ && input.leader_flag) {
    chequered_raised_ = true;
    raise("chequered_flag", std::nullopt, raised, input.start_position);
  }
  return raised;
}

void RaceFlags::raise(std::string_view flag, std::optional<std::size_t> car, std::vector<Raised>& raised,
                      double position) {
  const auto kind = std::ranges::find(rules_.flags, flag, &FlagType::name);
  if (kind == rules_.flags.end()) return;
  // The report goes out even when the list below is full, so callers may receive flags that
  // showing never finds.
  raised.push_back(Raised{car, kind->name, position, clock_});
  // The cap counts flags of all kinds and cars together; at its default of 0 nothing is ever
  // shown.
  if (shown_.size() < rules_.max_flags_per_vehicle) {
    shown_.push_back(ShownFlag{static_cast<std::size_t>(kind - rules_.flags.begin()), position, kind->duration});
  }
}

bool RaceFlags::showing(std::string_view flag, double x) const {
  const double length = line_length_;
  return std::ranges::any_of(shown_, [&](const ShownFlag& shown) {
    const FlagType& kind = rules_.flags[shown.flag];
    if (kind.name != flag) return false;
    const double before = kind.track_distance_before;
    const double after = kind.track_distance_after;
    // The window is longer than the whole line, so it covers every arc.
    if (length < before + after) return true;
    if (open_line_) return shown.position - before < x && x <= shown.position + after;
    // Measures back from the window's far end, which handles the wrap at the line. For a flag at
    // 995 with 10 m each way on a 1000 m loop, x = 3 gives 2, inside 20; x = 985 gives 20, just
    // outside. The near end is therefore excluded and the far end included, as on an open line.
    return positive_mod(shown.position + after - x, length) < before + after;
  });
}

}  // namespace quor_tools::race_flags
