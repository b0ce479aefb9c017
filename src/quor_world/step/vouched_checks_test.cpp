#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_world/step/impact_frame.hpp"
#include "quor_world/step/physical_world.hpp"
#include "quor_world/testing/impact_box.hpp"
#include "quor_world/testing/world_test_util.hpp"

// Islands prepared side by side have their frame and step leave out what the advance checked
// before them (impact_frame::Input::vouched). What each part leaves out is refused by the check
// it stands for, with the message the advance always gave, and a frame vouched for gives the bits
// a fully checked one gives.
namespace quor_world::physical_world {
namespace {

using test::BoxSettings;
namespace body = contact_groups::body;
namespace record = contact_groups::record;
namespace gw = grouped_physical_frame;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// `count` boxes resting on the ground, one island each: one box is solved by itself, fully
// checked; twenty wait side by side, their inputs vouched for.
World boxes(std::size_t count) {
  std::vector<contact_groups::BodyRecord> bodies;
  for (std::size_t i = 0; i < count; ++i) {
    BoxSettings s;
    s.sleep_time = 3.4028235e38f;
    s.position = Vec4{2.0f * static_cast<float>(i % 20), 0.49f, 2.0f * static_cast<float>(i / 20), 1.0f};
    bodies.push_back(test::box_record(s, static_cast<std::uint32_t>(i)));
  }
  return test::world_of(std::move(bodies), 4 * count + 8);
}

std::string outcome(const Result<Advanced>& r) { return r ? std::string("accepted") : r.error().text(); }

std::string advanced(const World& world, gw::GeometryProvider* provider = nullptr) {
  test::GroundPlane ground;
  return outcome(advance_with_geometry_provider_counted(world, world.groups.records, 0, {},
                                                        provider != nullptr ? provider : &ground));
}

// The ground's records, one of them (the `which`-th appended) changed.
class Spoiling final : public gw::GeometryProvider {
 public:
  std::size_t which = 0;
  std::function<void(contact_groups::ContactRecord&)> spoil;
  [[nodiscard]] Result<void> contacts(std::span<const contact_groups::BodyRecord> bodies, std::uint64_t free,
                                      std::vector<contact_groups::ContactRecord>& out) override {
    const std::size_t before = out.size();
    QUOR_TRY(ground_.contacts(bodies, free, out));
    if (before + which < out.size()) spoil(out[before + which]);
    return {};
  }

