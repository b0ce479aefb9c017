/*
 * Checks the drum's easing, the choice lists and the per-frame update against a carousel built
 * from sample files in a temporary directory. The fixture loads and spawns on the calling thread,
 * so a test can ask for views as soon as it is constructed. Each simulated frame writes the
 * requested view and the elapsed time into world resources, calls the update directly and hands
 * back what it printed. The tests then read entities, materials and meshes out of the world, so
 * what one frame leaves behind carries into the next within a test.
 */
#include "quor_app/osd/livery_carousel/live.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"
#include "quor_tools/career/data.hpp"

namespace lc = quor_app::livery_carousel;
namespace rv = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// The view borrows the vector's storage, so it is good only while those bytes live; the loops
// below use it within one iteration.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The sample's carousel spawned under a main view camera; the update runs by `frame`.
struct Spawned {
  // Declared before the app so that it is destroyed after it: the directory outlives everything
  // the app holds.
  quor_fixtures::TempDir dir;
  quor_engine::App app;
  Entity main;

  Spawned() {
    for (const auto& [path, bytes] : quor_fixtures::sample_front_end::files()) dir.write(path, chars(bytes));
    for (const auto& [path, bytes] : quor_fixtures::osd_dial::files()) dir.write(path, chars(bytes));
    // The starter runs the job before it returns, so no thread has to be waited for. Passing `off`
    // explicitly uses the overload that does not consult the diagnostics settings, which keeps the
    // result independent of the environment.
    lc::install(app, dir.path(), {"stripes"}, false, [](std::function<void()> job) {
      job();
      return true;
    });
    // Has to come before the spawn, which waits for a main view camera before it takes the
    // loader's outcome.
    main = app.world().spawn_with(quor_app::ViewerCamera{});
    testing::internal::CaptureStdout();
    lc::spawn(app.world());
    (void)testing::internal::GetCapturedStdout();
  }
  World& world() { return app.world(); }
  // Usable only after a successful spawn; the resource pointer is dereferenced without a check.
  lc::Live& live() { return *world().resource_mut<lc::Live>(); }

  // One update of `dt` seconds showing `view`; returns what it printed.
  std::string frame(std::optional<lc::View> view, float dt = 0.0f) {
    world().resource_mut<lc::Shown>()->view = std::move(view);
    // No app loop runs here to advance the clock, so the frame time is written by hand. A new list
    // settles even with the default of zero seconds, but a move within the same list needs time to
    // pass.
    auto& real = world().insert_resource_if_absent<quor_engine::time::RealTime>();
    real.delta = quor_engine::time::from_seconds(dt);
    testing::internal::CaptureStdout();
    lc::update(world());
    return testing::internal::GetCapturedStdout();
  }

  // The visible instances of the items of `role` and `kind`, by slot.
  std::set<std::int32_t> visible(lc::Role role, lc::Kind kind) {
    // A set, because several items can share a role and kind: their instances at one slot count
    // once.
    std::set<std::int32_t> out;
    for (const Entity e : world().query<const lc::Pill>().entities()) {
      const lc::Pill& pill = *world().get<lc::Pill>(e);
      const lc::Item& item = live().items[pill.item];
      // Arrows carry no slot and belong to no single value, so they are left out before the slot
      // is read.
      if (item.role != role || item.kind != kind || !pill.slot) continue;
      if (*world().get<rv::Visibility>(e) != rv::Visibility::hidden) out.insert(*pill.slot);
    }
    return out;
  }
  // Returns the first match, or a default entity when there is none. An arrow's empty slot never
  // equals a number, so arrows cannot match.
  Entity instance(lc::Role role, lc::Kind kind, std::int32_t slot) {
    for (const Entity e : world().query<const lc::Pill>().entities()) {
      const lc::Pill& pill = *world().get<lc::Pill>(e);
      const lc::Item& item = live().items[pill.item];
      if (item.role == role && item.kind == kind && pill.slot == slot) return e;
    }
    return {};
  }
};

lc::View colours(std::size_t n, std::size_t index) {
  lc::View view;
  view.kind = lc::Kind::Colour;
  for (std::size_t i = 0; i < n; ++i) {
    // Red identifies the value: value 29 gives 232. The byte wraps at value 32, which would repeat
    // value 0, so lists should stay at 32 values or fewer to remain distinct.
    view.contents.emplace_back(lc::Colour{{static_cast<std::uint8_t>(i * 8), 16, 32}});
  }
  view.index = index;
  return view;
}

}  // namespace

