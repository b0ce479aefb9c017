#include "quor_world/solver/physical_response.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>

#include "quor_base/assert.hpp"

#if defined(__SSE2__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quor_world::physical_response {

namespace {

constexpr std::string_view invalid_iteration = "invalid physical iteration input";
constexpr std::string_view invalid_batch = "invalid physical iteration batch/reference";
constexpr std::string_view batch_overflow = "batch overflow";

bool f(float value) noexcept { return quor_world::finite(value); }

Vec4 lanes4(const std::array<float, 8>& values, std::size_t at) {
  return {values[at], values[at + 1], values[at + 2], values[at + 3]};
}

bool finite_pair(const VelocityPair& pair) noexcept {
  return quor_world::finite(pair.linear) && quor_world::finite(pair.angular);
}

enum class Fault { none, overflow, invalid };

// Walks the batches of [begin, end). `check_row` decides whether a row fits the batch opened by
// `first`.
template <class Check>
Fault walk_batches(std::span<const Row> rows, std::uint64_t begin, std::uint64_t end, std::uint64_t body_count,
                   bool two_body, Check&& check_row) {
  std::uint64_t r = begin;
  while (r < end) {
    const Row& first = rows[r];
    const std::uint64_t length = first.batch_length;
    if (length > std::numeric_limits<std::uint64_t>::max() - r) return Fault::overflow;
    // A two-body batch on one body twice would keep only one of its two velocity updates.
    if (length == 0 || r + length > end || first.body_a >= body_count ||
        (two_body && (first.body_b >= body_count || first.body_b == first.body_a))) {
      return Fault::invalid;
    }
    for (std::uint64_t i = r; i < r + length; ++i) {
      const Row& row = rows[i];
      if (row.body_a != first.body_a || (two_body && row.body_b != first.body_b) || !check_row(i)) {
        return Fault::invalid;
      }
    }
    r += length;
  }
  return Fault::none;
}

void add_scaled(Vec4& v, float d, const std::array<float, 8>& response, std::size_t at) {
  v.x += d * response[at];
  v.y += d * response[at + 1];
  v.z += d * response[at + 2];
  v.w += d * response[at + 3];
}

}  // namespace

bool finite(const Row& row) noexcept {
  // Every value is tested, with no early exit: the rows checked are nearly always finite, and the
  // tests of one row then become a few vector operations.
  std::uint32_t faults = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    faults |= nonfinite_top_bit(bits(row.a.jacobian[i])) | nonfinite_top_bit(bits(row.a.response[i])) |
              nonfinite_top_bit(bits(row.b.jacobian[i])) | nonfinite_top_bit(bits(row.b.response[i]));
  }
  for (const float value : {row.compliance, row.lower, row.upper, row.target, row.impulse, row.batch_sum, row.softness,
                            row.scale, row.diagonal}) {
    faults |= nonfinite_top_bit(bits(value));
  }
  return finite_top_bit(faults);
}

bool bounded(const Row& row) noexcept { return finite(row) && row.lower <= row.upper; }

