/*
 * Checks boxes, target cameras, drawing order and change detection of the layout. The boxes are
 * table-driven: each case builds a tree and returns the rectangles it expects, and one test runs
 * them all. The other tests build their own trees, run the layout and compare stack indices or
 * counts of written nodes. The last goes through a whole `App`, so that the layout runs there with
 * the other interface systems.
 */
#include "quor_engine/ui/layout.hpp"

#include "quor_engine/app/app.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/testing/ui_harness.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::ui::node;
using ui::testing::sized;
using ui::testing::UiWorld;

// The expected box in target pixels. Visibility defaults to true, so a case spells it out mainly
// where it expects a node not to show.
struct Rect {
  float x, y, w, h;
  bool visible = true;
};
struct Expect {
  ecs::Entity entity;
  Rect rect;
};
// `build` adds the nodes to the given world and returns what to expect of them. The layout runs
// after it, so it must not read any computed boxes.
struct Case {
  std::string name;
  std::function<std::vector<Expect>(UiWorld&)> build;
  float scale = 1.0f;
};

// Fills its container in both directions, which makes a root as large as the target. Justification
// and alignment keep their defaults unless a case sets them.
Node full(Direction direction) {
  Node n;
  n.width = Val::percent(100);
  n.height = Val::percent(100);
  n.direction = direction;
  return n;
}