TEST(LiveryCarouselDrum, EasesWithinAListAndJumpsToAnother) {
  lc::Drum drum;
  drum.step(lc::Kind::Colour, 10, 3, 0.0f);  // a new list: no easing
  EXPECT_FLOAT_EQ(drum.position(), 3.0f);
  drum.step(lc::Kind::Colour, 10, 4, 0.1f);
  EXPECT_FLOAT_EQ(drum.position(), 3.625f);  // u 0.5: e = 0.5 + 0.25 - 0.125
  // A second move starts from where the first had got to.
  drum.step(lc::Kind::Colour, 10, 5, 0.1f);
  EXPECT_FLOAT_EQ(drum.from, 3.625f);
  // The remaining way is 5 - 3.625 = 1.375, and 0.1 s again eases 0.625 of it, which gives about
  // 4.484.
  EXPECT_FLOAT_EQ(drum.position(), 3.625f + 1.375f * 0.625f);
  // Elapsed time reaches 0.6 s, three times the easing time; u is clamped to 1, where e = 1 + 1 -
  // 1 = 1.
  drum.step(lc::Kind::Colour, 10, 5, 0.5f);
  EXPECT_FLOAT_EQ(drum.position(), 5.0f);  // settled, never beyond
  // Another kind, or another count, jumps.
  drum.step(lc::Kind::Pattern, 10, 1, 0.01f);
  // Easing from 5 towards 1 would have reached only about 4.79 after 0.01 s, so an exact 1 shows
  // the jump.
  EXPECT_FLOAT_EQ(drum.position(), 1.0f);
  drum.step(lc::Kind::Pattern, 11, 7, 0.01f);
  EXPECT_FLOAT_EQ(drum.position(), 7.0f);
}

TEST(LiveryCarouselDrum, TheBaseRoundsHalvesAwayFromZero) {
  // 0.5 and 2.5 tell this rule from rounding halves to even, and -2.5 tells it from adding a half
  // and taking the floor, which would give -2.
  const std::pair<float, std::int32_t> cases[] = {{2.5f, 3}, {2.49f, 2}, {-2.5f, -3}, {0.5f, 1}, {3.625f, 4}};
  for (const auto& [p, b] : cases) EXPECT_EQ(lc::base_of(p), b) << p;
}

TEST(LiveryCarouselView, TakesTheListOfItsKindAtTheCurrentIdentifier) {
  quor_tools::career::data::LiveryChoices choices;
  // The identifiers have a gap on purpose: 5 sits at index 2, so an identifier taken for a
  // position would be caught.
  choices.colours = {{1, 200, 16, 16}, {2, 240, 240, 240}, {5, 1, 2, 3}};
  choices.patterns = {{1, "stripes"}, {4, "checks"}};
  // Numbers have no separate identifier: the value itself is looked up, and its decimal text
  // becomes the content.
  choices.numbers = {7, 12};
  const auto colour = lc::View::of(lc::Kind::Colour, choices, 5);
  EXPECT_EQ(colour.index, 2u);
  ASSERT_EQ(colour.contents.size(), 3u);
  EXPECT_EQ(colour.contents[1], lc::Content(lc::Colour{{240, 240, 240}}));
  const auto pattern = lc::View::of(lc::Kind::Pattern, choices, 4);
  EXPECT_EQ(pattern.index, 1u);
  EXPECT_EQ(pattern.contents[0], lc::Content(lc::Pattern{"stripes"}));
  const auto number = lc::View::of(lc::Kind::Number, choices, 12);
  EXPECT_EQ(number.index, 1u);
  EXPECT_EQ(number.contents[1], lc::Content(lc::Number{"12"}));
  // An identifier not in the list shows the first value.
  EXPECT_EQ(lc::View::of(lc::Kind::Colour, choices, 99).index, 0u);
}

