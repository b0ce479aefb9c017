/*
 * Checks the wheel contacts through a small car fixture whose default state yields exactly one
 * contact, from wheel 0. Each test changes a few image words or pool fields and then looks at the
 * emitted records or at the refusal message. The last test needs no car: it merges two records
 * filled with numbered words, so that each result shows which side it came from.
 */
#include "quor_world/vehicle/wheel/wheel_contacts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::wheel_contacts {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace body = body_record;
namespace cr = contact_record;
using word_record::get;
using word_record::set;

// The car with wheel contacts on, and wheel 0 pressed 0.01 beyond its upper stop.
struct Car {
  // The image words are owned here and each view is made on demand, so a copied or moved car still
  // edits its own words.
  std::vector<std::uint32_t> words = test::standard_image_words();
  body::Record head{};
  // No records, none used, and 4 shapes, which makes 2 to 5 the valid shape tokens.
  Pool pool{{}, 0, 4};

  Car() {
    const si::View image(words);
    set(image, f::wheel_contact_mode, 1u);
    set(image, f::wheel_contact_enable, std::uint8_t{1});
    // Travel equal to the stop keeps a wheel silent, while its valid token 3 lets a test wake it
    // by raising the travel alone.
    for (std::size_t w = 0; w < 4; ++w) {
      set(image, si::wheel(w, wf::travel), 0.1f);
      set(image, si::wheel(w, wf::upper_stop), 0.1f);
      set(image, si::wheel(w, wf::contact_shape), 3u);
    }
    set(image, si::wheel(0, wf::travel), 0.01f);
    set(image, si::wheel(0, wf::upper_stop), 0.0f);
    set(image, si::wheel(0, wf::contact_shape), 2u);
    // The body stands at (2, 0.5, 3) with its centre of mass 0.1 above its origin.
    Pose published = Pose::identity();
    published[3] = Vec4{2.0f, 0.5f, 3.0f, 1.0f};
    set(head, body::published_pose, published);
    set(head, body::centre_of_mass, Vec4{2.0f, 0.6f, 3.0f, 1.0f});
  }
  si::View image() { return si::View(words); }
  // Goes through calculate, so the fixture's own pool is unchanged and emit can be called again
  // from the same state.
  Result<Pool> emit() { return calculate(si::ConstView(words), head, pool); }
};

TEST(WheelContacts, AWheelPressedBeyondItsStopEmitsOneContact) {
  Car car;
  const auto out = car.emit();
  ASSERT_TRUE(out) << out.error().text();
  // Wheels 1 to 3 sit exactly at their stops: nothing.
  ASSERT_EQ(out->used, 1u);
  // The pool began empty, so this record was pushed rather than written into a free slot.
  ASSERT_EQ(out->records.size(), 1u);
  const cr::Record& r = out->records[0];
  EXPECT_EQ(get(r, cr::depth), 0.01f);
  EXPECT_EQ(get(r, cr::body_a), 1u);
  EXPECT_EQ(get(r, cr::fixed), 1u);
  EXPECT_EQ(get(r, cr::tag), 1u);
  EXPECT_EQ(get(r, cr::shape_a), 1u);
  EXPECT_EQ(get(r, cr::shape_b), 2u);
  EXPECT_EQ(get(r, cr::limit), std::numeric_limits<float>::max());
  EXPECT_TRUE(bits_equal(get(r, cr::normal), Vec4{0.0f, 1.0f, 0.0f, 0.0f}));
  // Half way between the two travels, one radius down, relative to the centre of mass.
  const float h = 0.005f + (0.0f - 0.3f);
  // Compared bit for bit, as h is computed in the same order of operations as in append; a
  // regrouped sum could round differently.
  EXPECT_TRUE(bits_equal(get(r, cr::local_point), Vec4{0.8f, h, 1.3f, 1.0f}));
  const Vec4 point = get(r, cr::point);
  // The body's position is added and the centre of mass taken off again, so x is 2 + 0.8 - 2 and y
  // is 0.5 - 0.295 - 0.6 = -0.395. These sums round, hence the tolerant comparison.
  EXPECT_FLOAT_EQ(point.x, 0.8f);
  EXPECT_FLOAT_EQ(point.y, 0.5f + h - 0.6f);
  EXPECT_FLOAT_EQ(point.z, 1.3f);
}

TEST(WheelContacts, NothingIsEmittedWhenSwitchedOffOrSuppressed) {
  // Suppression is a success with no records, not a refusal. Each car below differs from the
  // emitting default in a single setting.
  const auto none = [](Car& car) {
    const auto out = car.emit();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->used, 0u);
  };
  Car off;
  set(off.image(), f::wheel_contact_mode, 0u);
  none(off);
  Car disabled;
  set(disabled.image(), f::wheel_contact_enable, std::uint8_t{0});
  none(disabled);
  Car released;
  set(released.image(), f::wheel_released[0], std::uint8_t{1});
  none(released);
  Car shapeless;
  set(shapeless.image(), si::wheel(0, wf::contact_shape), 0u);
  none(shapeless);
}