namespace {

constexpr std::string_view nonfinite_impulse = "nonfinite physical impulse";
constexpr std::string_view nonfinite_bounds = "nonfinite physical friction bounds";
constexpr std::string_view nonfinite_response = "nonfinite physical response";

// Row i's bounds, a friction row's scaled by the batch sum it references; false where they are
// not finite. `tested` false takes them as finite: see `flat_passes`.
template <bool friction, bool tested = true>
[[gnu::always_inline]] inline bool bounds(std::span<const Row> rows, std::span<const Reference> references,
                                          std::uint64_t i, float& lo, float& hi) noexcept {
  lo = rows[i].lower;
  hi = rows[i].upper;
  if constexpr (friction) {
    const float m = rows[*references[i]].batch_sum;
    lo = rows[i].lower * m;
    hi = rows[i].upper * m;
    return !tested || (f(lo) && f(hi));
  }
  return true;
}

// Stores a row's clamped impulse and, for a normal row, the batch's running sum with it; false
// where that sum is not finite.
template <bool friction>
[[gnu::always_inline]] inline bool store_impulse(Row& row, float impulse, float& running) noexcept {
  row.impulse = impulse;
  if constexpr (!friction) {
    running += impulse;
    row.batch_sum = running;
    return f(running);
  }
  return true;
}

// One pass over the batches of [begin, end), the segment's kind fixed at compile time. Every row
// was finite before the passes and a pass writes only impulses, batch sums and velocities, so
// those are all that is checked. An impulse is finite once its unclamped value and its bounds
// are; a batch sum is checked as it is written. A velocity turned non-finite makes the next
// row's projection, and so its unclamped impulse, non-finite: that is where it is caught, and
// at the end of the batch, with the error the row that made it would have given.
template <bool two_body, bool friction>
std::string_view pass_segment(std::span<Row> rows, std::uint64_t begin, std::uint64_t end,
                              std::span<const Reference> references, std::span<VelocityPair> velocities) {
  std::uint64_t r = begin;
  while (r < end) {
    const std::uint64_t batch_end = r + rows[r].batch_length;
    const std::uint64_t body_a = rows[r].body_a;
    const std::uint64_t body_b = rows[r].body_b;
    VelocityPair a = velocities[body_a];
    VelocityPair b = two_body ? velocities[body_b] : VelocityPair{};
    float running = 0.0f;
    for (std::uint64_t i = r; i < batch_end; ++i) {
      Row& row = rows[i];
      float jv = dot(lanes4(row.a.jacobian, 0), a.linear) + dot(lanes4(row.a.jacobian, 4), a.angular);
      if constexpr (two_body) jv = (jv + dot(lanes4(row.b.jacobian, 0), b.linear)) + dot(lanes4(row.b.jacobian, 4), b.angular);
      const float u = row.impulse + ((row.target - row.softness * row.impulse) - jv);
      if (!f(u)) return finite_pair(a) && finite_pair(b) ? nonfinite_impulse : nonfinite_response;
      float lo;
      float hi;
      if (!bounds<friction>(rows, references, i, lo, hi)) return nonfinite_bounds;
      float v = u > hi ? hi : u;
      if (u < lo) v = lo;
      const float old = row.impulse;
      if (!store_impulse<friction>(row, v, running)) return nonfinite_response;
      const float d = v - old;
      add_scaled(a.linear, d, row.a.response, 0);
      add_scaled(a.angular, d, row.a.response, 4);
      if constexpr (two_body) {
        add_scaled(b.linear, d, row.b.response, 0);
        add_scaled(b.angular, d, row.b.response, 4);
      }
    }
    if (!finite_pair(a) || (two_body && !finite_pair(b))) return nonfinite_response;
    velocities[body_a] = a;
    if constexpr (two_body) velocities[body_b] = b;
    r = batch_end;
  }
  return {};
}

#if defined(__SSE2__) && defined(__GNUC__)

// The passes on vector registers (`Registers::vector`, where AVX2 is at hand). A lone island is
// bound by each row's dependent chain: dot product, impulse, velocity update, next row. Scalar,
// the update fans out to eight or sixteen values a row; here a one-body row's body is held as four
// registers, component k of its linear and angular halves twice each, (l_k, l_k, a_k, a_k), and a
// two-body row's pair as four, (A linear, A angular, B linear, B angular). Every lane does the
// scalar operation on the same operands in the same grouping, and where a sum of two dot products
// is formed in a lane the other way round it is the same sum, so every value is the one the
// scalar passes give, and every refusal comes from the same row.
typedef float Quarter __attribute__((vector_size(16)));
typedef std::int32_t QuarterIndex __attribute__((vector_size(16)));

// The velocity change of the body of the batch run last: a batch on the same body takes it from
// the registers rather than reading back the stores just made.
struct HeldQuarters {
  Quarter v[4]{};
  std::uint64_t body = std::numeric_limits<std::uint64_t>::max();
};

[[gnu::always_inline]] inline Quarter load_quarter(const float* p) noexcept {
  Quarter q;
  std::memcpy(&q, p, sizeof q);
  return q;
}
[[gnu::always_inline]] inline Quarter splat(float x) noexcept { return Quarter{x, x, x, x}; }

// u clamped as the scalar passes clamp it (u > hi ? hi : u, then lo where u < lo), and the change
// from `old`. The change is formed from each candidate ahead of the choice, so that what follows
// u on the row's chain is one subtraction and one blend, and no branch can mispredict.
struct Clamped {
  Quarter impulse;
  Quarter change;
};
[[gnu::always_inline, gnu::target("avx2")]] inline Clamped clamp(const Quarter& u, float lo, float hi,
                                                                 const Quarter& old) noexcept {
  const Quarter low = splat(lo);
  const Quarter high = splat(hi);
  // x where the mask is set, else y, as one blend: left to itself the compiler re-tests the mask.
  const auto pick = [](__m128 mask, __m128 x, __m128 y) {
    __m128 out;
    asm("vblendvps %3, %2, %1, %0" : "=x"(out) : "x"(y), "x"(x), "x"(mask));
    return out;
  };
  const __m128 below = _mm_cmplt_ps(u, low);
  const __m128 outside = _mm_or_ps(below, _mm_cmplt_ps(high, u));
  const __m128 bound = pick(below, low, high);
  const __m128 bound_change = pick(below, low - old, high - old);
  return {pick(outside, bound, u), pick(outside, bound_change, u - old)};
}

// (l_k, l_k, a_k, a_k) for k = 0..3.
[[gnu::always_inline]] inline void spread(const Quarter& l, const Quarter& a, Quarter (&v)[4]) noexcept {
  v[0] = __builtin_shuffle(l, a, QuarterIndex{0, 0, 4, 4});
  v[1] = __builtin_shuffle(l, a, QuarterIndex{1, 1, 5, 5});
  v[2] = __builtin_shuffle(l, a, QuarterIndex{2, 2, 6, 6});
  v[3] = __builtin_shuffle(l, a, QuarterIndex{3, 3, 7, 7});
}
[[gnu::always_inline]] inline void spread(const VelocityPair& pair, Quarter (&v)[4]) noexcept {
  spread(load_quarter(&pair.linear.x), load_quarter(&pair.angular.x), v);
}

[[gnu::always_inline]] inline VelocityPair gathered(const Quarter (&v)[4]) noexcept {
  const Quarter low = __builtin_shuffle(v[0], v[1], QuarterIndex{0, 2, 4, 6});   // l0 a0 l1 a1
  const Quarter high = __builtin_shuffle(v[2], v[3], QuarterIndex{0, 2, 4, 6});  // l2 a2 l3 a3
  const Quarter l = __builtin_shuffle(low, high, QuarterIndex{0, 2, 4, 6});
  const Quarter a = __builtin_shuffle(low, high, QuarterIndex{1, 3, 5, 7});
  VelocityPair pair;
  std::memcpy(&pair.linear.x, &l, sizeof l);
  std::memcpy(&pair.angular.x, &a, sizeof a);
  return pair;
}

// The velocity changes of the pair of the two-body batch run last. A row's four dot products come
// out side by side and are summed in the scalar order, each copied into every lane.
struct HeldPairQuarters {
  Quarter v[4]{};
  std::uint64_t body_a = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t body_b = std::numeric_limits<std::uint64_t>::max();
};

// Rows of the four halves x, y (from `first`), z, w (from `second`) turned into (x_k, y_k, z_k, w_k)
// for k = 0..3.
[[gnu::always_inline]] inline void transposed(const float* first, const float* second, Quarter (&out)[4]) noexcept {
  const Quarter x = load_quarter(first);
  const Quarter y = load_quarter(first + 4);
  const Quarter z = load_quarter(second);
  const Quarter w = load_quarter(second + 4);
  const Quarter xy_low = __builtin_shuffle(x, y, QuarterIndex{0, 4, 1, 5});
  const Quarter xy_high = __builtin_shuffle(x, y, QuarterIndex{2, 6, 3, 7});
  const Quarter zw_low = __builtin_shuffle(z, w, QuarterIndex{0, 4, 1, 5});
  const Quarter zw_high = __builtin_shuffle(z, w, QuarterIndex{2, 6, 3, 7});
  out[0] = __builtin_shuffle(xy_low, zw_low, QuarterIndex{0, 1, 4, 5});
  out[1] = __builtin_shuffle(xy_low, zw_low, QuarterIndex{2, 3, 6, 7});
  out[2] = __builtin_shuffle(xy_high, zw_high, QuarterIndex{0, 1, 4, 5});
  out[3] = __builtin_shuffle(xy_high, zw_high, QuarterIndex{2, 3, 6, 7});
}

[[gnu::always_inline]] inline void untransposed(const Quarter (&v)[4], VelocityPair& a, VelocityPair& b) noexcept {
  const Quarter low = __builtin_shuffle(v[0], v[1], QuarterIndex{0, 4, 1, 5});   // Al0 Al1 Aa0 Aa1
  const Quarter high = __builtin_shuffle(v[2], v[3], QuarterIndex{0, 4, 1, 5});  // Al2 Al3 Aa2 Aa3
  const Quarter low_b = __builtin_shuffle(v[0], v[1], QuarterIndex{2, 6, 3, 7});
  const Quarter high_b = __builtin_shuffle(v[2], v[3], QuarterIndex{2, 6, 3, 7});
  const Quarter al = __builtin_shuffle(low, high, QuarterIndex{0, 1, 4, 5});
  const Quarter aa = __builtin_shuffle(low, high, QuarterIndex{2, 3, 6, 7});
  const Quarter bl = __builtin_shuffle(low_b, high_b, QuarterIndex{0, 1, 4, 5});
  const Quarter ba = __builtin_shuffle(low_b, high_b, QuarterIndex{2, 3, 6, 7});
  std::memcpy(&a.linear.x, &al, sizeof al);
  std::memcpy(&a.angular.x, &aa, sizeof aa);
  std::memcpy(&b.linear.x, &bl, sizeof bl);
  std::memcpy(&b.angular.x, &ba, sizeof ba);
}

// One segment's batches, its kind fixed at compile time, as `pass_segment` runs them. What each
// kind of batch holds stays valid while only batches of its kind run.
template <bool two_body, bool friction>
[[gnu::always_inline, gnu::target("avx2")]] inline std::string_view quarter_segment(
    std::span<Row> rows, std::uint64_t begin, std::uint64_t end, std::span<const Reference> references,
    std::span<VelocityPair> velocities, HeldQuarters& one, HeldPairQuarters& two) {
  if (begin == end) return {};
  if constexpr (two_body) {
    one.body = std::numeric_limits<std::uint64_t>::max();
  } else {
    two.body_a = std::numeric_limits<std::uint64_t>::max();
  }
  std::uint64_t r = begin;
  while (r < end) {
    const std::uint64_t batch_end = r + rows[r].batch_length;
    const std::uint64_t body_a = rows[r].body_a;
    const std::uint64_t body_b = rows[r].body_b;
    Quarter (&held)[4] = two_body ? two.v : one.v;
    if constexpr (two_body) {
      if (body_a != two.body_a || body_b != two.body_b) {
        const VelocityPair& a = velocities[body_a];
        const VelocityPair& b = velocities[body_b];
        const float halves[16] = {a.linear.x,  a.linear.y,  a.linear.z,  a.linear.w,  a.angular.x, a.angular.y,
                                  a.angular.z, a.angular.w, b.linear.x,  b.linear.y,  b.linear.z,  b.linear.w,
                                  b.angular.x, b.angular.y, b.angular.z, b.angular.w};
        transposed(halves, halves + 8, two.v);
        two.body_a = body_a;
        two.body_b = body_b;
      }
    } else if (body_a != one.body) {
      spread(velocities[body_a], one.v);
      one.body = body_a;
    }
    Quarter v[4] = {held[0], held[1], held[2], held[3]};
    // The batch's velocity changes as they stand, and whether they are finite.
    const auto changes = [&v](VelocityPair& a, VelocityPair& b) {
      if constexpr (two_body) {
        untransposed(v, a, b);
        return finite_pair(a) && finite_pair(b);
      } else {
        a = gathered(v);
        return finite_pair(a);
      }
    };
    float running = 0.0f;
    for (std::uint64_t i = r; i < batch_end; ++i) {
      Row& row = rows[i];
      Quarter jv;
      if constexpr (two_body) {
        Quarter j[4];
        transposed(row.a.jacobian.data(), row.b.jacobian.data(), j);
        const Quarter z = (j[0] * v[0] + j[1] * v[1]) + (j[2] * v[2] + j[3] * v[3]);
        jv = ((__builtin_shuffle(z, QuarterIndex{0, 0, 0, 0}) + __builtin_shuffle(z, QuarterIndex{1, 1, 1, 1})) +
              __builtin_shuffle(z, QuarterIndex{2, 2, 2, 2})) +
             __builtin_shuffle(z, QuarterIndex{3, 3, 3, 3});
      } else {
        const Quarter jl = load_quarter(row.a.jacobian.data());
        const Quarter ja = load_quarter(row.a.jacobian.data() + 4);
        const Quarter x = __builtin_shuffle(jl, ja, QuarterIndex{0, 0, 4, 4}) * v[0] +
                          __builtin_shuffle(jl, ja, QuarterIndex{1, 1, 5, 5}) * v[1];
        const Quarter y = __builtin_shuffle(jl, ja, QuarterIndex{2, 2, 6, 6}) * v[2] +
                          __builtin_shuffle(jl, ja, QuarterIndex{3, 3, 7, 7}) * v[3];
        const Quarter z = x + y;  // linear dot twice, angular dot twice
        jv = z + __builtin_shuffle(z, QuarterIndex{2, 3, 0, 1});
      }
      const Quarter old = splat(row.impulse);
      const Quarter u = old + ((splat(row.target) - splat(row.softness) * old) - jv);
      if (!f(u[0])) {
        VelocityPair a, b;
        return changes(a, b) ? nonfinite_impulse : nonfinite_response;
      }
      float lo;
      float hi;
      if (!bounds<friction>(rows, references, i, lo, hi)) return nonfinite_bounds;
      Quarter impulse;
      Quarter d;
      if constexpr (two_body) {
        const Clamped clamped = clamp(u, lo, hi, old);
        impulse = clamped.impulse;
        d = clamped.change;
      } else {
        // Clamped as `clamp` does, but behind a branch: the rows of a body on the ground keep
        // their side of the bounds pass after pass, and a predicted branch takes the clamp off the
        // chain altogether, where the blend costs it a few cycles a row. Rows between bodies,
        // which can flip side from pass to pass in a pile, keep the blend.
        impulse = u;
        if (!(u[0] >= lo && u[0] <= hi)) [[unlikely]] impulse = splat(u[0] < lo ? lo : hi);
        d = impulse - old;
      }
      if (!store_impulse<friction>(row, impulse[0], running)) return nonfinite_response;
      Quarter q[4];
      if constexpr (two_body) {
        transposed(row.a.response.data(), row.b.response.data(), q);
      } else {
        spread(load_quarter(row.a.response.data()), load_quarter(row.a.response.data() + 4), q);
      }
      #pragma GCC unroll 4
      for (std::size_t k = 0; k < 4; ++k) v[k] = v[k] + d * q[k];
    }
    VelocityPair a, b;
    if (!changes(a, b)) return nonfinite_response;
    velocities[body_a] = a;
    if constexpr (two_body) velocities[body_b] = b;
    #pragma GCC unroll 4
    for (std::size_t k = 0; k < 4; ++k) held[k] = v[k];
    r = batch_end;
  }
  return {};
}

// A segment of one-body batches with every response zero, of either sign, in the fourth value of
// each half, on bodies whose velocity changes are +0 there. Those values stay +0 through the
// passes (d times a zero added to +0 is +0 while d is finite; a d that is not turns every other
// value non-finite as well), so the fourth products of each dot product are the row's Jacobian
// values times +0, and the six other values are held one to a register. A batch's dot products
// then sum with no lane crossing: each value's chain is the scalar one. `held` is the body of the
// batch run last, whose values stay in registers.
//
// A row's unclamped impulse is tested only behind its clamp's branch, off the row's chain: with
// finite bounds (a normal row's always, a friction row's once tested, or known) an impulse that
// is not finite fails the test of being inside them, NaN in every comparison. The rows' order of
// refusals stays the scalar one: bounds found not finite give way to an impulse that is not.
template <bool friction, bool bounds_tested>
[[gnu::always_inline, gnu::target("avx2")]] inline std::string_view flat_segment(
    std::span<Row> rows, std::uint64_t begin, std::uint64_t end, std::span<const Reference> references,
    std::span<VelocityPair> velocities, float (&held)[6], std::uint64_t& held_body) {
  std::uint64_t r = begin;
  while (r < end) {
    const std::uint64_t batch_end = r + rows[r].batch_length;
    const std::uint64_t body = rows[r].body_a;
    if (body != held_body) {
      const VelocityPair& pair = velocities[body];
      held[0] = pair.linear.x;
      held[1] = pair.linear.y;
      held[2] = pair.linear.z;
      held[3] = pair.angular.x;
      held[4] = pair.angular.y;
      held[5] = pair.angular.z;
      held_body = body;
    }
    float l0 = held[0], l1 = held[1], l2 = held[2], a0 = held[3], a1 = held[4], a2 = held[5];
    const auto finite_values = [&] { return f(l0) && f(l1) && f(l2) && f(a0) && f(a1) && f(a2); };
    float running = 0.0f;
    for (std::uint64_t i = r; i < batch_end; ++i) {
      Row& row = rows[i];
      const float* j = row.a.jacobian.data();
      const float* q = row.a.response.data();
      const float linear = (j[0] * l0 + j[1] * l1) + (j[2] * l2 + j[3] * 0.0f);
      const float angular = (j[4] * a0 + j[5] * a1) + (j[6] * a2 + j[7] * 0.0f);
      const float jv = linear + angular;
      const float old = row.impulse;
      const float u = old + ((row.target - row.softness * old) - jv);
      // What the scalar passes give for an unclamped impulse that is not finite.
      const auto refused = [&] { return finite_values() ? nonfinite_impulse : nonfinite_response; };
      float lo;
      float hi;
      if (!bounds<friction, bounds_tested>(rows, references, i, lo, hi)) [[unlikely]] {
        return f(u) ? nonfinite_bounds : refused();
      }
      // Clamped as the scalar passes clamp, behind a branch as `quarter_segment` does it for
      // one-body rows.
      float v = u;
      if (!(u >= lo && u <= hi)) [[unlikely]] {
        if (!f(u)) return refused();
        v = u < lo ? lo : hi;
      }
      if (!store_impulse<friction>(row, v, running)) return nonfinite_response;
      const float d = v - old;
      l0 = l0 + d * q[0];
      l1 = l1 + d * q[1];
      l2 = l2 + d * q[2];
      a0 = a0 + d * q[4];
      a1 = a1 + d * q[5];
      a2 = a2 + d * q[6];
    }
    if (!finite_values()) return nonfinite_response;
    VelocityPair& pair = velocities[body];
    pair.linear.x = l0;
    pair.linear.y = l1;
    pair.linear.z = l2;
    pair.angular.x = a0;
    pair.angular.y = a1;
    pair.angular.z = a2;
    held[0] = l0;
    held[1] = l1;
    held[2] = l2;
    held[3] = a0;
    held[4] = a1;
    held[5] = a2;
    r = batch_end;
  }
  return {};
}

// Whether `flat_segment` may run the island: one-body rows only, every response zero in the fourth
// value of each half and every velocity change +0 there.
enum class Flat : std::uint8_t { no, bounds_tested, unit_bounds };
// With it, whether every friction row's two coefficients are at most 1 in size (`unit_bounds`).
Flat flat(std::span<const Row> rows, const SegmentEnds& ends, std::span<const VelocityPair> velocities) noexcept {
  if (ends[0] != 0 || ends[2] != ends[1]) return Flat::no;
  std::uint32_t w = 0;
  for (const Row& row : rows) w |= (bits(row.a.response[3]) | bits(row.a.response[7])) & 0x7fffffffu;
  for (const VelocityPair& pair : velocities) w |= bits(pair.linear.w) | bits(pair.angular.w);
  if (w != 0) return Flat::no;
  std::uint32_t largest = 0;
  for (const Row& row : rows.subspan(ends[2])) {
    largest = std::max({largest, bits(row.lower) & 0x7fffffffu, bits(row.upper) & 0x7fffffffu});
  }
  return largest <= bits(1.0f) ? Flat::unit_bounds : Flat::bounds_tested;
}

// The passes of an island `flat` accepts. Kept from the compiler's pairing of neighbouring
// values into one register, which puts a lane extraction back on each row's chain. With
// `bounds_tested` false every friction row's coefficients are at most 1 in size: its bounds, from
// a batch sum that was written in the same pass and found finite, are then finite, and untested.
template <bool bounds_tested>
[[gnu::target("avx2"), gnu::optimize("no-tree-slp-vectorize")]] std::string_view flat_passes(
    std::span<Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
    std::span<VelocityPair> velocities, std::uint64_t iterations) {
  float held[6] = {};
  std::uint64_t held_body = std::numeric_limits<std::uint64_t>::max();
  for (std::uint64_t pass = 0; pass < iterations; ++pass) {
    std::string_view fault =
        flat_segment<false, bounds_tested>(rows, ends[0], ends[1], references, velocities, held, held_body);
    if (fault.empty()) {
      fault = flat_segment<true, bounds_tested>(rows, ends[2], ends[3], references, velocities, held, held_body);
    }
    if (!fault.empty()) return fault;
  }
  return {};
}

[[gnu::target("avx2")]] std::string_view quarter_passes(std::span<Row> rows, const SegmentEnds& ends,
                                                        std::span<const Reference> references,
                                                        std::span<VelocityPair> velocities, std::uint64_t iterations) {
  switch (flat(rows, ends, velocities)) {
    case Flat::unit_bounds: return flat_passes<false>(rows, ends, references, velocities, iterations);
    case Flat::bounds_tested: return flat_passes<true>(rows, ends, references, velocities, iterations);
    case Flat::no: break;
  }
  HeldQuarters one;
  HeldPairQuarters two;
  for (std::uint64_t pass = 0; pass < iterations; ++pass) {
    std::string_view fault = quarter_segment<true, false>(rows, 0, ends[0], references, velocities, one, two);
    if (fault.empty()) fault = quarter_segment<false, false>(rows, ends[0], ends[1], references, velocities, one, two);
    if (fault.empty()) fault = quarter_segment<true, true>(rows, ends[1], ends[2], references, velocities, one, two);
    if (fault.empty()) fault = quarter_segment<false, true>(rows, ends[2], ends[3], references, velocities, one, two);
    if (!fault.empty()) return fault;
  }
  return {};
}

bool quarters_supported() noexcept { return __builtin_cpu_supports("avx2"); }

#endif

}  // namespace