TEST(LiveryCarouselUpdate, ShowsOnlyTheSlotsWithAValue) {
  Spawned s;
  const Entity camera = s.live().camera;
  EXPECT_FALSE(s.world().get<quor_engine::camera::Camera>(camera)->active);
  // With the drum at 29, slots -12 to 12 stand for values 17 to 41. The list ends at 29, so slots
  // 1 to 12 have nothing to show.
  s.frame(colours(30, 29));
  EXPECT_TRUE(s.world().get<quor_engine::camera::Camera>(camera)->active);
  EXPECT_EQ(*s.world().get<quor_engine::ui::node::Visibility>(s.live().display), quor_engine::ui::node::Visibility::inherited);
  std::set<std::int32_t> last;
  for (std::int32_t slot = -12; slot <= 0; ++slot) last.insert(slot);
  EXPECT_EQ(s.visible(lc::Role::pill, lc::Kind::Colour), last);
  // The other kinds' pills stay hidden.
  EXPECT_TRUE(s.visible(lc::Role::pill, lc::Kind::Pattern).empty());
  EXPECT_TRUE(s.visible(lc::Role::pill, lc::Kind::Number).empty());

  // The count changes from 30 to 5, so the drum jumps to 0 without any time passing. Negative
  // slots now fall before the list and slots above 4 after it.
  s.frame(colours(5, 0));
  EXPECT_EQ(s.visible(lc::Role::pill, lc::Kind::Colour), (std::set<std::int32_t>{0, 1, 2, 3, 4}));

  // Nothing shown: the camera stops and the display hides.
  s.frame(std::nullopt);
  EXPECT_FALSE(s.world().get<quor_engine::camera::Camera>(camera)->active);
  EXPECT_EQ(*s.world().get<quor_engine::ui::node::Visibility>(s.live().display), quor_engine::ui::node::Visibility::hidden);
}

TEST(LiveryCarouselUpdate, EachPillWearsItsOwnValue) {
  Spawned s;
  s.frame(colours(5, 2));
  auto& materials = *s.world().resource_mut<quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>>();
  // The pill at slot -1 shows value 1 (the drum is at 2): red 8 / 255.
  for (const std::int32_t slot : {-2, -1, 0, 2}) {
    const Entity e = s.instance(lc::Role::pill, lc::Kind::Colour, slot);
    const auto* material = materials.get(s.world().get<quor_engine::render::material::MeshMaterial3d>(e)->material);
    ASSERT_NE(material, nullptr);
    // The uniform block is raw bytes, so it is copied into a typed value instead of being read
    // through a cast pointer.
    const auto& block = material->extension->uniforms.at(quor_app::fe3d::binding::values);
    quor_app::fe3d::Values values;
    std::memcpy(&values, block.data(), sizeof(values));
    // Bytes are divided by 255 with no gamma curve: slot 2 shows value 4, whose red is 32 / 255,
    // about 0.125.
    EXPECT_FLOAT_EQ(values.colour[0], static_cast<float>((2 + slot) * 8) / 255.0f) << slot;
    EXPECT_FLOAT_EQ(values.colour[1], 16.0f / 255.0f) << slot;
  }
  // The pill at the drum's position faces the camera; one value on, it has turned about the
  // group's vertical by 0.0145 rad (40 units out: about 0.58 along the row).
  const auto* front = s.world().get<quor_engine::transform::Transform>(s.instance(lc::Role::pill, lc::Kind::Colour, 0));
  const auto* next = s.world().get<quor_engine::transform::Transform>(s.instance(lc::Role::pill, lc::Kind::Colour, 1));
  EXPECT_NEAR(front->translation.x, 0.0f, 1e-4f);
  EXPECT_NEAR(next->translation.x, 40.0f * std::sin(0.0145f), 1e-3f);
  // Turning about the vertical moves a pill sideways and in depth, so its height stays the same.
  EXPECT_NEAR(next->translation.y, 1.2f, 1e-4f);

  // Values shown again reuse their materials.
  EXPECT_EQ(s.live().content_materials.size(), 5u);
  // The drum eases from 2 to about 2.30 and then part of the way back, so the same five values
  // stay in view and no new material is due.
  s.frame(colours(5, 3), 0.05f);
  s.frame(colours(5, 2), 0.05f);
  EXPECT_EQ(s.live().content_materials.size(), 5u);
}

