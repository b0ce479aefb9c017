#include "quor_world/solver/physical_response.hpp"

#include <limits>

namespace quor_world::physical_response {

namespace {

constexpr std::string_view invalid_iteration = "invalid physical iteration input";
constexpr std::string_view invalid_batch = "invalid physical iteration batch/reference";
constexpr std::string_view batch_overflow = "batch overflow";

bool f(float value) noexcept { return quor_world::finite(value); }

bool bounded(const Row& row) noexcept { return finite(row) && row.lower <= row.upper; }

Vec4 lanes(const std::array<float, 16>& values, std::size_t at) {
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

float projection(const Row& row, const VelocityPair& a, const VelocityPair& b, bool two_body) {
  const float one = dot(lanes(row.jacobian, 0), a.linear) + dot(lanes(row.jacobian, 4), a.angular);
  if (!two_body) return one;
  return (one + dot(lanes(row.jacobian, 8), b.linear)) + dot(lanes(row.jacobian, 12), b.angular);
}

void add_scaled(Vec4& v, float d, const std::array<float, 16>& response, std::size_t at) {
  v.x += d * response[at];
  v.y += d * response[at + 1];
  v.z += d * response[at + 2];
  v.w += d * response[at + 3];
}

}  // namespace

bool finite(const Row& row) noexcept {
  for (std::size_t i = 0; i < 16; ++i) {
    if (!f(row.jacobian[i]) || !f(row.response[i])) return false;
  }
  return f(row.compliance) && f(row.lower) && f(row.upper) && f(row.target) && f(row.impulse) && f(row.batch_sum) &&
         f(row.softness) && f(row.scale) && f(row.diagonal);
}

Result<Output> iterate(std::vector<Row> rows, const SegmentEnds& ends, std::span<const Reference> references,
                       std::uint64_t body_count, std::uint64_t iterations) {
  const std::uint64_t count = rows.size();
  bool ok = count <= max_rows && ends[3] == count && references.size() == count && iterations <= max_iterations &&
            body_count <= max_bodies && ends[0] <= ends[1] && ends[1] <= ends[2] && ends[2] <= count;
  for (std::size_t i = 0; ok && i < rows.size(); ++i) ok = bounded(rows[i]);
  if (!ok) return fail(invalid_iteration);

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

  std::vector<VelocityPair> velocities(body_count);
  for (std::uint64_t pass = 0; pass < iterations; ++pass) {
    for (std::size_t segment = 0; segment < 4; ++segment) {
      const bool two_body = segment == 0 || segment == 2;
      const bool normal_rows = segment < 2;
      std::uint64_t r = begins[segment];
      while (r < ends[segment]) {
        const std::uint64_t end = r + rows[r].batch_length;
        const std::uint64_t body_a = rows[r].body_a;
        const std::uint64_t body_b = rows[r].body_b;
        VelocityPair a = velocities[body_a];
        VelocityPair b = two_body ? velocities[body_b] : VelocityPair{};
        float running = 0.0f;
        for (std::uint64_t i = r; i < end; ++i) {
          Row& row = rows[i];
          const Reference& ref = references[i];
          const float m = ref ? rows[*ref].batch_sum : 0.0f;
          const float jv = projection(row, a, b, two_body);
          const float u = row.impulse + ((row.target - row.softness * row.impulse) - jv);
          if (!f(u)) return fail("nonfinite physical impulse");
          const float lo = ref ? row.lower * m : row.lower;
          const float hi = ref ? row.upper * m : row.upper;
          if (!f(lo) || !f(hi)) return fail("nonfinite physical friction bounds");
          float v = u > hi ? hi : u;
          if (u < lo) v = lo;
          const float old = row.impulse;
          row.impulse = v;
          if (normal_rows) {
            running += v;
            row.batch_sum = running;
          }
          const float d = v - old;
          add_scaled(a.linear, d, row.response, 0);
          add_scaled(a.angular, d, row.response, 4);
          if (two_body) {
            add_scaled(b.linear, d, row.response, 8);
            add_scaled(b.angular, d, row.response, 12);
          }
          // Every row was finite before the passes and a pass writes only its impulse and batch
          // sum, so those two and the velocities are all that can have turned non-finite.
          if (!f(row.impulse) || !f(row.batch_sum) || !finite_pair(a) || !finite_pair(b)) {
            return fail("nonfinite physical response");
          }
        }
        velocities[body_a] = a;
        if (two_body) velocities[body_b] = b;
        r = end;
      }
    }
  }
  return Output{std::move(rows), std::move(velocities)};
}

Result<Output> calculate(const Input& input) {
  const std::uint64_t count = input.rows.size();
  const std::uint64_t n = input.two_body;
  bool ok = count <= max_rows && input.iterations <= max_iterations && input.body_count <= max_bodies && n <= count &&
            f(input.numerator);
  for (std::size_t i = 0; ok && i < input.rows.size(); ++i) ok = bounded(input.rows[i]);
  if (!ok) return fail("invalid physical response input");

  for (const bool two_body : {true, false}) {
    const Fault fault = walk_batches(input.rows, two_body ? 0 : n, two_body ? n : count, input.body_count, two_body,
                                     [](std::uint64_t) { return true; });
    if (fault == Fault::overflow) return fail(batch_overflow);
    if (fault == Fault::invalid) return fail("invalid physical response batch");
  }

  std::vector<Row> rows = input.rows;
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

  const std::vector<Reference> references(rows.size());
  return iterate(std::move(rows), SegmentEnds{n, count, count, count}, references, input.body_count,
                 input.iterations);
}

}  // namespace quor_world::physical_response
