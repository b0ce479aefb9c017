// The graphics audit as a user runs it: on the sample, a render of the track scene that prints
// the materials report's summary and writes materials.tsv; over a test track with a hole in its
// ground, a sweep whose contact sheet shows the hole in the clear colour and the audit flags it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/hole_track.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

TEST(GraphicsAuditProcess, TheSamplesMaterialsReportIsPrintedAndWritten) {
  if (!quor_engine::gpu::testing::in_ci() && !quor_engine::gpu::testing::test_device()) GTEST_SKIP() << "no GPU device";
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  const auto o = quor_app::test::run_picture(
      QUOR_APP_EXE,
      {"--game-root", root.string(), "--scene", "donington", "--render", "local/audit.png", "--resolution", "320x200",
       "--graphics-audit", "local/audit", "--graphics-audit-points", "0"},
      {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(o.status, 0) << o.err;
  // The sample's track objects (the glass pane, wire fence and night lamp among them): the cone's
  // texture has no UVs to read; none is dark.
  EXPECT_NE(o.out.find("\n#graphics_audit_materials materials=10 no_uv=1 unnamed_group=1 "
                       "file=local/audit/materials.tsv\n"),
            std::string::npos)
      << o.out.substr(0, 4000);
  const std::string report = quor_app::test::slurp(work / "local" / "audit" / "materials.tsv");
  EXPECT_TRUE(report.starts_with("material\tkind\tgroup\tdraws\tno_uv\ttexture\temissive\tformat\tsize\tluminance\t"
                                 "alpha\tcut\tflags\n"))
      << report.substr(0, 400);
  EXPECT_NE(report.find("\nobjects/cone_orange\tobject_simple\tobject\t"), std::string::npos) << report;
  EXPECT_TRUE(std::filesystem::exists(work / "local" / "audit.png"));
}

// The rows of frames.tsv after its header, split at the tabs.
std::vector<std::vector<std::string>> rows_of(const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    std::string cell;
    while (std::getline(fields, cell, '\t')) cells.push_back(cell);
    rows.push_back(std::move(cells));
  }
  return rows;
}

// Four points over the track with a hole: the second point's chase view looks down into the hole,
// where nothing is drawn and the magenta clear colour shows. That view alone is flagged and
// saved; the others pass.
TEST(GraphicsAuditProcess, ASweepOverATrackWithAHoleFlagsTheHoleAndItsSheetIsTheReviewedGolden) {
  if (!quor_engine::gpu::testing::in_ci() && !quor_engine::gpu::testing::test_device()) GTEST_SKIP() << "no GPU device";
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  for (const auto& [path, bytes] : quor_fixtures::hole_track::files()) {
    std::ofstream out(root / path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
  }
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  const auto o = quor_app::test::run_picture(
      QUOR_APP_EXE,
      {"--game-root", root.string(), "--scene", "donington", "--render", "local/audit.png", "--resolution", "320x200",
       "--graphics-audit", "local/audit", "--graphics-audit-points", "4"},
      {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("\ngraphics_audit sweep points=4 views=3 poses=12 grounded=12 settle_frames=40 "
                       "directory=local/audit\n"),
            std::string::npos)
      << o.out.substr(0, 4000);
  EXPECT_NE(o.out.find("\ngraphics_audit verdict=FLAG poses=12 measured=12 flagged=1 worst_black_blob=0.0000@0 worst_void_blob="), std::string::npos)
      << o.out.substr(0, 4000);
  EXPECT_NE(o.out.find("@3 directory=local/audit\n"), std::string::npos) << "the worst void is the hole's view";

  const auto folder = work / "local" / "audit";
  const auto rows = rows_of(quor_app::test::slurp(folder / "frames.tsv"));
  ASSERT_EQ(rows.size(), 12u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 14u);
    const bool hole = row[0] == "3";
    EXPECT_EQ(row[13], hole ? "FLAG" : "ok") << row[0];
    // Only the hole shows the clear colour; nothing is black.
    EXPECT_EQ(row[11] != "0.0000", hole) << row[0] << " void_blob " << row[11];
    EXPECT_EQ(row[8], "0.0000") << row[0];
  }
  EXPECT_TRUE(std::filesystem::exists(folder / "flag-003.png"));
  EXPECT_FALSE(std::filesystem::exists(folder / "flag-000.png"));

  const auto sheet = quor_app::test::read_png(folder / "sheet.png");
  ASSERT_TRUE(sheet.has_value());
  ASSERT_EQ(sheet->width, 768u);
  ASSERT_EQ(sheet->height, 576u);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *sheet, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "graphics_audit_hole_sheet.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