// Every rectangle below is worked out by hand for a 400 x 300 target.
const std::vector<Case> cases = {
    {"column with px and per cent, padding and a row gap",
     [](UiWorld& u) {
       Node root = full(Direction::column);
       root.padding = Edges::px(10);
       root.row_gap = Val::px(5);
       const auto r = u.node(root);
       Node a;
       a.width = Val::percent(50);  // of the 380 content width
       a.height = Val::px(20);
       Node b;
       b.width = Val::px(100);
       b.height = Val::percent(10);  // of the 280 content height
       // The content box is 400 - 20 = 380 wide and 280 high, giving 190 and 28. The second child
       // starts at 10 + 20 + 5 = 35. Nodes made inside the braces are created from left to right,
       // which fixes the order of the children.
       return std::vector<Expect>{{r, {0, 0, 400, 300}}, {u.node(a, r), {10, 10, 190, 20}}, {u.node(b, r), {10, 35, 100, 28}}};
     }},
    {"row centred both ways with a column gap",
     [](UiWorld& u) {
       Node root = full(Direction::row);
       root.justify = Align::centre;
       root.align = Align::centre;
       root.column_gap = Val::px(10);
       const auto r = u.node(root);
       // 50 + 10 + 30 = 90 of 400: starts at 155; heights centred in 300.
       return std::vector<Expect>{{u.node(sized(50, 20), r), {155, 140, 50, 20}}, {u.node(sized(30, 40), r), {215, 130, 30, 40}}};
     }},
    {"end justification and alignment with margins",
     [](UiWorld& u) {
       Node root = full(Direction::row);
       root.justify = Align::end;
       root.align = Align::end;
       const auto r = u.node(root);
       Node a = sized(40, 20);
       a.margin = Edges::px(5);
       // With its margins the child takes 50 by 30, so 350 and 270 are free; adding the leading
       // margin of 5 gives 355 and 275.
       return std::vector<Expect>{{u.node(a, r), {355, 275, 40, 20}}};
     }},
    {"min and max clamps",
     [](UiWorld& u) {
       Node root = full(Direction::column);
       root.align = Align::start;
       const auto r = u.node(root);
       // Each child meets a different limit: 400 is cut to 120, 10 is raised to 40, and a height
       // of 500 is cut to 10 per cent of 300, which is 30. The heights of 10 before it put the
       // last one at 20.
       Node wide;
       wide.width = Val::percent(100);
       wide.max_width = Val::px(120);
       wide.height = Val::px(10);
       Node narrow = sized(10, 10);
       narrow.min_width = Val::px(40);
       Node both = sized(10, 500);
       both.max_height = Val::percent(10);  // of 300
       return std::vector<Expect>{{u.node(wide, r), {0, 0, 120, 10}},
                                  {u.node(narrow, r), {0, 10, 40, 10}},
                                  {u.node(both, r), {0, 20, 10, 30}}};
     }},
    {"stretch across a column, inside padding",
     [](UiWorld& u) {
       Node root = full(Direction::column);
       root.padding = Edges::px(8);
       const auto r = u.node(root);
       // Neither child sets a width, so both stretch to 400 - 16 = 384; the maximum then cuts the
       // second to 100, and it stays at the start edge.
       Node bar;
       bar.height = Val::px(12);
       Node capped;
       capped.height = Val::px(12);
       capped.max_width = Val::px(100);
       return std::vector<Expect>{{u.node(bar, r), {8, 8, 384, 12}}, {u.node(capped, r), {8, 20, 100, 12}}};
     }},
    {"automatic size from the children",
     [](UiWorld& u) {
       Node box;
       box.position = Position::absolute;
       box.padding = Edges::px(5);
       box.column_gap = Val::px(4);
       box.align = Align::start;
       const auto b = u.node(box);
       // In the default row the width is 30 + 4 + 30 plus 10 of padding, or 74. The height is that
       // of the taller child plus padding, 20 + 10 = 30. The second child starts at 5 + 30 + 4 =
       // 39.
       return std::vector<Expect>{{b, {0, 0, 74, 30}}, {u.node(sized(30, 20), b), {5, 5, 30, 20}},
                                  {u.node(sized(30, 10), b), {39, 5, 30, 10}}};
     }},
    {"absolute offsets from each edge, taking no room",
     [](UiWorld& u) {
       Node root = full(Direction::column);
       root.padding = Edges::px(7);
       const auto r = u.node(root);
       Node tl = sized(50, 60);
       tl.position = Position::absolute;
       tl.offsets.left = Val::px(10);
       tl.offsets.top = Val::px(20);
       Node br = sized(40, 30);
       br.position = Position::absolute;
       br.offsets.right = Val::px(5);
       br.offsets.bottom = Val::px(15);
       // Percentage offsets are of the container's box, 400 by 300, and not of its padded content,
       // hence 200 and 150.
       Node pct = sized(10, 10);
       pct.position = Position::absolute;
       pct.offsets.left = Val::percent(50);
       pct.offsets.top = Val::percent(50);
       Node plain = sized(20, 20);
       plain.position = Position::absolute;  // no offsets: the content corner
       const auto a = u.node(tl, r);
       const auto flow = u.node(sized(100, 10), r);  // the absolute nodes take no room before it
       // From the right and bottom edges, 400 - 5 - 40 = 355 and 300 - 15 - 30 = 255. The padding
       // of 7 shifts the flow child and the absolute node without offsets, but not those with
       // offsets.
       return std::vector<Expect>{{a, {10, 20, 50, 60}}, {flow, {7, 7, 100, 10}}, {u.node(br, r), {355, 255, 40, 30}},
                                  {u.node(pct, r), {200, 150, 10, 10}}, {u.node(plain, r), {7, 7, 20, 20}}};
     }},
    {"display none takes no room, hidden keeps its place",
     [](UiWorld& u) {
       Node root = full(Direction::column);
       root.align = Align::start;
       const auto r = u.node(root);
       // Covers two ways of not showing: this node loses its box together with its child, while
       // the hidden one below keeps its 100 by 10. The last row therefore starts at 10, not at 0
       // or 20.
       Node gone = sized(100, 10);
       gone.display = Display::none;
       const auto a = u.node(gone, r);
       const auto under = u.node(sized(5, 5), a);
       const auto b = u.node(sized(100, 10), r);
       u.world.insert(b, Visibility::hidden);
       const auto b_child = u.node(sized(5, 5), b);
       const auto b_shown = u.node(sized(5, 5), b);
       // Shown although its parent is hidden. It starts at 5 because its invisible sibling still
       // takes up room in the row.
       u.world.insert(b_shown, Visibility::visible);
       const auto c = u.node(sized(100, 10), r);
       return std::vector<Expect>{{a, {0, 0, 0, 0, false}},      {under, {0, 0, 0, 0, false}},
                                  {b, {0, 0, 100, 10, false}},   {b_child, {0, 0, 5, 5, false}},
                                  {b_shown, {5, 0, 5, 5, true}}, {c, {0, 10, 100, 10, true}}};
     }},
    {"the UI scale multiplies pixel lengths, not per cents",
     [](UiWorld& u) {
       Node root = full(Direction::row);
       root.padding = Edges::px(5);
       root.align = Align::start;
       const auto r = u.node(root);
       Node half;
       half.width = Val::percent(50);
       half.height = Val::px(10);
       // Doubled, the padding is 10 and the fixed child 20 by 20. The other child gets half of the
       // 380 content width, 190, which is not doubled again, and starts at 10 + 20 = 30.
       return std::vector<Expect>{{r, {0, 0, 400, 300}}, {u.node(sized(10, 10), r), {10, 10, 20, 20}},
                                  {u.node(half, r), {30, 10, 190, 20}}};
     },
     2.0f},
};

