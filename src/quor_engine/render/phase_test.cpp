/*
 * Checks how render phases order, batch and draw their items. The first three tests build phases
 * by hand: two read back the order and the batch ranges that sorting leaves, and one runs
 * recording commands through the draw functions without a render pass. The last two spawn meshes
 * in an offscreen app and let it queue the items itself, then look at a texel of the rendered
 * image or at the batch sizes in the view's phases.
 */
#include "quor_engine/render/phase.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "quor_engine/render/material.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace {

using namespace quor_engine;
using namespace quor_engine::render;
using phase::Item;
using phase::Range;

// The main entity's index is the render entity's plus 100, so the two cannot be confused in a
// result. With the default pipeline and batch key, items made here are compatible with one
// another.
Item item(std::uint32_t index, pipeline::Id pipeline = 0, std::uint64_t batch_key = 0) {
  Item i;
  i.entity = ecs::Entity{index, 0};
  i.main = ecs::Entity{index + 100, 0};
  i.pipeline = pipeline;
  i.batch_key = batch_key;
  return i;
}

// Lists entity indices in the phase's current item order, so a whole sort can be compared with one
// list.
std::vector<std::uint32_t> order(const phase::Phase& p) {
  std::vector<std::uint32_t> out;
  for (const Item& i : p.items()) out.push_back(i.entity.index);
  return out;
}

