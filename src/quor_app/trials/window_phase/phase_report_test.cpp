/*
 * Covers the audit where no renderer is needed: the parsing of targets, the text of the report and
 * the refusal to install without a renderer. The report tests build snapshots and items by hand
 * and compare exact text, so a change to a field's name, order or number format shows up here.
 */
#include "quor_app/trials/window_phase/phase_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_app/trials/window_phase/window_phase_audit.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"

namespace quor_app::window_phase_audit {
namespace {

using quor_engine::ecs::Entity;

// Each refused case pins which check speaks first, as several inputs break more than one rule.
// "x:0" has both an unknown word and a number out of range, and must give the range message; "x:5"
// passes the range and so falls through to the usage message.
TEST(WindowPhaseAudit, TargetsAreJudgedByTheirNumberBeforeTheirWord) {
  struct Case {
    std::string_view text;
    std::optional<Target> target;
    std::string_view error;
  };
  const std::string_view range = "phase audit index must be1..1000000";
  const std::string_view usage = "--window-phase-audit needs tick:N or frame:N";
  // Both ends of the range are tried from inside and outside: 1 and 1,000,000 pass, 0 and
  // 1,000,001 do not. A leading plus is accepted, while a minus sign or a missing number fails as
  // an invalid index before the range is looked at. "tick5" has no colon, so no number is sought
  // in it.
  for (const Case& c : std::vector<Case>{{"tick:+5", Target{Target::Kind::tick, 5}, ""},
                                         {"tick:1", Target{Target::Kind::tick, 1}, ""},
                                         {"frame:1000000", Target{Target::Kind::frame, 1'000'000}, ""},
                                         {"tick:0", std::nullopt, range},
                                         {"frame:1000001", std::nullopt, range},
                                         {"x:0", std::nullopt, range},
                                         {"tick:-1", std::nullopt, "invalid phase audit index"},
                                         {"tick:", std::nullopt, "invalid phase audit index"},
                                         {"tick5", std::nullopt, usage},
                                         {"x:5", std::nullopt, usage}}) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = Target::parse(c.text);
    if (c.target) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.target);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
  EXPECT_EQ(debug(Target{Target::Kind::tick, 60}), "Tick(60)");
  EXPECT_EQ(debug(Target{Target::Kind::frame, 1'000'000}), "Frame(1000000)");
}

// Gives each item a main entity of its own, with the item's position as the index; the other
// fields keep their defaults.
std::vector<Item> items(std::size_t n) {
  std::vector<Item> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].main = Entity{static_cast<std::uint32_t>(i), 0};
  return out;
}

// A phase of exactly the limit is listed in full; one more item gives the limit's line alone.
TEST(WindowPhaseAudit, PhasesAreListedUpToTheItemLimit) {
  Snapshot s;
  s.armed = true;
  s.frame = 7;
  s.tick = 60;
  s.main_camera = Entity{3, 0};
  // The snapshot holds no metadata, so all 50,000 items are listed as missing it and the closing
  // count equals the item count.
  const std::string full = phase_text(s, Entity{9, 1}, items(max_items));
  EXPECT_TRUE(full.starts_with("window_phase_snapshot frame=7 tick=60 main_camera=3:0 render_view=9:1 retained=0 items=50000 "
                               "stage=after-transparent-sort-before-batching\nwindow_phase_item rank=0 "));
  EXPECT_NE(full.find("\nwindow_phase_item rank=49999 "), std::string::npos);
  EXPECT_TRUE(full.ends_with("window_phase status=complete frame=7 tick=60 items=50000 missing_main_metadata=50000 "
                             "note=not-final-gpu-fragment-or-optimized-draw-order\n"));
  // Comparing the whole text, not a part of it, proves that neither an item line nor a complete
  // status follows the limit's line.
  EXPECT_EQ(phase_text(s, Entity{9, 1}, items(max_items + 1)),
            "window_phase_snapshot frame=7 tick=60 main_camera=3:0 render_view=9:1 retained=0 items=50001 "
            "stage=after-transparent-sort-before-batching\n"
            "window_phase status=failed reason=item-limit max=50000\n");
}

TEST(WindowPhaseAudit, AnItemLineCarriesItsMetadataAndMaterial) {
  Snapshot s;
  s.armed = true;
  Meta m;
  m.name = "x0_window_f";
  m.parent = Entity{1, 0};
  m.mesh = "i4:0";
  m.material = "i2:0";
  // The two vectors are the centre and the half extents: (0, 0, 1) with (0.5, 0.5, 0) prints a
  // minimum of [-0.5, -0.5, 1] and a maximum of [0.5, 0.5, 1].
  m.local = quor_engine::math::Aabb{{0, 0, 1}, {0.5f, 0.5f, 0}};
  m.world_centre = {0, 1, 2};
  m.description = "window:i2:0 properties=base_alpha=0.64705884 base_sort_bias=0 cull=Some(Back) double_sided=false";
  s.meta.emplace(Entity{5, 0}, m);
  Item item;
  item.key = 11;
  item.entity = Entity{8, 0};
  // Must equal the key under which the metadata was stored; the item's own entity, 8:0, plays no
  // part in the lookup.
  item.main = Entity{5, 0};
  item.centre = quor_engine::math::Vec3{0, 1, 2};
  item.view_z = -3.0f;
  item.distance = 3.0f;
  item.pipeline = 4;
  item.draw_function = 2;
  item.indexed = true;
  // `pipeline_ready` keeps its default of false, so the line must carry the not-ready text in
  // place of the raster state.
  const std::string text = phase_text(s, Entity{9, 0}, std::vector<Item>{item});
  EXPECT_NE(text.find("window_phase_item rank=0 key=11 item_entity=8:0 main=5:0 parent=1:0 meta={name=\"x0_window_f\" "
                      "source_part=None parent=1:0 mesh=i4:0 material=i2:0 aabb_local=min=[-0.5, -0.5, 1] max=[0.5, 0.5, 1] "
                      "aabb_world_centre=[0, 1, 2] world_from_local=[[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0]]} "
                      "source_alias={window:i2:0 properties=base_alpha=0.64705884 base_sort_bias=0 cull=Some(Back) "
                      "double_sided=false} effective_centre=[0, 1, 2] view_z=-3 sort_bias=0 sorted_distance=3 pipeline=4 "
                      "pipeline_ready=false raster=not-ready-descriptor-not-read draw_function=2 indexed=true "
                      "batch_range_before_prepare=0..0\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" missing_main_metadata=0 "), std::string::npos);
}

TEST(WindowPhaseAudit, NeedsARenderer) {
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  // The renderer is checked before any path, so this refusal neither needs the folder to exist nor
  // creates a report.
  const auto refused = install_under(app, Target{Target::Kind::tick, 60}, "local/glass.png", "local");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "window phase audit needs a renderer");
}

}  // namespace
}  // namespace quor_app::window_phase_audit