TEST(LiveryCarouselUpdate, OneColourInTwoPlacesMakesOneMaterial) {
  Spawned s;
  lc::View view;
  view.kind = lc::Kind::Colour;
  // Equal contents at two positions: the material is keyed by content, so the place in the list
  // must not create a second one.
  view.contents = {lc::Colour{{9, 9, 9}}, lc::Colour{{9, 9, 9}}};
  s.frame(view);
  EXPECT_EQ(s.live().content_materials.size(), 1u);
  const auto material_of = [&](std::int32_t slot) {
    return s.world().get<quor_engine::render::material::MeshMaterial3d>(s.instance(lc::Role::pill, lc::Kind::Colour, slot))->material;
  };
  EXPECT_TRUE(material_of(0) == material_of(1));
}

TEST(LiveryCarouselUpdate, ThePictureTakesThePatternAndTheNumberItsText) {
  Spawned s;
  lc::View view;
  view.kind = lc::Kind::Pattern;
  // The fixture was loaded with the stripes picture only, so checks is a valid pattern without a
  // picture.
  view.contents = {lc::Pattern{"stripes"}, lc::Pattern{"checks"}};
  s.frame(view);
  const Entity stripes = s.instance(lc::Role::picture, lc::Kind::Pattern, 0);
  const Entity checks = s.instance(lc::Role::picture, lc::Kind::Pattern, 1);
  const auto material_of = [&](Entity e) { return s.world().get<quor_engine::render::material::MeshMaterial3d>(e)->material; };
  const std::size_t picture_def = s.live().items[s.world().get<lc::Pill>(stripes)->item].material;
  EXPECT_FALSE(material_of(stripes) == s.live().materials[picture_def]);
  EXPECT_TRUE(material_of(checks) == s.live().materials[picture_def]);  // no picture: the base

  lc::View numbers;
  numbers.kind = lc::Kind::Number;
  numbers.contents = {lc::Number{"7"}, lc::Number{"12"}};
  s.frame(numbers);
  const Entity seven = s.instance(lc::Role::number, lc::Kind::Number, 0);
  const Entity twelve = s.instance(lc::Role::number, lc::Kind::Number, 1);
  const auto mesh_of = [&](Entity e) { return s.world().get<quor_engine::render::mesh::Mesh3d>(e)->mesh; };
  // Each text needs its own geometry, so the two numbers differ by mesh rather than by material.
  EXPECT_FALSE(mesh_of(seven) == mesh_of(twelve));
  EXPECT_EQ(s.live().number_meshes.size(), 2u);
}

TEST(LiveryCarouselUpdate, ReportsTheShownValueOnlyWhenItChanges) {
  Spawned s;
  // `pills` counts the values in the list, not the 25 instances of each item.
  EXPECT_EQ(s.frame(colours(4, 1)), "livery_carousel version=1 event=shown kind=colour pills=4 index=1\n");
  EXPECT_EQ(s.frame(colours(4, 1), 0.1f), "");
  // The report follows the request, not the drum, which is only part of the way to 2 after 0.1 s.
  EXPECT_EQ(s.frame(colours(4, 2), 0.1f), "livery_carousel version=1 event=shown kind=colour pills=4 index=2\n");
  lc::View pattern;
  pattern.kind = lc::Kind::Pattern;
  pattern.contents = {lc::Pattern{"stripes"}};
  pattern.index = 0;
  EXPECT_EQ(s.frame(pattern), "livery_carousel version=1 event=shown kind=pattern pills=1 index=0\n");
}

TEST(LiveryCarouselResize, FollowsTheMainViewButNotAZeroSide) {
  Spawned s;
  // Nothing is rendered here, so the main view's size is supplied by hand.
  rv::CameraView view;
  view.target_width = 640;
  view.target_height = 360;
  s.world().insert(s.main, view);
  lc::resize(s.world());
  auto& images = *s.world().resource_mut<quor_engine::assets::Assets<lc::Image>>();
  EXPECT_EQ(images.get(s.live().target)->width, 640u);
  // One zero side is enough to keep the old image: the height still reads 360, and both the image
  // and the recorded size must stay as they were.
  view.target_width = 0;
  s.world().insert(s.main, view);
  lc::resize(s.world());
  EXPECT_EQ(images.get(s.live().target)->width, 640u);
  EXPECT_EQ(s.live().size, (std::array<std::uint32_t, 2>{640, 360}));
}
