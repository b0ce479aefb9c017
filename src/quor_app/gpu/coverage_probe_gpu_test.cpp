// The coverage sample probe on a device: its policies' coverage read back sample by sample, and
// the probe as a user runs it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "quor_app/testing/process_run.hpp"
#include "quor_app/trials/coverage_probe/coverage_probe.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace gpu = quor_engine::gpu;
namespace probe = quor_app::coverage_probe;

// Records take one path: a sentinel fill, the probe's pass, a copy to mappable memory, then two
// checks, the probe's own verifier and masks rebuilt here from the raw bytes.
TEST(CoverageProbeGpu, ThePoliciesCoverWhatTheirRampAsksAndTheBehindLayerFillsTheRest) {
  const gpu::testing::MessageSink sink;
  QUOR_TEST_DEVICE(device, gpu::testing::validated(sink));
  sink.arm();
  auto prepared = probe::prepare(*device);
  // The match is on the whole message, so only this missing capability skips. Any other error, or
  // a rewording of this one in prepare, fails at the assertion below.
  if (!prepared && prepared.error() == "coverage probe requires actual render+sample4 format capabilities") {
    GTEST_SKIP() << prepared.error();
  }
  ASSERT_TRUE(prepared) << prepared.error();
  // The sentinel fill needs copy_dst and the read-back copy needs copy_src.
  auto records = device->create_buffer({"records", probe::buffer_bytes,
                                        gpu::buffer_usage::storage | gpu::buffer_usage::copy_src |
                                            gpu::buffer_usage::copy_dst,
                                        gpu::Memory::device});
  auto readback = device->create_buffer({"read-back", probe::buffer_bytes, gpu::buffer_usage::copy_dst,
                                         gpu::Memory::readback});
  ASSERT_TRUE(records && readback);
  auto encoder = device->begin_frame();
  ASSERT_TRUE(encoder) << encoder.error();
  // Filled in the same frame ahead of the probe, so a record the probe never writes still holds
  // the sentinel instead of leftover memory.
  const std::vector<std::uint32_t> unwritten(probe::buffer_bytes / 4, probe::sentinel);
  ASSERT_TRUE(encoder->write_buffer(*records, 0,
                                    {reinterpret_cast<const std::uint8_t*>(unwritten.data()), probe::buffer_bytes}));
  ASSERT_TRUE(probe::encode(*encoder, *device, *prepared, *records));
  encoder->copy_buffer(*records, 0, *readback, 0, probe::buffer_bytes);
  ASSERT_TRUE(device->submit_and_wait(std::move(*encoder)));

  // Read only after submit_and_wait, since the copy into this buffer is part of the submitted
  // work.
  const auto bytes = readback->mapped();
  const auto outcome = probe::verify_json(bytes);
  // The std::get runs only when the assertion fails, when the outcome holds a Failure.
  ASSERT_TRUE(std::holds_alternative<std::string>(outcome)) << std::get<probe::Failure>(outcome).reason;
  // The masks as the device made them, sample by sample.
  const auto covered = [&](std::uint32_t row, std::uint32_t column) {
    std::uint32_t mask = 0;
    for (std::uint32_t s = 0; s < probe::samples; ++s) {
      std::uint32_t colour;
      // Records are 16 bytes with the colour first, ordered by row, column, then sample. With
      // width 64 and 4 samples, row 1, column 2, sample 3 starts at ((1 * 64 + 2) * 4 + 3) * 16 =
      // 4272.
      std::memcpy(&colour, bytes.data() + ((std::size_t{row} * probe::width + column) * probe::samples + s) * 16, 4);
      if (colour == 0x00FFFFFF) mask |= 1u << s;
    }
    return mask;
  };
  for (std::uint32_t column = 0; column < probe::width; ++column) {
    // 15 is all four sample bits set. Row 0 is full in every column, which is why the loop below
    // starts at row 1.
    EXPECT_EQ(covered(0, column), 15u) << column;
    // Row 1 is all or nothing, switching where the ramp reaches one half.
    EXPECT_EQ(covered(1, column), probe::ramp(column) >= 0.5f ? 15u : 0u) << column;
    for (std::uint32_t row = 1; row < probe::height; ++row) {
      if (column < 8) {
        EXPECT_EQ(covered(row, column), 0u) << row << " " << column;
      }
      // Between the empty and full columns, rows 2 and 3 may cover some of the samples, so no
      // exact mask is asserted for them.
      if (column >= 48 && column < 56) {
        EXPECT_EQ(covered(row, column), 15u) << row << " " << column;
      }
    }
  }
}

// The mode as the README gives it: no game data, one verified document in a fresh file.
TEST(CoverageProbeGpu, TheProbeRunsAsItsOwnModeAndWritesOneVerifiedDocument) {
  // In CI a missing device does not skip the test, so the run itself has to succeed there.
  if (!gpu::testing::in_ci() && !gpu::testing::test_device()) GTEST_SKIP() << "no GPU device";
  quor_fixtures::TempDir dir;
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local" / "probe");
  const auto o = quor_app::test::run_process(QUOR_APP_EXE, {"--coverage-sample-probe", "local/probe/result.json"}, {},
                                             {work, dir.path() / "home", dir.path() / "data", dir.path()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string json = quor_app::test::slurp(work / "local" / "probe" / "result.json");
  // The 16384 bytes are 64 x 4 pixels x 4 samples x 16 bytes a record.
  EXPECT_EQ(o.out, "coverage_probe submitted=true private_extent=64x4 samples=4 buffer_bytes=16384 no_resolve=true "
                   "no_scene=true\ncoverage_probe verified=true json_bytes=" +
                       std::to_string(json.size()) + " scope=synthetic_sample_invariants_not_stadium_fix\n");
  EXPECT_TRUE(json.ends_with(R"(,"status":"sample-invariants-pass-intermediate-counts-measured"})"));
  // A second run does not overwrite the evidence of the first.
  const auto again = quor_app::test::run_process(QUOR_APP_EXE, {"--coverage-sample-probe", "local/probe/result.json"},
                                                 {}, {work, dir.path() / "home", dir.path() / "data", dir.path()});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "quor-app coverage probe: File exists\n");
  // Compared with the text read after the first run, so a refusal that had already truncated the
  // file would show.
  EXPECT_EQ(quor_app::test::slurp(work / "local" / "probe" / "result.json"), json);
}

}  // namespace