TEST(Layout, RectanglesMatchTheWorkedCases) {
  // Every case gets a fresh world, so no nodes or scale carry over from the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UiWorld u(400, 300);
    // The layout reads the scale once at the start of a run, so it has to be in place before that.
    u.world.insert_resource(UiScale{c.scale});
    const auto expects = c.build(u);
    ui::layout::run(u.world);
    for (const Expect& e : expects) {
      const ComputedNode& got = u.computed(e.entity);
      EXPECT_FLOAT_EQ(got.x, e.rect.x);
      EXPECT_FLOAT_EQ(got.y, e.rect.y);
      EXPECT_FLOAT_EQ(got.width, e.rect.w);
      EXPECT_FLOAT_EQ(got.height, e.rect.h);
      EXPECT_EQ(got.visible, e.rect.visible);
    }
  }
}

TEST(Layout, RootsFollowTheirTargetCamera) {
  UiWorld u(400, 300);
  quor_engine::image::Image small;
  small.width = 64;
  small.height = 32;
  const auto handle = u.world.resource_mut<assets::Assets<quor_engine::image::Image>>()->add(small);
  // The image is 64 by 32, unlike the default target, so the size of a full root shows which
  // camera it followed.
  const auto other = u.world.spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{handle}});
  const auto on_default = u.node(full(Direction::row));
  const auto on_other = u.node(full(Direction::row));
  u.world.insert(on_other, TargetCamera{other});
  const auto on_dead = u.node(full(Direction::row));
  const auto dead = u.world.spawn();
  // Leaves a camera reference that is set but dead, which must not be treated like a root that
  // names no camera.
  u.world.despawn(dead);
  u.world.insert(on_dead, TargetCamera{dead});
  ui::layout::run(u.world);
  EXPECT_EQ(u.computed(on_other).camera, other);
  EXPECT_FLOAT_EQ(u.computed(on_other).width, 64);
  EXPECT_FLOAT_EQ(u.computed(on_other).height, 32);
  // Two cameras of order 0: the first found wins unless one is marked as the UI's default.
  u.world.insert(other, DefaultUiCamera{});
  ui::layout::run(u.world);
  EXPECT_EQ(u.computed(on_default).camera, other);
  // Children that are not nodes (a marker entity, say) are passed over.
  const auto plain = u.world.spawn();
  ecs::set_parent(u.world, plain, on_default);
  const auto after = u.node(sized(5, 5));
  ecs::set_parent(u.world, after, on_default);
  ui::layout::run(u.world);
  EXPECT_FLOAT_EQ(u.computed(after).width, 5);
  EXPECT_FALSE(u.world.has<ComputedNode>(plain));
  // A root whose camera is gone is not drawn anywhere.
  EXPECT_TRUE(u.computed(on_dead).camera.is_null());
  EXPECT_FALSE(u.computed(on_dead).visible);
}

// Valid once the layout has run; a higher number is drawn later, that is, on top.
std::uint32_t stack(const UiWorld& u, ecs::Entity e) { return u.computed(e).stack_index; }

// The expected order from bottom to top is `bottom`, `a`, `a_plain`, `b`, `a_top`, `tie_1`,
// `tie_2`, `top`, and the checks compare each neighbouring pair.
TEST(Layout, GlobalZWinsOverLocalOrderAndTiesGoByTreeOrder) {
  UiWorld u(100, 100);
  const auto a = u.node(sized(10, 10));
  const auto a_top = u.node(sized(5, 5), a);
  // The global z takes this node out of its parent's context, so it ends up above `b`, although
  // `b` is a later root than `a`.
  u.world.insert(a_top, GlobalZIndex{5});
  const auto a_plain = u.node(sized(5, 5), a);
  const auto b = u.node(sized(10, 10));
  u.world.insert(b, ZIndex{100});  // a high local z does not reach above a global one
  const auto tie_1 = u.node(sized(10, 10));
  u.world.insert(tie_1, GlobalZIndex{5});
  const auto tie_2 = u.node(sized(10, 10));
  u.world.insert(tie_2, GlobalZIndex{5});
  const auto bottom = u.node(sized(10, 10));
  u.world.insert(bottom, GlobalZIndex{lowest_z});
  const auto top = u.node(sized(10, 10));
  u.world.insert(top, GlobalZIndex{highest_z});
  ui::layout::run(u.world);

  EXPECT_LT(stack(u, bottom), stack(u, a));
  EXPECT_LT(stack(u, a), stack(u, a_plain));
  EXPECT_LT(stack(u, a_plain), stack(u, b));
  EXPECT_LT(stack(u, b), stack(u, a_top));
  // Same global z: a_top comes first in tree order, then the two later roots.
  EXPECT_LT(stack(u, a_top), stack(u, tie_1));
  EXPECT_LT(stack(u, tie_1), stack(u, tie_2));
  EXPECT_LT(stack(u, tie_2), stack(u, top));
}

