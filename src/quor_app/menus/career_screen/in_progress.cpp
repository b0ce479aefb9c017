/*
 * Converts a career event to line-based text and back. `write` puts out the magic line and then
 * lines that start with a key, while `read` splits the text, picks a parser by each line's first
 * word and returns the first error it meets. The smaller writers and parsers come in pairs that
 * must agree on field order, letters and separators, so a change to one side needs the same change
 * on the other.
 */
#include "quor_app/menus/career_screen/in_progress.hpp"

#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

namespace quor_app::career_screen {
namespace {

namespace rules = quor_tools::career::rules;
using quor_base::text::plain;

// Split at every single blank (or comma): empty pieces stay, so a text that held a doubled
// separator reads back as it was written.
std::vector<std::string_view> split(std::string_view text, char at) {
  // The result is never empty: "" gives one empty piece, and "a,,b" gives "a", "" and "b". Callers
  // that mean "no items" by an empty text must test for it first. The pieces are views into `text`
  // and last only as long as its characters do.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(at, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Drops the parser's own error, so that each caller can report the line or field it was reading.
template <class T>
std::optional<T> number(std::string_view text) {
  auto value = quor_base::parse::integer<T>(text);
  if (!value) return std::nullopt;
  return *value;
}

// Strings go in as they are and other types through `plain`. An empty vector gives "", which the
// readers of such lists take as no items.
template <class T>
std::string joined(const std::vector<T>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    if constexpr (std::is_same_v<T, std::string>) {
      out += items[i];
    } else {
      out += plain(items[i]);
    }
  }
  return out;
}

// The letters are those `entrant_line` accepts. The return after the switch covers a value outside
// the enum.
char kind_letter(Entrant::Kind kind) {
  switch (kind) {
    case Entrant::Kind::player: return 'p';
    case Entrant::Kind::team_mate: return 't';
    case Entrant::Kind::ai: return 'a';
  }
  return 'p';
}

// Expects exactly five pieces: route, laps, grid, time limit and starters. A race without starters
// is written with a blank after the time limit, so "r 3 1 0 " still splits into five, the last one
// empty. Trimming that trailing blank would leave four and the line would be refused.
Result<Race> race_line(std::string_view rest) {
  const auto f = split(rest, ' ');
  // Tested before the count, so that a bare "race" line reports the missing route and not just a
  // bad line.
  if (f.empty() || f[0].empty()) return fail("no route");
  if (f.size() != 5) return fail("bad race line");
  Race race;
  race.route = std::string(f[0]);
  const auto laps = number<std::int32_t>(f[1]);
  const auto grid = number<std::uint32_t>(f[2]);
  const auto limit = number<std::int32_t>(f[3]);
  if (!laps || !grid || !limit) return fail("bad race line");
  race.laps = *laps;
  race.grid = *grid;
  race.time_limit = *limit;
  // For an empty list `split` would still give one empty piece, which is not an index, so the loop
  // is skipped.
  if (!f[4].empty()) {
    for (const auto piece : split(f[4], ',')) {
      const auto index = number<std::uint32_t>(piece);
      if (!index) return fail("bad race line");
      race.starters.push_back(*index);
    }
  }
  return race;
}

// "{kind} {team} {livery} {name...} {id} {car}": the name may hold blanks, so it is what lies
// between the first three fields and the last two.
Result<Entrant> entrant_line(std::string_view rest) {
  // Six pieces are the least: three in front, one for the name, then id and car. "p 0 0 Ann Lee 11
  // lac" gives seven, with the name at 3 and 4, the id at 5 and the car at 6. An id or car with a
  // blank in it would shift these places.
  const auto f = split(rest, ' ');
  if (f.size() < 6) return fail("short entrant line");
  Entrant e;
  if (f[0] == "p") {
    e.kind = Entrant::Kind::player;
  } else if (f[0] == "t") {
    e.kind = Entrant::Kind::team_mate;
  } else if (f[0] == "a") {
    e.kind = Entrant::Kind::ai;
  } else {
    return fail("bad entrant kind");
  }
  const auto team = number<std::int32_t>(f[1]);
  if (!team) return fail("bad entrant team");
  const auto livery = number<std::int32_t>(f[2]);
  if (!livery) return fail("bad entrant livery");
  const auto id = number<std::int32_t>(f[f.size() - 2]);
  if (!id) return fail("bad entrant id");
  // Both numbers must parse for every kind, but only an AI driver keeps them. This mirrors
  // `write`, which puts 0 in both places for the player and the team mate.
  if (e.kind == Entrant::Kind::ai) {
    e.team = *team;
    e.livery = *livery;
  }
  // Putting one blank between pieces restores the name exactly: a doubled blank left an empty
  // piece, which brings the second blank back.
  for (std::size_t i = 3; i + 2 < f.size(); ++i) {
    if (i > 3) e.name += ' ';
    e.name += f[i];
  }
  e.id = *id;
  e.car = std::string(f.back());
  return e;
}

// The field must be the key and one more character: with the key "head=", "head=1" is true, while
// "head=" and "head=10" are no value. The size test also makes sure that `back()` has a character
// to read.
std::optional<bool> switch_of(std::string_view field, std::string_view key) {
  if (!field.starts_with(key) || field.size() != key.size() + 1) return std::nullopt;
  if (field.back() == '0') return false;
  if (field.back() == '1') return true;
  return std::nullopt;
}

}  // namespace

// Only an AI driver is told apart by id and team; the ids of the player and the team mate are not
// passed on.
rules::Entrant Entrant::rules() const {
  switch (kind) {
    case Kind::player: return rules::Entrant::player();
    case Kind::team_mate: return rules::Entrant::team_mate();
    case Kind::ai: return rules::Entrant::field(id, team);
  }
  return rules::Entrant::player();
}

// The order and spelling of the keys must stay in step with `parse_settings`, which reads by
// position.
std::string settings_text(const DriverSettings& s) {
  const auto b = [](bool on) { return on ? "1" : "0"; };
  return "star=" + plain(s.star) + " head=" + b(s.head) + " pro=" + b(s.pro) + " manual=" + b(s.manual) +
         " tc=" + b(s.tc) + " steer=" + b(s.steer) + " brake=" + b(s.brake);
}

Result<DriverSettings> parse_settings(std::string_view text) {
  const auto f = split(text, ' ');
  if (f.size() != 7 || !f[0].starts_with("star=")) return fail("bad settings");
  DriverSettings s;
  const auto star = number<std::int32_t>(f[0].substr(5));
  if (!star) return fail("bad settings");
  s.star = *star;
  // Entry i belongs to piece i + 1, as piece 0 is the star level. The member pointers let one loop
  // check and set all six switches, and a text with two switches swapped is refused.
  const std::pair<std::string_view, bool DriverSettings::*> switches[] = {
      {"head=", &DriverSettings::head}, {"pro=", &DriverSettings::pro},     {"manual=", &DriverSettings::manual},
      {"tc=", &DriverSettings::tc},     {"steer=", &DriverSettings::steer}, {"brake=", &DriverSettings::brake}};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto on = switch_of(f[i + 1], switches[i].first);
    if (!on) return fail("bad settings");
    s.*switches[i].second = *on;
  }
  return s;
}

