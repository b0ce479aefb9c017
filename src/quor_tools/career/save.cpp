/*
 * Turns a career into a text of one record per line and back, and moves that text to and from
 * disk. Writing builds the header, the career's records, the market's records and last a checksum
 * over all the bytes before it; reading checks that sum before it looks at a record. Each record
 * line goes first to `apply`, and a line it disowns goes to the market's reader. The parsing
 * helpers fail with plain strings, which `read` wraps as `Error`; `load` and `store` put the file
 * system around `read` and `write`. A record added on one side needs its counterpart on the other.
 */
#include "quor_tools/career/save.hpp"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quor_base/result.hpp"
#include "quor_base/save.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_tools/career/record.hpp"

namespace quor_tools::career::save {
namespace {

using state::Career;
using state::SeasonEntry;

constexpr std::string_view magic = "quor-career";
// Compared for equality, so raising it refuses every save with the old number unless `check_magic`
// learns to take both.
constexpr std::uint32_t version = 1;
// The trailing blank is part of the key: `parse` searches for these nine characters, and `write`
// puts the digits straight after them.
constexpr std::string_view checksum_key = "checksum ";
// Sixteen hexadecimal digits hold 64 bits, the width of the hash.
constexpr std::size_t checksum_digits = 16;
// Minor sponsors fill slots 1..7 and are saved by their number from 0.
constexpr std::uint64_t last_minor_slot = state::sponsor_slot_count - 2;

// Gives back the `unexpected` itself, so it converts to the result of any function whose error is
// `Error`, whatever its value type.
std::unexpected<Error> failed(std::string message) { return std::unexpected(Error(std::move(message))); }

// Shared by `write` and `apply`, so that both sides refuse the same names.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Any kind but Event becomes "offer": a third kind would need its own word here and in
// `season_entry`, or it would read back as an offer.
std::string_view kind_word(SeasonEntry::Kind kind) { return kind == SeasonEntry::Kind::Event ? "event" : "offer"; }

// The kind goes before the id, where `season_entry` looks for them at indices 0 and 1: "season
// offer 9".
std::string season_line(std::string_view key, const SeasonEntry& entry) {
  return fmt::format("{} {} {}\n", key, kind_word(entry.kind), entry.id);
}

std::string leaderboard_line(std::string_view key, const state::LeaderboardEntry& entry) {
  return fmt::format("{} {} {} {} {}\n", key, entry.id, entry.points, entry.place, entry.move);
}

// The id first, so that a missing id fails as a number does; then the kind.
std::expected<SeasonEntry, std::string> season_entry(const record::Line& line) {
  QUOR_TRY(const auto id, line.n<std::int32_t>(1));
  const auto kind = line.value(0);
  if (kind == "event") return SeasonEntry::event(id);
  if (kind == "offer") return SeasonEntry::offer(id);
  return std::unexpected(std::string(line.key) + ": expected event or offer");
}

// The values stand in the order `leaderboard_line` writes them. Each is parsed at the width of its
// field, so the range check comes with the parse: a move of 32767 is read, 32768 is refused.
std::expected<state::LeaderboardEntry, std::string> leaderboard_entry(const record::Line& line) {
  state::LeaderboardEntry entry;
  QUOR_TRY(entry.id, line.n<std::int32_t>(0));
  QUOR_TRY(entry.points, line.n<std::uint32_t>(1));
  QUOR_TRY(entry.place, line.n<std::uint32_t>(2));
  QUOR_TRY(entry.move, line.n<std::int16_t>(3));
  return entry;
}

// A value the car record may leave out: its default when absent, an error when present but bad.
template <class T>
std::expected<T, std::string> optional_value(const record::Line& line, std::size_t index, T otherwise) {
  // `n` reports an absent value and a bad one alike, so absence has to be settled before it is
  // called.
  if (!line.value(index)) return otherwise;
  return line.n<T>(index);
}

// One record applied to the career: false for a key that is not this reader's.
std::expected<bool, std::string> apply(Career& c, const record::Line& line) {
  // A key with a single field overwrites it, so the last such line wins, while list keys append in
  // file order. An error leaves the lines before it applied to `c`; `parse` then drops the whole
  // career.
  const std::string_view key = line.key;
  if (key == "money") {
    QUOR_TRY(c.money, line.n<std::int64_t>(0));
  } else if (key == "reputation") {
    // Gathered aside and assigned after the fifth number has parsed, so a line with four numbers
    // fails without touching the reputation.
    std::array<std::int64_t, 5> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
      QUOR_TRY(values[i], line.n<std::int64_t>(i));
    }
    c.reputation = values;
  } else if (key == "season_number") {
    QUOR_TRY(c.season_number, line.n<std::int32_t>(0));
  } else if (key == "team_founded") {
    QUOR_TRY(c.team_founded, line.flag(0));
  } else if (key == "team_name") {
    // A lone "\r" inside the line would make a name that no later save could write.
    if (has_line_break(line.rest)) return std::unexpected(std::string("team name has a line break"));
    // The rest of the line is taken as it stands, blanks included, since blanks at either end or
    // in a row belong to the name.
    c.team_name = std::string(line.rest);
  } else if (key == "team_livery") {
    // The pattern is value 0 and the colours follow from 1; the fixed index 4 for the number
    // relies on there being three colours.
    state::TeamLivery livery;
    QUOR_TRY(livery.pattern, line.n<std::int32_t>(0));
    for (std::size_t i = 0; i < livery.colours.size(); ++i) {
      QUOR_TRY(livery.colours[i], line.n<std::int32_t>(1 + i));
    }
    QUOR_TRY(livery.number, line.n<std::int32_t>(4));
    c.team_livery = livery;
  } else if (key == "car") {
    // Values 0 and 1 are required, 2 to 4 are the counters and 5 is the distance. "car 7 2" gives
    // a car with zero counters and distance 0.0.
    state::OwnedCar car;
    QUOR_TRY(car.vehicle, line.n<std::int32_t>(0));
    QUOR_TRY(car.second, line.n<std::int32_t>(1));
    for (std::size_t i = 0; i < car.counters.size(); ++i) {
      QUOR_TRY(car.counters[i], optional_value<std::uint32_t>(line, 2 + i, 0));
    }
    QUOR_TRY(car.distance, optional_value<double>(line, 5, 0.0));
    c.cars.push_back(car);
  } else if (key == "team_mate") {
    QUOR_TRY(const auto first, line.n<std::int32_t>(0));
    QUOR_TRY(const auto second, line.n<std::int32_t>(1));
    c.team_mate = std::pair(first, second);
  } else if (key == "team_mate_spending") {
    QUOR_TRY(c.team_mate_spending, line.n<std::int64_t>(0));
  } else if (key == "season_earnings") {
    QUOR_TRY(c.season_earnings, line.n<std::int64_t>(0));
  } else if (key == "season_event_wins") {
    QUOR_TRY(c.season_event_wins, line.n<std::uint32_t>(0));
  } else if (key == "season_reputation") {
    QUOR_TRY(c.season_reputation, line.n<std::int64_t>(0));
  } else if (key == "previous_totals") {
    state::PreviousTotals totals;
    QUOR_TRY(totals.wins, line.n<std::uint32_t>(0));
    QUOR_TRY(totals.earnings, line.n<std::int64_t>(1));
    QUOR_TRY(totals.reputation, line.n<std::int64_t>(2));
    c.previous_totals = totals;
  } else if (key == "sponsor_offer") {
    QUOR_TRY(const auto id, line.n<std::int32_t>(0));
    // A list, not a set: a repeated id stays twice and the order of the lines is kept.
    c.sponsor_offers.push_back(id);
  } else if (key == "major_sponsor") {
    QUOR_TRY(c.sponsor_slots[0], line.n<std::int32_t>(0));
  } else if (key == "minor_sponsor") {
    // Unsigned, so "-1" already fails as a number. The limit is checked before 1 is added:
    // 18446744073709551615 would otherwise wrap to slot 0 and overwrite the major sponsor. Number
    // 6 is the last accepted and lands in slot 7.
    QUOR_TRY(const auto slot, line.n<std::uint64_t>(0));
    if (slot > last_minor_slot) return std::unexpected(fmt::format("minor sponsor slot {}", slot));
    QUOR_TRY(c.sponsor_slots[slot + 1], line.n<std::int32_t>(1));
  } else if (key == "reputation_pot") {
    QUOR_TRY(const auto id, line.n<std::int32_t>(0));
    // A second line for the same id replaces the amount; the two are not summed.
    QUOR_TRY(c.reputation_pot[id], line.n<std::int64_t>(1));
  } else if (key == "completed_offer") {
    QUOR_TRY(const auto id, line.n<std::int32_t>(0));
    c.completed_offers.insert(id);
  } else if (key == "event_result") {
    QUOR_TRY(const auto id, line.n<std::int32_t>(0));
    QUOR_TRY(c.event_results[id], line.n<std::uint64_t>(1));
  } else if (key == "season") {
    QUOR_TRY(const auto entry, season_entry(line));
    c.season.push_back(entry);
  } else if (key == "previous_season") {
    QUOR_TRY(const auto entry, season_entry(line));
    c.previous_season.push_back(entry);
  } else if (key == "lemans_refused") {
    QUOR_TRY(c.lemans_refused, line.flag(0));
  } else if (key == "head_to_head") {
    QUOR_TRY(const auto id, line.n<std::int32_t>(0));
    c.head_to_head.insert(id);
  } else if (key == "game_completed") {
    QUOR_TRY(c.game_completed, line.flag(0));
  } else if (key == "layout_races") {
    QUOR_TRY(const auto id, line.n<std::int32_t>(0));
    QUOR_TRY(c.layout_races[id], line.n<std::uint32_t>(1));
  } else if (key == "races_won") {
    QUOR_TRY(c.races_won, line.n<std::int32_t>(0));
  } else if (key == "races_lost") {
    QUOR_TRY(c.races_lost, line.n<std::int32_t>(0));
  } else if (key == "lb_counter") {
    QUOR_TRY(c.lb_counter, line.n<std::uint32_t>(0));
  } else if (key == "lb_driver") {
    QUOR_TRY(const auto entry, leaderboard_entry(line));
    c.lb_drivers.push_back(entry);
  } else if (key == "lb_team") {
    QUOR_TRY(const auto entry, leaderboard_entry(line));
    c.lb_teams.push_back(entry);
  } else {
    // Not yet an error: `parse` offers the line to the market next and fails if that disowns it
    // too.
    return false;
  }
  return true;
}

// Hexadecimal in either case after an optional "+", leading zeros allowed, at most 16 digits
// after them.
std::optional<std::uint64_t> hexadecimal(std::string_view text) {
  // At most one sign is removed, so "++1" fails in the loop at its second plus, and a lone "+"
  // leaves nothing and is refused below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t significant = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Leading zeros are passed over without being counted, so four zeros before sixteen digits are
    // fine. A text of zeros alone gives 0, a valid sum and not a failure.
    if (significant == 0 && digit == 0) continue;
    // A seventeenth digit would shift the top four bits out of `value`, so 10000000000000000 is
    // refused instead of turning into 0.
    if (++significant > checksum_digits) return std::nullopt;
    value = value << 4 | digit;
  }
  return value;
}

