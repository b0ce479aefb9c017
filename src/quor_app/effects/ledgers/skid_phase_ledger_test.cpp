/*
 * Drives the ledger without a renderer: the screenshot entities, extraction frames and phase items
 * are built by hand, so what is checked is the bookkeeping and not any drawing. One half walks
 * shots through an `Audit` in the order stamp, extraction, phase, read-back, PNG and publication,
 * and breaks that chain at one link at a time. The other half hands sorted phase items to
 * `priority_margin` and `phase_text` and compares the text or the refusal. Messages are compared
 * word for word, so rewording one in the ledger means changing it here too.
 */
#include "quor_app/effects/ledgers/skid_phase_ledger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_base/save.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::skid_phase_ledger {
namespace {

namespace fs = std::filesystem;
using quor_engine::ecs::Entity;
namespace view = quor_engine::render::view;

const view::Target target = view::WindowTarget{};

// The same `n` gives an equal entity each time, which the duplicate and mismatch cases rely on.
Entity entity(std::uint32_t n) { return Entity{n, 1}; }

// A row brought through every link but the ones a case leaves out.
void extract(const Audit& audit, std::uint32_t index, std::uint32_t frame) {
  (void)audit.with_state([&](State& s) { s.rows[index].extract_frame = frame; });
}

TEST(SkidPhaseLedger, LinksAreTakenOnceAndInOrderAndAFailureFreezesTheLedger) {
  struct Case {
    const char* what;
    // A plain function pointer, so the cases capture nothing. An ASSERT that fails inside one
    // returns from that lambda only; the loop's own checks still run.
    void (*run)(const Audit&);
    std::string_view failure;
  };
  const Case cases[] = {
      {"a stamp for index 3 with two rows",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         ASSERT_TRUE(a.stamp(1, entity(2), 11, target));
         // Two rows are held and two are expected, so 3 is neither the next index nor below the
         // count.
         EXPECT_FALSE(a.stamp(3, entity(3), 12, target));
       },
       "duplicate/out-of-order request or rollback"},
      {"the same entity twice",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         // Index 1 and tick 11 would both be accepted; the entity that already owns row 0 is the
         // sole reason for the refusal.
         EXPECT_FALSE(a.stamp(1, entity(1), 11, target));
       },
       "duplicate/out-of-order request or rollback"},
      {"a tick before the previous row's",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         // Ticks may repeat but not fall: 9 after 10 is refused, while the next case stamps twice
         // at tick 10.
         EXPECT_FALSE(a.stamp(1, entity(2), 9, target));
       },
       "duplicate/out-of-order request or rollback"},
      {"an index past the expected count",
       [](const Audit& a) {
         for (std::uint32_t i = 0; i < 2; ++i) ASSERT_TRUE(a.stamp(i, entity(i + 1), 10, target));
         // Index 2 is the next in sequence, but the count is 2, so the last valid index is 1.
         EXPECT_FALSE(a.stamp(2, entity(9), 10, target));
       },
       "duplicate/out-of-order request or rollback"},
      {"a read-back before the phase",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         extract(a, 0, 5);
         EXPECT_FALSE(a.readback(0, entity(1), entity(1)));
       },
       "readback without phase or duplicate readback"},
      {"a second read-back",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         extract(a, 0, 5);
         // The frame must be the 5 that `extract` put in the row, or the phase itself would be
         // refused and the read-back would fail for another reason.
         a.record_phase(0, entity(1).bits(), 5, "phase\n");
         EXPECT_TRUE(a.readback(0, entity(1), entity(1)));
         EXPECT_FALSE(a.readback(0, entity(1), entity(1)));
       },
       "readback without phase or duplicate readback"},
      {"a captured entity other than the requested",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         // The row has no phase either, so the message also pins that the two entities are
         // compared before the row's links are looked at.
         EXPECT_FALSE(a.readback(0, entity(1), entity(2)));
       },
       "ScreenshotCaptured entity differs from requested entity"},
      {"a read-back of another entity's row",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         // Requested and captured agree here, which passes the first comparison; row 0 belongs to
         // entity 1, so the association fails next, still ahead of the missing phase.
         EXPECT_FALSE(a.readback(0, entity(2), entity(2)));
       },
       "unknown index/entity association"},
      {"a second PNG",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         extract(a, 0, 5);
         a.record_phase(0, entity(1).bits(), 5, "phase\n");
         ASSERT_TRUE(a.readback(0, entity(1), entity(1)));
         a.png(0, entity(1));
         a.png(0, entity(1));
       },
       "PNG without readback or duplicate PNG"},
      {"a PNG before its read-back",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         a.png(0, entity(1));
       },
       "PNG without readback or duplicate PNG"},
      {"a phase for a later row first",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         ASSERT_TRUE(a.stamp(1, entity(2), 11, target));
         extract(a, 1, 6);
         // Entity and frame match row 1. It is refused because row 0 has no phase yet, and phases
         // are taken in index order.
         a.record_phase(1, entity(2).bits(), 6, "phase\n");
       },
       "out-of-order phase association"},
      {"a phase of another frame than its extraction",
       [](const Audit& a) {
         ASSERT_TRUE(a.stamp(0, entity(1), 10, target));
         extract(a, 0, 5);
         // Order and entity are right; only frame 6 against the extracted 5 differs.
         a.record_phase(0, entity(1).bits(), 6, "phase\n");
       },
       "missing/wrong/duplicate phase association"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh ledger for each case, since a held failure is never cleared. It can be const because
    // its methods change state behind a shared pointer.
    const Audit audit(2, 0.0f, false, false);
    c.run(audit);
    EXPECT_EQ(audit.failure(), std::optional<std::string>(c.failure));
    // Once failed, nothing moves: not a new stamp, not a link of a row, not the message.
    std::size_t rows = 0;
    (void)audit.with_state([&](State& s) { rows = s.rows.size(); });
    // With one row held, this asks for index 1 with an unused entity and a later tick, which would
    // be a valid stamp; the held failure alone refuses it.
    EXPECT_FALSE(audit.stamp(static_cast<std::uint32_t>(rows), entity(40), 100, target));
    audit.fail("later");
    audit.png(0, entity(1));
    EXPECT_EQ(audit.failure(), std::optional<std::string>(c.failure));
    (void)audit.with_state([&](State& s) { EXPECT_EQ(s.rows.size(), rows); });
    // A held failure ends the ledger without a checkpoint, hence `false`. The result is reported
    // even though this ledger has no file.
    EXPECT_EQ(audit.publish(false), Published::failed);
    EXPECT_FALSE(audit.ready());
  }
}