Result<void> check(std::span<const Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                   std::uint64_t body_count, std::uint64_t iterations) {
  const std::uint64_t count = rows.size();
  bool ok = count <= max_rows && ends[3] == count && references.size() == count && iterations <= max_iterations &&
            body_count <= max_bodies && ends[0] <= ends[1] && ends[1] <= ends[2] && ends[2] <= count;
  for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = bounded(rows[i]);
  if (!ok) return fail(invalid_iteration);
  return check_batches(rows, ends, references, body_count);
}

Result<void> check_batches(std::span<const Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                           std::uint64_t body_count) {
  const std::uint64_t count = rows.size();
  // What `check` made sure of before, so that no index below leaves the rows or references.
  if (ends[3] != count || references.size() != count || ends[0] > ends[1] || ends[1] > ends[2] || ends[2] > count) {
    return fail(invalid_iteration);
  }
  const std::uint64_t begins[4] = {0, ends[0], ends[1], ends[2]};
  for (std::size_t segment = 0; segment < 4; ++segment) {
    const bool two_body = segment == 0 || segment == 2;
    const bool friction = segment >= 2;
    const Fault fault =
        walk_batches(rows, begins[segment], ends[segment], body_count, two_body, [&](std::uint64_t i) {
          const Reference& ref = references[i];
          return friction ? (ref.has_value() && *ref < ends[1]) : !ref.has_value();
        });
    if (fault == Fault::overflow) return fail(batch_overflow);
    if (fault == Fault::invalid) return fail(invalid_batch);
  }
  return {};
}

