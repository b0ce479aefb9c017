// The materials report of the graphics audit as a user runs it on the sample: a render of the
// track scene that prints the report's summary and writes materials.tsv.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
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

}  // namespace
