#include "quor_world/solver/physical_response.hpp"

#include <array>
#include <limits>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quor_world::physical_response {

namespace {

constexpr std::string_view invalid_iteration = "invalid physical iteration input";
constexpr std::string_view invalid_batch = "invalid physical iteration batch/reference";
constexpr std::string_view batch_overflow = "batch overflow";

bool f(float value) noexcept { return quor_world::finite(value); }

Vec4 lanes4(const std::array<float, 16>& values, std::size_t at) {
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

void add_scaled(Vec4& v, float d, const std::array<float, 16>& response, std::size_t at) {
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
  for (std::size_t i = 0; i < 16; ++i) faults |= nonfinite_top_bit(bits(row.jacobian[i])) | nonfinite_top_bit(bits(row.response[i]));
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
      float jv = dot(lanes4(row.jacobian, 0), a.linear) + dot(lanes4(row.jacobian, 4), a.angular);
      if constexpr (two_body) jv = (jv + dot(lanes4(row.jacobian, 8), b.linear)) + dot(lanes4(row.jacobian, 12), b.angular);
      const float u = row.impulse + ((row.target - row.softness * row.impulse) - jv);
      if (!f(u)) return finite_pair(a) && finite_pair(b) ? nonfinite_impulse : nonfinite_response;
      float lo = row.lower;
      float hi = row.upper;
      if constexpr (friction) {
        const float m = rows[*references[i]].batch_sum;
        lo = row.lower * m;
        hi = row.upper * m;
        if (!f(lo) || !f(hi)) return nonfinite_bounds;
      }
      float v = u > hi ? hi : u;
      if (u < lo) v = lo;
      const float old = row.impulse;
      row.impulse = v;
      if constexpr (!friction) {
        running += v;
        row.batch_sum = running;
        if (!f(running)) return nonfinite_response;
      }
      const float d = v - old;
      add_scaled(a.linear, d, row.response, 0);
      add_scaled(a.angular, d, row.response, 4);
      if constexpr (two_body) {
        add_scaled(b.linear, d, row.response, 8);
        add_scaled(b.angular, d, row.response, 12);
      }
    }
    if (!finite_pair(a) || (two_body && !finite_pair(b))) return nonfinite_response;
    velocities[body_a] = a;
    if constexpr (two_body) velocities[body_b] = b;
    r = batch_end;
  }
  return {};
}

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