Result<void> check_bounds(std::span<const Row> rows) {
  bool ok = true;
  for (const Row& row : rows) ok = ok & bounded(row);
  if (!ok) return fail(invalid_iteration);
  return {};
}

bool two_body_row(const SegmentEnds& ends, std::uint64_t i) noexcept {
  return i < ends[0] || (i >= ends[1] && i < ends[2]);
}

Result<void> iterate_checked(std::span<Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                             std::span<VelocityPair> velocities, std::uint64_t iterations, Registers registers) {
#if defined(__SSE2__) && defined(__GNUC__)
  if (registers == Registers::vector && quarters_supported()) {
    const std::string_view fault = quarter_passes(rows, ends, references, velocities, iterations);
    if (!fault.empty()) return fail(fault);
    return {};
  }
#else
  (void)registers;
#endif
  for (std::uint64_t pass = 0; pass < iterations; ++pass) {
    std::string_view fault = pass_segment<true, false>(rows, 0, ends[0], references, velocities);
    if (fault.empty()) fault = pass_segment<false, false>(rows, ends[0], ends[1], references, velocities);
    if (fault.empty()) fault = pass_segment<true, true>(rows, ends[1], ends[2], references, velocities);
    if (fault.empty()) fault = pass_segment<false, true>(rows, ends[2], ends[3], references, velocities);
    if (!fault.empty()) return fail(fault);
  }
  return {};
}

namespace {

// The counts and segment ends of two lanes alike: what lanes of one shape share before their rows.
bool same_frame(const Lane& x, const Lane& y) noexcept {
  std::uint64_t differ = 0;
  for (std::size_t k = 0; k < x.ends.size(); ++k) differ |= x.ends[k] ^ y.ends[k];
  return differ == 0 && x.rows.size() == y.rows.size() && x.references.size() == y.references.size() &&
         x.velocities.size() == y.velocities.size();
}

// A lane run by itself, as a lane of a shape no other shares is.
void run_alone(Lane& lane, std::uint64_t iterations) {
  lane.result = iterate_checked(lane.rows, lane.ends, lane.references, lane.velocities, iterations);
}

#if defined(__SSE2__) && defined(__GNUC__)

// The bodies and batch lengths of row i of `y` or-ed against those of `x`: zero when alike.
inline std::uint64_t row_shape_differs(const Row& p, const Row& q) noexcept {
  return (p.batch_length ^ q.batch_length) | (p.body_a ^ q.body_a) | (p.body_b ^ q.body_b);
}

// For lanes of one frame (`same_frame`) that `check` accepted: each has a reference on every
// friction row, [ends[1], ends[3]), and on no other row, so their references are alike when the
// friction rows' values are. The differences are or-ed together with no early exit: lanes handed
// over together are nearly always of one shape, and a row then costs a few operations and no
// branch.
bool same_references(const Lane& x, const Lane& y) noexcept {
  std::uint64_t differ = 0;
  for (std::size_t i = x.ends[1]; i < x.references.size(); ++i) differ |= *x.references[i] ^ *y.references[i];
  return differ == 0;
}

// Lanes of one shape: the same frame, references, bodies and batches, row by row.
bool same_shape(const Lane& x, const Lane& y) noexcept {
  if (!same_frame(x, y)) return false;
  std::uint64_t differ = 0;
  for (std::size_t i = 0; i < x.rows.size(); ++i) differ |= row_shape_differs(x.rows[i], y.rows[i]);
  return differ == 0 && same_references(x, y);
}

// W lanes in one vector of the compiler's vector extension, four to an SSE register or eight to
// an AVX one. Every operation acts on each lane as the scalar operation does, rounded alike, so a
// lane's values are the ones it computes alone. Vectors pass by reference only: by value, the
// eight-lane ones would change the calling convention of code built without AVX.
template <std::size_t W>
struct Lanes;
template <>
struct Lanes<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef std::int32_t M __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef std::int32_t M __attribute__((vector_size(32)));
};

template <class V>
[[gnu::always_inline]] inline void load(V& v, const float* p) noexcept {
  std::memcpy(&v, p, sizeof v);
}
// Stored as the floats they are, at any four-byte boundary: to the compiler a store of floats,
// which cannot overwrite the addresses the fill and the passes hold, where after a byte copy
// they were read again.
template <class V>
[[gnu::always_inline]] inline void put(float* p, const V& v) noexcept {
  typedef float Run __attribute__((vector_size(sizeof(V)), aligned(4)));
  *reinterpret_cast<Run*>(p) = v;
}
// All ones in the lanes holding an infinity or a NaN, or-ed into `faults`.
template <class F, class M>
[[gnu::always_inline]] inline void note_nonfinite(M& faults, const F& a) noexcept {
  const M exponent = M{} + 0x7f800000;
  M bits;
  std::memcpy(&bits, &a, sizeof bits);
  faults |= (bits & exponent) == exponent;
}

// The values of a row the passes read or write, each a run of W lanes, in this order.
constexpr std::size_t jacobian_at = 0;
constexpr std::size_t response_at = 16;
constexpr std::size_t target_at = 32;
constexpr std::size_t softness_at = 33;
constexpr std::size_t impulse_at = 34;
constexpr std::size_t lower_at = 35;
constexpr std::size_t upper_at = 36;
constexpr std::size_t batch_sum_at = 37;
constexpr std::size_t row_values = 38;
// A body's velocity change: linear x y z w, then angular x y z w.
constexpr std::size_t body_values = 8;

// Lanes run together: four SSE registers or two AVX ones, interleaved row i of each before row
// i + 1 of any, enough independent chains to fill the core.
constexpr std::size_t lane_group = 16;

// One group's packs as the passes see them. The arrays are set only for the packs in use, and
// left unset before: cleared, they took a string store whose start-up cost a group's fill more
// than its words.
struct Packs {
  std::array<float*, lane_group / 4> rows;        // row i of pack p at rows[p] + i * row_values * W
  std::array<float*, lane_group / 4> velocities;  // body b of pack p at velocities[p] + b * body_values * W
  std::array<std::int32_t, lane_group> faults;    // lane by lane: all ones once it faulted, set by the passes
  std::size_t count = 0;                          // packs in use
  const Row* shape = nullptr;
  const Reference* references = nullptr;
  SegmentEnds ends{};
  std::uint64_t iterations = 0;
};

// What the passes may take for granted of every lane and row of a group, found as the rows are
// filled in. Each choice keeps every value the one the scalar passes give.
struct Form {
  // Every row's response zero, of either sign, in the fourth value of each half (see `moving`).
  bool zero_w = false;
  // With `zero_w`, every row's Jacobian also of positive sign in the fourth value of each half:
  // its product with the +0 velocity value is then +0 itself, a constant that needs no load.
  bool plus_w = false;
  // Every friction row's two coefficients at most 1 in size: bounds scaled from a finite batch sum
  // are then finite, and need no test (a batch sum that is not finite is caught where it is made).
  bool unit_bounds = false;
};

// (j0 v0 + j1 v1) + (j2 v2 + j3 v3), as `dot` sums. With `zero_w` the fourth value of the half
// is +0 throughout (see `moving`), and so is multiplied as the constant it is; with `plus_w` the
// product is the +0 it comes to.
template <class F, std::size_t W, Form form>
[[gnu::always_inline]] inline void dot4(F& out, const float* j, const F* v) noexcept {
  F j0, j1, j2;
  load(j0, j);
  load(j1, j + W);
  load(j2, j + 2 * W);
  if constexpr (form.zero_w && form.plus_w) {
    out = (j0 * v[0] + j1 * v[1]) + (j2 * v[2] + F{});
  } else if constexpr (form.zero_w) {
    F j3;
    load(j3, j + 3 * W);
    out = (j0 * v[0] + j1 * v[1]) + (j2 * v[2] + j3 * F{});
  } else {
    F j3;
    load(j3, j + 3 * W);
    out = (j0 * v[0] + j1 * v[1]) + (j2 * v[2] + j3 * v[3]);
  }
}

// Whether value k of a body's velocity change takes part in the passes. With `zero_w` every
// row's response is zero, of either sign, in the fourth value of each half: the value starts at
// +0 and each update adds d times a zero to it, +0 again while d is finite. A d that is not makes
// every other value of the half non-finite as well, so the lane is refused all the same. The
// fourth value of each half is then left out: it stays the +0 it was filled with.
template <bool zero_w>
constexpr bool moving(std::size_t k) noexcept {
  return !zero_w || k % 4 != 3;
}

