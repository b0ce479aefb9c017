/*
 * Tests reading, merging and replacing the trial record file, using real files in temporary
 * folders. Most cases build the text from the fixed header plus record lines and compare the
 * loaded map, the rewritten text or the exact error message, so rewording an error breaks them.
 * Small helpers make a finished run out of lap seconds and inspect the folder afterwards. Two
 * tests use the replaceable rename step to act just before the new text goes into place: one
 * starts a competing record there, the other makes the step fail.
 */
#include "quor_tools/events/time_trial.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "quor_base/file.hpp"
#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::time_trial {
namespace {

namespace fs = std::filesystem;
using quor_world::time_trial::Results;

// A failed read is reported as a test failure and then yields an empty string, so the caller's
// comparison still runs. The message is built only on failure, the one case in which error() may
// be called.
std::string contents(const fs::path& path) {
  const auto text = quor_base::file::read_text(path, 1 << 20);
  EXPECT_TRUE(text) << text.error().message();
  return text.value_or("");
}

// Files left in the folder besides the records.
std::vector<std::string> others(const fs::path& folder, const fs::path& records) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path() != records) out.push_back(entry.path().filename().string());
  }
  return out;
}

// Success is mapped to "ok", which lets one table hold accepted and refused texts side by side.
// Each call has a temporary folder of its own.
std::string read_error(const std::string& text) {
  quor_fixtures::TempDir dir;
  const auto path = dir.write("time-trial-records.tsv", text);
  const auto read = time_trial::read(path);
  return read ? "ok" : read.error();
}

// A std::string copy, because the concatenations below need a std::string operand and header is a
// string_view.
const std::string h(header);

TEST(TrialRecords, MissingFileAndHeaderOnlyAreEmpty) {
  quor_fixtures::TempDir dir;
  const auto missing = Records::load(dir.path() / "time-trial-records.tsv");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_TRUE(missing->records().empty());
  EXPECT_EQ(missing->best(3, Mode::wheels), std::nullopt);
  const auto only = Records::load(dir.write("time-trial-records.tsv", h));
  ASSERT_TRUE(only) << only.error();
  EXPECT_TRUE(only->records().empty());
}

TEST(TrialRecords, ReadsRecordsInKeyOrder) {
  // The lines are out of key order and use spellings the reader accepts: a "\r\n" ending, a "+"
  // before the lap count, and an event time equal to its best lap.
  const std::string text = h + "3\tbody\t60000000000\t185000000000\trev-1.a_B\r\n" +
                           "1\tdeformation\t59000000000\t59000000000\tx\n" +
                           "+3\twheels\t61000000000\t190000000000\ty\n";
  quor_fixtures::TempDir dir;
  const auto records = Records::load(dir.write("r.tsv", text));
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->records().size(), 3u);
  EXPECT_EQ(records->records().begin()->first, (Key{1, Mode::deformation}));
  EXPECT_EQ(records->best(3, Mode::body), (Best{"rev-1.a_B", 60'000'000'000, 185'000'000'000}));
  EXPECT_EQ(records->best(3, Mode::wheels)->revision, "y");
  // Writing back normalises the text: the sign and the carriage return are gone, and the lines are
  // sorted by laps and then by enumerator, which puts wheels before body although the alphabet
  // would not.
  EXPECT_EQ(text_of(records->records()), h + "1\tdeformation\t59000000000\t59000000000\tx\n" +
                                             "3\twheels\t61000000000\t190000000000\ty\n" +
                                             "3\tbody\t60000000000\t185000000000\trev-1.a_B\n");
}

