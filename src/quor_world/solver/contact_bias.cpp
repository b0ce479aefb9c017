/*
 * Copies the input's row terms into the output first, so that `apply` can edit them in place and
 * unwritten terms keep their input values.
 */
#include "quor_world/solver/contact_bias.hpp"

#include "quor_base/result.hpp"

namespace quor_world::contact_bias {

Result<Output> calculate(const Input& in) {
  Output out;
  out.response = in.response;
  out.lower = in.lower;
  out.upper = in.upper;
  out.target = in.target;
  QUOR_TRY(auto status, apply(in, out.response, out.lower, out.upper, out.target));
  out.status = status;
  return out;
}

}  // namespace quor_world::contact_bias