constexpr std::uint64_t no_body = std::numeric_limits<std::uint64_t>::max();

// Whether any lane of a comparison's mask is set, in one test of the register: or-ed as words
// taken out of it, the lanes took eight instructions on each one-body row of a pass. A lane of
// the mask is all ones or all zeros, so four lanes' top bits tell; eight lanes are tested by
// hand, as only the AVX2 passes, where this is inlined, have them, and the intrinsic may not be
// inlined into the passes' shared template.
template <class M>
[[gnu::always_inline]] inline bool any_lane(const M& mask) noexcept {
  if constexpr (sizeof(M) == 32) {
    bool any;
    asm("vptest %1, %1" : "=@ccnz"(any) : "x"(mask));
    return any;
  } else {
    return _mm_movemask_ps(_mm_castsi128_ps(std::bit_cast<__m128i>(mask))) != 0;
  }
}

// P packs of W lanes worked on together, and what the passes hold of them in registers: the
// velocity changes of one body (A) from batch to batch while the batches are on that body,
// stored only when another body's are wanted and at the end, those of a two-body batch's second
// body (B) through its segment, and each pack's running batch sum.
template <std::size_t W, std::size_t P>
struct PackSet {
  using F = typename Lanes<W>::F;
  using M = typename Lanes<W>::M;
  static constexpr std::size_t width = W;
  static constexpr std::size_t count = P;
  float* rows[P];        // row i of pack p at rows[p] + i * row_values * W
  float* velocities[P];  // body b of pack p at velocities[p] + b * body_values * W
  std::size_t lane;      // the group's lane the first pack's first lane is
  M faults[P]{};         // lane by lane: all ones once it faulted
  F a[P][body_values]{};
  F b[P][body_values]{};
  F running[P]{};
};

// Packs [from, from + P) of `packs`, of W lanes each, the first from the group's lane `lane` on.
template <std::size_t W, std::size_t P>
[[gnu::always_inline]] inline void take_packs(PackSet<W, P>& set, const Packs& packs, std::size_t from,
                                              std::size_t lane) noexcept {
  set.lane = lane;
  #pragma GCC unroll 4
  for (std::size_t p = 0; p < P; ++p) {
    set.rows[p] = packs.rows[from + p];
    set.velocities[p] = packs.velocities[from + p];
  }
}

// Stores what the set holds of body A (or B, `second`), noting the lanes where a value is not
// finite. Once a velocity change is not finite no later update makes it finite again, so
// testing the values as they are stored finds every lane the scalar passes would refuse for one.
template <bool second, Form form, class Set>
[[gnu::always_inline]] inline void store_held(Set& set, std::uint64_t body) noexcept {
  constexpr std::size_t W = Set::width;
  auto& held = second ? set.b : set.a;
  #pragma GCC unroll 4
  for (std::size_t p = 0; p < Set::count; ++p) {
    float* to = set.velocities[p] + body * body_values * W;
    #pragma GCC unroll 8
    for (std::size_t k = 0; k < body_values; ++k) {
      if (!moving<form.zero_w>(k)) continue;
      note_nonfinite(set.faults[p], held[p][k]);
      put(to + k * W, held[p][k]);
    }
  }
}

template <bool second, Form form, class Set>
[[gnu::always_inline]] inline void load_held(Set& set, std::uint64_t body) noexcept {
  constexpr std::size_t W = Set::width;
  auto& held = second ? set.b : set.a;
  #pragma GCC unroll 4
  for (std::size_t p = 0; p < Set::count; ++p) {
    const float* from = set.velocities[p] + body * body_values * W;
    #pragma GCC unroll 8
    for (std::size_t k = 0; k < body_values; ++k) {
      if (moving<form.zero_w>(k)) load(held[p][k], from + k * W);
    }
  }
}

// Body B's values are the segment's own: cleared as it starts, they are known to the compiler not
// to live on through the segments between, where they would take registers of their own.
template <class Set>
[[gnu::always_inline]] inline void forget_second(Set& set) noexcept {
  #pragma GCC unroll 4
  for (std::size_t p = 0; p < Set::count; ++p) {
    #pragma GCC unroll 8
    for (std::size_t k = 0; k < body_values; ++k) set.b[p][k] = typename Set::F{};
  }
}

template <class Set>
[[gnu::always_inline]] inline void open_batch(Set& set) noexcept {
  #pragma GCC unroll 4
  for (std::size_t p = 0; p < Set::count; ++p) set.running[p] = typename Set::F{};
}

// A batch's running sums are tested once, at its end: once infinite or NaN they stay so.
template <class Set>
[[gnu::always_inline]] inline void close_batch(Set& set) noexcept {
  #pragma GCC unroll 4
  for (std::size_t p = 0; p < Set::count; ++p) note_nonfinite(set.faults[p], set.running[p]);
}

// Row i of every pack of the set, as `pass_segment` works a row; see `pass_packs`.
template <Form form, bool two_body, bool friction, class Set>
[[gnu::always_inline]] inline void pass_row(Set& set, const Packs& packs, std::uint64_t i) noexcept {
  using F = typename Set::F;
  constexpr std::size_t W = Set::width;
  constexpr std::size_t stride = row_values * W;
  #pragma GCC unroll 4
  for (std::size_t p = 0; p < Set::count; ++p) {
    float* row = set.rows[p] + i * stride;
    F jv, part;
    dot4<F, W, form>(jv, row + jacobian_at * W, set.a[p]);
    dot4<F, W, form>(part, row + (jacobian_at + 4) * W, set.a[p] + 4);
    jv = jv + part;
    if constexpr (two_body) {
      dot4<F, W, form>(part, row + (jacobian_at + 8) * W, set.b[p]);
      jv = jv + part;
      dot4<F, W, form>(part, row + (jacobian_at + 12) * W, set.b[p] + 4);
      jv = jv + part;
    }
    F impulse, target, softness, lo, hi;
    load(impulse, row + impulse_at * W);
    load(target, row + target_at * W);
    load(softness, row + softness_at * W);
    load(lo, row + lower_at * W);
    load(hi, row + upper_at * W);
    const F u = impulse + ((target - softness * impulse) - jv);
    if constexpr (two_body) note_nonfinite(set.faults[p], u);
    if constexpr (friction) {
      F m;
      load(m, set.rows[p] + *packs.references[i] * stride + batch_sum_at * W);
      lo = lo * m;
      hi = hi * m;
      if constexpr (!form.unit_bounds) {
        note_nonfinite(set.faults[p], lo);
        note_nonfinite(set.faults[p], hi);
      }
    }
    // v = u > hi ? hi : u, then lo where u < lo. On one-body rows behind a branch taken when
    // any lane is outside its bounds, as `quarter_segment` clamps them: bodies on the ground
    // keep their rows' sides pass after pass, and the predicted branch takes the clamp off
    // the row's chain.
    F v = u;
    if constexpr (two_body) {
      const F capped = hi < u ? hi : u;
      v = u < lo ? lo : capped;
    } else if (any_lane((u < lo) | (hi < u))) [[unlikely]] {
      note_nonfinite(set.faults[p], u);
      const F capped = hi < u ? hi : u;
      v = u < lo ? lo : capped;
    }
    put(row + impulse_at * W, v);
    if constexpr (!friction) {
      set.running[p] = set.running[p] + v;
      put(row + batch_sum_at * W, set.running[p]);
    }
    const F d = v - impulse;
    #pragma GCC unroll 8
    for (std::size_t k = 0; k < body_values; ++k) {
      if (!moving<form.zero_w>(k)) continue;
      F response;
      load(response, row + (response_at + k) * W);
      set.a[p][k] = set.a[p][k] + d * response;
    }
    if constexpr (two_body) {
      #pragma GCC unroll 8
      for (std::size_t k = 0; k < body_values; ++k) {
        if (!moving<form.zero_w>(k)) continue;
        F response;
        load(response, row + (response_at + body_values + k) * W);
        set.b[p][k] = set.b[p][k] + d * response;
      }
    }
  }
}