TEST(SkidPhaseLedger, EveryLinkOfEveryRowMakesItReadyOnceWritten) {
  const Audit audit(2, 0.0f, false, false);
  // Shot 0 is entity 1, tick 10, frame 5; shot 1 is entity 2, tick 11, frame 6. Each shot is
  // finished before the next is stamped.
  for (std::uint32_t i = 0; i < 2; ++i) {
    const auto stamp = audit.stamp(i, entity(i + 1), 10 + i, target);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->index, i);
    extract(audit, i, 5 + i);
    audit.record_phase(i, entity(i + 1).bits(), 5 + i, "phase\n");
    // Extraction and phase are in but the read-back is not, so an ordinary update must neither
    // finish nor fail the ledger.
    EXPECT_EQ(audit.publish(false), Published::waiting);
    ASSERT_TRUE(audit.readback(i, entity(i + 1), entity(i + 1)));
    audit.png(i, entity(i + 1));
  }
  EXPECT_FALSE(audit.ready()) << "not before it is written";
  EXPECT_EQ(audit.publish(false), Published::complete);
  EXPECT_TRUE(audit.ready());
  // Even a checkpoint, which otherwise ends the ledger, gives `waiting` after publication, so
  // calling it on each update does no harm.
  EXPECT_EQ(audit.publish(true), Published::waiting) << "written once";
}

