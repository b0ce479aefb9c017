#include "quor_world/solver/main_contact_response.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "quor_base/assert.hpp"
#include "quor_base/result.hpp"
#include "quor_world/core/lanes.hpp"

namespace quor_world::main_contact_response {

namespace {

using word_record::get;
using word_record::set;

Vec4 lanes(const std::array<float, 16>& values, std::size_t at) {
  return {values[at], values[at + 1], values[at + 2], values[at + 3]};
}

// The typed form of a compact row, written in place; the Jacobian and response go over in whole
// runs.
void put_typed(physical_response::Row& row, const CompactRow& c) noexcept {
  static_assert(sizeof(row.a.jacobian) == 4 * word::one_body_words && sizeof(row.a.response) == 4 * word::one_body_words);
  std::memcpy(row.a.jacobian.data(), c.data() + word::linear_a.word(), sizeof(row.a.jacobian));
  std::memcpy(row.b.jacobian.data(), c.data() + word::linear_b.word(), sizeof(row.b.jacobian));
  std::memcpy(row.a.response.data(), c.data() + word::response_linear_a.word(), sizeof(row.a.response));
  std::memcpy(row.b.response.data(), c.data() + word::response_linear_b.word(), sizeof(row.b.response));
  row.body_a = c[word::body_a];
  row.body_b = c[word::body_b];
  row.batch_length = c[word::batch_length];
  row.compliance = get(c, word::compliance);
  row.lower = get(c, word::lower);
  row.upper = get(c, word::upper);
  row.target = get(c, word::target);
  row.impulse = get(c, word::impulse);
  row.batch_sum = get(c, word::batch_sum);
  row.softness = get(c, word::softness);
  row.scale = get(c, word::scale);
  row.diagonal = get(c, word::diagonal);
}

// physical_response::bounded of the row's typed form, read off its words.
bool bounded_words(const CompactRow& c) noexcept {
  static_assert(word::response.word() == word::jacobian.word_end());
  std::uint32_t faults = 0;
  for (std::size_t k = word::jacobian.word(); k < word::response.word_end(); ++k) faults |= nonfinite_top_bit(c[k]);
  for (const word_record::Float f : {word::compliance, word::lower, word::upper, word::target, word::impulse,
                                     word::batch_sum, word::softness, word::scale, word::diagonal}) {
    faults |= nonfinite_top_bit(c[f]);
  }
  return finite_top_bit(faults) && get(c, word::lower) <= get(c, word::upper);
}

}  // namespace

physical_response::Row typed(const CompactRow& c) noexcept {
  physical_response::Row row;
  put_typed(row, c);
  return row;
}

float projection(const CompactRow& row, const std::array<float, 16>& v, bool two_body) noexcept {
  std::array<float, 16> j{};
  for (std::size_t i = 0; i < word::jacobian.count; ++i) j[i] = get(row, word::jacobian[i]);
  const float one = dot(lanes(j, 0), lanes(v, 0)) + dot(lanes(j, 4), lanes(v, 4));
  if (!two_body) return one;
  return (one + dot(lanes(j, 8), lanes(v, 8))) + dot(lanes(j, 12), lanes(v, 12));
}

namespace {

// The lanes of a vector register, for the work on each row: every operation acts on each lane as
// the scalar operation does, rounded alike, so each value is the one the scalar sums give.
using F4 = quor_world::lanes::Lanes;
using U4 = quor_world::lanes::Bits;
using quor_world::lanes::splat;

// Four words read or written where they lie, of whatever type, as one unaligned access: a copy
// through memcpy was at times split into two 8-byte moves through general registers.
typedef float Unaligned __attribute__((vector_size(16), aligned(4), may_alias));
F4 load4(const void* from) noexcept { return *static_cast<const Unaligned*>(from); }
void store4(void* to, F4 v) noexcept { *static_cast<Unaligned*>(to) = v; }
F4 load4(const CompactRow& c, std::size_t at) noexcept { return load4(c.data() + at); }
F4 load4(const Vec4& v) noexcept { return load4(&v); }
template <int k>
F4 lane(F4 v) noexcept {
  return __builtin_shufflevector(v, v, k, k, k, k);
}
// Each lane times zero: a zero for a finite value, a NaN for an infinity or a NaN. Or-ed over many
// values, the bits keep an exponent of all ones exactly when one of them was not finite; two
// operations a vector.
U4 nonfinite_marks(F4 v) noexcept { return std::bit_cast<U4>(v * F4{}); }
bool marks_finite(U4 marks) noexcept {
  const std::uint32_t all = marks[0] | marks[1] | marks[2] | marks[3];
  return (all & 0x7f800000u) != 0x7f800000u;
}

bool body_finite(const Body& body) noexcept {
  const Mat4& m = body.inverse_inertia;
  const U4 marks = nonfinite_marks(load4(m[0])) | nonfinite_marks(load4(m[1])) | nonfinite_marks(load4(m[2])) |
                   nonfinite_marks(load4(m[3])) | nonfinite_marks(load4(body.linear_velocity)) |
                   nonfinite_marks(load4(body.angular_velocity)) | nonfinite_marks(splat(body.inverse_mass));
  return marks_finite(marks);
}

// The four dot products (x·x + y·y) + (z·z + w·w) of the lane-by-lane products p, q, r and s.
F4 sums(F4 p, F4 q, F4 r, F4 s) noexcept {
  const F4 pq = __builtin_shufflevector(p, q, 0, 2, 4, 6) + __builtin_shufflevector(p, q, 1, 3, 5, 7);
  const F4 rs = __builtin_shufflevector(r, s, 0, 2, 4, 6) + __builtin_shufflevector(r, s, 1, 3, 5, 7);
  return __builtin_shufflevector(pq, rs, 0, 2, 4, 6) + __builtin_shufflevector(pq, rs, 1, 3, 5, 7);
}

// A body as the rows read it: its inverse inertia by columns over rows 0-2, so that a column
// times one lane of the angular Jacobian sums as each row's dot does; its velocities; its
// inverse mass in every lane.
constexpr std::size_t body_terms = 7;
// Each body's terms start a power of two apart, so that a row finds its body's with one shift.
constexpr std::size_t terms_stride = 8;
static_assert(terms_stride >= body_terms && std::has_single_bit(terms_stride));
// Written as whole vectors, as the rows read them, so that the first row's reads need not wait
// on single stores.
void put_terms(std::span<Vec4, body_terms> terms, const Body& body) noexcept {
  const Mat4& m = body.inverse_inertia;
  const F4 r0 = load4(m[0]);
  const F4 r1 = load4(m[1]);
  const F4 r2 = load4(m[2]);
  const F4 zero{};
  const F4 t0 = __builtin_shufflevector(r0, r1, 0, 4, 1, 5);
  const F4 t1 = __builtin_shufflevector(r0, r1, 2, 6, 3, 7);
  const F4 t2 = __builtin_shufflevector(r2, zero, 0, 4, 1, 5);
  const F4 t3 = __builtin_shufflevector(r2, zero, 2, 6, 3, 7);
  store4(&terms[0], __builtin_shufflevector(t0, t2, 0, 1, 4, 5));
  store4(&terms[1], __builtin_shufflevector(t0, t2, 2, 3, 6, 7));
  store4(&terms[2], __builtin_shufflevector(t1, t3, 0, 1, 4, 5));
  store4(&terms[3], __builtin_shufflevector(t1, t3, 2, 3, 6, 7));
  store4(&terms[4], load4(body.linear_velocity));
  store4(&terms[5], load4(body.angular_velocity));
  store4(&terms[6], splat(body.inverse_mass));
}

// One body's half of a row: the response to its half of the Jacobian, and the products of that
// half with the body's velocities and with the response, whose sums are its share of the
// projection and of the diagonal.
struct Half {
  F4 linear;   // response
  F4 angular;  // response, lane 3 zero
  F4 dots;     // Jacobian · linear velocity, · angular velocity, · linear response, · angular response
};

Half half(F4 linear, F4 angular, const Vec4* terms) noexcept {
  const U4 first_three{~0u, ~0u, ~0u, 0u};
  Half h;
  h.linear = linear * load4(terms[6]);
  const F4 turned = (load4(terms[0]) * lane<0>(angular) + load4(terms[1]) * lane<1>(angular)) +
                    (load4(terms[2]) * lane<2>(angular) + load4(terms[3]) * lane<3>(angular));
  // The fourth lane sums zeros, of either sign; the response keeps a plain zero there.
  h.angular = std::bit_cast<F4>(std::bit_cast<U4>(turned) & first_three);
  h.dots = sums(linear * load4(terms[4]), angular * load4(terms[5]), linear * h.linear, angular * h.angular);
  return h;
}

struct Factors {
  float compliance = 0.0f;
  float bias = 0.0f;
  float numerator = 0.0f;
};

// The response of one row up to its normalisation, from its compact words into its typed row:
// the bias and the scaled compliance, the response to each body's half of the Jacobian and the
// diagonal. The words the contact rows write are read from `c`, the others from `t` (the same row,
// or the table's row a window's `c` stands for). Every word of the row its checks test is marked
// in `faults`; a body out of range or unordered bounds set the top bit of `unfit`, and a body out
// of range is read as body 0 meanwhile. A fault noted here only sends the island through the
// staged checks. The words the caller found finite are not marked, as their marks could only be
// zeros: at Checked::contact_rows_filled the row's own Jacobian half or halves and its bias,
// compliance and bounds, which the contact rows tested as they wrote them; at
// Checked::all_words_finite every word. What it computes is marked by the normalisation: the
// response needs no marks of its own, as every lane of it is multiplied by the finite Jacobian
// into the diagonal, which a response not finite leaves not finite, and the normalisation marks
// the diagonal's sum with the compliance. Inlined by force: with six forms of it the compiler
// stops inlining it by itself, and a call a row costs more than the marks saved.
template <bool two_body, Checked checked>
[[gnu::always_inline]] inline void respond_row(const CompactRow& c, const CompactRow& t, physical_response::Row& row,
                                               const Vec4* terms, std::uint64_t bodies, const Factors& f, U4& faults,
                                               std::uint32_t& unfit) noexcept {
  static_assert(word::response.word() == word::jacobian.word_end() && word::bias.word() == word::response.word_end());
  static_assert(word::target.word() == word::bias.word() + 4 && word::softness.word_end() == word::target.word() + 4);
  static_assert(word::compliance.word() == word::bias.word() + 1 && word::lower.word() == word::bias.word() + 2 &&
                word::upper.word() == word::bias.word() + 3);
  constexpr std::size_t own_jacobian_end = two_body ? word::angular_b.word_end() : word::angular_a.word_end();
  constexpr bool filled = checked == Checked::contact_rows_filled;
  constexpr bool all_finite = checked == Checked::all_words_finite;
  static_assert(word::impulse.word() == word::target.word() + 1);
  for (std::size_t at = word::jacobian.word(); at < word::softness.word_end(); at += 4) {
    const bool own = at < own_jacobian_end || at == word::bias.word();
    if (all_finite || (filled && own)) continue;
    // The impulse is the contact rows' (a zero), the target, batch sum and softness beside it not.
    const F4 run = at == word::target.word() ? __builtin_shufflevector(load4(t, at), load4(c, at), 0, 5, 2, 3)
                                         : load4(own ? c : t, at);
    faults |= nonfinite_marks(run);
  }
  const float lower = get(c, word::lower);
  const float upper = get(c, word::upper);
  const std::uint32_t a = c[word::body_a];
  const std::uint32_t b = c[word::body_b];
  if constexpr (!all_finite) unfit |= nonfinite_top_bit(t[word::scale]) | nonfinite_top_bit(t[word::diagonal]);
  unfit |= lower <= upper ? 0u : 0x80000000u;
  unfit |= a < bodies ? 0u : 0x80000000u;
  if constexpr (two_body) unfit |= b < bodies ? 0u : 0x80000000u;

  const F4 linear_a = load4(c, word::linear_a);
  const F4 angular_a = load4(c, word::angular_a);
  const Half ha = half(linear_a, angular_a, terms + terms_stride * (a < bodies ? a : 0));
  // [projection, projection, diagonal, diagonal], summed as the kernel sums.
  F4 sum = ha.dots + __builtin_shufflevector(ha.dots, ha.dots, 1, 0, 3, 2);
  const CompactRow& own_b = two_body ? c : t;
  F4 linear_b = load4(own_b, word::linear_b);
  F4 angular_b = load4(own_b, word::angular_b);
  Half hb{load4(t, word::response_linear_b), load4(t, word::response_angular_b), F4{}};
  if constexpr (two_body) {
    hb = half(linear_b, angular_b, terms + terms_stride * (b < bodies ? b : 0));
    sum = (sum + hb.dots) + __builtin_shufflevector(hb.dots, hb.dots, 1, 0, 3, 2);
  }
  const float target = f.bias * get(c, word::bias) - sum[0];
  const float compliance = f.compliance * get(c, word::compliance);
  // The Jacobian halves the normalisation scales are written by it, from the compact words.
  if constexpr (!two_body) {
    store4(row.b.jacobian.data(), linear_b);
    store4(row.b.jacobian.data() + 4, angular_b);
  }
  store4(row.a.response.data(), ha.linear);
  store4(row.a.response.data() + 4, ha.angular);
  store4(row.b.response.data(), hb.linear);
  store4(row.b.response.data() + 4, hb.angular);
  row.body_a = a;
  row.body_b = b;
  row.batch_length = c[word::batch_length];
  row.compliance = compliance;
  row.lower = lower;
  row.upper = upper;
  row.target = target;
  row.impulse = 0.0f;
  row.batch_sum = get(t, word::batch_sum);
  row.diagonal = sum[2];
}

// The normalisation of a row `respond_row` wrote, by its exact diagonal: in a pass of its own,
// so that the rows' divisions overlap rather than each wait on its row's long chain of products
// (one pass for both, tried, was slower). The Jacobian it scales is read from the compact words,
// which still hold it as given, so that the first pass need not write the typed row's copy of it
// only for this one to write it again. With `written`, the row's compact words get the values `store` would write there but the
// passes' own (the impulse and batch sum), while they are at hand: the caller passes it only
// once no check can need the compact words as they were given.
template <bool two_body, bool written>
[[gnu::always_inline]] inline void normalise_row(physical_response::Row& row, CompactRow& c, float numerator,
                                                 U4& results) noexcept {
  // Everything is read before anything is written: the compact words may alias the row's as far
  // as the compiler knows.
  const float compliance = row.compliance;
  const float diagonal = row.diagonal;
  const float t = diagonal + compliance;
  const float sigma = numerator / t;
  const F4 scale = splat(sigma);
  const F4 linear_a = load4(c, word::linear_a.word()) * scale;
  const F4 angular_a = load4(c, word::angular_a.word()) * scale;
  const F4 linear_b = load4(c, word::linear_b.word()) * scale;
  const F4 angular_b = load4(c, word::angular_b.word()) * scale;
  const F4 response_linear_a = load4(row.a.response.data());
  const F4 response_angular_a = load4(row.a.response.data() + 4);
  const F4 response_linear_b = load4(row.b.response.data());
  const F4 response_angular_b = load4(row.b.response.data() + 4);
  const float target = row.target * sigma;
  const float softness = sigma * compliance;
  results |= nonfinite_marks(linear_a) | nonfinite_marks(angular_a);
  if constexpr (two_body) results |= nonfinite_marks(linear_b) | nonfinite_marks(angular_b);
  // A finite sum has finite terms, so t stands for the diagonal and compliance, and through the
  // diagonal for the response (see `respond_row`); a zero t gives a non-finite sigma.
  results |= nonfinite_marks(F4{t, target, softness, sigma});
  store4(row.a.jacobian.data(), linear_a);
  store4(row.a.jacobian.data() + 4, angular_a);
  if constexpr (two_body) {
    store4(row.b.jacobian.data(), linear_b);
    store4(row.b.jacobian.data() + 4, angular_b);
  }
  row.target = target;
  row.softness = softness;
  row.scale = sigma;
  if constexpr (written) {
    store4(c.data() + word::linear_a.word(), linear_a);
    store4(c.data() + word::angular_a.word(), angular_a);
    store4(c.data() + word::response_linear_a.word(), response_linear_a);
    store4(c.data() + word::response_angular_a.word(), response_angular_a);
    if constexpr (two_body) {
      store4(c.data() + word::linear_b.word(), linear_b);
      store4(c.data() + word::angular_b.word(), angular_b);
      store4(c.data() + word::response_linear_b.word(), response_linear_b);
      store4(c.data() + word::response_angular_b.word(), response_angular_b);
    }
    // The bounds are the row's own, unchanged.
    set(c, word::compliance, compliance);
    set(c, word::target, target);
    set(c, word::softness, softness);
    set(c, word::scale, sigma);
    set(c, word::diagonal, diagonal);
  }
}

// The typed values back into their words; the words the typed row lacks stay as they are, and so
// does the second half of a one-body row's Jacobian and response, which the response copied as
// it found it.
template <bool two_body>
inline void untyped(CompactRow& c, const physical_response::Row& row) noexcept {
  std::memcpy(c.data() + word::linear_a.word(), row.a.jacobian.data(), sizeof(row.a.jacobian));
  std::memcpy(c.data() + word::response_linear_a.word(), row.a.response.data(), sizeof(row.a.response));
  if constexpr (two_body) {
    std::memcpy(c.data() + word::linear_b.word(), row.b.jacobian.data(), sizeof(row.b.jacobian));
    std::memcpy(c.data() + word::response_linear_b.word(), row.b.response.data(), sizeof(row.b.response));
  }
  set(c, word::compliance, row.compliance);
  set(c, word::lower, row.lower);
  set(c, word::upper, row.upper);
  set(c, word::target, row.target);
  set(c, word::impulse, row.impulse);
  set(c, word::batch_sum, row.batch_sum);
  set(c, word::softness, row.softness);
  set(c, word::scale, row.scale);
  set(c, word::diagonal, row.diagonal);
}

// Calls `each(i, two_body)` for the rows [0, count) in the segments of `ends`, `two_body` a
// std::bool_constant.
// Inlined by force, with its loops, so that the row passes compiled for a wider instruction set
// (`Passes`) take in their rows' work whole.
template <class Each>
[[gnu::always_inline]] inline void by_segment(const physical_response::SegmentEnds& ends, std::uint64_t count,
                                              Each&& each) {
  const auto run = [&](std::uint64_t begin, std::uint64_t end, auto two_body) __attribute__((always_inline)) {
    for (std::uint64_t i = begin; i < std::min(end, count); ++i) each(i, two_body);
  };
  run(0, ends[0], std::true_type{});
  run(ends[0], ends[1], std::false_type{});
  run(ends[1], ends[2], std::true_type{});
  run(ends[2], ends[3], std::false_type{});
}

// The batch the first pass is in, as it reads each row's bodies: the kernel's batch check walked
// alongside, so that the rows need no walk of their own once they pass.
struct Batch {
  std::uint64_t end = 0;  // one past its last row: the row there opens the next batch
  std::uint32_t a = 0;    // the bodies of the row before, which a row within the batch shares
  std::uint32_t b = 0;
};

// Row i of the segment ending at `end` against the batch it falls in and against its reference,
// as physical_response::check_batches judges it: a row at the batch's end opens a batch of its
// length, which must be at least one and stay in the segment, on two bodies that differ in a
// two-body segment; every other row must be on the bodies of the row before it, and so on the
// batch's. A friction row must be bounded by a normal row, and a normal row by none. A fault sets
// the top bit of `unfit`, which sends the island through the staged checks; the bodies' range is
// tested with the row's words. Computed whichever way the row goes, and or-ed, so that a row costs
// no branch.
template <bool two_body, bool friction>
[[gnu::always_inline]] inline void follow_batch(const CompactRow& c, const physical_response::Reference& reference,
                                                std::uint64_t i, std::uint64_t end, std::uint64_t normal_end,
                                                Batch& batch, std::uint32_t& unfit) noexcept {
  const std::uint32_t a = c[word::body_a];
  const std::uint32_t b = c[word::body_b];
  const std::uint64_t length = c[word::batch_length];
  const bool opens = i == batch.end;
  // A length of zero wraps to the largest.
  bool fault = opens ? (length - 1 >= end - i) | (two_body && a == b)
                     : ((a ^ batch.a) | (two_body ? b ^ batch.b : 0u)) != 0;
  if constexpr (friction) {
    fault |= reference.value_or(normal_end) >= normal_end;
  } else {
    fault |= reference.has_value();
  }
  batch = Batch{opens ? i + length : batch.end, a, b};
  unfit |= static_cast<std::uint32_t>(fault) << 31;
}

// The operands of the two passes over the rows, as plain pointers: the rows' words are written as
// bytes, which as far as the compiler knows could be the vectors' own pointers, reloaded after
// every write otherwise.
struct Operands {
  physical_response::Row* typed = nullptr;
  CompactRow* given = nullptr;
  const CompactRow* kept = nullptr;  // `given` itself, or the table's rows it is a window of
  const physical_response::Reference* references = nullptr;
  const Vec4* terms = nullptr;
  std::uint64_t body_count = 0;
  std::uint64_t count = 0;
  physical_response::SegmentEnds ends{};
  Factors factors;
};

// What the passes mark: the first the words and rows as `respond_row` marks them, the second the
// values computed as `normalise_row` marks them.
struct Marked {
  U4 faults{};
  U4 results{};
  std::uint32_t unfit = 0;
};

// The first pass over the rows.
template <Checked checked>
[[gnu::always_inline]] inline void respond_rows(const Operands& o, Marked& m) noexcept {
  // The marks in locals for the pass, so that nothing outside it can be thought to alias them.
  U4 faults = m.faults;
  std::uint32_t unfit = m.unfit;
  physical_response::Row* const typed = o.typed;
  CompactRow* const given = o.given;
  const CompactRow* const kept = o.kept;
  const physical_response::Reference* const references = o.references;
  const Vec4* const terms = o.terms;
  const std::uint64_t body_count = o.body_count;
  const Factors factors = o.factors;
  const std::uint64_t normal_end = o.ends[1];
  // The input check made the ends ordered and the last the row count.
  const auto run = [&](std::uint64_t begin, std::uint64_t end, auto two_body, auto friction)
                       __attribute__((always_inline)) {
    Batch batch{begin};
    for (std::uint64_t i = begin; i < end; ++i) {
      follow_batch<decltype(two_body)::value, decltype(friction)::value>(given[i], references[i], i, end, normal_end,
                                                                         batch, unfit);
      respond_row<decltype(two_body)::value, checked>(given[i], kept[i], typed[i], terms, body_count, factors, faults,
                                                      unfit);
    }
  };
  run(0, o.ends[0], std::true_type{}, std::false_type{});
  run(o.ends[0], o.ends[1], std::false_type{}, std::false_type{});
  run(o.ends[1], o.ends[2], std::true_type{}, std::true_type{});
  run(o.ends[2], o.ends[3], std::false_type{}, std::true_type{});
  m.faults = faults;
  m.unfit = unfit;
}

// The second pass over the rows.
template <bool written>
[[gnu::always_inline]] inline void normalise_rows(const Operands& o, U4& results_out) noexcept {
  U4 results = results_out;
  physical_response::Row* const typed = o.typed;
  CompactRow* const given = o.given;
  const float numerator = o.factors.numerator;
  by_segment(o.ends, o.count, [&](std::size_t i, auto two_body) __attribute__((always_inline)) {
    normalise_row<decltype(two_body)::value, written>(typed[i], given[i], numerator, results);
  });
  results_out = results;
}

// The passes, each compiled twice: for the base instruction set, and for AVX2 where the processor
// has it, whose three-operand forms spare the register copies the base set's two-operand forms
// need on every row. Each operation is the same scalar or lane-by-lane operation in both, rounded
// alike (nothing is contracted into a fused multiply-add), so every value is the same. The caller
// may ask for the base set (`Instructions`), as the tests do to compare the two. Each is a call of
// its own, so that the base set's forms, idle where the processor has AVX2, are not inlined into
// the response beside the path it takes.
template <Checked checked>
[[gnu::noinline]] void respond_rows_base(const Operands& o, Marked& m) noexcept {
  respond_rows<checked>(o, m);
}
template <bool written>
[[gnu::noinline]] void normalise_rows_base(const Operands& o, U4& results) noexcept {
  normalise_rows<written>(o, results);
}
#if defined(__x86_64__) && defined(__GNUC__)
template <Checked checked>
[[gnu::target("avx2")]] void respond_rows_avx2(const Operands& o, Marked& m) noexcept {
  respond_rows<checked>(o, m);
}
template <bool written>
[[gnu::target("avx2")]] void normalise_rows_avx2(const Operands& o, U4& results) noexcept {
  normalise_rows<written>(o, results);
}
#endif

template <Checked checked>
void first_pass(const Operands& o, Marked& m, bool avx2) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2) return respond_rows_avx2<checked>(o, m);
#endif
  (void)avx2;
  respond_rows_base<checked>(o, m);
}
template <bool written>
void second_pass(const Operands& o, U4& results, bool avx2) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (avx2) return normalise_rows_avx2<written>(o, results);
#endif
  (void)avx2;
  normalise_rows_base<written>(o, results);
}