// `pass_segment` on every pack of the sets, row by row across the packs; the shape comes from the
// first lane. `a_body` is the body whose velocity changes the sets hold from segment to segment
// (`no_body` for none); a two-body segment holds body B's itself and stores them at its end. Only
// what makes the scalar passes refuse is tested, and no more often than it must be to find every
// lane they refuse: an unclamped impulse where a clamp could turn an infinite one finite, a
// friction row's bounds where they can overflow, a batch's running sum once at its end, velocity
// changes as they are stored (and, in between, through the next row's unclamped impulse, which
// one that is not finite makes not finite). A two-body row tests its unclamped impulse as it is
// made; a one-body row only behind its clamp's branch: with finite bounds (a friction row's that
// are not are found faulty themselves) an infinite impulse lies outside them, and a NaN one, in
// no comparison, is kept as the impulse and turns the batch's running sum, or the body's velocity
// changes and so what is stored of them, NaN, which are tested. A lane found faulty runs again
// alone, so where its fault is found changes nothing of its refusal.
template <Form form, bool two_body, bool friction, class... Sets>
[[gnu::always_inline]] inline void pass_packs(const Packs& packs, std::uint64_t begin, std::uint64_t end,
                                              std::uint64_t& a_body, Sets&... sets) noexcept {
  if (begin == end) return;
  std::uint64_t b_body = no_body;
  if constexpr (two_body) (forget_second(sets), ...);
  std::uint64_t r = begin;
  while (r < end) {
    const Row& first = packs.shape[r];
    const std::uint64_t batch_end = r + first.batch_length;
    if constexpr (two_body) {
      if (first.body_a != a_body || first.body_b != b_body) {
        // Both stored before either is loaded: the new pair may hold one of the old bodies.
        if (a_body != no_body) (store_held<false, form>(sets, a_body), ...);
        if (b_body != no_body) (store_held<true, form>(sets, b_body), ...);
        a_body = first.body_a;
        b_body = first.body_b;
        (load_held<false, form>(sets, a_body), ...);
        (load_held<true, form>(sets, b_body), ...);
      }
    } else if (first.body_a != a_body) {
      if (a_body != no_body) (store_held<false, form>(sets, a_body), ...);
      a_body = first.body_a;
      (load_held<false, form>(sets, a_body), ...);
    }
    (open_batch(sets), ...);
    for (std::uint64_t i = r; i < batch_end; ++i) (pass_row<form, two_body, friction>(sets, packs, i), ...);
    if constexpr (!friction) (close_batch(sets), ...);
    r = batch_end;
  }
  if constexpr (two_body) (store_held<true, form>(sets, b_body), ...);
}

// The set's faults lane by lane into the group's.
template <class Set>
[[gnu::always_inline]] inline void hand_over_faults(const Set& set, Packs& packs) noexcept {
  std::int32_t* to = packs.faults.data() + set.lane;
  // Lane by lane, as a copy of the whole would take the set's address and keep it out of registers.
  for (std::size_t p = 0; p < Set::count; ++p) {
    for (std::size_t s = 0; s < Set::width; ++s) *to++ = set.faults[p][s];
  }
}

// Every pass on the sets' packs, row by row, the sets in the order given; each lane's faults end
// in `packs.faults`.
template <Form form, class... Sets>
[[gnu::always_inline]] inline void passes(Packs& packs, Sets&... sets) noexcept {
  const SegmentEnds& ends = packs.ends;
  std::uint64_t a_body = no_body;
  for (std::uint64_t pass = 0; pass < packs.iterations; ++pass) {
    pass_packs<form, true, false>(packs, 0, ends[0], a_body, sets...);
    pass_packs<form, false, false>(packs, ends[0], ends[1], a_body, sets...);
    pass_packs<form, true, true>(packs, ends[1], ends[2], a_body, sets...);
    pass_packs<form, false, true>(packs, ends[2], ends[3], a_body, sets...);
  }
  if (a_body != no_body) (store_held<false, form>(sets, a_body), ...);
  (hand_over_faults(sets, packs), ...);
}

// The passes eight lanes to a register, for processors with AVX2 (`wide_registers`), on the one
// pack a group of eight lanes fills (`group_limit`): one pack's rows keep the core's units about
// as busy as two interleaved, whose velocity changes would not fit in the registers.
template <Form form>
[[gnu::target("avx2")]] void passes_wide(Packs& packs) noexcept {
  PackSet<8, 1> wide;
  take_packs(wide, packs, 0, 0);
  passes<form>(packs, wide);
}

// The passes of a group of nine to twelve lanes: one pack of eight and one of four, row by row
// together, where run one after the other the four would take nearly as long as the eight, both
// bound by each row's dependent chain rather than by the core's units. The two packs' velocity
// changes leave the registers short and the four's are kept on the stack, so each row of the
// four goes first, its reloads and stores then overlapping the eight's chain, and the
// instructions are scheduled with the registers in mind: as the plain schedule had them, with the
// eight first, the group took an eighth longer.
template <Form form>
[[gnu::target("avx2"), gnu::optimize("schedule-insns", "sched-pressure")]] void passes_wide_and_narrow(
    Packs& packs) noexcept {
  PackSet<8, 1> wide;
  PackSet<4, 1> narrow;
  take_packs(wide, packs, 0, 0);
  take_packs(narrow, packs, 1, 8);
  passes<form>(packs, narrow, wide);
}

template <Form form, std::size_t P>
[[gnu::always_inline]] inline void narrow_packs(Packs& packs) noexcept {
  PackSet<4, P> narrow;
  take_packs(narrow, packs, 0, 0);
  passes<form>(packs, narrow);
}

// Four lanes to a register, the packs interleaved: their registers hold half as many lanes.
template <Form form>
void passes_narrow(Packs& packs) noexcept {
  switch (packs.count) {
    case 1: narrow_packs<form, 1>(packs); break;
    case 2: narrow_packs<form, 2>(packs); break;
    case 3: narrow_packs<form, 3>(packs); break;
    default: narrow_packs<form, 4>(packs); break;
  }
}

// How a group's lanes lie in its packs: all in packs of four, in one pack of eight, or in one of
// eight followed by one of four.
enum class Layout : std::uint8_t { narrow, wide, wide_and_narrow };

// The passes of the form found, in the layout given.
template <bool zero_w, bool plus_w, bool unit_bounds>
void passes_of(Packs& packs, Layout layout) noexcept {
  constexpr Form form{zero_w, plus_w, unit_bounds};
  switch (layout) {
    case Layout::narrow: passes_narrow<form>(packs); break;
    case Layout::wide: passes_wide<form>(packs); break;
    case Layout::wide_and_narrow: passes_wide_and_narrow<form>(packs); break;
  }
}

void run_passes(Packs& packs, const Form& form, Layout layout) noexcept {
  if (!form.zero_w) {
    form.unit_bounds ? passes_of<false, false, true>(packs, layout) : passes_of<false, false, false>(packs, layout);
  } else if (form.plus_w) {
    form.unit_bounds ? passes_of<true, true, true>(packs, layout) : passes_of<true, true, false>(packs, layout);
  } else {
    form.unit_bounds ? passes_of<true, false, true>(packs, layout) : passes_of<true, false, false>(packs, layout);
  }
}

bool wide_registers() noexcept { return __builtin_cpu_supports("avx2"); }

// Four runs of four values, one per lane, turned into four runs of four lanes, one per value.
void transpose(Quarter (&v)[4]) noexcept {
  const Quarter t0 = __builtin_shuffle(v[0], v[1], QuarterIndex{0, 4, 1, 5});
  const Quarter t1 = __builtin_shuffle(v[0], v[1], QuarterIndex{2, 6, 3, 7});
  const Quarter t2 = __builtin_shuffle(v[2], v[3], QuarterIndex{0, 4, 1, 5});
  const Quarter t3 = __builtin_shuffle(v[2], v[3], QuarterIndex{2, 6, 3, 7});
  v[0] = __builtin_shuffle(t0, t2, QuarterIndex{0, 1, 4, 5});
  v[1] = __builtin_shuffle(t0, t2, QuarterIndex{2, 3, 6, 7});
  v[2] = __builtin_shuffle(t1, t3, QuarterIndex{0, 1, 4, 5});
  v[3] = __builtin_shuffle(t1, t3, QuarterIndex{2, 3, 6, 7});
}

// Four values from `from` of each of four rows, transposed.
void gather(Quarter (&v)[4], const Row* const (&rows)[4], std::size_t from) noexcept {
  for (std::size_t s = 0; s < 4; ++s) {
    std::memcpy(&v[s], reinterpret_cast<const unsigned char*>(rows[s]) + from, sizeof v[s]);
  }
  transpose(v);
}

static_assert(offsetof(Row, lower) == offsetof(Row, compliance) + 4 &&
                  offsetof(Row, upper) == offsetof(Row, lower) + 4 && offsetof(Row, target) == offsetof(Row, upper) + 4 &&
                  offsetof(Row, impulse) == offsetof(Row, target) + 4 &&
                  offsetof(Row, batch_sum) == offsetof(Row, impulse) + 4 &&
                  offsetof(Row, softness) == offsetof(Row, batch_sum) + 4 &&
                  offsetof(Row, scale) == offsetof(Row, softness) + 4,
              "the values from compliance to scale follow one another");

// What the filled rows show of their `Form`, or-ed lane by lane: the bits but the sign of the
// responses' fourth values, the signs of the Jacobians' fourth values, and the largest size, as
// bits, of a friction row's coefficients.
struct FormMarks {
  QuarterIndex w_bits{};
  QuarterIndex w_signs{};
  QuarterIndex coefficients{};

  Form form() const noexcept {
    const QuarterIndex w = w_bits | w_signs;
    Form out;
    out.zero_w = (w_bits[0] | w_bits[1] | w_bits[2] | w_bits[3]) == 0;
    out.plus_w = out.zero_w && (w[0] | w[1] | w[2] | w[3]) == 0;
    const QuarterIndex high = coefficients > 0x3f800000;
    out.unit_bounds = (high[0] | high[1] | high[2] | high[3]) == 0;
    return out;
  }
};