TEST(SkidPhaseLedger, InstallRefusesInOrderBeforeWritingAnything) {
  using K = skid_marks::OrderMode::Kind;
  EXPECT_EQ(settings_for({K::isolated}, true).error(), "BMW phase profile requires unchanged skid-order Off");
  EXPECT_EQ(settings_for({K::off}, false).error(), "mapped skid pilot accepts only Isolated or GroundFirst");
  EXPECT_EQ(settings_for({K::control}, false).error(), "mapped skid pilot accepts only Isolated or GroundFirst");
  const auto bmw = settings_for({K::off}, true);
  ASSERT_TRUE(bmw);
  EXPECT_EQ(bmw->expected, 90u);
  EXPECT_EQ(bmw->expected_sort_bias, 50.0f);
  const auto ground = settings_for({K::ground_first}, false);
  ASSERT_TRUE(ground);
  EXPECT_EQ(ground->expected, 120u);
  EXPECT_EQ(ground->expected_sort_bias, -1024.0f);
  EXPECT_TRUE(ground->require_ground_first);

  // Without a renderer the run is refused after the settings, and no file is made.
  quor_fixtures::TempDir dir;
  const fs::path local = dir.path() / "local";
  fs::create_directories(local);
  quor_engine::App app;
  // This app has no renderer either, so getting the settings' message shows that the settings are
  // checked first.
  EXPECT_EQ(install_under(app, local / "shot.png", {K::isolated}, true, local).error(),
            "BMW phase profile requires unchanged skid-order Off");
  // Isolated without the profile is a valid setting, which lets the call reach the renderer check.
  EXPECT_EQ(install_under(app, local / "shot.png", {K::isolated}, false, local).error(), "skid phase ledger requires renderer");
  EXPECT_FALSE(fs::exists(local / "shot.skid-phase.txt"));
}

// The ledger of a profile run that reached its script limit one shot short.
TEST(SkidPhaseLedger, AnIncompleteLedgerAtTheScriptLimitIsWrittenFailed) {
  quor_fixtures::TempDir dir;
  auto file = quor_base::save::FreshFile::create(dir.path(), dir.path(), "shot.skid-phase.txt");
  ASSERT_TRUE(file);
  const Audit audit(90, 50.0f, false, true, std::move(*file));
  // Completes shots 0 to 88 with ticks 100 to 188 and frames 7 to 95, leaving one of the 90 open.
  for (std::uint32_t i = 0; i < 89; ++i) {
    ASSERT_TRUE(audit.stamp(i, entity(i + 1), 100 + i, target));
    extract(audit, i, 7 + i);
    audit.record_phase(i, entity(i + 1).bits(), 7 + i, "phase index=" + std::to_string(i) + "\n");
    ASSERT_TRUE(audit.readback(i, entity(i + 1), entity(i + 1)));
    audit.png(i, entity(i + 1));
  }
  EXPECT_EQ(audit.publish(false), Published::waiting);
  // The last shot is requested but gets no further link, so all 90 rows exist and one is
  // incomplete.
  ASSERT_TRUE(audit.stamp(89, entity(90), 200, target));
  EXPECT_EQ(audit.publish(true), Published::failed);
  // The audit is still alive here, so the text must have reached the file during `publish` and not
  // on destruction.
  std::ifstream in(dir.path() / "shot.skid-phase.txt");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  EXPECT_TRUE(s.starts_with("shot index=0 png=0000.png entity_bits=" + std::to_string(entity(1).bits()) +
                            " request_tick=100 extract_frame=Some(7) readback=true png_saved=true\nphase index=0\n"))
      << s;
  // A row without a phase writes its link line alone, so the status line follows directly.
  EXPECT_NE(s.find("shot index=89 png=0089.png entity_bits=" + std::to_string(entity(90).bits()) +
                   " request_tick=200 extract_frame=None readback=false png_saved=false\nskid_phase status=failed"),
            std::string::npos);
  // `requests` counts stamped rows, not complete ones: 90 here, although only 89 were finished.
  EXPECT_TRUE(s.ends_with("skid_phase status=failed expected=90 requests=90 error=Some(\"incomplete screenshot ledger at "
                          "stopped/failed/script-limit checkpoint\")\n"))
      << s;
}

