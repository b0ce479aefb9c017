/*
 * Checks that every contact set agrees with the contact it stands for, calls the collision
 * callback on a list of zeros and consumes the magnitudes it returns. Both calculate overloads go
 * through calculate_in, the copying one by way of the moving one, and call_function lets a
 * std::function pass as the plain function pointer it takes.
 */
#include "quor_world/deformation/callback/serial_callback.hpp"

#include <utility>

#include "quor_base/result.hpp"
#include "quor_world/core/vector.hpp"

namespace quor_world::serial_callback {

namespace {

Result<void> call_function(void* bound, std::span<const float> zeroed, CallbackOutput& out) {
  const auto& callback = *static_cast<const CollisionCallback*>(bound);
  if (!callback) return fail("serial callback has no collision callback");
  auto called = callback(zeroed);
  if (!called) return std::unexpected(called.error());
  out = std::move(*called);
  return {};
}

}  // namespace

Result<Output> calculate(const Input& in) {
  Input copy = in;
  return calculate(std::move(copy));
}

Result<Output> calculate(Input&& in) {
  response_consumption::Input consumption = std::move(in.consumption);
  Work work;
  // Moving the consumption out leaves the sets and the callback in place. An empty callback goes
  // in as nullptr, so its absence is reported after the contact checks.
  QUOR_TRY(calculate_in(consumption, in.sets, in.callback ? call_function : nullptr, &in.callback, work));
  Result<Output> out{std::in_place};
  out->callback.has_result = work.callback.has_result;
  out->callback.responses.swap(work.callback.responses);
  if (work.consumed) out->consumption.emplace(std::move(work.consumption));
  return out;
}

Result<void> calculate_in(response_consumption::Input& consumption, std::span<const ContactSet> sets,
                          CallbackRef callback, void* bound, Work& work) {
  constexpr std::string_view mismatch = "serial callback contact correspondence mismatch";
  // Cleared first, so an early return cannot leave the last call's consumption marked as new.
  work.consumed = false;
  if (sets.size() > max_sets) return fail("serial callback contact count exceeds bound");
  consumption.magnitudes.assign(consumption.order.size(), 0.0f);
  if (auto e = response_consumption::validate(consumption, work.checking)) return std::unexpected(*e);
  if (consumption.order.size() != sets.size()) return fail(mismatch);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const auto& c = consumption.contacts[consumption.order[i]];
    const bool side_b = (sets[i].side & 1u) != 0;
    // With b_exchanges at 0, side B counts as having no owner whatever kind_b says; the kind must
    // also be odd to match.
    const std::uint8_t kind = side_b ? (c.b_exchanges != 0 ? c.kind_b : response_consumption::no_owner) : c.kind_a;
    const std::uint32_t owner = side_b ? c.owner_b : c.owner_a;
    if (sets[i].value_bits != bits(c.value) || kind == response_consumption::no_owner ||
        owner != consumption.owner || (kind & 1u) == 0) {
      return fail(mismatch);
    }
  }
  if (callback == nullptr) return fail("serial callback has no collision callback");
  work.zeroed.assign(sets.size(), 0.0f);
  QUOR_TRY(callback(bound, work.zeroed, work.callback));
  // Nothing to do is a success with consumed left false.
  if (!work.callback.has_result) return {};
  if (!work.callback.responses) return fail("serial callback omitted its response array");
  consumption.magnitudes.assign(work.callback.responses->begin(), work.callback.responses->end());
  QUOR_TRY(response_consumption::consume_into(consumption, work.consumption, work.checking));
  work.consumed = true;
  return {};
}

}  // namespace quor_world::serial_callback
