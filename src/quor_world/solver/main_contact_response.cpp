#include "quor_world/solver/main_contact_response.hpp"

#include <cstring>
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

// The typed form of a compact row, written in place. The Jacobian and response go over in whole
// runs, so that their checks, which read them back as runs, need not wait on single stores.
void put_typed(physical_response::Row& row, const CompactRow& c) noexcept {
  static_assert(sizeof(row.jacobian) == 4 * word::jacobian.count && sizeof(row.response) == 4 * word::response.count);
  std::memcpy(row.jacobian.data(), word_record::words(c, word::jacobian).data(), sizeof(row.jacobian));
  std::memcpy(row.response.data(), word_record::words(c, word::response).data(), sizeof(row.response));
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
  static_assert(word::response.at == word::jacobian.end());
  std::uint32_t faults = 0;
  for (std::size_t k = word::jacobian.at; k < word::response.end(); ++k) faults |= nonfinite_top_bit(c[k]);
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

// The Jacobian of a typed row dotted with body A's and, for two-body rows, body B's vectors,
// summed as `projection` sums.
inline float typed_projection(const physical_response::Row& row, Vec4 linear_a, Vec4 angular_a, Vec4 linear_b,
                              Vec4 angular_b, bool two_body) noexcept {
  const float one = dot(lanes(row.jacobian, 0), linear_a) + dot(lanes(row.jacobian, 4), angular_a);
  if (!two_body) return one;
  return (one + dot(lanes(row.jacobian, 8), linear_b)) + dot(lanes(row.jacobian, 12), angular_b);
}

// The velocity change of one body per unit impulse along its half of the Jacobian; gives the
// values' non-finite top bits or-ed.
inline std::uint32_t put_typed_response(physical_response::Row& row, bool side_b, const Body& body) {
  const std::size_t at = side_b ? 8 : 0;
  std::uint32_t faults = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const float value = row.jacobian[at + i] * body.inverse_mass;
    row.response[at + i] = value;
    faults |= nonfinite_top_bit(bits(value));
  }
  const Vec4 angular = lanes(row.jacobian, at + 4);
  for (std::size_t k = 0; k < 3; ++k) {
    const float value = dot(body.inverse_inertia[k], angular);
    row.response[at + 4 + k] = value;
    faults |= nonfinite_top_bit(bits(value));
  }
  row.response[at + 7] = 0.0f;
  return faults;
}