 private:
  test::GroundPlane ground_;
};

// The settings every island shares, tested once an advance for the islands side by side: a
// setting, a material word, the correction, the gravity or a time step too short that either
// check refuses is refused side by side as by itself, with the message it always had.
TEST(VouchedChecks, ASharedSettingIsRefusedSideBySideAsByItself) {
  struct Case {
    const char* name;
    std::function<void(gw::Manager&)> spoil;
    const char* message;
  };
  const char* step = "invalid impact step input";
  const char* frame = "invalid impact frame input";
  std::vector<Case> cases = {
      {"time scale", [](gw::Manager& m) { m.time_scale = nan; }, step},
      {"response rate", [](gw::Manager& m) { m.response_rate = inf; }, step},
      {"mass scale", [](gw::Manager& m) { m.mass_scale = -inf; }, step},
      {"inverse mass scale", [](gw::Manager& m) { m.inverse_mass_scale = nan; }, step},
      {"default compliance", [](gw::Manager& m) { m.default_compliance = inf; }, step},
      {"default bias factor", [](gw::Manager& m) { m.default_bias_factor = nan; }, step},
      {"penetration allowance", [](gw::Manager& m) { m.penetration_allowance = -inf; }, step},
      {"response limit", [](gw::Manager& m) { m.response_limit = nan; }, step},
      {"torque scale", [](gw::Manager& m) { m.torque_scale = inf; }, step},
      {"torque normal limit", [](gw::Manager& m) { m.torque_normal_limit = nan; }, step},
      // The step's time h = delta × time scale, and 1 / h, must be finite and above zero.
      {"time step too short", [](gw::Manager& m) { m.time_scale = 1e-38f; }, step},
      // Long enough at its own time scale, too short at the scale of 1 the frame gives its step.
      {"time step too short once the frame scales it",
       [](gw::Manager& m) {
         m.delta = 0x1p-128f;
         m.time_scale = 1.01f;
       },
       step},
      {"correction rate", [](gw::Manager& m) { m.correction->correction_rate = nan; }, frame},
      {"correction scale", [](gw::Manager& m) { m.correction->correction_scale = inf; }, frame},
      {"correction iterations", [](gw::Manager& m) { m.correction->iterations = 33; }, frame},
      {"gravity", [](gw::Manager& m) { m.gravity.z = nan; }, frame},
  };
  for (std::size_t k = 0; k < contact_rows::Material{}.size(); ++k) {
    // Contacts without shapes take the third material; the others are tested all the same.
    cases.push_back({"material word", [k](gw::Manager& m) { m.materials[k % 3][k] = k % 2 == 0 ? nan : -inf; }, step});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World alone = boxes(1);
    c.spoil(alone.manager);
    EXPECT_EQ(advanced(alone), c.message);
    World beside = boxes(20);
    c.spoil(beside.manager);
    EXPECT_EQ(advanced(beside), c.message);
  }
  // Accepted as they stand, side by side as by itself.
  EXPECT_EQ(advanced(boxes(1)), "accepted");
  EXPECT_EQ(advanced(boxes(20)), "accepted");
}

// The effective masses the islands pack are the manager's, which the manager check tests every
// advance: a word of them not finite is refused there, before any island, alone or side by side.
TEST(VouchedChecks, AnEffectiveMassNotFiniteIsRefusedWithTheManager) {
  for (const std::size_t count : {1u, 20u}) {
    for (std::size_t word = 0; word < 17; ++word) {
      SCOPED_TRACE(word);
      World w = boxes(count);
      // The entry the first island packs, and the last one.
      for (const std::size_t at : {std::size_t{0}, count - 1}) {
        World spoiled = w;
        gw::EffectiveMass& e = spoiled.manager.effective[at];
        if (word == 16) {
          e.inverse_mass = nan;
        } else {
          e.inverse_inertia.row[word / 4][word % 4] = word % 2 == 0 ? inf : nan;
        }
        EXPECT_EQ(advanced(spoiled), "unsupported grouped physical manager") << count << " boxes, entry " << at;
      }
    }
  }
}

// The contacts' points and normals are their records' words, which the scope checks test as the
// records come: a word of them not finite, in a record the provider appends or one carried in, is
// refused there, whether its island would be solved by itself or beside others; an outside point
// that leaves the range once made a world point is refused by the grouping.
TEST(VouchedChecks, AContactVectorNotFiniteIsRefusedWithItsRecord) {
  for (const std::size_t count : {1u, 20u}) {
    for (std::size_t word = record::point.word(); word < record::normal.word() + 4; ++word) {
      SCOPED_TRACE(word);
      Spoiling provider;
      provider.which = count == 1 ? 2 : 37;
      provider.spoil = [word](contact_groups::ContactRecord& r) { r[word] = bits(word % 2 == 0 ? nan : -inf); };
      EXPECT_EQ(advanced(boxes(count), &provider), "unsupported contact-group impact record") << count << " boxes";

      World carried = boxes(count);
      std::vector<ContactRecord> records = carried.groups.records;
      records[0] = test::ground_contact(static_cast<std::uint32_t>(count), Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0.01f);
      records[0][word] = bits(word % 2 == 0 ? -inf : nan);
      test::GroundPlane ground;
      EXPECT_EQ(outcome(advance_counted(carried, records, 1, {}, 0, &ground, {})),
                "unsupported contact-group impact record")
          << count << " boxes";
    }
    // The first box far out along x, its outside contact's point as far again.
    World outside = boxes(count);
    word_record::set(outside.groups.bodies[0], body::centre_of_mass, Vec4{2e38f, 0.49f, 0.0f, 1.0f});
    std::vector<ContactRecord> records = outside.groups.records;
    records[0] = test::ground_contact(1, Vec4{2e38f, -0.5f, 0.5f, 0.0f}, 0.01f);
    test::GroundPlane ground;
    EXPECT_EQ(outcome(advance_counted(outside, records, 1, {}, 1, &ground, {})), "contact-group point overflow")
        << count << " boxes";
  }
}

// An island solved by itself that does not deform is vouched for as the islands side by side are:
// its contacts and effective masses always, its settings once they passed on the first island
// side by side. Whatever the level leaves out of its frame is refused by the check that stands
// for it, with that check's message: one box is the lone island of its world, and of seventeen the
// last goes by itself after a flush of sixteen.
TEST(VouchedChecks, ALoneIslandVouchedForIsRefusedByTheCheckThatCoversIt) {
  for (const std::size_t count : {1u, 17u}) {
    SCOPED_TRACE(count);
    ASSERT_EQ(advanced(boxes(count)), "accepted");
    // Its effective masses: the entry every island packs first, and the last.
    for (std::size_t word = 0; word < 17; ++word) {
      for (const std::size_t at : {std::size_t{0}, count - 1}) {
        World spoiled = boxes(count);
        gw::EffectiveMass& e = spoiled.manager.effective[at];
        if (word == 16) {
          e.inverse_mass = inf;
        } else {
          e.inverse_inertia.row[word / 4][word % 4] = word % 2 == 0 ? nan : -inf;
        }
        EXPECT_EQ(advanced(spoiled), "unsupported grouped physical manager") << "word " << word << ", entry " << at;
      }
    }
    // Its contacts' points and normals: a record of the first box's and one of the last box's.
    for (std::size_t word = record::point.word(); word < record::normal.word() + 4; ++word) {
      for (const std::size_t which : {std::size_t{1}, 4 * count - 2}) {
        Spoiling provider;
        provider.which = which;
        provider.spoil = [word](contact_groups::ContactRecord& r) { r[word] = bits(word % 2 == 0 ? inf : nan); };
        EXPECT_EQ(advanced(boxes(count), &provider), "unsupported contact-group impact record")
            << "word " << word << ", record " << which;
      }
    }
    // Its settings: a step setting, a material word, the correction, the gravity and a time step
    // too short only at the scale the frame gives its step are refused as one box refuses them.
    const struct {
      const char* name;
      std::function<void(gw::Manager&)> spoil;
      const char* message;
    } settings[] = {
        {"torque scale", [](gw::Manager& m) { m.torque_scale = nan; }, "invalid impact step input"},
        {"material word", [](gw::Manager& m) { m.materials[2][5] = inf; }, "invalid impact step input"},
        {"time step too short once the frame scales it",
         [](gw::Manager& m) {
           m.delta = 0x1p-128f;
           m.time_scale = 1.01f;
         },
         "invalid impact step input"},
        {"correction compliance", [](gw::Manager& m) { m.correction->correction_compliance = inf; },
         "invalid impact frame input"},
        {"gravity", [](gw::Manager& m) { m.gravity.x = nan; }, "invalid impact frame input"},
    };
    for (const auto& c : settings) {
      World spoiled = boxes(count);
      c.spoil(spoiled.manager);
      EXPECT_EQ(advanced(spoiled), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace quor_world::physical_world

namespace quor_world::impact_frame {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// A 1 kg unit box on the first `contacts` of its bottom corners, each at `depth`, corrected. Its
// step body's effective masses are not its inverse masses, as a slot's are not (the frame makes
// them afresh from the inverse masses).
Input box(std::size_t contacts, float depth) {
  Input in = test::free_impact_box();
  impact_step::Body& s = in.step.bodies[0];
  s.effective_inverse_inertia = test::diagonal(2.5f);
  s.effective_inverse_mass = 0.75f;
  s.linear_velocity = Vec4{0.25f, -0.5f, 0.0f, 0.0f};
  const contact_rows::Material ground = test::ground_material();
  in.step.materials = {ground, ground, ground};
  test::add_corners(in);
  in.step.contacts.resize(contacts);
  for (auto& c : in.step.contacts) {
    c.depth = depth;
    c.material_a = 2;
    c.material_b = 2;
  }
  in.correction = Correction{8, 0.0f, 0.2f, 0.01f, 1.0f};
  return in;
}

const impact_step::Vouched everything{true, true, true};

// The frame prepared beside others and completed, with what `in.vouched` says left out of its
// checks; its output, or its refusal.
Result<Output> beside(Input in) {
  Scratch scratch;
  Prepared prepared;
  const std::vector<impact_step::CompactRow> table = in.step.rows;
  const std::uint64_t iterations = in.step.iterations;
  QUOR_TRY(prepare_owned(std::move(in), table, scratch, prepared));
  if (!prepared.passes()) return fail("prepared without passes");
  auto& solve = scratch.step.response;
  QUOR_TRY(physical_response::iterate_checked(solve.rows, prepared.solve.ends, scratch.step.references,
                                              solve.velocities, iterations));
  QUOR_TRY(complete(prepared, scratch));
  // The rows are a window: only those the island laid out are its own.
  prepared.out.step.rows.resize(static_cast<std::size_t>(prepared.out.step.segments[3]));
  return std::move(prepared.out);
}

// The frame solved by itself, as a lone island is, with what `in.vouched` says left out of its
// checks; its output, or its refusal.
Result<Output> by_itself(Input in) {
  Scratch scratch;
  Output out;
  QUOR_TRY(calculate_owned_into(std::move(in), scratch, out));
  return out;
}

// Both ways a frame honours what it is vouched for.
const struct Way {
  const char* name;
  Result<Output> (*run)(Input);
} ways[] = {{"beside others", beside}, {"by itself", by_itself}};

template <class T>
bool same_words(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Word for word, every part of the output that carries floats.
void expect_same(const Output& got, const Output& want) {
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.correction_flag, want.correction_flag);
  ASSERT_EQ(got.bodies.size(), want.bodies.size());
  for (std::size_t i = 0; i < want.bodies.size(); ++i) {
    EXPECT_TRUE(bits_equal(got.bodies[i].pose, want.bodies[i].pose)) << i;
    EXPECT_EQ(bits(got.bodies[i].sleep_timer), bits(want.bodies[i].sleep_timer)) << i;
  }
  ASSERT_EQ(got.poses.size(), want.poses.size());
  for (std::size_t i = 0; i < want.poses.size(); ++i) {
    ASSERT_EQ(got.poses[i].has_value(), want.poses[i].has_value()) << i;
    if (want.poses[i]) {
      EXPECT_TRUE(bits_equal(got.poses[i]->physical, want.poses[i]->physical)) << i;
    }
  }
  const impact_step::Output& a = got.step;
  const impact_step::Output& b = want.step;
  EXPECT_EQ(a.segments, b.segments);
  ASSERT_EQ(a.bodies.size(), b.bodies.size());
  for (std::size_t i = 0; i < b.bodies.size(); ++i) EXPECT_TRUE(same_words(a.bodies[i], b.bodies[i])) << i;
  ASSERT_EQ(a.contacts.size(), b.contacts.size());
  for (std::size_t i = 0; i < b.contacts.size(); ++i) EXPECT_TRUE(same_words(a.contacts[i], b.contacts[i])) << i;
  EXPECT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.pairs.size(), b.pairs.size());
  for (std::size_t i = 0; i < b.pairs.size(); ++i) EXPECT_TRUE(same_words(a.pairs[i], b.pairs[i])) << i;
  EXPECT_TRUE(same_words(a.mixed_material, b.mixed_material));
}

// A frame vouched for gives, bit for bit, what the same frame fully checked gives: resting,
// pushed into the ground and corrected, on fewer corners, moved by a pending translation.
TEST(VouchedChecks, AFrameVouchedForGivesWhatAFullyCheckedOneGives) {
  std::vector<Input> islands = {box(4, 0.0f), box(4, 0.05f), box(2, 0.02f), box(1, 0.05f)};
  Input moved = box(3, 0.0f);
  moved.bodies[0].pending = 1;
  moved.bodies[0].pending_translation = Vec4{0.0f, 0.25f, 0.0f, 0.0f};
  islands.push_back(moved);
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    for (std::size_t k = 0; k < islands.size(); ++k) {
      SCOPED_TRACE(k);
      const auto checked = way.run(islands[k]);
      ASSERT_TRUE(checked.has_value()) << checked.error().text();
      for (const impact_step::Vouched& vouched :
           {impact_step::Vouched{true, false, false}, impact_step::Vouched{false, true, false},
            impact_step::Vouched{false, false, true}, everything}) {
        Input in = islands[k];
        in.vouched = vouched;
        const auto made = way.run(std::move(in));
        ASSERT_TRUE(made.has_value()) << made.error().text();
        expect_same(*made, *checked);
      }
    }
  }
}

// What the frame and its step test that no earlier check stands for is refused alike with every
// part vouched for; the settings the settings' part stands for, the frame's own and the time test
// at the scale the frame gives its step among them, are what settings_ok refuses.
TEST(VouchedChecks, WhatNoPartStandsForIsRefusedAlike) {
  struct Case {
    const char* name;
    std::function<void(Input&)> spoil;
  };
  const Case kept[] = {
      {"contact depth", [](Input& in) { in.step.contacts[1].depth = nan; }},
      {"contact limit below zero", [](Input& in) { in.step.contacts[2].limit = -0.5f; }},
      {"contact limit not finite", [](Input& in) { in.step.contacts[3].limit = nan; }},
      {"contact body past the island", [](Input& in) { in.step.contacts[0].body_a = 1; }},
      {"contact material past the list", [](Input& in) { in.step.contacts[0].material_b = 3; }},
      {"material pair past the list", [](Input& in) { in.step.material_pair = contact_rows::MaterialPair{0, 3}; }},
      {"carried mixture", [](Input& in) { in.step.mixed_material[12] = nan; }},
      {"velocity pair", [](Input& in) { in.step.pairs[0].angular.w = nan; }},
      {"world inverse inertia", [](Input& in) { in.step.bodies[0].inverse_inertia[0][0] = nan; }},
      {"inverse mass", [](Input& in) { in.step.bodies[0].inverse_mass = nan; }},
      {"torque", [](Input& in) { in.step.bodies[0].torque.w = nan; }},
      {"force", [](Input& in) { in.step.bodies[0].force.w = nan; }},
      {"linear velocity", [](Input& in) { in.step.bodies[0].linear_velocity.w = nan; }},
      {"frame body's inverse inertia", [](Input& in) { in.bodies[0].inverse_inertia[3][3] = nan; }},
      {"frame body's pending translation", [](Input& in) { in.bodies[0].pending_translation.w = nan; }},
      {"body placed apart from its step body", [](Input& in) { in.bodies[0].pose[3].y = 0.25f; }},
      {"row capacity past the table", [](Input& in) { in.step.row_capacity = 17; }},
      {"step bodies past the frame's", [](Input& in) { in.step.bodies.push_back(in.step.bodies[0]); }},
  };
  for (const Way& way : ways) {
    for (const Case& c : kept) {
      Input in = box(4, 0.01f);
      c.spoil(in);
      const auto checked = way.run(in);
      ASSERT_FALSE(checked.has_value()) << way.name << ": " << c.name;
      in.vouched = everything;
      const auto made = way.run(std::move(in));
      ASSERT_FALSE(made.has_value()) << way.name << ": " << c.name;
      EXPECT_EQ(made.error().text(), checked.error().text()) << way.name << ": " << c.name;
    }
  }
  const Case shared[] = {
      {"correction compliance", [](Input& in) { in.correction->correction_compliance = nan; }},
      {"correction iterations", [](Input& in) { in.correction->iterations = 33; }},
      {"delta past its bound", [](Input& in) { in.step.delta = 0.5f; }},
      {"gravity", [](Input& in) { in.gravity.w = nan; }},
      {"a setting of the step", [](Input& in) { in.step.torque_normal_limit = nan; }},
      {"a material word", [](Input& in) { in.step.materials[1][7] = nan; }},
      // The frame gives its step a time scale of 1, at which this delta is too short.
      {"time step too short at the frame's scale",
       [](Input& in) {
         in.step.delta = 0x1p-128f;
         in.step.time_scale = 1.01f;
       }},
  };
  EXPECT_TRUE(settings_ok(box(4, 0.01f)));
  for (const Case& c : shared) {
    Input in = box(4, 0.01f);
    c.spoil(in);
    EXPECT_FALSE(settings_ok(in)) << c.name;
    const auto checked = beside(in);
    ASSERT_FALSE(checked.has_value()) << c.name;
    // The frame solved by itself refuses it alike.
    const auto alone = calculate_owned(in);
    ASSERT_FALSE(alone.has_value()) << c.name;
    EXPECT_EQ(checked.error().text(), alone.error().text()) << c.name;
  }
}

}  // namespace
}  // namespace quor_world::impact_frame
