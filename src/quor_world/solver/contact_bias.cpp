#include "quor_world/solver/contact_bias.hpp"

namespace quor_world::contact_bias {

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