Result<void> iterate_checked(std::span<Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                             std::span<VelocityPair> velocities, std::uint64_t iterations) {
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

bool same_shape(const Lane& x, const Lane& y) noexcept {
  if (x.ends != y.ends || x.rows.size() != y.rows.size() || x.references.size() != y.references.size() ||
      x.velocities.size() != y.velocities.size()) {
    return false;
  }
  for (std::size_t i = 0; i < x.rows.size(); ++i) {
    const Row& p = x.rows[i];
    const Row& q = y.rows[i];
    if (p.batch_length != q.batch_length || p.body_a != q.body_a || p.body_b != q.body_b) return false;
  }
  for (std::size_t i = 0; i < x.references.size(); ++i) {
    if (x.references[i] != y.references[i]) return false;
  }
  return true;
}

#if defined(__SSE2__)

// Four lanes in the four floats of an SSE register: each instruction is the scalar operation on
// each lane, rounded alike, so a lane's values are the ones it computes alone.
struct F4 {
  __m128 v;
};
inline F4 operator+(F4 a, F4 b) noexcept { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator-(F4 a, F4 b) noexcept { return {_mm_sub_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) noexcept { return {_mm_mul_ps(a.v, b.v)}; }
inline F4 load(const float* p) noexcept { return {_mm_loadu_ps(p)}; }
inline void put(float* p, F4 a) noexcept { _mm_storeu_ps(p, a.v); }
// All ones in the lanes holding an infinity or a NaN.
inline __m128i nonfinite(F4 a) noexcept {
  const __m128i exponent = _mm_set1_epi32(0x7f800000);
  return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(a.v), exponent), exponent);
}

constexpr std::size_t quad = 4;
// Quads interleaved at most this many at a time: enough independent chains to fill the core.
constexpr std::size_t quads = 4;
constexpr std::size_t lane_group = quad * quads;

using QuadRow = LaneScratch::QuadRow;
static_assert(std::extent_v<decltype(QuadRow::target)> == quad);

struct QuadState {
  QuadRow* rows = nullptr;
  float* velocities = nullptr;  // per body: linear x y z w, angular x y z w, each four lanes
  F4 a[8];
  F4 b[8];
  F4 running;
  __m128i faulted;
};

// (j0 v0 + j1 v1) + (j2 v2 + j3 v3), as `dot` sums.
inline F4 dot4(const float (*j)[quad], const F4* v) noexcept {
  return (load(j[0]) * v[0] + load(j[1]) * v[1]) + (load(j[2]) * v[2] + load(j[3]) * v[3]);
}

// `pass_segment` on quads of lanes, row by row across the quads; the shape comes from `shape`.
template <bool two_body, bool friction>
void pass_quads(std::span<QuadState> group, const Row* shape, const Reference* references, std::uint64_t begin,
                std::uint64_t end) {
  std::uint64_t r = begin;
  while (r < end) {
    const std::uint64_t batch_end = r + shape[r].batch_length;
    const std::uint64_t body_a = shape[r].body_a;
    const std::uint64_t body_b = shape[r].body_b;
    for (QuadState& q : group) {
      for (std::size_t k = 0; k < 8; ++k) q.a[k] = load(q.velocities + (8 * body_a + k) * quad);
      if constexpr (two_body) {
        for (std::size_t k = 0; k < 8; ++k) q.b[k] = load(q.velocities + (8 * body_b + k) * quad);
      }
      q.running = F4{_mm_setzero_ps()};
    }
    for (std::uint64_t i = r; i < batch_end; ++i) {
      for (QuadState& q : group) {
        QuadRow& row = q.rows[i];
        F4 jv = dot4(row.jacobian, q.a) + dot4(row.jacobian + 4, q.a + 4);
        if constexpr (two_body) jv = (jv + dot4(row.jacobian + 8, q.b)) + dot4(row.jacobian + 12, q.b + 4);
        const F4 impulse = load(row.impulse);
        const F4 u = impulse + ((load(row.target) - load(row.softness) * impulse) - jv);
        __m128i bad = nonfinite(u);
        F4 lo = load(row.lower);
        F4 hi = load(row.upper);
        if constexpr (friction) {
          const F4 m = load(q.rows[*references[i]].batch_sum);
          lo = lo * m;
          hi = hi * m;
          bad = _mm_or_si128(bad, _mm_or_si128(nonfinite(lo), nonfinite(hi)));
        }
        // v = u > hi ? hi : u, then lo where u < lo.
        const __m128 capped = _mm_min_ps(hi.v, u.v);
        const __m128 below = _mm_cmplt_ps(u.v, lo.v);
        const F4 v{_mm_or_ps(_mm_and_ps(below, lo.v), _mm_andnot_ps(below, capped))};
        put(row.impulse, v);
        if constexpr (!friction) {
          q.running = q.running + v;
          put(row.batch_sum, q.running);
          bad = _mm_or_si128(bad, nonfinite(q.running));
        }
        q.faulted = _mm_or_si128(q.faulted, bad);
        const F4 d = v - impulse;
        for (std::size_t k = 0; k < 8; ++k) q.a[k] = q.a[k] + d * load(row.response[k]);
        if constexpr (two_body) {
          for (std::size_t k = 0; k < 8; ++k) q.b[k] = q.b[k] + d * load(row.response[8 + k]);
        }
      }
    }
    for (QuadState& q : group) {
      for (std::size_t k = 0; k < 8; ++k) {
        q.faulted = _mm_or_si128(q.faulted, nonfinite(q.a[k]));
        put(q.velocities + (8 * body_a + k) * quad, q.a[k]);
      }
      if constexpr (two_body) {
        for (std::size_t k = 0; k < 8; ++k) {
          q.faulted = _mm_or_si128(q.faulted, nonfinite(q.b[k]));
          put(q.velocities + (8 * body_b + k) * quad, q.b[k]);
        }
      }
    }
    r = batch_end;
  }
}

// Runs the lanes of one shape; `members` are their indices, at most a group.
void run_group(std::span<Lane> lanes, std::span<const std::size_t> members, std::uint64_t iterations,
               LaneScratch& scratch) {
  const Lane& first = lanes[members[0]];
  const std::size_t row_count = first.rows.size();
  const std::size_t body_count = first.velocities.size();
  const std::size_t quad_count = (members.size() + quad - 1) / quad;
  scratch.rows.resize(quad_count * row_count);
  scratch.velocities.assign(quad_count * body_count * 8 * quad, 0.0f);
  QuadRow* rows = scratch.rows.data();
  std::array<QuadState, quads> states{};
  // Lanes past the last member repeat the quad's first lane; their results are not kept.
  auto member = [&](std::size_t q, std::size_t s) -> const Lane& {
    const std::size_t at = q * quad + s;
    return lanes[members[at < members.size() ? at : q * quad]];
  };
  for (std::size_t q = 0; q < quad_count; ++q) {
    QuadRow* block = rows + q * row_count;
    for (std::size_t s = 0; s < quad; ++s) {
      const Lane& lane = member(q, s);
      for (std::size_t i = 0; i < row_count; ++i) {
        const Row& from = lane.rows[i];
        QuadRow& to = block[i];
        for (std::size_t k = 0; k < 16; ++k) {
          to.jacobian[k][s] = from.jacobian[k];
          to.response[k][s] = from.response[k];
        }
        to.target[s] = from.target;
        to.softness[s] = from.softness;
        to.impulse[s] = from.impulse;
        to.lower[s] = from.lower;
        to.upper[s] = from.upper;
        to.batch_sum[s] = from.batch_sum;
      }
    }
    states[q].rows = block;
    states[q].velocities = scratch.velocities.data() + q * body_count * 8 * quad;
    states[q].faulted = _mm_setzero_si128();
  }
  const std::span<QuadState> group(states.data(), quad_count);
  const SegmentEnds& ends = first.ends;
  const Row* shape = first.rows.data();
  const Reference* references = first.references.data();
  for (std::uint64_t pass = 0; pass < iterations; ++pass) {
    pass_quads<true, false>(group, shape, references, 0, ends[0]);
    pass_quads<false, false>(group, shape, references, ends[0], ends[1]);
    pass_quads<true, true>(group, shape, references, ends[1], ends[2]);
    pass_quads<false, true>(group, shape, references, ends[2], ends[3]);
  }
  for (std::size_t at = 0; at < members.size(); ++at) {
    Lane& lane = lanes[members[at]];
    const std::size_t q = at / quad;
    const std::size_t s = at % quad;
    const int faulted = _mm_movemask_ps(_mm_castsi128_ps(states[q].faulted));
    if ((faulted >> s) & 1) {
      // Untouched by the quads: the lane runs alone, to its own refusal.
      lane.result = iterate_checked(lane.rows, lane.ends, lane.references, lane.velocities, iterations);
      continue;
    }
    const QuadRow* block = rows + q * row_count;
    for (std::size_t i = 0; i < row_count; ++i) {
      lane.rows[i].impulse = block[i].impulse[s];
      lane.rows[i].batch_sum = block[i].batch_sum[s];
    }
    const float* v = states[q].velocities;
    for (std::size_t b = 0; b < body_count; ++b) {
      for (std::size_t k = 0; k < 4; ++k) {
        lane.velocities[b].linear[k] = v[(8 * b + k) * quad + s];
        lane.velocities[b].angular[k] = v[(8 * b + 4 + k) * quad + s];
      }
    }
    lane.result = {};
  }
}

#else

constexpr std::size_t lane_group = 1;

void run_group(std::span<Lane> lanes, std::span<const std::size_t> members, std::uint64_t iterations, LaneScratch&) {
  for (const std::size_t m : members) {
    Lane& lane = lanes[m];
    lane.result = iterate_checked(lane.rows, lane.ends, lane.references, lane.velocities, iterations);
  }
}

#endif

}  // namespace