// Row i of four lanes (`rows`, each lane's row i) into lanes [s, s + 4) of a pack's row (`to`
// points at lane s of value 0): what the passes read, which is not a one-body row's body B half,
// and the batch sum, which a pass writes before it reads it on a normal row and leaves as it came
// on a friction row. Where row i opens a batch of `lead`, the group's first lane, the bodies and
// batch length of each of the four rows are or-ed against the lead's into `differ`: the passes
// read them there only, and a lane `check` accepted keeps a batch's bodies on each of its rows, so
// the lanes whose batch openings are all alike have the lead's batches and bodies row by row. The
// rows are read here in any case.
template <std::size_t width>
[[gnu::always_inline]] inline void fill_row(float* to, const Row* const (&rows)[4], bool two_body, bool friction,
                                            const Row* opening, std::uint64_t (&differ)[4], FormMarks& marks) noexcept {
  if (opening != nullptr) {
    for (std::size_t s = 0; s < 4; ++s) differ[s] |= row_shape_differs(*opening, *rows[s]);
  }
  const auto put_run = [&](std::size_t value, const Quarter& run) { put(to + value * width, run); };
  const auto bits_of = [](const Quarter& run) {
    QuarterIndex w;
    std::memcpy(&w, &run, sizeof w);
    return w;
  };
  Quarter v[4];
  // Unrolled whole, so that each run's place in the row is a constant.
  #pragma GCC unroll 4
  for (std::size_t k = 0; k < 16; k += 4) {
    if (k == 8 && !two_body) break;
    gather(v, rows, jacobian_offset(k));
    for (std::size_t j = 0; j < 4; ++j) put_run(jacobian_at + k + j, v[j]);
    marks.w_signs |= bits_of(v[3]) & std::numeric_limits<std::int32_t>::min();
    gather(v, rows, response_offset(k));
    for (std::size_t j = 0; j < 4; ++j) put_run(response_at + k + j, v[j]);
    marks.w_bits |= bits_of(v[3]) & 0x7fffffff;
  }
  gather(v, rows, offsetof(Row, compliance));  // compliance, lower, upper, target
  put_run(lower_at, v[1]);
  put_run(upper_at, v[2]);
  put_run(target_at, v[3]);
  if (friction) {
    const QuarterIndex lower = bits_of(v[1]) & 0x7fffffff;
    const QuarterIndex upper = bits_of(v[2]) & 0x7fffffff;
    const QuarterIndex larger = lower > upper ? lower : upper;
    marks.coefficients = marks.coefficients > larger ? marks.coefficients : larger;
  }
  gather(v, rows, offsetof(Row, impulse));  // impulse, batch sum, softness, scale
  put_run(impulse_at, v[0]);
  put_run(batch_sum_at, v[1]);
  put_run(softness_at, v[2]);
}

// Every row of four lanes (`lane_rows`, each lane's first row) into lanes [s, s + 4) of a pack
// (`to` points at lane s of row 0's value 0), as `fill_row` fills one. `first` is the group's lead.
template <std::size_t width>
[[gnu::always_inline]] inline void fill_lanes(float* to, const Row* const (&lane_rows)[4], const Lane& first,
                                              std::uint64_t (&differ)[4], FormMarks& marks) noexcept {
  const SegmentEnds& ends = first.ends;
  // Held here, where the runs' stores cannot reach them, so they stay in registers.
  std::uint64_t row_differ[4] = {differ[0], differ[1], differ[2], differ[3]};
  FormMarks row_marks = marks;
  // The lead's batches follow one another through every segment, as `check` found them.
  std::size_t next_batch = 0;
  for (std::size_t i = 0; i < first.rows.size(); ++i) {
    const Row* opening = nullptr;
    if (i == next_batch) {
      opening = &first.rows[i];
      next_batch = i + opening->batch_length;
    }
    const Row* const rows[4] = {lane_rows[0] + i, lane_rows[1] + i, lane_rows[2] + i, lane_rows[3] + i};
    fill_row<width>(to + i * row_values * width, rows, two_body_row(ends, i), i >= ends[1], opening, row_differ,
                    row_marks);
  }
  for (std::size_t j = 0; j < 4; ++j) differ[j] = row_differ[j];
  marks = row_marks;
}

// With the width fixed the runs' places are constant offsets from the row's, so no address is
// kept aside for each; eight lanes are filled only where AVX2 is at hand, in its encoding, which
// needs no copy of a register a shuffle overwrites.
void fill_narrow(float* to, const Row* const (&lane_rows)[4], const Lane& first, std::uint64_t (&differ)[4],
                 FormMarks& marks) noexcept {
  fill_lanes<4>(to, lane_rows, first, differ, marks);
}
[[gnu::target("avx2")]] void fill_wide(float* to, const Row* const (&lane_rows)[4], const Lane& first,
                                       std::uint64_t (&differ)[4], FormMarks& marks) noexcept {
  fill_lanes<8>(to, lane_rows, first, differ, marks);
}

// Four lanes' runs of value `value` of a pack's row or body, from lane `s` on.
inline Quarter run_at(const float* block, std::size_t value, std::size_t width, std::size_t s) noexcept {
  return load_quarter(block + value * width + s);
}

// Writes back the passes' results for the lanes [s, s + 4) of pack `p` that are `kept`: each row's
// impulse and batch sum (as filled on a friction row) as one pair, each body's velocity change.
void write_back(std::span<Lane> group, const float* block, const float* velocities, std::size_t width,
                std::size_t first, const bool (&kept)[4]) noexcept {
  const std::size_t s = first % width;
  const Lane& lead = group[first];
  const std::size_t row_count = lead.rows.size();
  const std::size_t stride = row_values * width;
  static_assert(offsetof(Row, batch_sum) == offsetof(Row, impulse) + 4, "a row's impulse and batch sum are a pair");
  for (std::size_t i = 0; i < row_count; ++i) {
    const Quarter impulse = run_at(block + i * stride, impulse_at, width, s);
    const Quarter sum = run_at(block + i * stride, batch_sum_at, width, s);
    const Quarter low = __builtin_shuffle(impulse, sum, QuarterIndex{0, 4, 1, 5});
    const Quarter high = __builtin_shuffle(impulse, sum, QuarterIndex{2, 6, 3, 7});
    const float* pairs[4] = {&low[0], &low[2], &high[0], &high[2]};
    for (std::size_t j = 0; j < 4; ++j) {
      if (kept[j]) std::memcpy(&group[first + j].rows[i].impulse, pairs[j], 2 * sizeof(float));
    }
  }
  for (std::size_t b = 0; b < lead.velocities.size(); ++b) {
    const float* body = velocities + b * body_values * width;
    Quarter linear[4] = {run_at(body, 0, width, s), run_at(body, 1, width, s), run_at(body, 2, width, s),
                         run_at(body, 3, width, s)};
    Quarter angular[4] = {run_at(body, 4, width, s), run_at(body, 5, width, s), run_at(body, 6, width, s),
                          run_at(body, 7, width, s)};
    transpose(linear);
    transpose(angular);
    for (std::size_t j = 0; j < 4; ++j) {
      if (!kept[j]) continue;
      VelocityPair& pair = group[first + j].velocities[b];
      std::memcpy(&pair.linear.x, &linear[j], sizeof linear[j]);
      std::memcpy(&pair.angular.x, &angular[j], sizeof angular[j]);
    }
  }
}