// A window's row as the response reads it: the words the contact rows write from the window's row
// `c`, the others from the table's row `t`.
template <bool two_body>
CompactRow joined(const CompactRow& c, const CompactRow& t) noexcept {
  constexpr std::size_t own_end = two_body ? word::angular_b.word_end() : word::angular_a.word_end();
  CompactRow row = t;
  std::copy(c.begin() + word::jacobian.word(), c.begin() + own_end, row.begin() + word::jacobian.word());
  std::copy(c.begin() + word::bias.word(), c.begin() + word::upper.word_end(), row.begin() + word::bias.word());
  row[word::impulse] = c[word::impulse];
  for (const word_record::Word w : {word::body_a, word::body_b, word::reference, word::batch_length}) row[w] = c[w];
  return row;
}

struct Stages {
  std::vector<CompactRow>* biased = nullptr;
  std::vector<CompactRow>* prepared = nullptr;
};

// The refusal of the first stage of checks that fails, in the order of whole stages: every row's
// values, then the batches, then every bias, then the normalisation row by row, then the
// normalised values; success if none does. `typed_rows` holds the rows as `respond` wrote them.
// With `rows` empty, the rows' values, batches and biases are known to pass (their words were all
// found finite, their bounds ordered and their batches followed by the first pass, and the compact
// rows may hold their prepared values by now).
Result<void> staged_checks(std::span<const CompactRow> rows, std::span<const physical_response::Reference> references,
                           std::uint64_t body_count, const physical_response::SegmentEnds& ends, float numerator,
                           std::span<const physical_response::Row> typed_rows) {
  if (!rows.empty()) {
    std::vector<physical_response::Row> given(rows.size());
    bool bounded = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      put_typed(given[i], rows[i]);
      bounded = bounded & bounded_words(rows[i]);
    }
    // The kernel's own check gives the refusal.
    if (!bounded) return physical_response::check_bounds(given);
    QUOR_TRY(physical_response::check_batches(given, ends, references, body_count));
    for (const CompactRow& row : rows) {
      if (!finite(get(row, word::bias))) return fail("nonfinite provisional bias");
    }
  }
  // Every body index is in range now, so `respond` computed each row from its own bodies.
  for (const physical_response::Row& row : typed_rows) {
    const float t = row.diagonal + row.compliance;
    if (t == 0.0f || !finite(numerator / t)) return fail("singular main contact normalization");
  }
  return physical_response::check_bounds(typed_rows);
}