// Builds a followed draw that passes the skid checks for GroundFirst, with a bias of -1024 and no
// depth writes. The offset of 1000 keeps render entities apart from main ones. `depth_write` is
// set to false because leaving it empty would mean no depth state at all.
PhaseItem item(std::size_t rank, std::uint64_t main, bool skid, float distance) {
  PhaseItem i;
  i.rank = rank;
  i.phase_entity = 1000 + main;
  i.entity_bits = main;
  i.name = skid ? "skid marks" : "Tyre smoke " + std::to_string(main);
  i.skid = skid;
  i.distance = distance;
  i.ready = true;
  i.depth_write = false;
  i.sort_bias = skid ? -1024.0f : 0.0f;
  return i;
}

TEST(SkidPhaseLedger, GroundFirstNeedsEverySmokeDrawStrictlyAfterTheSkidDraw) {
  const PhaseItem skid = item(0, 1, true, 20.0f);
  // Farther draws come first: a smaller distance is a larger key.
  const std::vector<PhaseItem> after = {item(1, 2, false, 10.0f), item(2, 3, false, 5.0f)};
  // Keys are -20 for the skid draw and -10 and -5 for the smoke, so the differences are 10 and 15
  // and the least is 10.
  const auto margin = priority_margin(skid, after, true);
  ASSERT_TRUE(margin);
  EXPECT_EQ(*margin, std::optional<float>(10.0f));

  // Its rank is later, but both keys are -20; a margin of 0 is not strictly after.
  const std::vector<PhaseItem> equal = {item(1, 2, false, 20.0f)};
  EXPECT_EQ(priority_margin(skid, equal, true).error(), "GroundFirst does not strictly precede every queued smoke draw");
  EXPECT_TRUE(priority_margin(skid, equal, false)) << "only GroundFirst asks for the order";
  EXPECT_EQ(priority_margin(skid, {}, true), Result<std::optional<float>>(std::nullopt)) << "no smoke, no margin";
  // Finiteness is required whatever the order, so this is refused with `ground_first` false.
  const std::vector<PhaseItem> infinite = {item(1, 2, false, std::numeric_limits<float>::infinity())};
  EXPECT_EQ(priority_margin(skid, infinite, false).error(), "nonfinite skid/smoke priority key");

  // In the phase text the failing check is written with its reason and fails the ledger.
  const Audit audit(120, -1024.0f, true, false);
  const Snapshot::Selected shot{0, entity(9), 4, 30, entity(8), target};
  const std::vector<PhaseItem> phase = {item(0, 1, true, 20.0f), item(1, 2, false, 20.0f)};
  // 12 is the size of the whole phase, of which just two items are followed. The equal distances
  // make the priority check fail, yet the call still succeeds and carries the text and the failure
  // together.
  const auto text = phase_text(audit, shot, entity(7), 12, phase);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->failure, std::optional<std::string>("GroundFirst does not strictly precede every queued smoke draw"));
  EXPECT_NE(text->text.find("phase_priority index=0 status=failed expected_sort_bias=-1024 require_ground_first=true "
                            "reason=GroundFirst does not strictly precede every queued smoke draw\n"),
            std::string::npos)
      << text->text;
  EXPECT_TRUE(text->text.ends_with("phase_counts index=0 skid=1 smoke=1 smoke_queued=1 fragment_visibility_unproven=true\n"));

  // The skid draw must carry the mapped order's bias without depth writes.
  PhaseItem wrong = item(0, 1, true, 20.0f);
  // The audit expects -1024, so a bias of 0 is refused outright, with no text, unlike the failed
  // priority check above.
  wrong.sort_bias = 0.0f;
  const std::vector<PhaseItem> unmapped = {wrong};
  EXPECT_EQ(phase_text(audit, shot, entity(7), 12, unmapped).error(), "expected mapped skid sort/raster/write invariant differs");
  const std::vector<PhaseItem> none = {item(1, 2, false, 3.0f)};
  EXPECT_EQ(phase_text(audit, shot, entity(7), 12, none).error(), "expected one queued skid draw in selected capture");
}


