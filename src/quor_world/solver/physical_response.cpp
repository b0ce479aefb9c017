#include "quor_world/solver/physical_response.hpp"

#include <array>
#include <limits>

namespace quor_world::physical_response {

namespace {

constexpr std::string_view invalid_iteration = "invalid physical iteration input";
constexpr std::string_view invalid_batch = "invalid physical iteration batch/reference";
constexpr std::string_view batch_overflow = "batch overflow";

bool f(float value) noexcept { return quor_world::finite(value); }

bool bounded(const Row& row) noexcept { return finite(row) && row.lower <= row.upper; }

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
  for (std::size_t i = 0; i < 16; ++i) {
    if (!f(row.jacobian[i]) || !f(row.response[i])) return false;
  }
  return f(row.compliance) && f(row.lower) && f(row.upper) && f(row.target) && f(row.impulse) && f(row.batch_sum) &&
         f(row.softness) && f(row.scale) && f(row.diagonal);
}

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
  for (const Row& row : rows) {
    if (!bounded(row)) return fail(invalid_iteration);
  }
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

// Lanes interleaved at most this many at a time: enough independent chains to fill the core.
constexpr std::size_t lane_group = 8;

struct LaneState {
  Row* rows = nullptr;
  const Reference* references = nullptr;
  VelocityPair* velocities = nullptr;
  VelocityPair a;  // the batch's bodies' velocity changes while it runs
  VelocityPair b;
  float running = 0.0f;
  bool faulted = false;
};

// `pass_segment` on several lanes of one shape, row by row across the lanes. The shape (batches
// and bodies) is read from the first lane. A lane that faults is marked.
template <bool two_body, bool friction>
void pass_lanes(std::span<LaneState> lanes, std::uint64_t begin, std::uint64_t end) {
  const Row* shape = lanes[0].rows;
  const std::size_t n = lanes.size();
  std::uint64_t r = begin;
  while (r < end) {
    const std::uint64_t batch_end = r + shape[r].batch_length;
    const std::uint64_t body_a = shape[r].body_a;
    const std::uint64_t body_b = shape[r].body_b;
    for (std::size_t l = 0; l < n; ++l) {
      lanes[l].a = lanes[l].velocities[body_a];
      if constexpr (two_body) lanes[l].b = lanes[l].velocities[body_b];
      lanes[l].running = 0.0f;
    }
    for (std::uint64_t i = r; i < batch_end; ++i) {
      for (std::size_t l = 0; l < n; ++l) {
        LaneState& lane = lanes[l];
        if (lane.faulted) continue;  // it is run again by itself
        Row& row = lane.rows[i];
        float jv = dot(lanes4(row.jacobian, 0), lane.a.linear) + dot(lanes4(row.jacobian, 4), lane.a.angular);
        if constexpr (two_body) {
          jv = (jv + dot(lanes4(row.jacobian, 8), lane.b.linear)) + dot(lanes4(row.jacobian, 12), lane.b.angular);
        }
        const float u = row.impulse + ((row.target - row.softness * row.impulse) - jv);
        bool fault = !f(u);
        float lo = row.lower;
        float hi = row.upper;
        if constexpr (friction) {
          const float m = lane.rows[*lane.references[i]].batch_sum;
          lo = row.lower * m;
          hi = row.upper * m;
          fault = fault | !f(lo) | !f(hi);
        }
        float v = u > hi ? hi : u;
        if (u < lo) v = lo;
        const float old = row.impulse;
        row.impulse = v;
        if constexpr (!friction) {
          lane.running += v;
          row.batch_sum = lane.running;
          fault = fault | !f(lane.running);
        }
        lane.faulted = lane.faulted | fault;
        const float d = v - old;
        add_scaled(lane.a.linear, d, row.response, 0);
        add_scaled(lane.a.angular, d, row.response, 4);
        if constexpr (two_body) {
          add_scaled(lane.b.linear, d, row.response, 8);
          add_scaled(lane.b.angular, d, row.response, 12);
        }
      }
    }
    for (std::size_t l = 0; l < n; ++l) {
      LaneState& lane = lanes[l];
      lane.faulted = lane.faulted || !finite_pair(lane.a) || (two_body && !finite_pair(lane.b));
      if (lane.faulted) continue;
      lane.velocities[body_a] = lane.a;
      if constexpr (two_body) lane.velocities[body_b] = lane.b;
    }
    r = batch_end;
  }
}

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

void save(const Lane& lane, std::vector<float>& saved) {
  for (const Row& row : lane.rows) {
    saved.push_back(row.impulse);
    saved.push_back(row.batch_sum);
  }
}

void restore(Lane& lane, std::span<const float> saved) {
  for (std::size_t i = 0; i < lane.rows.size(); ++i) {
    lane.rows[i].impulse = saved[2 * i];
    lane.rows[i].batch_sum = saved[2 * i + 1];
  }
  for (VelocityPair& v : lane.velocities) v = VelocityPair{};
}

}  // namespace

void iterate_side_by_side(std::span<Lane> lanes, std::uint64_t iterations, std::vector<float>& saved) {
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
      next = after;
      continue;
    }
    saved.clear();
    std::array<LaneState, lane_group> states;
    for (std::size_t k = 0; k < count; ++k) {
      Lane& lane = lanes[members[k]];
      save(lane, saved);
      states[k].rows = lane.rows.data();
      states[k].references = lane.references.data();
      states[k].velocities = lane.velocities.data();
      states[k].faulted = false;
    }
    const SegmentEnds& ends = lanes[next].ends;
    const std::span<LaneState> group(states.data(), count);
    for (std::uint64_t pass = 0; pass < iterations; ++pass) {
      pass_lanes<true, false>(group, 0, ends[0]);
      pass_lanes<false, false>(group, ends[0], ends[1]);
      pass_lanes<true, true>(group, ends[1], ends[2]);
      pass_lanes<false, true>(group, ends[2], ends[3]);
    }
    for (std::size_t k = 0; k < count; ++k) {
      Lane& lane = lanes[members[k]];
      if (!states[k].faulted) {
        lane.result = {};
        continue;
      }
      const std::size_t at = 2 * (members[k] - next) * lane.rows.size();
      restore(lane, std::span<const float>(saved).subspan(at, 2 * lane.rows.size()));
      lane.result = iterate_checked(lane.rows, lane.ends, lane.references, lane.velocities, iterations);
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
