/*
 * Exercises the save format and its file handling through `write`, `read`, `load` and `store`.
 * `full` builds a career with its fields set, and `as_read` adjusts it to what a read returns, so
 * a round trip is checked with one comparison. `sealed` gives hand-written bodies a matching
 * checksum, which lets malformed records get past the sum and reach the record parser. The tests
 * on disk work in temporary folders and look at which files remain after a success, a failure and
 * stores from two threads.
 */
#include "quor_tools/career/save.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <fmt/format.h>
#include <limits>
#include <string_view>
#include <thread>

#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/career/data.hpp"

namespace quor_tools::career::save {
namespace {

namespace fs = std::filesystem;
using quor_fixtures::TempDir;
using state::Career;
using state::SeasonEntry;

// A hand-written body closed by its checksum, the sum computed here from the bytes.
std::string sealed(std::string_view body) { return fmt::format("{}checksum {:016x}\n", body, checksum(body)); }

// Every field and every kind of record set, none at its default.
Career full() {
  Career c;
  // Needs more than 32 bits, as does the 3000000000 below for a signed type, so a field parsed too
  // narrowly would fail the round trip.
  c.money = -123456789012;
  c.reputation = {1, -2, 3000000000, 4, 5};
  c.season_number = 3;
  c.team_founded = true;
  // Two blanks inside and one at the end: a reader that trimmed the name or split it into words
  // would lose them.
  c.team_name = "The  Quick Ones ";
  c.team_livery = state::TeamLivery{4, {1, 2, 3}, 77};
  // The braces start with the distance, while a record ends with it: {0.0, 5, -1, {1, 2, 3}} is
  // written as "car 5 -1 1 2 3 0.0". 4000000000 fits a 32-bit counter only if it is unsigned.
  c.cars = {{0.0, 5, -1, {1, 2, 3}}, {1e-5, 6, 2, {0, 0, 0}}, {0.0001, 7, 0, {9, 8, 7}}, {1e16, 8, 1, {4000000000u, 0, 1}}};
  c.team_mate = std::pair(31, 42);
  c.team_mate_spending = 5000;
  c.season_earnings = -7;
  c.season_event_wins = 2;
  c.season_reputation = 900;
  c.previous_totals = {4, 50000, -600};
  // The repeated 12 and the falling order survive only if the offers are kept as a list.
  c.sponsor_offers = {12, 11, 12};
  // The major sponsor and the first and last minor slots are filled; slots 2 to 6 stay empty and
  // must come back empty.
  c.sponsor_slots[0] = 101;
  c.sponsor_slots[1] = 102;
  c.sponsor_slots[7] = 108;
  // Given with 3 before -1, but expected in the text in rising order of id.
  c.reputation_pot = {{3, 40}, {-1, 5}};
  c.completed_offers = {9, 2};
  // Zero and the largest 64-bit value, the two ends of what a result can hold.
  c.event_results = {{10, 0}, {11, std::numeric_limits<std::uint64_t>::max()}};
  c.season = {SeasonEntry::event(10), SeasonEntry::offer(2)};
  c.previous_season = {SeasonEntry::offer(1), SeasonEntry::event(-4)};
  c.lemans_refused = true;
  c.head_to_head = {20, 21};
  c.game_completed = true;
  c.layout_races = {{10, 3}, {11, 1}};
  c.races_won = 6;
  c.races_lost = -1;
  c.lb_counter = 8;
  // The moves -32768 here and 32767 in the teams are the limits of a signed 16-bit number.
  c.lb_drivers = {{1, 30, 0, 2}, {2, 20, 1, -32768}};
  c.lb_teams = {{5, 100, 0, 0}, {6, 90, 1, 32767}};
  c.market.sales = 2;
  c.market.earnings = 300;
  c.market.second_total = -4;
  c.market.refreshes = 3;
  c.market.modifiers = {{5, 1.5f, -0.25f}, {7, 1e-7f, 0.0f}};
  // The fields stand in another order than in the record. The second listing holds `unknown_car`,
  // which gets no value of its own: the line expected for it in the text ends with its state, 5.
  c.market.listings = {{400, 900, 1000, 450, 5, 3, 2, 11, ebay::ListingState::Bidding, true, false, 0},
                       {100, 100, 200, 0, 7, 1, 1, 0, ebay::ListingState::NoBids, false, true, ebay::unknown_car}};
  return c;
}

// What a read gives for a career: the same fields, with the market's generators to be rebuilt.
Career as_read(Career c) {
  c.market.current = false;
  return c;
}

// Directory iteration has no set order, so the names are sorted before they are compared with a
// fixed list.
std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CareerSave, EveryFieldReadsBackAndWritesTheSameText) {
  const Career career = full();
  const auto text = write(career);
  ASSERT_TRUE(text.has_value());
  const auto back = read(*text);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, as_read(career));
  EXPECT_EQ(back->team_name, "The  Quick Ones ");
  // Writing what was read must give the same bytes, so a value that changed its spelling on the
  // way shows up here.
  EXPECT_EQ(write(*back), text);