// The lines of the hashed part: split at "\n", one "\r" before it dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final "\n" adds no empty line:
  // "a\nb\n" gives "a" and "b", while "a\n\nb" keeps the empty line in the middle.
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A "\r" at the end of an unfinished last line is content and stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The first word is compared whole, so "quor-careers 1" is refused. Words after the version are
// ignored: "quor-career 1 extra" passes.
std::expected<void, std::string> check_magic(std::string_view first) {
  const std::size_t blank = first.find(' ');
  if (first.substr(0, blank) != magic) return std::unexpected(std::string("not a career save"));
  // Stays unset when the line has no blank, and `num` then gives the same error as for a number it
  // cannot read.
  std::optional<std::string_view> number;
  if (blank != std::string_view::npos) {
    const std::string_view rest = first.substr(blank + 1);
    number = rest.substr(0, rest.find(' '));
  }
  QUOR_TRY(const auto found, record::num<std::uint32_t>(number, "version"));
  if (found != version) return std::unexpected(fmt::format("unsupported version {}", found));
  return {};
}

std::expected<Career, std::string> parse(std::string_view text) {
  // The last occurrence counts, because a team name may itself hold "checksum ". An earlier one is
  // part of the hashed text.
  const std::size_t at = text.rfind(checksum_key);
  if (at == std::string_view::npos) return std::unexpected(std::string("no checksum"));
  // Everything after the key up to the end of the text has to be the sum; the trim takes off the
  // line end and blanks around it, and any other character makes it bad.
  const auto sum = hexadecimal(quor_base::unicode::trim(text.substr(at + checksum_key.size())));
  if (!sum) return std::unexpected(std::string("bad checksum"));
  // Hashed as raw bytes, before the lines are split: a file whose line ends were converted no
  // longer matches, although its lines would parse the same.
  const std::string_view hashed = text.substr(0, at);
  if (checksum(hashed) != *sum) return std::unexpected(std::string("checksum mismatch"));

  const std::vector<std::string_view> lines = lines_of(hashed);
  // With nothing before the checksum there is no first line, and the empty view fails as "not a
  // career save".
  QUOR_TRY(check_magic(lines.empty() ? std::string_view() : lines.front()));
  Career career;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const record::Line line(lines[i]);
    if (line.key.empty()) continue;
    QUOR_TRY(const bool own, apply(career, line));
    if (own) continue;
    // The market answers as `apply` does, with true, false or an error, so its keys need no
    // mention here.
    QUOR_TRY(const bool market, career.market.read(lines[i]));
    if (!market) return std::unexpected(fmt::format("unknown key {}", line.key));
  }
  // The generators are not saved: they are rebuilt from their fixed seeds on their next use.
  career.market.current = false;
  return career;
}

