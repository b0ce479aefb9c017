#include "quor_world/solver/contact_bias.hpp"

#include "quor_world/core/vector.hpp"

namespace quor_world::contact_bias {

Result<Output> calculate(const Input& in) {
  if (!finite(in.depth) || !finite(in.allowance) || !finite(in.rate) || !finite(in.limit)) {
    return fail("nonfinite contact bias operand");
  }
  Output out;
  out.response = in.response;
  if (in.disabled == 1) {
    // A contact left alone pushes nothing: its response is cleared and the status passes on.
    for (std::size_t i = 0; i < 8; ++i) out.response[i] = 0.0f;
    if (in.two_body == 1) {
      for (std::size_t i = 8; i < 16; ++i) out.response[i] = 0.0f;
    }
    out.lower = in.lower;
    out.upper = in.upper;
    out.target = in.target;
    out.status = in.flag;
    return out;
  }
  const float x = (in.depth - in.allowance) * in.rate;
  if (!finite(x)) return fail("nonfinite contact bias result");
  out.lower = 0.0f;
  out.upper = in.limit;
  out.target = x < 0.0f ? 0.0f : x;
  out.status = x >= 0.0f ? 1 : in.flag;
  return out;
}

}  // namespace quor_world::contact_bias