// The used count comes first: "1 3" is one used of three allowed. A doubled blank makes a third,
// empty piece and so fails the count.
Result<Flashbacks> flashbacks(std::string_view text) {
  const auto f = split(text, ' ');
  if (f.size() != 2) return fail("bad flashbacks");
  const auto used = number<std::uint32_t>(f[0]);
  const auto allowed = number<std::uint32_t>(f[1]);
  if (!used || !allowed) return fail("bad flashbacks");
  return Flashbacks{*used, *allowed};
}

std::string classified_token(const rules::Classified& line) {
  std::string out;
  switch (line.entrant.kind) {
    case rules::Entrant::Kind::Player: out = "p"; break;
    case rules::Entrant::Kind::TeamMate: out = "t"; break;
    case rules::Entrant::Kind::Field:
      out = "a" + plain(line.entrant.driver_id) + "." + plain(line.entrant.team_id);
      break;
  }
  out += ':';
  out += line.classified ? '1' : '0';
  out += line.no_damage ? '1' : '0';
  return out;
}

Result<rules::Classified> parse_classified(std::string_view token) {
  const std::size_t colon = token.find(':');
  const auto bad = [&] { return fail("bad result entry " + std::string(token)); };
  // Exactly two characters must follow the colon, which keeps the two flag reads below in range.
  // For "a12.3:10" the colon is at 5 and the size is 8; the dot at 3 then parts driver 12 from
  // team 3, and the flags read as classified and not undamaged.
  if (colon == std::string_view::npos || token.size() != colon + 3) return bad();
  const std::string_view who = token.substr(0, colon);
  rules::Classified line;
  if (who == "p") {
    line.entrant = rules::Entrant::player();
  } else if (who == "t") {
    line.entrant = rules::Entrant::team_mate();
  } else if (who.starts_with('a')) {
    const std::size_t dot = who.find('.');
    if (dot == std::string_view::npos) return bad();
    const auto driver = number<std::int32_t>(who.substr(1, dot - 1));
    const auto team = number<std::int32_t>(who.substr(dot + 1));
    if (!driver || !team) return bad();
    line.entrant = rules::Entrant::field(*driver, *team);
  } else {
    return bad();
  }
  const auto flag = [](char c) -> std::optional<bool> {
    if (c == '0') return false;
    if (c == '1') return true;
    return std::nullopt;
  };
  const auto classified = flag(token[colon + 1]);
  const auto no_damage = flag(token[colon + 2]);
  if (!classified || !no_damage) return bad();
  line.classified = *classified;
  line.no_damage = *no_damage;
  return line;
}