// The staged checks of an island a pass marked, on its rows as the passes read them (`written`:
// the rows' words all passed, and the compact rows may hold their prepared values). Out of line
// and cold, as nearly every island passes without them.
[[gnu::cold, gnu::noinline]] Result<void> marked_checks(std::span<const CompactRow> rows,
                                                        std::span<const CompactRow> kept,
                                                        std::span<const physical_response::Reference> references,
                                                        std::uint64_t body_count,
                                                        const physical_response::SegmentEnds& ends, float numerator,
                                                        std::span<const physical_response::Row> typed_rows,
                                                        bool written) {
  std::span<const CompactRow> given = written ? std::span<const CompactRow>{} : rows;
  // The stages read a window's rows as the response read them.
  std::vector<CompactRow> whole;
  if (!kept.empty() && !given.empty()) {
    whole.resize(rows.size());
    by_segment(ends, rows.size(), [&](std::size_t i, auto two_body) {
      whole[i] = joined<decltype(two_body)::value>(rows[i], kept[i]);
    });
    given = whole;
  }
  return staged_checks(given, references, body_count, ends, numerator, typed_rows);
}

// The stages `calculate` gives, which only it asks for: the rows biased and not yet normalised,
// as the first pass leaves their targets and compliances, and the rows prepared.
[[gnu::noinline]] void biased_stage(std::span<const CompactRow> rows,
                                    std::span<const physical_response::Row> typed_rows,
                                    std::vector<CompactRow>& biased) {
  biased.assign(rows.begin(), rows.end());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    set(biased[i], word::target, typed_rows[i].target);
    set(biased[i], word::compliance, typed_rows[i].compliance);
  }
}
[[gnu::noinline]] void prepared_stage(std::span<const CompactRow> rows,
                                      std::span<const physical_response::Row> typed_rows,
                                      const physical_response::SegmentEnds& ends, std::vector<CompactRow>& prepared) {
  prepared.assign(rows.begin(), rows.end());
  by_segment(ends, rows.size(), [&](std::size_t i, auto two_body) {
    untyped<decltype(two_body)::value>(prepared[i], typed_rows[i]);
  });
}

