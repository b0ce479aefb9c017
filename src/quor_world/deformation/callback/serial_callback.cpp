#include "quor_world/deformation/callback/serial_callback.hpp"

#include <utility>

#include "quor_world/core/vector.hpp"

namespace quor_world::serial_callback {

Result<Output> calculate(const Input& in) {
  Input copy = in;
  return calculate(std::move(copy));
}

Result<Output> calculate(Input&& in) {
  constexpr std::string_view mismatch = "serial callback contact correspondence mismatch";
  if (in.sets.size() > max_sets) return fail("serial callback contact count exceeds bound");
  response_consumption::Input consumption = std::move(in.consumption);
  consumption.magnitudes.assign(consumption.order.size(), 0.0f);
  if (auto e = response_consumption::validate(consumption)) return std::unexpected(*e);
  if (consumption.order.size() != in.sets.size()) return fail(mismatch);
  for (std::size_t i = 0; i < in.sets.size(); ++i) {
    const auto& c = consumption.contacts[consumption.order[i]];
    const bool side_b = (in.sets[i].side & 1u) != 0;
    const std::uint8_t kind = side_b ? (c.b_exchanges != 0 ? c.kind_b : response_consumption::no_owner) : c.kind_a;
    const std::uint32_t owner = side_b ? c.owner_b : c.owner_a;
    if (in.sets[i].value_bits != bits(c.value) || kind == response_consumption::no_owner ||
        owner != consumption.owner || (kind & 1u) == 0) {
      return fail(mismatch);
    }
  }
  if (!in.callback) return fail("serial callback has no collision callback");
  const std::vector<float> zeroed(in.sets.size(), 0.0f);
  auto called = in.callback(zeroed);
  if (!called) return std::unexpected(called.error());
  Output out{std::move(*called), std::nullopt};
  if (!out.callback.has_result) return out;
  if (!out.callback.responses) return fail("serial callback omitted its response array");
  consumption.magnitudes = *out.callback.responses;
  auto consumed = response_consumption::consume(consumption);
  if (!consumed) return std::unexpected(consumed.error());
  out.consumption = std::move(*consumed);
  return out;
}

}  // namespace quor_world::serial_callback