  EXPECT_TRUE(text->starts_with("quor-career 1\nmoney -123456789012\nreputation 1 -2 3000000000 4 5\n"));
  const std::size_t at = text->rfind("checksum ");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "checksum " with its blank. What is left is the sixteen digits and one line
  // end, 17 characters.
  const std::string sum = text->substr(at + 9);
  ASSERT_EQ(sum.size(), 17u);
  EXPECT_EQ(sum.back(), '\n');
  EXPECT_TRUE(std::ranges::all_of(sum.substr(0, 16), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  // The sum covers the bytes up to the key and not the key itself.
  EXPECT_EQ(sum.substr(0, 16), fmt::format("{:016x}", checksum(std::string_view(*text).substr(0, at))));
  // Distances in the shortest form that reads back, with a fraction or an exponent.
  for (const char* line : {"car 5 -1 1 2 3 0.0\n", "car 6 2 0 0 0 1e-5\n", "car 7 0 9 8 7 0.0001\n",
                           "car 8 1 4000000000 0 1 1e16\n", "major_sponsor 101\n", "minor_sponsor 0 102\n",
                           "minor_sponsor 6 108\n", "reputation_pot -1 5\nreputation_pot 3 40\n",
                           "team_livery 4 1 2 3 77\n", "ebay_car 7 1e-7 0.0\n", "lb_driver 2 20 1 -32768\n",
                           "ebay_listing 7 1 1 100 100 200 0 0 1 0 5\n", "team_name The  Quick Ones \n"}) {
    // Each expected text ends in "\n", so a record with an extra value at its end does not match.
    EXPECT_NE(text->find(line), std::string::npos) << line;
  }
  // The market's records come last, just before the checksum.
  EXPECT_LT(text->find("lb_team 6"), text->find("ebay 2 300 -4 3\n"));

  // A new career: an empty name is the key and one blank.
  const auto fresh = write(Career{});
  ASSERT_TRUE(fresh.has_value());
  EXPECT_NE(fresh->find("\nteam_name \n"), std::string::npos);
  EXPECT_EQ(fresh->find("team_livery"), std::string::npos);
  // The blank matters: "team_mate_spending" is written for every career, and a search without the
  // blank would find it.
  EXPECT_EQ(fresh->find("team_mate "), std::string::npos);
  // With its blank this matches "major_sponsor " and "minor_sponsor " but not "sponsor_offer".
  EXPECT_EQ(fresh->find("sponsor "), std::string::npos);
  const auto empty = read(*fresh);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, as_read(Career{}));
}

// A round trip would still pass if the hash changed on both sides, while saves already on disk
// would stop loading; fixed values catch that. The empty text gives the offset basis, because the
// loop never runs.
TEST(CareerSave, ChecksumIsFnv1a64) {
  EXPECT_EQ(checksum(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(checksum("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(checksum("foobar"), 0x85944171f73967e8ull);
}

TEST(CareerSave, HandWrittenFiles) {
  // Any order, "+" on numbers, a car with only its first two values, lines that end in "\r\n",
  // an empty line, values beyond those a key needs, the last one-value record winning.
  const std::string body =
      "quor-career 1 extra\r\n"
      "money 5\r\n"
      "car 7 2\r\n"
      "\r\n"
      "team_name  two  blanks\r\n"
      "minor_sponsor 0 44 ignored\r\n"
      "money +17\r\n"
      "season_number -2\r\n"
      "reputation_pot 3 10\r\n"
      "reputation_pot 3 12\r\n"
      "completed_offer 4\r\n"
      "completed_offer 4\r\n"
      "season offer 9\r\n"
      "ebay_listing 7 3 2 400 900 1000 0 2 0 11 1\r\n";
  // `sealed` hashes the body with its "\r\n" ends, so the sum matches although the parser later
  // drops each "\r".
  const auto career = read(sealed(body));
  ASSERT_TRUE(career.has_value()) << career.error().text();
  // Fields without a record stay at their defaults, so the one comparison below also shows that no
  // other field was touched.
  Career expected;
  expected.money = 17;
  expected.season_number = -2;
  expected.cars = {{0.0, 7, 2, {0, 0, 0}}};
  // The first of the two blanks after the key ends it; the second already belongs to the name.
  expected.team_name = " two  blanks";
  // The slot number 0 means index 1, and the word after 44 is never asked for.
  expected.sponsor_slots[1] = 44;
  // The later 12 replaces the 10; a sum would give 22.
  expected.reputation_pot = {{3, 12}};
  expected.completed_offers = {4};
  expected.season = {SeasonEntry::offer(9)};
  // In the record, "2 0" gives true and false: a listing's flag takes 2, which `team_founded`
  // refuses. There is no value after the state, so the car is `unknown_car`.
  expected.market.listings = {{400, 900, 1000, 0, 7, 3, 2, 11, ebay::ListingState::Bidding, true, false, ebay::unknown_car}};
  EXPECT_EQ(*career, as_read(expected));

  // The checksum line: upper-case digits, a "+", leading zeros, blanks around it.
  const std::string small = "quor-career 1\nmoney 3\n";
  // One sum serves for all the spellings below, since nothing from the key onwards is hashed.
  const std::uint64_t sum = checksum(small);
  for (const std::string& line : {fmt::format("checksum {:016X}\n", sum), fmt::format("checksum +{:x}", sum),
                                   fmt::format("checksum \t 0000{:016x} \r\n", sum),
                                   // White space is any the text standard counts as such, not only ASCII.
                                   fmt::format("checksum \u3000{:016x}\u00a0\u2028\n", sum)}) {
    const auto read_back = read(small + line);
    ASSERT_TRUE(read_back.has_value()) << line;
    EXPECT_EQ(read_back->money, 3);
  }
  // The hash covers the bytes as they stand: a "\r" counts.
  EXPECT_EQ(read(small + fmt::format("checksum {:016x}\n", checksum("quor-career 1\r\nmoney 3\r\n"))).error().text(),
            "career save: checksum mismatch");
}

TEST(CareerSave, ErrorsNameTheirRecord) {
  struct Case {
    std::string text;
    std::string_view message;
  };
  // Holds the version and the line end as well, so a record can be appended directly.
  const std::string magic = "quor-career 1\n";
  // Stops short of its last value, the state, which the case below adds.
  const std::string listing = "ebay_listing 7 3 2 400 900 1000 0 0 0 11 ";
  // Bodies that go through `sealed` have a matching sum, so their errors come from the header or a
  // record; the bare texts mostly fail at the checksum line. 9223372036854775808 is one more than
  // a signed 64-bit number holds. In "reputation 1 2  3 4 5" the double blank encloses an empty
  // value, so the third number fails though five are there.
  const std::vector<Case> cases = {
      {"", "no checksum"},
      {"quor-career 1\nchecksum", "no checksum"},
      {sealed(magic) + "x", "bad checksum"},
      {sealed(magic + "checksum 0\n"), "unknown key checksum"},  // only the last "checksum " counts
      {magic + "checksum ", "bad checksum"},
      {magic + "checksum +", "bad checksum"},
      {magic + "checksum 0x12", "bad checksum"},
      {magic + "checksum 1 2", "bad checksum"},
      {magic + "checksum -12", "bad checksum"},
      {magic + "checksum 10000000000000000", "bad checksum"},  // 17 digits
      {magic + "checksum 0000000000000000", "checksum mismatch"},
      {sealed(""), "not a career save"},
      {sealed("quor-careers 1\n"), "not a career save"},
      {sealed(" quor-career 1\n"), "not a career save"},
      {sealed("quor-career\n"), "version: bad or missing number"},
      {sealed("quor-career \n"), "version: bad or missing number"},
      {sealed("quor-career -1\n"), "version: bad or missing number"},
      {sealed("quor-career 2\n"), "unsupported version 2"},
      {sealed("quor-career +0\n"), "unsupported version 0"},
      {sealed(magic + "money\n"), "money: bad or missing number"},
      {sealed(magic + "money \n"), "money: bad or missing number"},
      {sealed(magic + "money 9223372036854775808\n"), "money: bad or missing number"},
      {sealed(magic + "reputation 1 2 3 4\n"), "reputation: bad or missing number"},
      {sealed(magic + "reputation 1 2  3 4 5\n"), "reputation: bad or missing number"},
      {sealed(magic + "season_event_wins -1\n"), "season_event_wins: bad or missing number"},
      {sealed(magic + "season_number 1.0\n"), "season_number: bad or missing number"},
      {sealed(magic + "team_founded 2\n"), "team_founded: expected 0 or 1"},
      {sealed(magic + "game_completed true\n"), "game_completed: expected 0 or 1"},
      {sealed(magic + "lemans_refused\n"), "lemans_refused: expected 0 or 1"},
      {sealed(magic + "car 7\n"), "car: bad or missing number"},
      {sealed(magic + "car 7 2 1 x\n"), "car: bad or missing number"},
      {sealed(magic + "car 7 2 1 1 1 fast\n"), "car: bad or missing number"},
      {sealed(magic + "minor_sponsor 7 3\n"), "minor sponsor slot 7"},
      {sealed(magic + "minor_sponsor 18446744073709551615 3\n"), "minor sponsor slot 18446744073709551615"},
      {sealed(magic + "minor_sponsor -1 3\n"), "minor_sponsor: bad or missing number"},
      {sealed(magic + "minor_sponsor 2\n"), "minor_sponsor: bad or missing number"},
      {sealed(magic + "season race 3\n"), "season: expected event or offer"},
      {sealed(magic + "previous_season event\n"), "previous_season: bad or missing number"},
      {sealed(magic + "lb_team 1 2 3 32768\n"), "lb_team: bad or missing number"},
      {sealed(magic + "event_result 1 -1\n"), "event_result: bad or missing number"},
      {sealed(magic + "foo 1\n"), "unknown key foo"},
      {sealed(magic + "Money 1\n"), "unknown key Money"},
      {sealed(magic + listing + "6\n"), "bad listing state"},
      {sealed(magic + "ebay 1 2 3\n"), "ebay: bad or missing number"},
      {sealed(magic + "team_name a\rb\n"), "team name has a line break"},
      {sealed(magic + "money 1\nfoo\nmoney x\n"), "unknown key foo"},  // the first failing line
  };
  for (const Case& c : cases) {
    const auto career = read(c.text);
    // An assertion that ends the test, because asking for `error()` on a result that holds a
    // career is undefined.
    ASSERT_FALSE(career.has_value()) << c.text;
    EXPECT_EQ(career.error().text(), "career save: " + std::string(c.message)) << c.text;
  }

  // Any one byte changed before the checksum.
  const std::string good = *write(full());
  const std::size_t at = good.rfind("checksum ");
  // Stops at `at`, so the real checksum line stays as it was and is still the last one in the
  // text.
  for (std::size_t i = 0; i < at; ++i) {
    std::string bad = good;
    // Flipping one bit changes any byte: "m" becomes "M", and a line end (0x0a) becomes "*"
    // (0x2a). A single changed byte always changes this hash, since xor and multiplication by an
    // odd number can both be undone, so no index can pass by chance.
    bad[i] = static_cast<char>(bad[i] ^ 0x20);
    ASSERT_EQ(read(bad).error().message(), "checksum mismatch") << i;
  }

  // Slot number 0 is the first minor sponsor, 6 the last.
  const auto slots = read(sealed(magic + "minor_sponsor 0 3\nminor_sponsor +6 4\nmajor_sponsor 2\n"));
  ASSERT_TRUE(slots.has_value());
  // Index 0 belongs to the major sponsor, so number 0 shows up at index 1 and number 6 at index 7.
  EXPECT_EQ(slots->sponsor_slots, (std::array<std::optional<std::int32_t>, 8>{2, 3, {}, {}, {}, {}, {}, 4}));
}

TEST(CareerSave, ANameWithALineBreakWritesNothing) {
  for (const char* name : {"two\nlines", "back\r", "\n"}) {
    Career career;
    career.team_name = name;
    const auto text = write(career);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().text(), "career save: team name has a line break");
    TempDir dir;
    // The store has to fail while it builds the text. The empty folder shows that it got as far as
    // neither a lock file nor a temporary one.
    EXPECT_EQ(store(dir.path() / "career.save", career).error().message(), "team name has a line break");
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

TEST(CareerSave, TheMarketReplaysItsSeedsAfterALoad) {
  data::Catalogue catalogue;
  for (std::int32_t id : {1, 2, 5}) catalogue.vehicles[id] = data::Vehicle{id, "x", 0, true, 1000 * id, 0, false, {}};
  Career career = full();
  // `full` sets this to 3 without any refresh having run; it starts from zero here so that the
  // count fits the four refreshes below.
  career.market.refreshes = 0;
  for (int i = 0; i < 4; ++i) career.market.refresh_seeds(catalogue);
  const std::uint32_t before = career.market.seed(catalogue, 5);
  const auto seeds = career.market.seeds;

  TempDir dir;
  ASSERT_TRUE(store(dir.path() / "career.save", career).has_value());
  // Not const, because the first call of `seed` fills the market's seeds.
  auto loaded = load(dir.path() / "career.save");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // These two checks must stay ahead of the call of `seed` below, which rebuilds the seeds and
  // would hide that the file brought none.
  EXPECT_FALSE(loaded->market.current);
  EXPECT_TRUE(loaded->market.seeds.empty());
  EXPECT_EQ(loaded->market.seed(catalogue, 5), before);
  // The whole table and the generator itself must match, not just the one seed asked for, so that
  // later draws go on as they would have without the save.
  EXPECT_EQ(loaded->market.seeds, seeds);
  EXPECT_EQ(loaded->market.seed_generator, career.market.seed_generator);
  EXPECT_EQ(loaded->market.listings, career.market.listings);
  EXPECT_EQ(loaded->market.modifiers, career.market.modifiers);
}

TEST(CareerSave, StoreLeavesOnlyTheSave) {
  TempDir dir;
  const fs::path path = dir.path() / "career.save";
  const Career career = full();
  // The first store creates the file, so the second one has something to replace.
  ASSERT_TRUE(store(path, Career{}).has_value());
  // The replacement is a new file with a mode of its own; the check at the end shows that the
  // store carries the old save's mode over to it.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // Has the form of the program's own temporary files, with sixteen hexadecimal digits, so the
  // next store clears it away. "career.tmp" lacks that form and must stay.
  dir.write("career.save.0123456789abcdef.tmp", "a stale temporary file from a store that died");
  dir.write("career.tmp", "the user's own file");
  ASSERT_TRUE(store(path, career).has_value());
  // Nothing beside it but the user's file: neither a temporary file nor the lock.
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"career.save", "career.tmp"}));
  const auto users = quor_base::file::read_text(dir.path() / "career.tmp", max_file_bytes);
  ASSERT_TRUE(users.has_value());
  EXPECT_EQ(*users, "the user's own file");
  const auto loaded = load(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, as_read(career));
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits, so a stray one
  // of those would fail too.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(CareerSave, AFailedRenameKeepsTheTemporaryFile) {
  TempDir dir;
  // A folder with something in it stands where the save should go. Writing the temporary file
  // still works, and the store fails at its rename, since a file cannot be renamed over a folder.
  dir.folder("career.save/inside");
  const fs::path path = dir.path() / "career.save";
  const auto stored = store(path, full());
  ASSERT_FALSE(stored.has_value());
  // The one file beside the folder is the save's own temporary file, "career.save.{16 hex}.tmp".
  std::vector<std::string> beside = names(dir.path());
  // The blocking folder carries the save's name and is listed too; without it, just the file the
  // store left remains.
  std::erase(beside, "career.save");
  ASSERT_EQ(beside.size(), 1u);
  const std::string_view own = beside[0];
  // 32 is 12 for "career.save.", 16 for the digits and 4 for ".tmp".
  EXPECT_TRUE(own.size() == 32 && own.starts_with("career.save.") && own.ends_with(".tmp") &&
              own.substr(12, 16).find_first_not_of("0123456789abcdef") == std::string_view::npos)
      << own;
  EXPECT_EQ(stored.error().text(), fmt::format("career save: renaming {} to {}: Is a directory",
                                               (dir.path() / beside[0]).string(), path.string()));
  EXPECT_TRUE(fs::is_directory(dir.path() / "career.save/inside"));
  const auto kept = quor_base::file::read_text(dir.path() / beside[0], max_file_bytes);
  ASSERT_TRUE(kept.has_value());
  // The file left behind holds the complete text, so the career that could not be put in place is
  // not lost.
  EXPECT_EQ(*kept, *write(full()));

  // A folder that is not there: the lock cannot be taken, and the message says so.
  const auto nowhere = store(dir.path() / "absent" / "career.save", Career{});
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().message(),
            fmt::format("locking {}: No such file or directory", (dir.path() / "absent" / "career.save").string()));
}

// A save and its backup in one folder, stored side by side: each keeps its own career, every
// store succeeds, and nothing is left beside them.
TEST(CareerSave, TwoSavesInOneFolderNeverMeet) {
  TempDir dir;
  const fs::path save = dir.path() / "career.save";
  const fs::path backup = dir.path() / "career.bak";
  Career first = full();
  Career second = full();
  // One unit of money is the whole difference between the careers, enough to tell which of them a
  // file holds.
  second.money = first.money + 1;
  // Atomic, because both threads may count at the same moment.
  std::atomic<int> failures{0};
  std::atomic<int> strangers{0};
  // Side by side, 100 rounds each: every store succeeds, and each file read back after its own
  // store always holds its own career, never the other's.
  const auto storing = [&](const fs::path& path, const Career& career) {
    for (int round = 0; round < 100; ++round) {
      if (!store(path, career)) ++failures;
      const auto back = load(path);
      // A load that fails counts here too, so a half-written file would be noticed as well as a
      // swapped one.
      if (!back || back->money != career.money) ++strangers;
    }
  };
  // A thread copies its arguments, so the careers are passed by reference wrapper; they outlive
  // both threads, which are joined below.
  std::thread a(storing, save, std::cref(first));
  std::thread b(storing, backup, std::cref(second));
  // Both threads must have ended before the counters are read and the folder is listed, or a
  // temporary file still in use could appear in the list.
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(strangers.load(), 0);
  const auto saved = load(save);
  const auto backed = load(backup);
  ASSERT_TRUE(saved.has_value());
  ASSERT_TRUE(backed.has_value());
  EXPECT_EQ(*saved, as_read(first));
  EXPECT_EQ(*backed, as_read(second));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"career.bak", "career.save"}));
}