std::string store_failure(const std::filesystem::path& file, const quor_base::save::NamedFailure& failure) {
  using quor_base::save::Step;
  const std::string reason = failure.error.message();
  // A failure may carry no temporary path; the message then names the save itself.
  const std::filesystem::path& temporary = failure.temporary.empty() ? file : failure.temporary;
  switch (failure.step) {
    case Step::rename: return fmt::format("renaming {} to {}: {}", temporary.string(), file.string(), reason);
    case Step::flush_folder: return fmt::format("flushing the folder of {}: {}", file.string(), reason);
    default: return fmt::format("{} {}: {}", quor_base::save::words(failure.step), temporary.string(), reason);
  }
}

}  // namespace

// A save that is there but does not parse holds an `Error` as its cause and answers false, so a
// damaged career is not taken for an absent one.
bool LoadError::not_found() const noexcept {
  const auto* file = std::get_if<quor_base::file::Error>(&cause_);
  return file != nullptr && file->not_found();
}

// `path_` is set only along with a file error, the one branch that uses it; an `Error` brings its
// own prefix.
std::string LoadError::text() const {
  if (const auto* file = std::get_if<quor_base::file::Error>(&cause_)) return path_.string() + ": " + file->message();
  return std::get<Error>(cause_).text();
}

std::uint64_t checksum(std::string_view bytes) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // The cast matters where `char` is signed: the byte 0xff would otherwise widen to 64 one bits
    // and flip the whole hash instead of its low eight bits.
    hash ^= static_cast<std::uint8_t>(c);
    // Unsigned multiplication wraps modulo 2^64, which the hash relies on. Multiplying before the
    // xor would be FNV-1, with other sums, and existing saves would stop loading.
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::expected<std::string, Error> write(const Career& c) {
  // A line break would split the name's record: "two\nlines" would leave a second line with the
  // key "lines", which the reader does not know.
  if (has_line_break(c.team_name)) return failed("team name has a line break");
  std::string out = fmt::format("{} {}\n", magic, version);
  out += fmt::format("money {}\n", c.money);
  out += fmt::format("reputation {}\n", fmt::join(c.reputation, " "));
  out += fmt::format("season_number {}\n", c.season_number);
  // Flags are written as 0 or 1, the two values `line.flag` takes.
  out += fmt::format("team_founded {}\n", c.team_founded ? 1 : 0);
  out += fmt::format("team_name {}\n", c.team_name);
  // An empty optional gets no record, and the reader leaves the field at its default, so absence
  // survives the round trip.
  if (const auto& l = c.team_livery) {
    out += fmt::format("team_livery {} {} {}\n", l->pattern, fmt::join(l->colours, " "), l->number);
  }
  for (const state::OwnedCar& car : c.cars) {
    // All six values are written, though the reader can do without the last four, in the order of
    // the indices `apply` reads.
    out += fmt::format("car {} {} {} {}\n", car.vehicle, car.second, fmt::join(car.counters, " "),
                       quor_base::text::debug(car.distance));
  }
  if (c.team_mate) out += fmt::format("team_mate {} {}\n", c.team_mate->first, c.team_mate->second);
  out += fmt::format("team_mate_spending {}\n", c.team_mate_spending);
  out += fmt::format("season_earnings {}\n", c.season_earnings);
  out += fmt::format("season_event_wins {}\n", c.season_event_wins);
  out += fmt::format("season_reputation {}\n", c.season_reputation);
  out += fmt::format("previous_totals {} {} {}\n", c.previous_totals.wins, c.previous_totals.earnings,
                     c.previous_totals.reputation);
  for (const std::int32_t id : c.sponsor_offers) out += fmt::format("sponsor_offer {}\n", id);
  if (c.sponsor_slots[0]) out += fmt::format("major_sponsor {}\n", *c.sponsor_slots[0]);
  // Empty slots get no line. The number written is the slot less one, which `apply` adds back:
  // slot 7 becomes "minor_sponsor 6".
  for (std::size_t slot = 1; slot < c.sponsor_slots.size(); ++slot) {
    if (c.sponsor_slots[slot]) out += fmt::format("minor_sponsor {} {}\n", slot - 1, *c.sponsor_slots[slot]);
  }
  for (const auto& [id, amount] : c.reputation_pot) out += fmt::format("reputation_pot {} {}\n", id, amount);
  for (const std::int32_t id : c.completed_offers) out += fmt::format("completed_offer {}\n", id);
  for (const auto& [id, result] : c.event_results) out += fmt::format("event_result {} {}\n", id, result);
  for (const SeasonEntry& entry : c.season) out += season_line("season", entry);
  for (const SeasonEntry& entry : c.previous_season) out += season_line("previous_season", entry);
  out += fmt::format("lemans_refused {}\n", c.lemans_refused ? 1 : 0);
  for (const std::int32_t id : c.head_to_head) out += fmt::format("head_to_head {}\n", id);
  out += fmt::format("game_completed {}\n", c.game_completed ? 1 : 0);
  for (const auto& [id, count] : c.layout_races) out += fmt::format("layout_races {} {}\n", id, count);
  out += fmt::format("races_won {}\n", c.races_won);
  out += fmt::format("races_lost {}\n", c.races_lost);
  out += fmt::format("lb_counter {}\n", c.lb_counter);
  for (const auto& entry : c.lb_drivers) out += leaderboard_line("lb_driver", entry);
  for (const auto& entry : c.lb_teams) out += leaderboard_line("lb_team", entry);
  // Must come before the checksum line, so that the market's records are hashed too.
  c.market.write(out);
  // The sum is taken while `out` still ends before this line, so it covers the same bytes as
  // `hashed` in `parse`.
  out += fmt::format("{}{:016x}\n", checksum_key, checksum(out));
  return out;
}