TEST(SkidPhaseLedger, TheProfileNeedsItsSeventeenGlassCoversOnceEach) {
  EXPECT_EQ(cover_kind("car0/Window Glass"), std::optional<CoverKind>(CoverKind::window));
  EXPECT_EQ(cover_kind("car0/Head Lights Glass"), std::optional<CoverKind>(CoverKind::head));
  EXPECT_EQ(cover_kind("car0/Rear Lights Glass"), std::optional<CoverKind>(CoverKind::rear));
  EXPECT_EQ(cover_kind("car1/Window Glass"), std::nullopt);
  CoverCounts counts;
  for (std::uint64_t k = 0; k < 3; ++k) ASSERT_TRUE(counts.admit(k, CoverKind::head));
  // Key 9 is new, but the three head covers admitted already fill that kind's bound of 3.
  EXPECT_EQ(counts.admit(9, CoverKind::head).error(), "BMW cover family exceeds exact bound");
  // Rear still has room; key 1 is refused because keys are unique across all kinds, and it came in
  // as a head cover.
  EXPECT_EQ(counts.admit(1, CoverKind::rear).error(), "duplicate BMW cover entity");

  // A phase with the skid draw, one smoke draw and the covers: all 17, or one lost.
  const Audit audit(90, 50.0f, false, true);
  const Snapshot::Selected shot{0, entity(9), 4, 30, entity(8), target};
  std::vector<PhaseItem> phase = {item(0, 1, true, 20.0f), item(1, 2, false, 10.0f)};
  // `item` gives the GroundFirst bias; the profile runs with the order Off, whose expected bias is
  // 50.
  phase[0].sort_bias = 50.0f;
  std::size_t rank = 2;
  for (const auto kind : {CoverKind::window, CoverKind::head, CoverKind::rear}) {
    // Adds 6 + 3 + 8 = 17 covers at ranks 2 to 18.
    for (std::size_t n = 0; n < cover_bounds[static_cast<std::size_t>(kind)]; ++n) {
      PhaseItem c = item(rank, 100 + rank, false, 5.0f);
      c.centre = quor_engine::math::Vec3{0.0f, 1.0f, 2.0f};
      c.samples = 4;
      // The key repeats the item's own main entity, 100 + rank. `item` gave the draw a smoke name,
      // and it is this field that marks it as a cover instead.
      c.cover = Cover{kind, "glass", "car0", "i1:0", "i2:0", "alpha=Blend", 100 + rank};
      phase.push_back(c);
      ++rank;
    }
  }
  const auto whole = phase_text(audit, shot, entity(7), 40, phase, "bmw_view index=0");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_NE(whole->text.find("\nbmw_view index=0\n"), std::string::npos);
  EXPECT_NE(whole->text.find("cover_counts index=0 window=6 head=3 rear=8 total=17 profile=bmw-istanbul-groups190x90\n"),
            std::string::npos)
      << whole->text;
  // Drops the last rear cover, leaving 7 of 8 and 16 in total.
  phase.pop_back();
  EXPECT_EQ(phase_text(audit, shot, entity(7), 40, phase).error(), "BMW captured phase lost/aliased one of17cover draws");
  // One cover is still absent, yet the sample count is what gets reported: each cover's pipeline
  // is checked before the total.
  phase.back().samples = 1;
  EXPECT_EQ(phase_text(audit, shot, entity(7), 40, phase).error(), "BMW cover baseline pipeline/depth/MSAA contract differs");
}

}  // namespace
}  // namespace quor_app::skid_phase_ledger