// Local z-indices of 1, 0 and -1 reverse the order in which the siblings were added. The child of
// the first one moves with its parent and still comes after it.
TEST(Layout, LocalZOrdersSiblingsAndTheirSubtrees) {
  UiWorld u(100, 100);
  const auto root = u.node(sized(100, 100));
  const auto first = u.node(sized(10, 10), root);
  u.world.insert(first, ZIndex{1});
  const auto first_child = u.node(sized(5, 5), first);
  const auto second = u.node(sized(10, 10), root);
  const auto third = u.node(sized(10, 10), root);
  u.world.insert(third, ZIndex{-1});
  ui::layout::run(u.world);
  EXPECT_LT(stack(u, root), stack(u, third));
  EXPECT_LT(stack(u, third), stack(u, second));
  EXPECT_LT(stack(u, second), stack(u, first));
  EXPECT_LT(stack(u, first), stack(u, first_child));
}

TEST(Layout, AFrameWithoutChangeWritesNoComputedNode) {
  UiWorld u(200, 100);
  Node root = full(Direction::column);
  root.padding = Edges::px(4);
  const auto r = u.node(root);
  std::vector<ecs::Entity> rows;
  for (int i = 0; i < 10; ++i) rows.push_back(u.node(sized(20, 5), r));
  // Counts through the world's own change tracking, as a check on the number that `run` reports.
  const auto changed = [&] { return u.world.query<const ComputedNode>().changed<ComputedNode>().count(); };

  ui::layout::Stats stats;
  u.as_system([&](ecs::World& w) { stats = ui::layout::run(w); });
  // The root and its ten rows; none has a computed node yet, so all eleven are inserted.
  EXPECT_EQ(stats.nodes, 11u);
  EXPECT_EQ(stats.written, 11u);
  u.as_system([&](ecs::World& w) { stats = ui::layout::run(w); });
  EXPECT_EQ(stats.written, 0u);
  EXPECT_EQ(changed(), 0u);

  // Growing the third row moves only it and the rows after it.
  u.world.get_mut<Node>(rows[2])->height = Val::px(9);
  u.as_system([&](ecs::World& w) { stats = ui::layout::run(w); });
  // The third row grows from 5 to 9 and pushes down the seven after it, which makes 8 writes. The
  // root's size is a percentage of the target, so its own box stays the same.
  EXPECT_EQ(stats.written, 8u);
  EXPECT_EQ(changed(), 8u);
  EXPECT_FALSE(u.world.is_changed<ComputedNode>(rows[1]));
  EXPECT_TRUE(u.world.is_changed<ComputedNode>(rows[3]));
}

// Repeats the check on unchanged frames with the real systems in their schedule, where another
// system could also touch the computed nodes.
TEST(Layout, InAnAppAFrameWithoutUiChangeWritesNoComputedNode) {
  App app;
  app.add_plugin(ui::plugin());
  quor_engine::image::Image target;
  target.width = 320;
  target.height = 180;
  auto& images = app.world().insert_resource_if_absent<assets::Assets<quor_engine::image::Image>>();
  // Drawing to an image gives the layout a target size without any window.
  app.world().spawn_with(camera::Camera{}, render::view::RenderTarget{render::view::ImageTarget{images.add(target)}});
  Node root = full(Direction::column);
  root.align = Align::centre;
  const ecs::Entity r = app.world().spawn_with(root);
  const ecs::Entity label = app.world().spawn_with(Node{}, ui::text::Text{"Race Day"});
  ecs::set_parent(app.world(), label, r);
  const ecs::Entity box = app.world().spawn_with(sized(40, 20), BackgroundColour{Colour::srgb(0.2f, 0.4f, 0.6f)});
  ecs::set_parent(app.world(), box, r);

  // The system's closure keeps a share of the list, so both it and the test can use it across
  // updates.
  auto written = std::make_shared<std::vector<std::size_t>>();
  app.add_system(Stage::post_update, "count_written", [written](ecs::World& w) {
       written->push_back(w.query<const ComputedNode>().changed<ComputedNode>().count());
     }).after("ui_text");
  for (int i = 0; i < 3; ++i) app.update();
  ASSERT_EQ(written->size(), 3u);
  // The root, the label and the box are new in the first frame; the two frames after it change
  // nothing.
  EXPECT_EQ((*written)[0], 3u);
  EXPECT_EQ((*written)[1], 0u);
  EXPECT_EQ((*written)[2], 0u);
  // A new text re-centres its node only.
  app.world().get_mut<ui::text::Text>(label)->text = "Race Day!";
  app.update();
  EXPECT_EQ(written->back(), 1u);
  EXPECT_GT(app.world().get<ComputedNode>(label)->width, 0.0f);
}

}  // namespace