std::expected<Career, Error> read(std::string_view text) {
  auto career = parse(text);
  if (!career) return failed(std::move(career.error()));
  // Dereferencing gives an lvalue, so without the move the whole career would be copied into the
  // new result.
  return std::move(*career);
}

std::expected<Career, LoadError> load(const std::filesystem::path& path) {
  const auto text = quor_base::file::read_text(path, max_file_bytes);
  // A file error is kept with the path; a parse error below carries its message alone.
  if (!text) return std::unexpected(LoadError(path, text.error()));
  auto career = read(*text);
  if (!career) return std::unexpected(LoadError(std::move(career.error())));
  return std::move(*career);
}

std::expected<void, Error> store(const std::filesystem::path& path, const Career& career) {
  // The text is complete before the disk is touched, so a career that cannot be written changes
  // nothing there.
  QUOR_TRY(const std::string text, write(career));
  // A save reached through a symbolic link replaces the file the link names, beside it.
  const auto file = quor_base::save::target(path);
  if (!file) return failed(path.string() + ": " + file.error().message());
  // Taken on the resolved file, not on `path`, and kept in a local until the function returns, so
  // it spans the whole replacement.
  const auto lock = quor_base::save::Lock::take(*file);
  if (!lock) return failed("locking " + file->string() + ": " + lock.error().message());
  // The temporary file is this save's own ("career.save.{random}.tmp"): a second save in the same
  // folder (career.bak beside career.save) never meets it, and a user's own "career.tmp" stays.
  if (auto replaced = quor_base::save::replace_named(*lock, *file, ".tmp", text); !replaced) {
    return failed(store_failure(*file, replaced.error()));
  }
  return {};
}

}  // namespace quor_tools::career::save