TEST(Phase, TransparentItemsSortFarthestFirstFromTheirSortPositions) {
  phase::Phase p(phase::Kind::transparent);
  const math::Vec3 eye{0, 0, 10};
  for (std::uint32_t i = 0; i < 4; ++i) {
    Item it = item(i);
    it.sort_position = math::Vec3{0, 0, static_cast<float>(i)};  // entity 0 farthest
    p.add(it);
  }
  Item fixed = item(9);
  fixed.distance = 9.5f;  // no sort position: keeps its distance
  p.add(fixed);
  p.sort(eye);
  // From the eye at z = 10 the entities lie 10, 9, 8 and 7 away, and the fixed 9.5 falls between
  // the first two.
  EXPECT_EQ(order(p), (std::vector<std::uint32_t>{0, 9, 1, 2, 3}));
  // Equal distances keep entity order.
  phase::Phase ties(phase::Kind::transparent);
  // Added out of order, so that neither insertion order nor its reverse could pass for entity
  // order.
  for (std::uint32_t i : {3u, 1u, 2u}) {
    Item it = item(i);
    it.sort_position = math::Vec3{0, 0, 0};
    ties.add(it);
  }
  ties.sort(eye);
  EXPECT_EQ(order(ties), (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(Phase, BatchRangesSpanExactlyTheCompatibleNeighbours) {
  phase::Phase p(phase::Kind::opaque);
  // Two bins of pipeline 1 (keys 5 and 6), one of pipeline 2; one item drawn with indices.
  p.add(item(0, 2, 5));
  p.add(item(1, 1, 5));
  p.add(item(2, 1, 6));
  p.add(item(3, 1, 5));
  p.add(item(4, 1, 5));
  // Same pipeline and key as entities 1, 3 and 4, but drawn with indices, so it must start a batch
  // of its own.
  Item indexed = item(5, 1, 5);
  indexed.indexed = true;
  p.add(indexed);
  p.sort({});
  EXPECT_EQ(order(p), (std::vector<std::uint32_t>{1, 3, 4, 5, 2, 0}));
  // A covered item has a range that starts and ends at its own position: items 1 and 2 belong to
  // the batch {0, 3} held by item 0.
  const std::vector<Range> ranges{{0, 3}, {1, 1}, {2, 2}, {3, 4}, {4, 5}, {5, 6}};
  for (std::size_t i = 0; i < ranges.size(); ++i) EXPECT_EQ(p.items()[i].batch, ranges[i]) << "item " << i;

  // Transparent neighbours batch only where the sort leaves them together.
  phase::Phase t(phase::Kind::transparent);
  // With the view at the origin these depths give the order 0, 1, 2, 3. Entity 0 shares key 7 with
  // entities 2 and 3, but entity 1 with key 8 sorts in between and keeps it apart.
  const float depths[] = {4, 3, 2, 1};
  const std::uint64_t keys[] = {7, 8, 7, 7};
  for (std::uint32_t i = 0; i < 4; ++i) {
    Item it = item(i, 1, keys[i]);
    it.sort_position = math::Vec3{0, 0, -depths[i]};
    t.add(it);
  }
  t.sort({});
  EXPECT_EQ(t.items()[0].batch, (Range{0, 1}));
  EXPECT_EQ(t.items()[1].batch, (Range{1, 2}));
  EXPECT_EQ(t.items()[2].batch, (Range{2, 4}));
  EXPECT_EQ(t.items()[3].batch.size(), 0u);
}

TEST(DrawFunctions, CommandsRunInOrderUntilOneSkipsOrFails) {
  phase::DrawFunctions functions;
  std::vector<std::string> ran;
  // Makes a command that logs its name and the size of its batch, then returns a fixed result.
  // `ran` is held by reference and must outlive the functions; name and result are copied, because
  // the parameters are gone when the command runs.
  const auto step = [&](std::string name, phase::CommandResult result) {
    return [&ran, name, result](phase::DrawContext& c, const Item&, std::span<const Item> batch) {
      ran.push_back(name + ":" + std::to_string(batch.size()));
      if (result == phase::CommandResult::failure) c.error = name + " failed";
      return result;
    };
  };
  const auto ok = functions.add({"ok", {step("a", phase::CommandResult::success), step("b", phase::CommandResult::success)}});
  const auto skips = functions.add({"skips", {step("c", phase::CommandResult::skip), step("never", phase::CommandResult::success)}});
  const auto fails = functions.add({"fails", {step("d", phase::CommandResult::failure)}});
  EXPECT_EQ(functions.find("skips"), skips);
  EXPECT_FALSE(functions.find("absent").has_value());

  phase::Phase p(phase::Kind::opaque);
  for (std::uint32_t i = 0; i < 5; ++i) {
    Item it = item(i);
    // Entities 0 and 1 take `ok`, 2 and 3 take `skips`, 4 takes `fails`. They are added already
    // grouped by function, so batch() works without a sort and gives runs of 2, 2 and 1.
    it.draw_function = i < 2 ? ok : i < 4 ? skips : fails;
    p.add(it);
  }
  p.batch();
  view::ExtractedView v;
  ecs::World world;
  // The pass can be null because the recording commands do not touch it.
  phase::DrawContext context{world, ecs::Entity{}, v, nullptr, {}};
  const phase::Outcome outcome = phase::render(functions, context, p);
  // Commands run once per batch, not once per item. The skip returned by `c` ends that draw before
  // `never`, yet rendering goes on to the next batch and reaches `d`.
  EXPECT_EQ(ran, (std::vector<std::string>{"a:2", "b:2", "c:2", "d:1"}));
  EXPECT_EQ(outcome.drawn, 1u);
  EXPECT_EQ(outcome.skipped, 1u);
  EXPECT_EQ(outcome.failed, 1u);
  EXPECT_EQ(outcome.first_error, "d failed");

  // A replaced function serves every item that carries its id.
  ASSERT_TRUE(functions.replace(skips, {"counted", {step("e", phase::CommandResult::success)}}));
  ran.clear();
  (void)phase::render(functions, context, p);
  // The items were neither rebuilt nor batched again: the id they carry now leads to the new
  // function, which gets the same run of 2.
  EXPECT_EQ(ran, (std::vector<std::string>{"a:2", "b:2", "e:2", "d:1"}));
  EXPECT_FALSE(functions.replace(99, {}));
}

// Unlit, so the expected texels follow from base colour and blending alone, with no light to
// account for.
material::StandardMaterial unlit(std::array<float, 4> colour, material::AlphaMode mode) {
  material::StandardMaterial m;
  m.base_colour = colour;
  m.unlit = true;
  m.alpha_mode = mode;
  m.cull.reset();
  return m;
}

// Two blended plates, one in front of the other: drawn far to near, unless a sort centre puts
// the near plate's centre behind the far one.
TEST(Phase, TransparentOrderFollowsDistanceAndTheSortCentreOnScreen) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(16, 16));
  const ecs::Entity camera = render::testing::spawn_front_camera(app, target, 2.0f);
  const auto plate = render::testing::add_mesh(app, mesh::quad(1.0f, 1.0f));
  const std::array<float, 4> red{1, 0, 0, 0.5f};
  const std::array<float, 4> blue{0, 0, 1, 0.5f};
  const ecs::Entity near = render::testing::spawn_drawn(
      app, plate, render::testing::add_material(app, unlit(red, material::AlphaMode::blend)),
      transform::Transform::from_translation({0, 0, 1}).affine());
  render::testing::spawn_drawn(app, plate, render::testing::add_material(app, unlit(blue, material::AlphaMode::blend)),
                               transform::Transform::from_translation({0, 0, 0}).affine());
  // Runs two frames, then reads the target where the world origin appears. A failed screenshot
  // gives a texel of zeros, which the checks on red and blue would reject.
  const auto centre_texel = [&] {
    for (int i = 0; i < 2; ++i) app.update();
    const auto shot = render::testing::screenshot(app, target);
    const auto [x, y] = render::testing::pixel_of(app, camera, {0, 0, 0});
    return shot ? render::testing::texel(*shot, x, y) : std::array<std::uint8_t, 4>{};
  };
  // Blue then red over black: red 0.5, blue 0.25; red then blue: red 0.25, blue 0.5.
  const auto code = [](float v) { return render::testing::srgb_code(v); };
  const auto by_distance = centre_texel();
  EXPECT_NEAR(by_distance[0], code(0.5f), 1);
  EXPECT_NEAR(by_distance[2], code(0.25f), 1);
  // The near plate stands at z = 1, so a mesh-space centre of -10 puts its sort position at z =
  // -9, behind the blue plate at 0. The geometry does not move; the draw order alone changes.
  render::testing::render(app).world().resource_mut<phase::SortCentres>()->set(near, {0, 0, -10});
  const auto by_centre = centre_texel();
  EXPECT_NEAR(by_centre[0], code(0.25f), 1);
  EXPECT_NEAR(by_centre[2], code(0.5f), 1);
}

// Three cubes of one mesh and material and one of another material: the opaque phase holds one
// batch of three and one of one, and all four are drawn.
TEST(Phase, QueuedItemsOfOneMeshAndMaterialDrawAsOneBatch) {
  QUOR_OFFSCREEN_APP(app);
  const auto target = render::testing::add_image(app, render::testing::target_image(32, 32));
  render::testing::spawn_scene_camera(app, target, {0, 0, 0, 1}, {0, 0, 8}, {0, 0, 0});
  const auto cube = render::testing::add_mesh(app, mesh::cube());
  const auto shared = render::testing::add_material(app, {});
  const auto other = render::testing::add_material(app, unlit({1, 1, 0, 1}, material::AlphaMode::opaque));
  for (float x : {-2.0f, 0.0f, 2.0f}) render::testing::spawn_drawn(app, cube, shared, transform::Transform::from_translation({x, 1, 0}).affine());
  render::testing::spawn_drawn(app, cube, other, transform::Transform::from_translation({0, -1.5f, 0}).affine());
  for (int i = 0; i < 3; ++i) app.update();
  std::vector<std::uint32_t> batches;
  render::testing::render(app).world().query<const phase::ViewPhases>().for_each([&](ecs::Entity, const phase::ViewPhases& phases) {
    for (const Item& i : phases[phase::Kind::opaque].items()) batches.push_back(i.batch.size());
  });
  // Which bin comes first is not under test, so the sizes are sorted. The two zeros are the cubes
  // covered by the batch of three.
  std::ranges::sort(batches);
  EXPECT_EQ(batches, (std::vector<std::uint32_t>{0, 0, 1, 3}));
}

}  // namespace
