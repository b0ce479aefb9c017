#include "quor_world/solver/contact_bias.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quor_world::contact_bias {
namespace {

// What one form of the bias leaves: its status or refusal and the row's terms, as words.
struct Made {
  bool ok = false;
  std::uint8_t status = 0;
  std::string error;
  std::array<std::uint32_t, 16> response{};
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
  std::uint32_t target = 0;
};

// A row whose terms are all set, so that a term left alone shows.
struct Terms {
  std::array<float, 16> response{};
  float lower = -7.0f;
  float upper = 7.0f;
  float target = 3.0f;
  Terms() {
    for (std::size_t i = 0; i < response.size(); ++i) response[i] = 0.5f + static_cast<float>(i);
  }
};

Made made(const Result<std::uint8_t>& r, const Terms& t) {
  Made m;
  m.ok = r.has_value();
  if (r) {
    m.status = *r;
  } else {
    m.error = r.error().text();
  }
  for (std::size_t i = 0; i < t.response.size(); ++i) m.response[i] = bits(t.response[i]);
  m.lower = bits(t.lower);
  m.upper = bits(t.upper);
  m.target = bits(t.target);
  return m;
}

void expect_same(const Made& got, const Made& want) {
  EXPECT_EQ(got.ok, want.ok);
  EXPECT_EQ(got.status, want.status);
  EXPECT_EQ(got.error, want.error);
  EXPECT_EQ(got.response, want.response);
  EXPECT_EQ(got.lower, want.lower);
  EXPECT_EQ(got.upper, want.upper);
  EXPECT_EQ(got.target, want.target);
}

// Where the shared operands are finite, the bias with its operands given apart gives what the
// bias from a whole operand record gives, checked or settled: statuses, refusals and every term
// written or left.
TEST(ContactBias, OperandsGivenApartGiveWhatTheRecordGives) {
  struct Case {
    const char* name;
    float depth;
    std::uint8_t two_body;
    std::uint8_t disabled;
    std::uint8_t flag;
    float rate = 0.2f;
  };
  const Case cases[] = {
      {"within the allowance", 0.005f, 0, 0, 0},
      {"within the allowance, an earlier contact asking", 0.005f, 1, 0, 1},
      {"just at the allowance", 0.01f, 0, 0, 0},
      {"past the allowance", 0.05f, 1, 0, 0},
      {"negative depth", -0.5f, 0, 0, 0},
      {"left alone, one body", 0.05f, 0, 1, 0},
      {"left alone, two bodies", 0.05f, 1, 1, 1},
      {"nonfinite depth", NAN, 0, 0, 0},
      {"infinite depth", INFINITY, 1, 0, 0},
      {"infinite depth left alone", -INFINITY, 0, 1, 0},
      {"excess past the range", 3e38f, 0, 0, 0, 3e38f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Shared shared{0.01f, c.rate, 3.4028235e38f};
    Input in;
    in.depth = c.depth;
    in.allowance = shared.allowance;
    in.rate = shared.rate;
    in.limit = shared.limit;
    in.two_body = c.two_body;
    in.disabled = c.disabled;
    in.flag = c.flag;
    Terms whole;
    const Made checked = made(apply(in, whole.response, whole.lower, whole.upper, whole.target), whole);
    Terms settled;
    expect_same(made(apply_settled(in, settled.response, settled.lower, settled.upper, settled.target), settled),
                checked);
    Terms apart;
    expect_same(made(apply_settled(c.depth, c.two_body, c.disabled, c.flag, shared, apart.response, apart.lower,
                                   apart.upper, apart.target),
                     apart),
                checked);
  }
}

}  // namespace
}  // namespace quor_world::contact_bias