// The response on the rows up to the kernel's passes: checked, biased and normalised into their
// typed form, in the scratch. Each row is read, biased and written in one visit, its checks
// or-ed as it goes, and normalised in a second; only an island where one of the checks fails
// goes through them stage by stage, which find its faults in their order. When every word given
// passed, the second visit also writes the prepared values into the compact rows, so that `store`
// has only the passes' words left to write.
Result<void> respond(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                     std::span<const Body> bodies, const physical_response::SegmentEnds& ends, std::uint64_t iterations,
                     float compliance_scale, float bias_scale, float numerator, Scratch& scratch, Stages stages,
                     Checked checked, Instructions instructions, std::span<const CompactRow> kept) {
  const std::size_t count = rows.size();
  QUOR_ASSERT(kept.empty() || kept.size() == count);
  const bool windowed = !kept.empty();
  bool ok = count <= physical_response::max_rows && bodies.size() <= physical_response::max_bodies &&
            iterations <= physical_response::max_iterations && references.size() == count && ends[3] == count &&
            ends[0] <= ends[1] && ends[1] <= ends[2] && ends[2] <= count && finite(compliance_scale) &&
            finite(bias_scale) && finite(numerator);
  for (std::size_t i = 0; ok && i < bodies.size(); ++i) ok = body_finite(bodies[i]);
  if (!ok) return fail("invalid main contact response input");

  std::vector<Vec4>& terms = scratch.body_terms;
  terms.resize(terms_stride * bodies.size());
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    put_terms(std::span(terms).subspan(terms_stride * i).first<body_terms>(), bodies[i]);
  }
  std::vector<physical_response::Row>& typed_rows = scratch.rows;
  typed_rows.resize(count);
  scratch.ends = ends;
  scratch.written = false;
  Marked marks;
  // With no bodies, any row has a body out of range and is not computed.
  const bool computable = !bodies.empty();
  if (!computable && count != 0) marks.unfit = 0x80000000u;
  const Operands operands{typed_rows.data(), rows.data(),  windowed ? kept.data() : rows.data(),
                          references.data(), terms.data(), bodies.size(),
                          count,             ends,         Factors{compliance_scale, bias_scale, numerator}};
  if (computable) {
    const bool avx2 = avx2_chosen(instructions);
    switch (checked) {
      case Checked::contact_rows_filled:
        first_pass<Checked::contact_rows_filled>(operands, marks, avx2);
        break;
      case Checked::all_words_finite:
        first_pass<Checked::all_words_finite>(operands, marks, avx2);
        break;
      case Checked::nothing:
        first_pass<Checked::nothing>(operands, marks, avx2);
        break;
    }
    if (stages.biased != nullptr) biased_stage(rows, typed_rows, *stages.biased);
    scratch.written = finite_top_bit(marks.unfit) && marks_finite(marks.faults);
    if (scratch.written) {
      second_pass<true>(operands, marks.results, avx2);
    } else {
      second_pass<false>(operands, marks.results, avx2);
    }
  }
  const U4 results = marks.results;
  if (!scratch.written || !marks_finite(results)) {
    QUOR_TRY(marked_checks(rows, kept, references, bodies.size(), ends, numerator, typed_rows, scratch.written));
  }
  if (stages.prepared != nullptr) prepared_stage(rows, typed_rows, ends, *stages.prepared);
  scratch.velocities.assign(bodies.size(), physical_response::VelocityPair{});
  return {};
}

}  // namespace