std::string order_text(const rules::RaceResult& result) {
  std::string out;
  for (std::size_t i = 0; i < result.lines.size(); ++i) {
    if (i > 0) out += ' ';
    out += classified_token(result.lines[i]);
  }
  return out;
}

Result<rules::RaceResult> parse_order(std::string_view text) {
  rules::RaceResult result;
  // `split` would give one empty token here, which `parse_classified` refuses, so a result without
  // lines needs its own way out.
  if (text.empty()) return result;
  for (const auto token : split(text, ' ')) {
    QUOR_TRY(auto line, parse_classified(token));
    result.lines.push_back(line);
  }
  return result;
}

// The order of lines matters to `read` in one place: the results must come before the flashbacks.
// Races, entrants and results are lists whose order in the text is their order in the event, and
// `race_index` counts on one result line for each race driven.
std::string InProgress::write() const {
  std::string out;
  const auto line = [&](std::string text) {
    out += text;
    out += '\n';
  };
  line(std::string(in_progress_magic));
  line("event " + plain(event));
  line("car " + car);
  line("field " + joined(field));
  for (const Race& r : races) {
    line("race " + r.route + " " + plain(r.laps) + " " + plain(r.grid) + " " + plain(r.time_limit) + " " +
         joined(r.starters));
  }
  for (const Entrant& e : entrants) {
    const bool ai = e.kind == Entrant::Kind::ai;
    line("entrant " + std::string(1, kind_letter(e.kind)) + " " + plain(ai ? e.team : 0) + " " +
         plain(ai ? e.livery : 0) + " " + e.name + " " + plain(e.id) + " " + e.car);
  }
  for (const auto& result : results) line("result " + order_text(result));
  // Left out while there is no result, because `read` refuses a flashback line that comes before
  // one.
  if (flashbacks && !results.empty()) line("flashbacks " + plain(flashbacks->used) + " " + plain(flashbacks->allowed));
  if (settings) line("settings " + settings_text(*settings));
  if (offer) line("offer " + plain(*offer));
  if (best) line("best " + plain(*best));
  if (top) line("top " + plain(*top));
  // The number goes last and `read` cuts at the last blank, so the text may hold blanks. The
  // series line below is the reverse: its seed goes first and the cut is at the first blank. A
  // seed without a series is not written.
  if (lemans) line("lemans " + lemans->text + " " + plain(lemans->number));
  if (series) line("series " + plain(series_seed) + " " + *series);
  // Last, so that every line before it reads as a file without a stamp does.
  if (stamp) line("stamp " + plain(*stamp));
  return out;
}

