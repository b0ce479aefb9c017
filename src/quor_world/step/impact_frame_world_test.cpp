/*
 * Builds nine boxes with different settings, ticks them together in one world, then ticks each
 * again in a world of its own and compares the two results. A `Box` describes one case, `box_of`
 * turns it into a body record, and `ticked` runs a single frame over a list of such records. The
 * comparison pairs body `i` of the shared world with body 0 of the lone one.
 */
#include "quor_world/step/impact_frame.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "quor_world/step/grouped_physical_frame.hpp"
#include "quor_world/testing/world_test_util.hpp"

// The frame as the world feeds it: islands solved side by side have their bodies read where they
// lie in the body records, a lone island from copies. Each box must end the same, to the bit,
// whichever way it was solved.
namespace quor_world::impact_frame {
namespace {

namespace body = contact_groups::body;
using grouped_physical_frame::BodyRecord;
using word_record::get;
using word_record::set;

struct Box {
  const char* name;
  float height;  // of the centre; 0.5 rests on the ground
  Vec4 velocity;
  // Must hold a callable even when there is nothing to change: `box_of` calls it unchecked, and an
  // empty `std::function` throws.
  std::function<void(BodyRecord&)> settings;
};

BodyRecord box_of(const Box& box, float x, std::uint32_t index) {
  test::BoxSettings s;
  s.position = Vec4{x, box.height, 0.0f, 1.0f};
  s.linear_velocity = box.velocity;
  s.wake_distance = 1e6f;
  BodyRecord b = test::box_record(s, index);
  // Runs last, on the finished record, so a case can override any word the box settings produced.
  box.settings(b);
  return b;
}

grouped_physical_frame::Output ticked(std::vector<BodyRecord> bodies) {
  grouped_physical_frame::Output w = test::world_of(std::move(bodies));
  w.manager.sleep_reference = grouped_physical_frame::SleepReference{Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 1.0f};
  contact_groups::Input in;
  in.bodies = w.groups.bodies;
  // These are 0-based indices, unlike the 1-based links stored in the records. Every body is
  // listed, so all of them start the frame active.
  for (std::uint32_t i = 0; i < in.bodies.size(); ++i) in.active_order.push_back(i);
  test::GroundPlane ground;
  // The record capacity of 64 has to cover the whole group: nine boxes with four ground corners
  // each come to 36 contacts.
  auto next = grouped_physical_frame::tick(in, w.manager, {}, contact_groups::Capacity{64, 0}, 0, &ground, {});
  // `error()` is evaluated only when the expectation fails, since the macro skips the streamed
  // text on success.
  EXPECT_TRUE(next.has_value()) << next.error().text();
  // After a refusal the empty output has no summaries, so the caller's size assertion stops the
  // test before it indexes a body.
  return next ? std::move(*next) : grouped_physical_frame::Output{};
}

TEST(ImpactFrameWorld, AnIslandBesideOthersEndsAsItEndsAlone) {
  // The two pending translation cases differ only in the `pending` flag. A plain box also stands
  // last, where anything carried over from the special ones would show.
  const std::vector<Box> boxes = {
      {"resting", 0.5f, {}, [](BodyRecord&) {}},
      {"sunk, so corrected", 0.47f, {}, [](BodyRecord&) {}},
      {"damped", 0.5f, {1.0f, 0.0f, 0.0f, 0.0f}, [](BodyRecord& b) { set(b, body::linear_damping, 3.0f); }},
      {"turning past its limit", 0.5f, {},
       [](BodyRecord& b) {
         set(b, body::angular_velocity, Vec4{0.0f, 2.0f, 0.0f, 0.0f});
         set(b, body::max_angular[1], 0.5f);
       }},
      {"dragged", 0.5f, {2.0f, 0.0f, 0.0f, 0.0f}, [](BodyRecord& b) { set(b, body::drag_positive[0], 0.5f); }},
      {"moved by a pending translation", 0.5f, {},
       [](BodyRecord& b) {
         set(b, body::pending_translation, Vec4{0.0f, 0.1f, 0.0f, 0.0f});
         set(b, body::pending, std::uint8_t{1});
       }},
      {"a pending translation not asked for", 0.5f, {},
       [](BodyRecord& b) { set(b, body::pending_translation, Vec4{0.0f, 0.1f, 0.0f, 0.0f}); }},
      {"judged by its wake distance", 0.5f, {1.0f, 0.0f, 0.0f, 0.0f},
       [](BodyRecord& b) { set(b, body::sleep_time, 0.0f); }},
      {"resting again", 0.5f, {}, [](BodyRecord&) {}},
  };
  std::vector<BodyRecord> all;
  for (std::uint32_t i = 0; i < boxes.size(); ++i) all.push_back(box_of(boxes[i], 3.0f * static_cast<float>(i), i));
  const grouped_physical_frame::Output together = ticked(all);
  // One summary per box proves that no islands merged; otherwise the comparison with a lone box
  // would mean nothing.
  ASSERT_EQ(together.summaries.size(), boxes.size());
  for (std::uint32_t i = 0; i < boxes.size(); ++i) {
    SCOPED_TRACE(boxes[i].name);
    // Position must match the shared world because rounding depends on it, while the index
    // restarts at 0. Box 4 stands at x = 12 in both worlds but is body 0 here.
    const grouped_physical_frame::Output alone = ticked({box_of(boxes[i], 3.0f * static_cast<float>(i), 0)});
    ASSERT_EQ(alone.summaries.size(), 1u);
    const BodyRecord& a = together.groups.bodies[i];
    const BodyRecord& b = alone.groups.bodies[0];
    // Fields are compared one by one because whole records also hold links, such as `active_next`,
    // that depend on a body's place in its list.
    EXPECT_TRUE(bits_equal(get(a, body::physical_pose), get(b, body::physical_pose)));
    EXPECT_TRUE(bits_equal(get(a, body::published_pose), get(b, body::published_pose)));
    EXPECT_TRUE(bits_equal(get(a, body::world_inverse_inertia), get(b, body::world_inverse_inertia)));
    EXPECT_TRUE(bits_equal(get(a, body::linear_velocity), get(b, body::linear_velocity)));
    EXPECT_TRUE(bits_equal(get(a, body::angular_velocity), get(b, body::angular_velocity)));
    EXPECT_TRUE(bits_equal(get(a, body::contact_impulse), get(b, body::contact_impulse)));
    EXPECT_TRUE(bits_equal(get(a, body::pending_translation), get(b, body::pending_translation)));
    // Compared as the stored word, so this check is exact to the bit too.
    EXPECT_EQ(a[body::sleep_timer.word()], b[body::sleep_timer.word()]);
    EXPECT_EQ(get(a, body::pending), get(b, body::pending));
    EXPECT_EQ(a[body::sleep_status.word()], b[body::sleep_status.word()]);
  }
}

}  // namespace
}  // namespace quor_world::impact_frame