// Runs the leading lanes of `group`, lanes of one frame (`same_frame`), that share the first one's
// shape, and gives their number, as many as `same_shape` would have taken from the first on. The
// rows' bodies and batches are compared as they are filled; lanes past the first that differ go
// through the passes all the same, on the first lane's shape, and their results are not kept.
std::size_t run_group(std::span<Lane> group, std::uint64_t iterations, LaneScratch& scratch) {
  const Lane& first = group[0];
  std::size_t matched = group.size();
  if (iterations == 0) {
    // No passes: the rows stay as they are and every velocity change is zero, as alone.
    for (std::size_t k = 1; k < matched; ++k) {
      if (!same_shape(first, group[k])) matched = k;
    }
    for (std::size_t k = 0; k < matched; ++k) {
      for (VelocityPair& v : group[k].velocities) v = VelocityPair{};
      group[k].result = {};
    }
    return matched;
  }
  for (std::size_t k = 1; k < matched; ++k) {
    if (!same_references(first, group[k])) matched = k;
  }
  if (matched == 1) {
    run_alone(group[0], iterations);
    return 1;
  }
  const std::size_t row_count = first.rows.size();
  const std::size_t body_count = first.velocities.size();
  // A group of four lanes or fewer fills one four-lane pack: eight-lane registers would carry
  // twice the work for it. Past eight, the eight-lane pack takes a four-lane one beside it.
  const bool wide = scratch.wide && wide_registers() && matched > 4;
  QUOR_ASSERT(!wide || matched <= 12);  // `group_limit` gives eight-lane registers twelve at most
  // Pack p's lanes from the group's lane first_lane(p) on, width(p) of them.
  const auto width = [wide](std::size_t p) -> std::size_t { return wide && p == 0 ? 8 : 4; };
  const auto first_lane = [wide](std::size_t p) -> std::size_t { return wide && p > 0 ? 4 * p + 4 : 4 * p; };
  const auto pack_count = [&](std::size_t lanes) -> std::size_t {
    return wide ? (lanes > 8 ? 2 : 1) : (lanes + 3) / 4;
  };
  Packs packs;
  packs.count = pack_count(matched);
  // The fill writes every value the passes read, so the pack's storage only grows: a group of four
  // after one of eight would otherwise shrink it, and the next eight zero half of it again.
  const std::size_t lanes_filled = first_lane(packs.count - 1) + width(packs.count - 1);
  if (const std::size_t values = lanes_filled * row_count * row_values; scratch.rows.size() < values) {
    scratch.rows.resize(values);
  }
  scratch.velocities.assign(lanes_filled * body_count * body_values, 0.0f);
  // Lanes past the last member repeat the pack's first lane; their results are not kept.
  auto member = [&](std::size_t p, std::size_t s) -> const Lane& {
    const std::size_t at = first_lane(p) + s;
    return group[at < matched ? at : first_lane(p)];
  };
  const SegmentEnds& ends = first.ends;
  FormMarks marks;
  // Set for every lane of the packs in use.
  std::uint64_t differ[lane_group];
  for (std::size_t p = 0; p < packs.count; ++p) {
    float* block = scratch.rows.data() + first_lane(p) * row_count * row_values;
    for (std::size_t s = 0; s < width(p); s += 4) {
      const Row* const lane_rows[4] = {member(p, s).rows.data(), member(p, s + 1).rows.data(),
                                       member(p, s + 2).rows.data(), member(p, s + 3).rows.data()};
      std::uint64_t four_differ[4] = {0, 0, 0, 0};
      if (width(p) == 8) {
        fill_wide(block + s, lane_rows, first, four_differ, marks);
      } else {
        fill_narrow(block + s, lane_rows, first, four_differ, marks);
      }
      for (std::size_t j = 0; j < 4; ++j) differ[first_lane(p) + s + j] = four_differ[j];
    }
    packs.rows[p] = block;
    packs.velocities[p] = scratch.velocities.data() + first_lane(p) * body_count * body_values;
  }
  for (std::size_t k = 1; k < matched; ++k) {
    if (differ[k] != 0) matched = k;
  }
  if (matched == 1) {
    run_alone(group[0], iterations);
    return 1;
  }
  packs.count = pack_count(matched);
  packs.shape = first.rows.data();
  packs.references = first.references.data();
  packs.ends = ends;
  packs.iterations = iterations;
  run_passes(packs, marks.form(), !wide ? Layout::narrow : packs.count == 1 ? Layout::wide : Layout::wide_and_narrow);
  for (std::size_t at = 0; at < matched; at += 4) {
    bool kept[4];
    for (std::size_t j = 0; j < 4; ++j) {
      const std::size_t k = at + j;
      kept[j] = k < matched && packs.faults[k] == 0;
      if (k < matched) group[k].result = {};
      // Untouched by the packs: the lane runs alone, to its own refusal.
      if (k < matched && !kept[j]) run_alone(group[k], iterations);
    }
    const std::size_t p = wide ? (at < 8 ? 0 : 1) : at / 4;
    write_back(group, packs.rows[p], packs.velocities[p], width(p), at, kept);
  }
  return matched;
}

// The most lanes one group takes, and the most it takes where they are the last of their frame.
// Eight-lane registers take a group as one pack: its lanes' typed rows and the pack then stay in
// the first-level cache from the fill through the passes to the write-back, and the next group
// fills the same pack again, where sixteen lanes' rows and two packs did not fit beside each
// other. A frame's last nine to twelve lanes take a four-lane pack beside the eight, whose passes
// cost little more than the eight's alone, where a group of their own after the eight costs
// nearly as much again. Four-lane registers interleave four packs, so they keep sixteen.
struct GroupLimit {
  std::size_t most;
  std::size_t last;
};
GroupLimit group_limit(const LaneScratch& scratch) noexcept {
  if (scratch.wide && wide_registers()) return {8, 12};
  return {lane_group, lane_group};
}

#else

constexpr std::size_t lane_group = 1;

std::size_t run_group(std::span<Lane> group, std::uint64_t iterations, LaneScratch&) {
  run_alone(group[0], iterations);
  return 1;
}

struct GroupLimit {
  std::size_t most;
  std::size_t last;
};
GroupLimit group_limit(const LaneScratch&) noexcept { return {lane_group, lane_group}; }

#endif

}  // namespace

void lane_room(LaneScratch& scratch, std::size_t rows, std::size_t bodies) {
  if (const std::size_t values = 2 * rows * row_values; scratch.rows.capacity() < values) scratch.rows.reserve(values);
  if (const std::size_t values = 2 * bodies * body_values; scratch.velocities.capacity() < values) {
    scratch.velocities.reserve(values);
  }
}

void iterate_side_by_side(std::span<Lane> lanes, std::uint64_t iterations, LaneScratch& scratch) {
  const GroupLimit limit = group_limit(scratch);
  std::size_t next = 0;
  while (next < lanes.size()) {
    // The lanes after `next` of its frame, up to a group; those of its shape lead them.
    std::size_t after = next + 1;
    while (after < lanes.size() && after - next <= limit.last && same_frame(lanes[next], lanes[after])) ++after;
    if (after - next > limit.last) after = next + limit.most;
    if (after - next == 1) {
      run_alone(lanes[next], iterations);
      ++next;
    } else {
      next += run_group(lanes.subspan(next, after - next), iterations, scratch);
    }
  }
}

Result<Output> iterate(std::vector<Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                       std::uint64_t body_count, std::uint64_t iterations) {
  if (auto checked = check(rows, ends, references, body_count, iterations); !checked) {
    return std::unexpected(checked.error());
  }
  std::vector<VelocityPair> velocities(body_count);
  if (auto done = iterate_checked(rows, ends, references, velocities, iterations); !done) {
    return std::unexpected(done.error());
  }
  return Output{std::move(rows), std::move(velocities)};
}

Result<void> validate(std::span<const Row> rows, std::uint64_t two_body_rows, std::uint64_t body_count,
                      std::uint64_t iterations, float numerator) {
  const std::uint64_t count = rows.size();
  const std::uint64_t n = two_body_rows;
  bool ok = count <= max_rows && iterations <= max_iterations && body_count <= max_bodies && n <= count && f(numerator);
  for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = bounded(rows[i]);
  if (!ok) return fail("invalid physical response input");

  for (const bool two_body : {true, false}) {
    const Fault fault = walk_batches(rows, two_body ? 0 : n, two_body ? n : count, body_count, two_body,
                                     [](std::uint64_t) { return true; });
    if (fault == Fault::overflow) return fail(batch_overflow);
    if (fault == Fault::invalid) return fail("invalid physical response batch");
  }
  return {};
}

namespace {

// The rows passed `validate`. Normalising keeps every bound and batch and checks each row it
// changes, so the rows need no second check before the passes. The velocity changes go to
// `velocities`, which keeps its room.
Result<void> run_in_place(std::vector<Row>& rows, std::uint64_t two_body, std::uint64_t body_count,
                          std::uint64_t iterations, float numerator, bool normalize,
                          std::vector<VelocityPair>& velocities) {
  const std::uint64_t count = rows.size();
  const std::uint64_t n = two_body;
  if (normalize) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Row& row = rows[i];
      const float t = row.diagonal + row.compliance;
      if (t == 0.0f || row.scale == 0.0f) return fail("singular physical normalization");
      const float g = numerator / t;
      const float o = g / row.scale;
      if (!f(g) || !f(o)) return fail("nonfinite physical normalization");
      const std::size_t scaled = i < n ? 16 : 8;
      for (std::size_t k = 0; k < scaled; ++k) row.jacobian(k) = row.jacobian(k) * o;
      row.target = g * row.target;
      row.impulse = 0.0f;
      row.softness = g * row.compliance;
      if (!finite(row)) return fail("nonfinite normalized constraint");
    }
  }
  velocities.assign(body_count, VelocityPair{});
  // Normal rows only: no row reads a reference.
  if (auto done = iterate_checked(rows, SegmentEnds{n, count, count, count}, {}, velocities, iterations); !done) {
    return std::unexpected(done.error());
  }
  return {};
}

Result<Output> run(std::vector<Row> rows, const Input& input) {
  std::vector<VelocityPair> velocities;
  if (auto done = run_in_place(rows, input.two_body, input.body_count, input.iterations, input.numerator,
                               input.normalize, velocities);
      !done) {
    return std::unexpected(done.error());
  }
  return Output{std::move(rows), std::move(velocities)};
}

}  // namespace

Result<Output> calculate(const Input& input) {
  if (auto ok = validate(input.rows, input.two_body, input.body_count, input.iterations, input.numerator); !ok) {
    return std::unexpected(ok.error());
  }
  return run(input.rows, input);
}

Result<Output> calculate(Input&& input) {
  if (auto ok = validate(input.rows, input.two_body, input.body_count, input.iterations, input.numerator); !ok) {
    return std::unexpected(ok.error());
  }
  std::vector<Row> rows = std::move(input.rows);
  return run(std::move(rows), input);
}

Result<void> calculate_in_place(std::vector<Row>& rows, std::uint64_t two_body, std::uint64_t body_count,
                                std::uint64_t iterations, float numerator, bool normalize,
                                std::vector<VelocityPair>& velocities) {
  if (auto ok = validate(rows, two_body, body_count, iterations, numerator); !ok) return std::unexpected(ok.error());
  return run_in_place(rows, two_body, body_count, iterations, numerator, normalize, velocities);
}

}  // namespace quor_world::physical_response