Result<void> prepare(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                     std::span<const Body> bodies, const physical_response::SegmentEnds& ends, std::uint64_t iterations,
                     float compliance_scale, float bias_scale, float numerator, Scratch& scratch, Checked checked,
                     Instructions instructions, std::span<const CompactRow> kept) {
  return respond(rows, references, bodies, ends, iterations, compliance_scale, bias_scale, numerator, scratch, {},
                 checked, instructions, kept);
}

void store(std::span<CompactRow> rows, const Scratch& scratch) noexcept {
  const std::size_t count = std::min(rows.size(), scratch.rows.size());
  // Plain pointers, as in `respond`.
  const physical_response::Row* const typed = scratch.rows.data();
  CompactRow* const to = rows.data();
  if (!scratch.written) {
    const physical_response::SegmentEnds ends = scratch.ends;
    by_segment(ends, count, [&](std::size_t i, auto two_body) { untyped<decltype(two_body)::value>(to[i], typed[i]); });
    return;
  }
  // The passes write only the impulses and batch sums; prepare wrote the rest.
  for (std::size_t i = 0; i < count; ++i) {
    set(to[i], word::impulse, typed[i].impulse);
    set(to[i], word::batch_sum, typed[i].batch_sum);
  }
}

namespace {

Result<void> respond_and_iterate(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                                 std::span<const Body> bodies, const physical_response::SegmentEnds& ends,
                                 std::uint64_t iterations, float compliance_scale, float bias_scale, float numerator,
                                 Scratch& scratch, Stages stages) {
  if (auto r = respond(rows, references, bodies, ends, iterations, compliance_scale, bias_scale, numerator, scratch,
                       stages, Checked::nothing, Instructions::widest, {});
      !r) {
    return r;
  }
  if (auto solved = physical_response::iterate_checked(scratch.rows, ends, references, scratch.velocities, iterations);
      !solved) {
    return std::unexpected(solved.error());
  }
  store(rows, scratch);
  return {};
}

}  // namespace

Result<Output> calculate(const Input& input) {
  Output out;
  std::vector<CompactRow> rows = input.rows;
  Scratch scratch;
  if (auto r = respond_and_iterate(rows, input.references, input.bodies, input.ends, input.iterations,
                                   input.compliance_scale, input.bias_scale, input.numerator, scratch,
                                   Stages{&out.biased, &out.prepared});
      !r) {
    return std::unexpected(r.error());
  }
  out.solved = std::move(rows);
  out.velocities = std::move(scratch.velocities);
  return out;
}

Result<void> solve(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                   std::span<const Body> bodies, const physical_response::SegmentEnds& ends, std::uint64_t iterations,
                   float compliance_scale, float bias_scale, float numerator, Scratch& scratch) {
  return respond_and_iterate(rows, references, bodies, ends, iterations, compliance_scale, bias_scale, numerator,
                             scratch, {});
}

}  // namespace quor_world::main_contact_response
