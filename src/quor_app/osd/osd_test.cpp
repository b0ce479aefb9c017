#include "quor_app/osd/osd.hpp"

#include <gtest/gtest.h>

namespace {

namespace osd = quor_formats::osd;
using quor_app::osd_scene::NodeRecord;
using quor_app::osd_scene::Osd;
using quor_engine::ecs::Entity;

// An animation whose only curve ends at 6 s, with the range "lap" over [2, 4] and "whole",
// which ends at its start.
osd::Animation dial() {
  osd::Animation a;
  a.id = "Anim_implementation_osd/osd_left";
  a.ranges = {{"lap", 2.0f, 4.0f}, {"whole", 1.0f, 1.0f}};
  osd::Curve curve;
  curve.keys = {{0.0f, 0.0f}, {6.0f, 1.0f}};
  a.channels = {{"object/dial_main", osd::Semantic::Translation, {curve}}};
  return a;
}

Osd player() {
  Osd o;
  o.add_animation(dial());
  return o;
}

std::pair<float, float> at(const Osd& o) {
  const auto* a = o.anim("implementation_osd/osd_left");
  return {a->time, a->stop};
}

TEST(OsdPlayer, RangesPlayOnceOrInPartsAndHold) {
  constexpr auto name = "implementation_osd/osd_left";
  Osd o = player();
  EXPECT_EQ(at(o), std::pair(0.0f, 0.0f));  // a new animation shows its first frame
  EXPECT_FLOAT_EQ(o.duration(name), 6.0f);

  o.play(name, "lap");
  EXPECT_EQ(at(o), std::pair(2.0f, 4.0f));
  o.play(name, "whole");  // ends at its start: runs to the end of the animation
  EXPECT_EQ(at(o), std::pair(1.0f, 6.0f));
  EXPECT_EQ(o.range_end(name, "whole"), 6.0f);
  o.play(name, "nothing");
  EXPECT_EQ(at(o), std::pair(1.0f, 6.0f));

  // Called every frame, play_once starts the range once and then leaves it alone.
  o.seek(name, 0.0f);
  o.play_once(name, "lap");
  EXPECT_EQ(at(o), std::pair(2.0f, 4.0f));
  o.animations[0].time = 3.0f;  // the animation moved on
  o.play_once(name, "lap");
  EXPECT_EQ(at(o), std::pair(3.0f, 4.0f));
  o.animations[0].time = 4.0f;  // and rests at its end
  o.play_once(name, "lap");
  EXPECT_EQ(at(o), std::pair(4.0f, 4.0f));
  EXPECT_TRUE(o.finished(name));
  o.play(name, "lap");  // play restarts it
  EXPECT_EQ(at(o), std::pair(2.0f, 4.0f));

  // The second half of the range, once.
  o.seek(name, 0.0f);
  o.play_part_once(name, "lap", 0.5f, 1.0f);
  EXPECT_EQ(at(o), std::pair(3.0f, 4.0f));
  o.animations[0].time = 3.5f;
  o.play_part_once(name, "lap", 0.5f, 1.0f);
  EXPECT_EQ(at(o), std::pair(3.5f, 4.0f));
  o.animations[0].time = 4.0f;
  o.play_part_once(name, "lap", 0.5f, 1.0f);
  EXPECT_EQ(at(o), std::pair(4.0f, 4.0f));
  // From past to: jumps to "from" and holds there.
  o.play_part_once(name, "lap", 1.0f, 0.5f);
  EXPECT_EQ(at(o), std::pair(4.0f, 3.0f));
  EXPECT_TRUE(o.finished(name));

  o.play(name, "lap");
  EXPECT_FALSE(o.finished(name));
  o.hold(name, "lap");
  EXPECT_EQ(at(o), std::pair(2.0f, 2.0f));
  EXPECT_TRUE(o.finished(name));
}

TEST(OsdPlayer, UnknownNamesAnswerAsNothing) {
  Osd o = player();
  EXPECT_EQ(o.duration("implementation_osd/none"), 0.0f);
  EXPECT_TRUE(o.finished("implementation_osd/none"));
  EXPECT_FALSE(o.has_range("implementation_osd/none", "lap"));
  EXPECT_EQ(o.range_start("implementation_osd/osd_left", "none"), std::nullopt);
  // The index key drops "Anim_"; the stored name is not a key.
  EXPECT_TRUE(o.has_range("implementation_osd/osd_left", "lap"));
  EXPECT_FALSE(o.has_range("Anim_implementation_osd/osd_left", "lap"));
  EXPECT_EQ(o.range_start("implementation_osd/osd_left", "lap"), 2.0f);
  o.play("implementation_osd/none", "lap");
  o.show("object/none", true);
  o.fade("object/none", 0.5f);
  EXPECT_TRUE(o.visibility.empty());
  EXPECT_TRUE(o.overrides.empty());
}

TEST(OsdPlayer, ALaterAnimationOfTheSameKeyWins) {
  Osd o = player();
  osd::Animation second = dial();
  second.id = "implementation_osd/osd_left";
  second.ranges = {{"lap", 5.0f, 5.5f}};
  o.add_animation(second);
  EXPECT_EQ(o.range_start("implementation_osd/osd_left", "lap"), 5.0f);
}

TEST(OsdPlayer, FindSearchesBelowTheRootInSceneOrder) {
  Osd o;
  // 0 object/pb_wr (root)
  //   1 lap_label
  //     2 lap_record!inner (deeper, but under the first child)
  //   3 lap_record!7
  // 4 lap_record (not under the root)
  o.nodes = {NodeRecord{std::nullopt, "object/pb_wr", {}}, NodeRecord{0, "lap_label", {}},
             NodeRecord{1, "lap_record!inner", {}}, NodeRecord{0, "lap_record!7", {}}, NodeRecord{std::nullopt, "lap_record", {}}};
  EXPECT_EQ(o.find("object/pb_wr", "lap_record"), "lap_record!inner");
  EXPECT_EQ(o.find("object/pb_wr", "lap_record!7"), "lap_record!7");
  EXPECT_EQ(o.find("object/pb_wr", "object/pb_wr"), std::nullopt);  // never the root
  EXPECT_EQ(o.find("object/none", "lap_record"), std::nullopt);
  EXPECT_EQ(o.find("lap_label", "lap_record"), "lap_record!inner");
}

TEST(OsdPlayer, MaterialOverridesNeedAMeshMaterialAndChangeOnlyOnANewValue) {
  Osd o;
  const Entity dial = Entity{7, 0};
  const Entity label = Entity{9, 0};
  o.node_index = {{"object/dial_main", dial}, {"object/label", label}};
  o.node_materials = {{dial, 3}};

  o.fade("object/label", 0.5f);  // no mesh material: nothing
  EXPECT_FALSE(o.overrides.contains(label));

  o.scroll_x("object/dial_main", 0.25f);
  ASSERT_TRUE(o.overrides.contains(dial));
  EXPECT_EQ(o.overrides[dial].base, 3u);
  EXPECT_EQ(o.scroll_of("object/dial_main"), std::nullopt);  // only x was set
  o.overrides[dial].dirty = false;
  o.scroll_x("object/dial_main", 0.25f);
  EXPECT_FALSE(o.overrides[dial].dirty);
  o.fade("object/dial_main", 0.5f);
  EXPECT_TRUE(o.overrides[dial].dirty);
  o.overrides[dial].dirty = false;
  o.scroll_y("object/dial_main", 0.75f);
  EXPECT_TRUE(o.overrides[dial].dirty);
  EXPECT_EQ(o.scroll_of("object/dial_main"), 0.75f);

  o.show("object/label", false);
  o.show("object/label", true);
  EXPECT_EQ(o.visibility.at(label), true);
  o.offsets[dial].second = {1.0f, 0.0f, 0.0f};
  o.offset("object/dial_main", {0.0f, 2.0f, 0.0f});
  EXPECT_EQ(o.offsets[dial].first.y, 2.0f);
  EXPECT_EQ(o.offsets[dial].second.x, 1.0f);  // the applied part is kept
}

}  // namespace