TEST(CareerSave, LoadRefusals) {
  TempDir dir;
  const auto absent = load(dir.path() / "career.save");
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().not_found());

  const fs::path fifo = dir.path() / "fifo.save";
  // Opening a FIFO to read normally waits for a writer, and none comes here, so the load has to
  // notice the file's type without blocking or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto piped = load(fifo);
  ASSERT_FALSE(piped.has_value());
  EXPECT_FALSE(piped.error().not_found());
  EXPECT_EQ(piped.error().text(), fifo.string() + ": not a regular file (a FIFO)");

  // One byte over the limit, 4194305 in all. The error names the size and not the checksum, so the
  // content was never parsed.
  const fs::path huge = dir.write("huge.save", std::string(max_file_bytes + 1, '#'));
  EXPECT_EQ(load(huge).error().text(), huge.string() + ": exceeds 4 MiB");

  // The checksum matches, and 0xff never occurs in UTF-8, so the encoding is the one thing wrong;
  // the file reader refuses it before any record is looked at.
  const fs::path binary = dir.write("binary.save", sealed("quor-career 1\nteam_name \xff\n"));
  EXPECT_EQ(load(binary).error().text(), binary.string() + ": stream did not contain valid UTF-8");

  const fs::path broken = dir.write("broken.save", "quor-career 1\nchecksum 0\n");
  const auto refused = load(broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().not_found());
  // The text names no path, unlike the refusals above: the file was read, and its content was at
  // fault.
  EXPECT_EQ(refused.error().text(), "career save: checksum mismatch");
}

}  // namespace
}  // namespace quor_tools::career::save
