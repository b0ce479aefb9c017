#include "quor_world/solver/main_contact_response.hpp"

#include <span>

namespace quor_world::main_contact_response {

namespace {

using word_record::get;
using word_record::set;

Vec4 lanes(const std::array<float, 16>& values, std::size_t at) {
  return {values[at], values[at + 1], values[at + 2], values[at + 3]};
}

bool body_finite(const Body& body) {
  return finite(body.inverse_inertia) && finite(body.linear_velocity) && finite(body.angular_velocity) &&
         finite(body.inverse_mass);
}

void put_velocity(std::array<float, 16>& record, std::size_t at, const Body& body) {
  for (std::size_t i = 0; i < 4; ++i) {
    record[at + i] = body.linear_velocity[i];
    record[at + 4 + i] = body.angular_velocity[i];
  }
}

// Rows of segments 0 and 2 couple two bodies.
bool two_body_at(const physical_response::SegmentEnds& ends, std::size_t i) {
  return i < ends[0] || (i >= ends[1] && i < ends[2]);
}

// The velocity change of one body per unit impulse along its half of the Jacobian.
void put_response(CompactRow& row, bool side_b, const Body& body) {
  const word_record::Vector linear = side_b ? word::linear_b : word::linear_a;
  const word_record::Vector response_linear = side_b ? word::response_linear_b : word::response_linear_a;
  const word_record::Vector response_angular = side_b ? word::response_angular_b : word::response_angular_a;
  for (std::size_t i = 0; i < 4; ++i) set(row, response_linear.lane(i), get(row, linear.lane(i)) * body.inverse_mass);
  const Vec4 angular = get(row, side_b ? word::angular_b : word::angular_a);
  for (std::size_t k = 0; k < 3; ++k) set(row, response_angular.lane(k), dot(body.inverse_inertia[k], angular));
  set(row, response_angular.lane(3), 0.0f);
}

}  // namespace

physical_response::Row typed(const CompactRow& c) noexcept {
  physical_response::Row row;
  for (std::size_t i = 0; i < word::jacobian.count; ++i) {
    row.jacobian[i] = get(c, word::jacobian[i]);
    row.response[i] = get(c, word::response[i]);
  }
  row.compliance = get(c, word::compliance);
  row.lower = get(c, word::lower);
  row.upper = get(c, word::upper);
  row.target = get(c, word::target);
  row.impulse = get(c, word::impulse);
  row.batch_sum = get(c, word::batch_sum);
  row.softness = get(c, word::softness);
  row.body_a = c[word::body_a];
  row.body_b = c[word::body_b];
  row.scale = get(c, word::scale);
  row.diagonal = get(c, word::diagonal);
  row.batch_length = c[word::batch_length];
  return row;
}

float projection(const CompactRow& row, const std::array<float, 16>& v, bool two_body) noexcept {
  std::array<float, 16> j{};
  for (std::size_t i = 0; i < word::jacobian.count; ++i) j[i] = get(row, word::jacobian[i]);
  const float one = dot(lanes(j, 0), lanes(v, 0)) + dot(lanes(j, 4), lanes(v, 4));
  if (!two_body) return one;
  return (one + dot(lanes(j, 8), lanes(v, 8))) + dot(lanes(j, 12), lanes(v, 12));
}

Result<Output> calculate(const Input& input) {
  const std::size_t count = input.rows.size();
  const auto& ends = input.ends;
  bool ok = count <= physical_response::max_rows && input.bodies.size() <= physical_response::max_bodies &&
            input.iterations <= physical_response::max_iterations && input.references.size() == count &&
            ends[3] == count && ends[0] <= ends[1] && ends[1] <= ends[2] && ends[2] <= count &&
            finite(input.compliance_scale) && finite(input.bias_scale) && finite(input.numerator);
  for (std::size_t i = 0; ok && i < input.bodies.size(); ++i) ok = body_finite(input.bodies[i]);
  if (!ok) return fail("invalid main contact response input");

  // The kernel with zero iterations checks every row, batch and index before any is used here.
  std::vector<physical_response::Row> typed_rows;
  typed_rows.reserve(count);
  for (const auto& row : input.rows) typed_rows.push_back(typed(row));
  auto checked = physical_response::iterate(std::move(typed_rows), ends, input.references, input.bodies.size(), 0);
  if (!checked) return std::unexpected(checked.error());
  // The check hands its rows back unchanged; their array takes the prepared rows below.
  typed_rows = std::move(checked->rows);

  Output out;
  std::vector<CompactRow> rows = input.rows;
  for (std::size_t i = 0; i < count; ++i) {
    CompactRow& row = rows[i];
    const float bias = get(row, word::bias);
    if (!finite(bias)) return fail("nonfinite provisional bias");
    const bool two_body = two_body_at(ends, i);
    std::array<float, 16> velocity{};
    put_velocity(velocity, 0, input.bodies[row[word::body_a]]);
    if (two_body) put_velocity(velocity, 8, input.bodies[row[word::body_b]]);
    set(row, word::target, input.bias_scale * bias - projection(row, velocity, two_body));
    set(row, word::compliance, input.compliance_scale * get(row, word::compliance));
  }
  out.biased = rows;

  for (std::size_t i = 0; i < count; ++i) {
    CompactRow& row = rows[i];
    const bool two_body = two_body_at(ends, i);
    put_response(row, false, input.bodies[row[word::body_a]]);
    if (two_body) put_response(row, true, input.bodies[row[word::body_b]]);
    std::array<float, 16> response{};
    for (std::size_t k = 0; k < word::response.count; ++k) response[k] = get(row, word::response[k]);
    const float k = projection(row, response, two_body);
    const float compliance = get(row, word::compliance);
    const float t = k + compliance;
    const float sigma = input.numerator / t;
    if (t == 0.0f || !finite(sigma)) return fail("singular main contact normalization");
    const std::size_t scaled = two_body ? word::two_body_words : word::one_body_words;
    for (std::size_t n = 0; n < scaled; ++n) set(row, word::jacobian[n], get(row, word::jacobian[n]) * sigma);
    set(row, word::target, get(row, word::target) * sigma);
    set(row, word::impulse, 0.0f);
    set(row, word::softness, sigma * compliance);
    set(row, word::scale, sigma);
    set(row, word::diagonal, k);
  }
  out.prepared = rows;

  for (std::size_t i = 0; i < count; ++i) typed_rows[i] = typed(rows[i]);
  auto solved = physical_response::iterate(std::move(typed_rows), ends, input.references, input.bodies.size(),
                                           input.iterations);
  if (!solved) return std::unexpected(solved.error());
  for (std::size_t i = 0; i < count; ++i) {
    set(rows[i], word::impulse, solved->rows[i].impulse);
    set(rows[i], word::batch_sum, solved->rows[i].batch_sum);
  }
  out.solved = std::move(rows);
  out.velocities = std::move(solved->velocities);
  return out;
}

}  // namespace quor_world::main_contact_response