Result<InProgress> InProgress::read(std::string_view text) {
  std::vector<std::string_view> lines = split(text, '\n');
  // Drops the empty piece after the final line break, and only that one; an empty line elsewhere
  // ends as an unknown line.
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty() || lines.front() != in_progress_magic) return fail("not a career event");
  InProgress p;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view l = lines[i];
    const std::size_t blank = l.find(' ');
    const std::string_view key = l.substr(0, blank);
    // A line without a blank is all key with an empty rest, so a bare "car" reads as an empty car
    // name.
    const std::string_view rest = blank == std::string_view::npos ? std::string_view{} : l.substr(blank + 1);
    if (key == "event") {
      const auto id = number<std::int32_t>(rest);
      if (!id) return fail("bad event id");
      p.event = *id;
    } else if (key == "car") {
      p.car = std::string(rest);
    } else if (key == "field") {
      // A second "field" line replaces the first, unlike "race", "entrant" and "result" lines,
      // which add up.
      p.field.clear();
      if (!rest.empty()) {
        for (const auto name : split(rest, ',')) p.field.emplace_back(name);
      }
    } else if (key == "race") {
      QUOR_TRY(Race race, race_line(rest));
      p.races.push_back(std::move(race));
    } else if (key == "entrant") {
      QUOR_TRY(Entrant entrant, entrant_line(rest));
      p.entrants.push_back(std::move(entrant));
    } else if (key == "result") {
      QUOR_TRY(auto result, parse_order(rest));
      p.results.push_back(std::move(result));
    } else if (key == "flashbacks") {
      if (p.results.empty()) return fail("flashbacks before a result");
      // The qualifier is needed because inside this class plain `flashbacks` names the data
      // member, not the parser.
      QUOR_TRY(const Flashbacks pair, career_screen::flashbacks(rest));
      p.flashbacks = pair;
    } else if (key == "settings") {
      QUOR_TRY(const DriverSettings s, parse_settings(rest));
      p.settings = s;
    } else if (key == "offer") {
      const auto offer = number<std::int32_t>(rest);
      if (!offer) return fail("bad offer");
      p.offer = *offer;
    } else if (key == "best") {
      const auto best = quor_base::parse::f64(rest);
      if (!best) return fail("bad best lap");
      p.best = *best;
    } else if (key == "top") {
      const auto top = quor_base::parse::f32(rest);
      if (!top) return fail("bad top speed");
      p.top = *top;
    } else if (key == "lemans") {
      const std::size_t last = rest.rfind(' ');
      const auto number_of = last == std::string_view::npos ? std::nullopt : number<std::uint32_t>(rest.substr(last + 1));
      if (!number_of) return fail("bad lemans entry");
      p.lemans = LeMansEntry{std::string(rest.substr(0, last)), *number_of};
    } else if (key == "series") {
      const std::size_t at = rest.find(' ');
      const auto seed = at == std::string_view::npos ? std::nullopt : number<std::int32_t>(rest.substr(0, at));
      // The seed is tested first: without a blank there is no seed, so `at + 1` is never worked
      // out from `npos`, where it would wrap to 0. The second test refuses a seed with no text
      // after it.
      if (!seed || at + 1 >= rest.size()) return fail("no series");
      p.series_seed = *seed;
      p.series = std::string(rest.substr(at + 1));
    } else if (key == "stamp") {
      const auto stamp = number<std::uint64_t>(rest);
      if (!stamp) return fail("bad stamp");
      p.stamp = *stamp;
    } else {
      return fail("unknown line " + std::string(key));
    }
  }
  // Races are the one thing the text must have; other keys may be missing and leave their members
  // at the defaults.
  if (p.races.empty()) return fail("career event without races");
  return p;
}

}  // namespace quor_app::career_screen
