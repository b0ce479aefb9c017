/*
 * Checks how response magnitudes are parked, combined or added directly, and how the serial
 * callback feeds its own responses into the same step. shared() supplies the base input for both
 * groups of tests, with order naming only the contact that two owners share. The tests play the
 * two sides by calling consume twice and carrying the pending list across by hand. Refusals are
 * compared by their exact error text.
 */
#include "quor_world/deformation/impact/response_consumption.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "quor_world/deformation/callback/serial_callback.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::response_consumption {
namespace {

// Owners 7 and 9 both exchange; contact 100 is shared between them, contact 200 is owner 7's
// alone on both sides.
Input shared(std::uint32_t owner, float magnitude) {
  Input in;
  // Kind 1 has the exchanging bit set on each side. Whichever of 7 and 9 consumes contact 100, the
  // other side is foreign, so it goes through the pending list.
  in.contacts = {Contact{7, 1, 9, 1, 100, 0.5f, 1}, Contact{7, 1, 7, 1, 200, 0.25f, 1}};
  in.order = {0};
  in.magnitudes = {magnitude};
  in.owner = owner;
  return in;
}

// Success becomes a word of its own, so input that is accepted by mistake shows up as a text
// mismatch.
std::string error_of(const Input& in) {
  auto out = consume(in);
  return out ? std::string("accepted") : out.error().text();
}

TEST(ResponseConsumption, FirstSideParksSecondSideCombines) {
  auto first = consume(shared(7, -2.0f));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(first->pending, (std::vector<Pending>{{100, -2.0f}}));
  EXPECT_EQ(first->contacts[0].value, 0.5f);  // not yet combined

  Input second = shared(9, 1.0f);
  // The contacts are built afresh, which matches the first pass because parking left the value at
  // 0.5.
  second.pending = first->pending;
  auto out = consume(second);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_TRUE(out->pending.empty());
  // The parked -2 and the second side's 1 are reported back as their sum.
  EXPECT_EQ(out->magnitudes[0], -1.0f);
  EXPECT_EQ(out->contacts[0].value, 0.0f);  // max(0, -1 + 0.5)
  // Now 3 - 2 = 1, and 1 + 0.5 = 1.5 is above zero, so it is kept as it is.
  second.magnitudes = {3.0f};
  out = consume(second);
  EXPECT_EQ(out->contacts[0].value, 1.5f);
}

TEST(ResponseConsumption, OwnContactAddsDirectlyAndMayGoNegative) {
  Input in = shared(7, -1.0f);
  // Index 1 is contact 200, where neither side is foreign to owner 7: 0.25 - 1 = -0.75, with no
  // floor at zero.
  in.order = {1};
  auto out = consume(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->contacts[1].value, -0.75f);
  EXPECT_TRUE(out->pending.empty());
}

TEST(ResponseConsumption, FullPendingListRefusesInsteadOfDropping) {
  Input in = shared(7, 1.0f);
  // Each pending id needs a contact of its own, or validation would refuse the input before the
  // list is found full. None of them is contact 100, so nothing is taken out to make room.
  for (std::uint32_t i = 0; i < 240; ++i) {
    in.contacts.push_back(Contact{7, 1, 9, 1, 1000 + i, 0.0f, 1});
    in.pending.push_back({1000 + i, 1.0f});
  }
  EXPECT_EQ(error_of(in), "response consumption pending list is full");
  // With 239 entries one slot is free, and contact 100 takes it at the back.
  in.pending.pop_back();
  auto out = consume(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->pending.size(), 240u);
  EXPECT_EQ(out->pending.back(), (Pending{100, 1.0f}));
}

TEST(ResponseConsumption, Refusals) {
  struct Case {
    const char* name;
    void (*spoil)(Input&);
    const char* message;
  };
  // Most cases stop in validation. In the case with two kinds, owner 7 is exchanging on three
  // sides and not on the fourth. In the overflow case both numbers are finite and pass validation,
  // but their sum exceeds the float range on the direct path.
  const Case cases[] = {
      {"no owner", [](Input& in) { in.owner = 0; }, "invalid response consumption input"},
      {"magnitude count", [](Input& in) { in.magnitudes.push_back(0.0f); }, "invalid response consumption input"},
      {"zero id", [](Input& in) { in.contacts[0].id = 0; }, "invalid response consumption input"},
      {"repeated id", [](Input& in) { in.contacts[1].id = 100; }, "invalid response consumption input"},
      {"order beyond", [](Input& in) { in.order[0] = 2; }, "invalid response consumption input"},
      {"nonfinite magnitude", [](Input& in) { in.magnitudes[0] = std::nanf(""); },
       "invalid response consumption input"},
      {"stale pending", [](Input& in) { in.pending = {{555, 1.0f}}; }, "invalid response consumption input"},
      {"owned side without owner", [](Input& in) { in.contacts[0].owner_b = 0; }, "invalid response consumption input"},
      {"owner of two kinds", [](Input& in) { in.contacts[1].kind_b = 0; }, "inconsistent response owner registration"},
      {"overflow", [](Input& in) { in.order = {1}; in.magnitudes = {3.4e38f}; in.contacts[1].value = 3.4e38f; },
       "response consumption exceeds finite range"},
  };
  for (const auto& c : cases) {
    Input in = shared(7, 1.0f);
    c.spoil(in);
    EXPECT_EQ(error_of(in), c.message) << c.name;
  }
}

TEST(SerialCallback, ConsumesTheCallbackResponses) {
  serial_callback::Input in;
  in.consumption = shared(7, 0.0f);
  // A set pairs a contact index with the bits of that contact's value, here 0.5 for contact 0.
  in.sets = {{0, bits(0.5f)}};
  // Starts at a value the callback cannot leave behind with one set, so the check below also
  // proves that it ran.
  std::size_t zeroed = 99;
  in.callback = [&](std::span<const float> z) -> Result<serial_callback::CallbackOutput> {
    zeroed = z.size();
    return serial_callback::CallbackOutput{true, std::vector<float>{2.0f}};
  };
  auto out = serial_callback::calculate(in);
  ASSERT_TRUE(out.has_value()) << out.error().text();
  EXPECT_EQ(zeroed, 1u);
  ASSERT_TRUE(out->consumption.has_value());
  // The parked magnitude is the callback's 2, not the 0 that shared() was given.
  EXPECT_EQ(out->consumption->pending, (std::vector<Pending>{{100, 2.0f}}));

  in.callback = [](std::span<const float>) -> Result<serial_callback::CallbackOutput> {
    return serial_callback::CallbackOutput{true, std::nullopt};
  };
  EXPECT_EQ(serial_callback::calculate(in).error().text(), "serial callback omitted its response array");
  // A default output is no error, unlike the one above that reports true without an array; it just
  // leaves no consumption.
  in.callback = [](std::span<const float>) -> Result<serial_callback::CallbackOutput> {
    return serial_callback::CallbackOutput{};
  };
  out = serial_callback::calculate(in);
  ASSERT_TRUE(out.has_value());
  EXPECT_FALSE(out->consumption.has_value());
}

TEST(SerialCallback, SetsMustMatchTheirContacts) {
  serial_callback::Input in;
  in.consumption = shared(7, 0.0f);
  in.callback = [](std::span<const float>) -> Result<serial_callback::CallbackOutput> {
    return serial_callback::CallbackOutput{};
  };
  const char* mismatch = "serial callback contact correspondence mismatch";
  in.sets = {{0, bits(0.25f)}};  // value of another contact
  EXPECT_EQ(serial_callback::calculate(in).error().text(), mismatch);
  in.sets = {{1, bits(0.5f)}};  // side B belongs to owner 9
  EXPECT_EQ(serial_callback::calculate(in).error().text(), mismatch);
  // No sets at all, while the order still names one contact.
  in.sets = {};
  EXPECT_EQ(serial_callback::calculate(in).error().text(), mismatch);
  // 81 is one more than max_order. The count also differs from the order's single entry, so this
  // message shows that the bound is tested before the correspondence.
  in.sets.assign(81, {0, bits(0.5f)});
  EXPECT_EQ(serial_callback::calculate(in).error().text(), "serial callback contact count exceeds bound");
}

}  // namespace
}  // namespace quor_world::response_consumption