TEST(TrialRecords, FileRefusals) {
  const std::string ok = "2\tevents\t1000\t2000\tr\n";
  // Several cases sit right at a limit. The header cut to 60 bytes lacks just its newline,
  // 4294967296 is one more than 32 bits hold, and 86400000000001 is one nanosecond over a day. The
  // repeated key is refused although its best lap is shorter, since duplicates are not merged. The
  // lone byte \xc3 opens a two-byte sequence that the newline cannot complete, so the UTF-8 check
  // stops it before any line is parsed.
  const std::pair<std::string, std::string> cases[] = {
      {"", "trial record header"},
      {h.substr(0, 60), "trial record header"},
      {"QUOR_TRIAL_BESTS\t1\tbmw\tdonington-route0\tassisted-auto\trules1\n", "trial record header"},
      {"QUOR_TRIAL_BESTS\t1\tlac\tdonington-route0\tassisted-manual\trules1\n", "trial record header"},
      {h + ok.substr(0, ok.size() - 1), "truncated trial record"},
      {h + ok, "ok"},
      {h + "2\tevents\t1000\t2000\n", "trial record fields"},
      {h + "2\tevents\t1000\t2000\tr\textra\n", "trial record fields"},
      {h + "\n", "trial record fields"},
      {h + "2\tEvents\t1000\t2000\tr\n", "invalid trial mode"},
      {h + "two\tevents\t1000\t2000\tr\n", "invalid digit found in string"},
      {h + "\tevents\t1000\t2000\tr\n", "cannot parse integer from empty string"},
      {h + "2\tevents\t-1000\t2000\tr\n", "invalid digit found in string"},
      {h + "4294967296\tevents\t1000\t2000\tr\n", "number too large to fit in target type"},
      {h + "0\tevents\t1000\t2000\tr\n", "invalid/duplicate trial record"},
      {h + "100\tevents\t1000\t2000\tr\n", "invalid/duplicate trial record"},
      {h + "2\tevents\t0\t2000\tr\n", "invalid/duplicate trial record"},
      {h + "2\tevents\t2000\t1999\tr\n", "invalid/duplicate trial record"},
      {h + "2\tevents\t1000\t86400000000001\tr\n", "invalid/duplicate trial record"},
      {h + "2\tevents\t1000\t86400000000000\tr\n", "ok"},
      {h + "2\tevents\t1000\t2000\t\n", "invalid/duplicate trial record"},
      {h + "2\tevents\t1000\t2000\tr r\n", "invalid/duplicate trial record"},
      {h + "2\tevents\t1000\t2000\t" + std::string(80, 'a') + "\n", "ok"},
      {h + "2\tevents\t1000\t2000\t" + std::string(81, 'a') + "\n", "invalid/duplicate trial record"},
      {h + ok + "2\tevents\t900\t2000\ts\n", "invalid/duplicate trial record"},
      {h + "2\tevents\t1000\t2000\t\xc3\n", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

// Only nothing there means no records yet: each hostile thing in the file's place is refused at
// once with its reason.
TEST(TrialRecords, HostileFilesAreRefusedNotTakenForNoRecords) {
  namespace hostile = quor_fixtures::hostile;
  for (const hostile::Kind kind : hostile::all) {
    quor_fixtures::TempDir dir;
    const fs::path path = dir.path() / "records.tsv";
    hostile::plant(path, kind, max_file_bytes + 1);
    // The oversized file has a message of its own without the path; for the other kinds the path
    // comes first, then the reason.
    const std::string expected =
        kind == hostile::Kind::oversized ? "trial records exceed bound" : path.string() + ": " + hostile::reason(kind);
    // Comparing the whole result also catches an empty map, which is what a missing file would
    // give.
    EXPECT_EQ(read(path), std::unexpected(expected)) << hostile::name(kind);
  }
}

TEST(TrialRecords, AtMost396Records) {
  std::string text = h;
  // 99 lap counts with 4 modes make 396 lines, one for each valid key.
  for (std::uint32_t laps = 1; laps <= 99; ++laps) {
    for (std::string_view mode : {"wheels", "body", "events", "deformation"}) {
      text += std::to_string(laps) + "\t" + std::string(mode) + "\t1000\t2000\tr\n";
    }
  }
  EXPECT_EQ(read_error(text), "ok");
  // The extra line repeats the first key, yet the count is reported because it is checked before
  // the duplicate.
  EXPECT_EQ(read_error(text + "1\twheels\t1000\t2000\tr\n"), "too many trial records");
}

TEST(TrialRecords, AFileOf65536BytesIsReadAndOneByteMoreIsNot) {
  // Leading zeros of the lap count fill the one record up to the bound.
  const std::string tail = "1\twheels\t1000\t2000\tr\n";
  // With a header of 61 bytes and a tail of 21, 65,454 zeros are needed. They run straight into
  // the tail's "1", so the lap count still parses as 1.
  const std::string text = h + std::string(max_file_bytes - h.size() - tail.size(), '0') + tail;
  ASSERT_EQ(text.size(), 65'536u);
  EXPECT_EQ(read_error(text), "ok");
  // One more zero leaves the record itself valid, so the size is the sole reason for the refusal.
  EXPECT_EQ(read_error(h + "0" + text.substr(h.size())), "trial records exceed bound");
}

// Builds laps that are all valid, with missed_gate left at its default. The event time is passed
// separately, so that a test can make it contradict the laps.
Results run(std::vector<double> laps, double event_time) {
  Results r;
  for (double seconds : laps) {
    quor_world::lap_timing::Completed lap;
    lap.seconds = seconds;
    lap.valid = true;
    lap.sectors = {seconds};
    r.laps.push_back(lap);
  }
  r.event_time = event_time;
  return r;
}

TEST(TrialRecords, RecordingKeepsTheBestOfBoth) {
  quor_fixtures::TempDir dir;
  const fs::path path = dir.path() / "time-trial-records.tsv";
  auto records = *Records::load(path);
  // The laps add up to 121.75 s, within the event time of 122 s, as record requires. The file does
  // not exist yet, and this first record creates it.
  ASSERT_TRUE(records.record(2, Mode::body, run({61.5, 60.25}, 122.0), "first"));
  EXPECT_EQ(contents(path), h + "2\tbody\t60250000000\t122000000000\tfirst\n");

  // A slower event keeps its time and revision but still lowers the best lap.
  ASSERT_TRUE(records.record(2, Mode::body, run({59.5, 64.0}, 124.0), "second"));
  EXPECT_EQ(records.best(2, Mode::body), (Best{"first", 59'500'000'000, 122'000'000'000}));
  // A faster one takes the event time and its revision; the best lap stays the shorter.
  ASSERT_TRUE(records.record(2, Mode::body, run({60.0, 60.5}, 121.0), "third"));
  EXPECT_EQ(records.best(2, Mode::body), (Best{"third", 59'500'000'000, 121'000'000'000}));
  ASSERT_TRUE(records.record(1, Mode::wheels, run({70.0}, 70.05), "other"));
  EXPECT_EQ(contents(path),
            h + "1\twheels\t70000000000\t70050000000\tother\n" + "2\tbody\t59500000000\t121000000000\tthird\n");
  // After a record the map in memory and the file must agree, including the entry made under
  // another key.
  EXPECT_EQ(*time_trial::read(path), records.records());
  EXPECT_TRUE(others(dir.path(), path).empty());
}

TEST(TrialRecords, RecordRefusalsChangeNothing) {
  quor_fixtures::TempDir dir;
  const fs::path path = dir.path() / "time-trial-records.tsv";
  auto records = *Records::load(path);
  ASSERT_TRUE(records.record(1, Mode::events, run({50.0}, 50.5), "base"));
  const std::string before = contents(path);

  Results invalid = run({50.0, 51.0}, 102.0);
  invalid.laps[1].valid = false;
  Results missed = run({50.0, 51.0}, 102.0);
  missed.laps[0].missed_gate = 4;
  // Each case is meant to fail one check. The 100 laps add up to 5000 s and fit their event, so
  // the lap count is what refuses them. A time of 4e-10 s is 0.4 ns and rounds to 0. The lap of
  // 86,401 s hides behind a valid best lap of 50 s and a valid event time, so the check of each
  // single lap has to find it. The last case adds up to 101 s against an event of 100.5 s.
  const struct {
    std::uint32_t laps;
    Results results;
    std::string revision;
    std::string message;
  } cases[] = {
      {0, run({}, 1.0), "r", "invalid completed trial record"},
      {100, run(std::vector<double>(100, 50.0), 5001.0), "r", "invalid completed trial record"},
      {3, run({50.0, 51.0}, 102.0), "r", "invalid completed trial record"},
      {2, run({50.0, 51.0}, 102.0), "has space", "invalid completed trial record"},
      {2, run({50.0, 51.0}, 102.0), "", "invalid completed trial record"},
      {2, invalid, "r", "invalid completed trial record"},
      {2, missed, "r", "invalid completed trial record"},
      {1, run({4e-10}, 1.0), "r", "trial duration rounds to zero"},
      {1, run({50.0}, 4e-10), "r", "trial duration rounds to zero"},
      {1, run({50.0}, 86'400.5), "r", "invalid trial record duration"},
      {1, run({50.0}, std::nan("")), "r", "invalid trial record duration"},
      {1, run({-1.0}, 50.0), "r", "invalid trial record duration"},
      {1, run({50.0}, 49.0), "r", "trial event shorter than its best lap"},
      {2, run({50.0, 86'401.0}, 86'400.0), "r", "invalid trial record duration"},
      {2, run({50.0, 51.0}, 100.5), "r", "trial lap sum exceeds event time"},
  };
  for (const auto& c : cases) {
    const auto done = records.record(c.laps, Mode::events, c.results, c.revision);
    ASSERT_FALSE(done) << c.message;
    EXPECT_EQ(done.error(), c.message);
  }
  // Within 1e-7 s of the event time the laps may add up beyond it.
  EXPECT_TRUE(records.record(2, Mode::wheels, run({50.0, 50.00000005}, 100.0), "r"));
  EXPECT_EQ(records.best(1, Mode::events)->revision, "base");
  // The record accepted above has two laps and sorts after the one-lap record, so the earlier text
  // must still be the beginning of the file.
  const std::string now = contents(path);
  EXPECT_EQ(now.substr(0, before.size()), before);
}

// Two runs finishing at once, each with the records as it loaded them: the second records while
// the first is about to rename its text into place. Both records survive, whichever goes first.
TEST(TrialRecords, TwoRunsRecordingAtOnceKeepBothRecords) {
  quor_fixtures::TempDir dir;
  const fs::path path = dir.path() / "time-trial-records.tsv";
  // Both load before either records, so neither map knows of the other's run; the second record
  // has to learn of the first by reading the file again under the lock.
  auto first = *Records::load(path);
  auto second = *Records::load(path);
  std::future<std::expected<void, std::string>> other;
  const Rename racing = [&](const fs::path& from, const fs::path& to) {
    // This runs while the first record holds the folder lock, so the new thread blocks on it. The
    // wait below therefore needs a time limit: waiting for the thread to finish would deadlock, as
    // the lock is released only after this function returns.
    other = std::async(std::launch::async, [&] { return second.record(2, Mode::wheels, run({60.0, 61.0}, 121.0), "second"); });
    // Gives the other run the chance to finish first; it must wait for this one instead.
    other.wait_for(std::chrono::milliseconds(200));
    return system_rename(from, to);
  };
  ASSERT_TRUE(first.record(1, Mode::body, run({50.0}, 50.0), "first", racing));
  // The first record has returned and released the lock by now, so the other run can finish.
  // Getting its result also makes it safe to look at second afterwards.
  const auto done = other.get();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(contents(path), h + "1\tbody\t50000000000\t50000000000\tfirst\n" + "2\twheels\t60000000000\t121000000000\tsecond\n");
  // The second map holds both records because it was replaced by the merged one. The first is not
  // compared, as it was filled before the other record existed.
  EXPECT_EQ(second.records(), *time_trial::read(path));
  EXPECT_TRUE(others(dir.path(), path).empty());
}

TEST(TrialRecords, AFailedRenameLeavesNoPartialFileAndTheOldFileIntact) {
  quor_fixtures::TempDir dir;
  const fs::path path = dir.path() / "time-trial-records.tsv";
  auto records = *Records::load(path);
  ASSERT_TRUE(records.record(1, Mode::body, run({50.0}, 50.0), "old"));
  const std::string before = contents(path);

  std::vector<fs::path> attempted;
  // Stands in for the rename and looks at the temporary file at the last moment it exists, since a
  // failed rename makes write_whole remove it.
  const Rename failing = [&](const fs::path& from, const fs::path&) {
    attempted.push_back(from);
    EXPECT_TRUE(fs::exists(from));  // written in full before the rename
    EXPECT_EQ(contents(from), h + "1\tbody\t40000000000\t40000000000\tnew\n");
    return std::make_error_code(std::errc::permission_denied);
  };
  const auto done = records.record(1, Mode::body, run({40.0}, 40.0), "new", failing);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), path.string() + ": Permission denied");
  ASSERT_EQ(attempted.size(), 1u);
  const std::string name = attempted[0].filename().string();
  // The clock reading in the middle of the name cannot be predicted, so the test checks what
  // stands before and after it.
  EXPECT_EQ(name.rfind("time-trial-records.tsv." + std::to_string(::getpid()) + ".", 0), 0u) << name;
  EXPECT_TRUE(name.ends_with(".partial")) << name;
  EXPECT_TRUE(others(dir.path(), path).empty());
  EXPECT_EQ(contents(path), before);
  // The map in memory must keep the old record too, although the shorter time had already been
  // merged into the copy that was to be written.
  EXPECT_EQ(records.best(1, Mode::body)->revision, "old");
}

TEST(TrialRecords, WriteFailuresAreReported) {
  quor_fixtures::TempDir dir;
  // The temporary file is the first thing created in the missing folder, so the error names its
  // path rather than the target's.
  const auto missing = write_whole(dir.path() / "no-such-folder" / "r.tsv", "x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with(".partial: No such file or directory")) << missing.error();
  // Joining an empty part leaves a trailing separator and thus no file name. This is refused
  // before any file is opened, so the folder need not exist.
  EXPECT_EQ(write_whole(dir.path() / "folder" / "", "x").error(), "trial record filename");
  // A records path that is a folder cannot be read back before writing.
  auto records = *Records::load(dir.path() / "missing.tsv");
  const auto folder = dir.folder("records.tsv");
  auto in_folder = Records::load(folder);
  ASSERT_FALSE(in_folder);
  EXPECT_EQ(in_folder.error(), folder.string() + ": Is a directory");
  // These records belong to missing.tsv, a path of their own, so the folder called records.tsv
  // beside it does not keep them from being saved.
  EXPECT_TRUE(records.record(1, Mode::body, run({50.0}, 50.0), "r"));
}

}  // namespace
}  // namespace quor_tools::time_trial