TEST(WheelContacts, ForeignShapeTokens) {
  struct Case {
    std::uint32_t shapes, token;
    bool valid;
  };
  // Both edges of the range 2 to shapes + 1, for a middling count, the smallest count and the
  // largest one allowed.
  for (const Case& c : {Case{4, 1, false}, Case{4, 2, true}, Case{4, 5, true}, Case{4, 6, false}, Case{1, 2, true},
                        Case{1, 3, false}, Case{4096, 4097, true}, Case{4096, 4098, false}}) {
    Car car;
    car.pool.shape_count = c.shapes;
    // Wheels 1 and 2 drop their default token 3, which would itself be refused with one shape;
    // wheel 3 alone then decides the outcome.
    for (std::size_t w = 0; w < 3; ++w) set(car.image(), si::wheel(w, wf::contact_shape), w == 0 ? 2u : 0u);
    set(car.image(), si::wheel(3, wf::contact_shape), c.token);
    const auto out = validate(si::ConstView(car.words), car.pool);
    if (c.valid) {
      EXPECT_TRUE(out) << c.shapes << " " << c.token;
    } else {
      EXPECT_EQ(test::refusal(out), "foreign wheel contact shape") << c.shapes << " " << c.token;
    }
  }
}

TEST(WheelContacts, RefusesAForeignImageOrPool) {
  // Each car breaks one condition of the first check in validate, and they share one message.
  std::vector<Car> cars(9);
  cars[0].pool.records.resize(5);
  // One used record in a pool that holds none.
  cars[1].pool.used = 1;
  cars[2].pool.shape_count = 0;
  cars[3].pool.shape_count = 4097;
  set(cars[4].image(), f::wheel_contact_mode, 2u);
  set(cars[5].image(), f::foreign_contact, 1u);
  set(cars[6].image(), f::wheel_contact_enable, std::uint8_t{2});
  set(cars[7].image(), f::wheel_count, 3u);
  // One word short of a full image.
  cars[8].words.pop_back();
  for (Car& car : cars) EXPECT_EQ(test::refusal(car.emit()), "invalid wheel contact ownership or pool");
}

TEST(WheelContacts, ThePoolFillsFromItsUsedCount) {
  Car car;
  set(car.image(), si::wheel(2, wf::travel), 0.3f);
  // Four slots with one in use: wheels 0 and 2 fill slots 1 and 2, and the vector does not grow.
  car.pool.records.resize(4);
  car.pool.used = 1;
  set(car.pool.records[0], cr::carried, 77u);
  const auto out = car.emit();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->used, 3u);
  EXPECT_EQ(get(out->records[0], cr::carried), 77u);  // the record before the used count stays
  EXPECT_EQ(get(out->records[1], cr::shape_b), 2u);   // wheel 0
  EXPECT_EQ(get(out->records[2], cr::shape_b), 3u);   // wheel 2
  EXPECT_FLOAT_EQ(get(out->records[2], cr::depth), 0.2f);
  // A full pool has no room left.
  car.pool.used = 4;
  // Emitting earlier changed a copy, so the pool still has its four slots; with all of them used,
  // wheel 0 is already refused.
  EXPECT_EQ(test::refusal(car.emit()), "invalid wheel contact ownership or pool");
  Car wild;
  set(wild.image(), si::wheel(0, wf::travel), std::numeric_limits<float>::infinity());
  // Infinity is greater than the stop, so the wheel is not skipped and reaches the finite check.
  EXPECT_EQ(test::refusal(wild.emit()), "nonfinite wheel contact");
}

TEST(WheelContacts, TheOverlayTakesTheSolverSideAndFixesTheRest) {
  cr::Record record{}, solver{};
  // Word k holds 1000 + k on the record's side and 2000 + k on the solver's, so a value names both
  // its source and its word.
  for (std::size_t k = 0; k < cr::record_words; ++k) {
    record[cr::carried + k] = 1000u + static_cast<std::uint32_t>(k);
    solver[cr::carried + k] = 2000u + static_cast<std::uint32_t>(k);
  }
  const cr::Record out = overlay(record, solver);
  EXPECT_EQ(get(out, cr::carried), 1000u);
  EXPECT_EQ(get(out, cr::next), 1004u);
  EXPECT_EQ(get(out, cr::index_b), 1008u);
  EXPECT_EQ(get(out, cr::body_a), 1u);
  EXPECT_EQ(get(out, cr::body_b), 0u);
  // 1003 is 0x3EB, so clearing the low byte leaves 0x300, or 768.
  EXPECT_EQ(get(out, cr::flags), 1003u & ~0xFFu);
  EXPECT_EQ(get(out, cr::shape_a), 1u);
  EXPECT_EQ(get(out, cr::shape_b), 2011u);
  EXPECT_EQ(get(out, cr::depth), 0.0f);
  EXPECT_EQ(get(out, cr::limit), std::numeric_limits<float>::max());
  EXPECT_EQ(get(out, cr::contact_flags), 2014u);
  // The impulse is copied from neither side and stays at the zero the result started with.
  EXPECT_EQ(get(out, cr::impulse), 0.0f);
  EXPECT_EQ(out[cr::local_point], 1016u);
  EXPECT_EQ(out[cr::point], 2020u);
  EXPECT_EQ(out[cr::normal + 3], 2027u);
  EXPECT_EQ(get(out, cr::shape_rule), 0x01010000u);
  EXPECT_EQ(get(out, cr::shapes_decide), 1u);
  EXPECT_EQ(out[cr::owner_tail + 2], 1031u);
  EXPECT_EQ(out[cr::body_a + 8], 0u);  // word 9 is neither side's
}

}  // namespace
}  // namespace quor_world::wheel_contacts