void iterate_side_by_side(std::span<Lane> lanes, std::uint64_t iterations, LaneScratch& scratch) {
  std::size_t next = 0;
  while (next < lanes.size()) {
    // The lanes after `next` of its shape, up to a group.
    std::array<std::size_t, lane_group> members{};
    std::size_t count = 0;
    members[count++] = next;
    std::size_t after = next + 1;
    while (after < lanes.size() && count < lane_group && same_shape(lanes[next], lanes[after])) {
      members[count++] = after++;
    }
    if (count == 1) {
      Lane& lane = lanes[next];
      lane.result = iterate_checked(lane.rows, lane.ends, lane.references, lane.velocities, iterations);
    } else {
      run_group(lanes, std::span<const std::size_t>(members.data(), count), iterations, scratch);
    }
    next = after;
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
// changes, so the rows need no second check before the passes.
Result<Output> run(std::vector<Row> rows, const Input& input) {
  const std::uint64_t count = rows.size();
  const std::uint64_t n = input.two_body;
  if (input.normalize) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Row& row = rows[i];
      const float t = row.diagonal + row.compliance;
      if (t == 0.0f || row.scale == 0.0f) return fail("singular physical normalization");
      const float g = input.numerator / t;
      const float o = g / row.scale;
      if (!f(g) || !f(o)) return fail("nonfinite physical normalization");
      const std::size_t scaled = i < n ? 16 : 8;
      for (std::size_t k = 0; k < scaled; ++k) row.jacobian[k] = row.jacobian[k] * o;
      row.target = g * row.target;
      row.impulse = 0.0f;
      row.softness = g * row.compliance;
      if (!finite(row)) return fail("nonfinite normalized constraint");
    }
  }
  std::vector<VelocityPair> velocities(input.body_count);
  // Normal rows only: no row reads a reference.
  if (auto done = iterate_checked(rows, SegmentEnds{n, count, count, count}, {}, velocities, input.iterations); !done) {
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

}  // namespace quor_world::physical_response
