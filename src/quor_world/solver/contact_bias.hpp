#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quor_world/core/error.hpp"
#include "quor_world/solver/compact_row.hpp"
#include "quor_world/core/vector.hpp"

// The target of one position-correction row, from its contact's penetration depth.
namespace quor_world::contact_bias {

struct Input {
  float depth = 0.0f;
  float allowance = 0.0f;  // depth a contact may keep
  float rate = 0.0f;       // fraction of the excess corrected
  float limit = 0.0f;      // upper impulse bound of a correcting row
  std::array<float, 16> response{};  // body A linear, A angular, B linear, B angular
  float lower = 0.0f;
  float upper = 0.0f;
  float target = 0.0f;
  std::uint8_t two_body = 0;
  std::uint8_t disabled = 0;  // the contact asks for no correction
  std::uint8_t flag = 0;      // status of the previous contact
};

struct Output {
  std::uint64_t size = compact_row::row_bytes;  // byte size of a compact row, kept for the callers' record layout
  std::array<float, 16> response{};
  float lower = 0.0f;
  float upper = 0.0f;
  float target = 0.0f;
  std::uint8_t status = 0;  // 1: this or an earlier contact needs correction
};

[[nodiscard]] Result<Output> calculate(const Input& input);

// The response of a row as the bias writes it: body A's eight values and body B's, which need not
// lie side by side (a typed row keeps its halves apart).
struct Response {
  float* a;
  float* b;
  // Implicit: a caller holding the 16 values in one run hands them over as they are.
  Response(std::array<float, 16>& response) noexcept : a(response.data()), b(response.data() + 8) {}
  Response(std::array<float, 8>& half_a, std::array<float, 8>& half_b) noexcept : a(half_a.data()), b(half_b.data()) {}
};

namespace detail {

// The bias of one row from operands already found finite, given one by one.
inline Result<std::uint8_t> bias(float depth, float allowance, float rate, float limit, std::uint8_t two_body,
                                 std::uint8_t disabled, std::uint8_t flag, Response response,
                                 float& lower, float& upper, float& target) {
  if (disabled == 1) {
    // A contact left alone pushes nothing: its response is cleared and the status passes on.
    for (std::size_t i = 0; i < 8; ++i) response.a[i] = 0.0f;
    if (two_body == 1) {
      for (std::size_t i = 0; i < 8; ++i) response.b[i] = 0.0f;
    }
    return flag;
  }
  const float x = (depth - allowance) * rate;
  if (!finite(x)) return fail("nonfinite contact bias result");
  lower = 0.0f;
  upper = limit;
  target = x < 0.0f ? 0.0f : x;
  return x >= 0.0f ? std::uint8_t{1} : flag;
}

inline Result<std::uint8_t> bias(const Input& in, Response response, float& lower, float& upper,
                                 float& target) {
  return bias(in.depth, in.allowance, in.rate, in.limit, in.two_body, in.disabled, in.flag, response, lower, upper,
              target);
}

}  // namespace detail

// `calculate` on a row's terms in place: `response`, `lower`, `upper` and `target` stand in for
// the input's (which are not read) and become the output's. Gives the status; nothing is written
// when it fails. Inline: the correction calls it once a contact, and the call cost more than the
// work.
[[nodiscard]] inline Result<std::uint8_t> apply(const Input& in, Response response, float& lower,
                                                float& upper, float& target) {
  // The four operands fail alike, so they are tested together.
  if (!(finite(in.depth) & finite(in.allowance) & finite(in.rate) & finite(in.limit))) {
    return fail("nonfinite contact bias operand");
  }
  return detail::bias(in, response, lower, upper, target);
}

// `apply` for a caller that found the allowance, rate and limit finite, once for all the
// contacts they serve (an island's rows share them): only the depth, the contact's own, is tested
// here. It gives what `apply` gives whenever those three are finite.
[[nodiscard]] inline Result<std::uint8_t> apply_settled(const Input& in, Response response,
                                                        float& lower, float& upper, float& target) {
  if (!finite(in.depth)) return fail("nonfinite contact bias operand");
  return detail::bias(in, response, lower, upper, target);
}

// The allowance, rate and limit an island's contacts share, found finite once.
struct Shared {
  float allowance = 0.0f;
  float rate = 0.0f;
  float limit = 0.0f;
};

// `apply_settled` with the operands given apart rather than in an Input, for a caller that keeps
// them in registers from contact to contact: it gives what `apply_settled` gives for an Input
// holding the same values.
[[nodiscard]] inline Result<std::uint8_t> apply_settled(float depth, std::uint8_t two_body, std::uint8_t disabled,
                                                        std::uint8_t flag, const Shared& shared,
                                                        Response response, float& lower, float& upper,
                                                        float& target) {
  if (!finite(depth)) return fail("nonfinite contact bias operand");
  return detail::bias(depth, shared.allowance, shared.rate, shared.limit, two_body, disabled, flag, response, lower,
                      upper, target);
}

}  // namespace quor_world::contact_bias