// The typed values back into their words; the words the typed row lacks stay as they are.
void untyped(CompactRow& c, const physical_response::Row& row) noexcept {
  std::memcpy(word_record::words(c, word::jacobian).data(), row.jacobian.data(), sizeof(row.jacobian));
  std::memcpy(word_record::words(c, word::response).data(), row.response.data(), sizeof(row.response));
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

struct Stages {
  std::vector<CompactRow>* biased = nullptr;
  std::vector<CompactRow>* prepared = nullptr;
};

// The response on the rows up to the kernel's passes: checked, biased and normalised on their
// typed form, built once, in the scratch. Each row is converted, biased and normalised in one
// visit; the faults are still found in the order of whole stages: every row's values, then the
// batches, then every bias, then the normalisation row by row, then the normalised values.
Result<void> respond(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                     std::span<const Body> bodies, const physical_response::SegmentEnds& ends, std::uint64_t iterations,
                     float compliance_scale, float bias_scale, float numerator, Scratch& scratch, Stages stages) {
  const std::size_t count = rows.size();
  bool ok = count <= physical_response::max_rows && bodies.size() <= physical_response::max_bodies &&
            iterations <= physical_response::max_iterations && references.size() == count && ends[3] == count &&
            ends[0] <= ends[1] && ends[1] <= ends[2] && ends[2] <= count && finite(compliance_scale) &&
            finite(bias_scale) && finite(numerator);
  for (std::size_t i = 0; ok && i < bodies.size(); ++i) ok = body_finite(bodies[i]);
  if (!ok) return fail("invalid main contact response input");

  // The kernel's check with no passes: the input check above already holds its limits on count,
  // ends, references and bodies, which leaves the values of every row, then the batches. Every
  // row, batch and index is checked before any is used here.
  std::vector<physical_response::Row>& typed_rows = scratch.rows;
  typed_rows.resize(count);
  bool bounded = true;
  for (std::size_t i = 0; i < count; ++i) {
    put_typed(typed_rows[i], rows[i]);
    bounded = bounded & bounded_words(rows[i]);
  }
  // The kernel's own check gives the refusal.
  if (!bounded) return physical_response::check_bounds(typed_rows);
  if (auto checked = physical_response::check_batches(typed_rows, ends, references, bodies.size()); !checked) {
    return std::unexpected(checked.error());
  }
  for (const CompactRow& row : rows) {
    if (!finite(get(row, word::bias))) return fail("nonfinite provisional bias");
  }

  if (stages.biased != nullptr) stages.biased->assign(rows.begin(), rows.end());
  // Non-finite normalised values, or-ed as they are written (see the check after the loops).
  std::uint32_t faults = 0;
  for (std::size_t i = 0; i < count; ++i) {
    physical_response::Row& row = typed_rows[i];
    const bool two_body = physical_response::two_body_row(ends, i);
    const Body& a = bodies[row.body_a];
    const Body& b = two_body ? bodies[row.body_b] : a;
    const Vec4 none{};
    // The bias: against the bodies' velocities along the row, compliance scaled.
    row.target = bias_scale * get(rows[i], word::bias) -
                 typed_projection(row, a.linear_velocity, a.angular_velocity, two_body ? b.linear_velocity : none,
                                  two_body ? b.angular_velocity : none, two_body);
    row.compliance = compliance_scale * row.compliance;
    if (stages.biased != nullptr) {
      set((*stages.biased)[i], word::target, row.target);
      set((*stages.biased)[i], word::compliance, row.compliance);
    }
    // The normalisation by the row's exact diagonal.
    faults |= put_typed_response(row, false, a);
    if (two_body) faults |= put_typed_response(row, true, b);
    row.diagonal = typed_projection(row, lanes(row.response, 0), lanes(row.response, 4), lanes(row.response, 8),
                                    lanes(row.response, 12), two_body);
  }
  // The divisions in a loop of their own, so that they overlap rather than each wait on its
  // row's long chain of products; the first singular row still gives the refusal.
  for (physical_response::Row& row : typed_rows) {
    const float t = row.diagonal + row.compliance;
    const float sigma = numerator / t;
    if (t == 0.0f || !finite(sigma)) return fail("singular main contact normalization");
    row.scale = sigma;
  }
  for (std::size_t i = 0; i < count; ++i) {
    physical_response::Row& row = typed_rows[i];
    const float sigma = row.scale;
    const std::size_t scaled = physical_response::two_body_row(ends, i) ? word::two_body_words : word::one_body_words;
    for (std::size_t n = 0; n < scaled; ++n) {
      const float value = row.jacobian[n] * sigma;
      row.jacobian[n] = value;
      faults |= nonfinite_top_bit(bits(value));
    }
    row.target = row.target * sigma;
    row.impulse = 0.0f;
    row.softness = sigma * row.compliance;
    for (const float value : {row.compliance, row.target, row.softness, sigma, row.diagonal}) {
      faults |= nonfinite_top_bit(bits(value));
    }
  }
  if (stages.prepared != nullptr) {
    stages.prepared->assign(rows.begin(), rows.end());
    for (std::size_t i = 0; i < count; ++i) untyped((*stages.prepared)[i], typed_rows[i]);
  }
  // Preparing changed values only; the bodies, batches and references checked above stand. Of
  // the values, the loops wrote the response, the Jacobian's scaled half, compliance, target,
  // softness, scale and diagonal, whose finiteness it noted as it computed them, and a zero
  // impulse; the rest, the bounds among them, are the bounded values checked above. So the rows
  // are bounded unless a fault was noted, and then the kernel's own check gives the refusal.
  if (!finite_top_bit(faults)) return physical_response::check_bounds(typed_rows);
  scratch.velocities.assign(bodies.size(), physical_response::VelocityPair{});
  return {};
}

}  // namespace

Result<void> prepare(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                     std::span<const Body> bodies, const physical_response::SegmentEnds& ends, std::uint64_t iterations,
                     float compliance_scale, float bias_scale, float numerator, Scratch& scratch) {
  return respond(rows, references, bodies, ends, iterations, compliance_scale, bias_scale, numerator, scratch, {});
}

void store(std::span<CompactRow> rows, const Scratch& scratch) noexcept {
  for (std::size_t i = 0; i < rows.size() && i < scratch.rows.size(); ++i) untyped(rows[i], scratch.rows[i]);
}

namespace {

Result<void> respond_and_iterate(std::span<CompactRow> rows, std::span<const physical_response::Reference> references,
                                 std::span<const Body> bodies, const physical_response::SegmentEnds& ends,
                                 std::uint64_t iterations, float compliance_scale, float bias_scale, float numerator,
                                 Scratch& scratch, Stages stages) {
  if (auto r = respond(rows, references, bodies, ends, iterations, compliance_scale, bias_scale, numerator, scratch,
                       stages);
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
