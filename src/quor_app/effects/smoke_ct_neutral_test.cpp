/*
 * Checks the neutral smoke composer's ledger without a GPU. A table of short runs drives extracted
 * and submit on a fresh Audit and compares the failure left in its state. A second test checks two
 * outcomes of install_under, then gives an Audit backed by a file in a temporary folder one probe
 * result and one shot, and follows publish from waiting to failed and back to waiting.
 */
#include "quor_app/effects/smoke_ct_neutral.hpp"

#include <gtest/gtest.h>

#include "quor_engine/app/app.hpp"
#include "quor_base/save.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::smoke_ct_neutral {
namespace {

TEST(SmokeCtNeutral, EachShotIsComposedOnceAndInOrder) {
  struct Case {
    const char* what;
    void (*run)(const Audit&);
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"in order",
       [](const Audit& a) {
         a.extracted(11, 3, 30);
         a.submit(0, 11, 3);
         a.extracted(12, 4, 31);
         a.submit(1, 12, 4);
       },
       std::nullopt},
      {"twice", [](const Audit& a) { a.extracted(11, 3, 30); a.submit(0, 11, 3); a.submit(0, 11, 3); },
       "CT wrong/duplicate frame association"},
      {"another frame", [](const Audit& a) { a.extracted(11, 3, 30); a.submit(0, 11, 4); }, "CT wrong/duplicate frame association"},
      {"no shot", [](const Audit& a) { a.submit(0, 11, 3); }, "CT submission without expected shot"},
      {"the later first",
       [](const Audit& a) {
         a.extracted(11, 3, 30);
         a.extracted(12, 4, 31);
         // Entity and frame match shot 1, but shot 0 has not been submitted yet, so the order
         // alone makes this fail.
         a.submit(1, 12, 4);
       },
       "CT reordered compose submission"},
      {"an extraction of an earlier frame", [](const Audit& a) { a.extracted(11, 3, 30); a.extracted(12, 3, 31); },
       "CT unexpected/reordered screenshot extraction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Audit audit;
    c.run(audit);
    EXPECT_EQ(audit.state(), c.failure);
    // Holds for the run without a failure too: no case calls publish, so no ledger has been
    // written.
    EXPECT_FALSE(audit.ready());
  }
}

TEST(SmokeCtNeutral, TheProbeOutcomeAndTheCheckpointAreWritten) {
  quor_fixtures::TempDir dir;
  const auto local = dir.folder("local");
  quor_engine::App app;
  EXPECT_TRUE(install_under(app, Mode{}, std::nullopt, local)) << "off installs nothing";
  EXPECT_EQ(install_under(app, Mode{Mode::Kind::neutral}, local / "shot.png", local).error(), "neutral CT needs renderer");

  auto file = quor_base::save::FreshFile::create(local, local, "shot.ct-neutral.txt");
  ASSERT_TRUE(file);
  const Audit audit(std::move(*file));
  audit.probe(7, probe_words);
  audit.extracted(11, 8, 40);
  audit.submit(0, 11, 8);
  EXPECT_EQ(audit.publish(false), Audit::Published::waiting);
  // One shot of expected_shots (120) is in, so the ledger is incomplete; the same state was still
  // waiting without the checkpoint.
  EXPECT_EQ(audit.publish(true), Audit::Published::failed);
  EXPECT_EQ(audit.state(), std::optional<std::string>("incomplete neutral CT at driving stop/script limit"));
  EXPECT_EQ(audit.publish(true), Audit::Published::waiting) << "written once";
}

}  // namespace
}  // namespace quor_app::smoke_ct_neutral
