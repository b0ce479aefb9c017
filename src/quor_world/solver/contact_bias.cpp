#include "quor_world/solver/contact_bias.hpp"

#include "quor_world/core/vector.hpp"

namespace quor_world::contact_bias {

Result<std::uint8_t> apply(const Input& in, std::array<float, 16>& response, float& lower, float& upper, float& target) {
  if (!finite(in.depth) || !finite(in.allowance) || !finite(in.rate) || !finite(in.limit)) {
    return fail("nonfinite contact bias operand");
  }
  if (in.disabled == 1) {
    // A contact left alone pushes nothing: its response is cleared and the status passes on.
    for (std::size_t i = 0; i < 8; ++i) response[i] = 0.0f;
    if (in.two_body == 1) {
      for (std::size_t i = 8; i < 16; ++i) response[i] = 0.0f;
    }
    return in.flag;
  }
  const float x = (in.depth - in.allowance) * in.rate;
  if (!finite(x)) return fail("nonfinite contact bias result");
  lower = 0.0f;
  upper = in.limit;
  target = x < 0.0f ? 0.0f : x;
  return x >= 0.0f ? std::uint8_t{1} : in.flag;
}

Result<Output> calculate(const Input& in) {
  Output out;
  out.response = in.response;
  out.lower = in.lower;
  out.upper = in.upper;
  out.target = in.target;
  auto status = apply(in, out.response, out.lower, out.upper, out.target);
  if (!status) return std::unexpected(status.error());
  out.status = *status;
  return out;
}

}  // namespace quor_world::contact_bias
