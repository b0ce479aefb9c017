/*
 * Exercises the probe mode's path checks, its single ending and its time limit by calling them
 * directly, with no device started. The file tests work in temporary folders: output_path is asked
 * about candidate paths, then create_output opens a real file, which goes into an Audit for finish
 * to write through. The audit's hold on the output is dropped before the file is inspected, and
 * the result is compared exactly. Standard output and error are captured around finish because its
 * report lines are part of what is checked.
 */
#include "quor_app/trials/coverage_probe/coverage_probe_entry.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "quor_app/testing/process_run.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::coverage_probe_entry {
namespace {

namespace fs = std::filesystem;

// The refusals are compared as whole strings, so a reworded message has to be changed here too.
constexpr const char* usage = "usage: --coverage-sample-probe local/.../fresh-result.json (no other args)";
constexpr const char* alias = "probe output rejects parent components/Steam alias";
constexpr const char* outside = "probe output must be a fresh JSON inside this checkout ignored local";

TEST(CoverageProbeEntry, TheOutputMustBeAFreshJsonFileInsideLocal) {
  quor_fixtures::TempDir dir;
  const fs::path work = dir.folder("work");
  fs::create_directories(work / "local" / "x");
  fs::create_directories(dir.path() / "elsewhere");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  // Some cases pin finer points. "local/x/../y.json" would still land in local but is refused for
  // its ".." component. "Assets-Clear" is caught whatever its case, while "y.JSON" fails because
  // the extension is matched exactly. The last case shows that an absolute path is accepted when
  // it lies inside local.
  const Case cases[] = {
      {{"--coverage-sample-probe"}, usage},
      {{"--coverage-sample-probe", "local/a.json", "more"}, usage},
      {{"--menu", "--coverage-sample-probe"}, usage},
      {{"local/a.json", "--coverage-sample-probe"}, usage},
      {{"--coverage-sample-probe", "local/x/../y.json"}, alias},
      {{"--coverage-sample-probe", "local/Assets-Clear/y.json"}, alias},
      {{"--coverage-sample-probe", "local/y.JSON"}, outside},
      {{"--coverage-sample-probe", "local/y.json.txt"}, outside},
      {{"--coverage-sample-probe", "y.json"}, outside},
      {{"--coverage-sample-probe", (dir.path() / "elsewhere" / "y.json").string()}, outside},
      // A folder that is not there cannot be looked at.
      {{"--coverage-sample-probe", "local/missing/y.json"}, "No such file or directory"},
      {{"--coverage-sample-probe", "local/x/y.json"}, ""},
      {{"--coverage-sample-probe", (work / "local" / "y.json").string()}, ""},
  };
  for (const Case& c : cases) {
    const auto path = output_path(c.args, work);
    // An accepted path is turned into an empty string, so one comparison covers both the refusals
    // and the acceptances.
    EXPECT_EQ(path ? std::string() : path.error(), c.error) << c.args.back();
  }
  // A linked folder on the way is refused, the local folder itself included.
  fs::create_directory_symlink(dir.path() / "elsewhere", work / "local" / "linked");
  // The link leads out of local, yet the answer is the link refusal and not the "outside" text,
  // which pins the order of those two checks.
  EXPECT_EQ(output_path({"--coverage-sample-probe", "local/linked/y.json"}, work).error(),
            "symlink output ancestor rejected");
  // A second working folder is needed because local is already a real folder in the first.
  const fs::path other = dir.folder("other");
  fs::create_directory_symlink(dir.path() / "elsewhere", other / "local");
  EXPECT_EQ(output_path({"--coverage-sample-probe", "local/y.json"}, other).error(), "symlink output ancestor rejected");
  // Nothing was made by the checks.
  EXPECT_FALSE(fs::exists(work / "local" / "x" / "y.json"));
}

TEST(CoverageProbeEntry, TheFileIsNewAndTakesOneDocument) {
  quor_fixtures::TempDir dir;
  const fs::path file = dir.path() / "result.json";
  auto output = create_output(file);
  ASSERT_TRUE(output) << output.error();
  // The file exists from the moment it is created, even while still empty, so a second attempt
  // cannot replace it.
  EXPECT_EQ(create_output(file).error(), "File exists");

  Audit audit;
  audit.output = std::make_shared<quor_base::PoisonLock<std::shared_ptr<Output>>>(std::move(*output));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // Writing the failure document succeeds, as written=true shows, but the status is still 1
  // because nothing was verified.
  EXPECT_EQ(finish(audit, coverage_probe::Failure{"readback length"}), 1);
  // Only the first ending writes: a read-back arriving later changes nothing.
  EXPECT_EQ(finish(audit, std::string(R"({"status":"late"})")), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "coverage_probe verified=false written=true\n");
  EXPECT_FALSE(audit.verified->load());
  audit.output.reset();
  EXPECT_EQ(quor_app::test::slurp(file), R"({"status":"failed","reason":"readback length"})");

  // A verified document is written whole and said on standard output.
  const fs::path good = dir.path() / "good.json";
  Audit passed;
  passed.output = std::make_shared<quor_base::PoisonLock<std::shared_ptr<Output>>>(*create_output(good));
  testing::internal::CaptureStdout();
  EXPECT_EQ(finish(passed, std::string(R"({"status":"ok"})")), 0);
  // The 15 is the length of {"status":"ok"} in bytes, with no line end added.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "coverage_probe verified=true json_bytes=15 scope=synthetic_sample_invariants_not_stadium_fix\n");
  EXPECT_TRUE(passed.verified->load());
  passed.output.reset();
  EXPECT_EQ(quor_app::test::slurp(good), R"({"status":"ok"})");

  // A document beyond the bound is not written at all.
  const fs::path big = dir.path() / "big.json";
  Audit bounded;
  bounded.output = std::make_shared<quor_base::PoisonLock<std::shared_ptr<Output>>>(*create_output(big));
  testing::internal::CaptureStderr();
  // One byte past the bound is enough for refusal, and the file is left empty instead of holding a
  // cut document.
  EXPECT_EQ(finish(bounded, std::string(coverage_probe::max_json_bytes + 1, 'x')), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "coverage_probe JSON exceeds owned bound\n");
  bounded.output.reset();
  EXPECT_EQ(fs::file_size(big), 0u);
}

TEST(CoverageProbeEntry, TheTimeLimitIsSixtySecondsExactly) {
  // Made-up time points are passed in, so the test does not have to wait.
  const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_FALSE(timed_out(start, start));
  EXPECT_FALSE(timed_out(start, start + std::chrono::seconds(60)));
  // One tick of the clock past the limit is the smallest overrun it can express, which pins a
  // strict comparison.
  EXPECT_TRUE(timed_out(start, start + std::chrono::seconds(60) + std::chrono::steady_clock::duration(1)));
}

}  // namespace
}  // namespace quor_app::coverage_probe_entry
