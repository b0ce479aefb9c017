/*
 * Lowers the caps of contact rows whose owner token is 0 and passes over those with token 1.
 * Everything is validated before the first row is written, then one pass applies the skip and
 * budget counts. The index returned lets a later call go on where this one stopped.
 */
#include "quor_world/deformation/deformation_preparation.hpp"

#include <algorithm>

namespace quor_world::deformation_preparation {

namespace {

namespace cl = deformation_contact_limit;
using word_record::get;
using word_record::set;

}  // namespace

std::optional<Error> check(std::span<const std::uint32_t> region, cl::Cache& cache, const body_record::Record& body,
                           const Vec4& reference, std::span<const cl::Row> rows, const Bounds& b,
                           const cl::Parameters& parameters) {
  if (b.skip > max_bound || b.budget > max_bound || rows.size() > max_bound || b.start > rows.size()) {
    return Error{"invalid deformation preparation bounds"};
  }
  // An empty row has the lattice, body and parameters checked even when no row has token 0.
  const cl::Row empty{};
  if (auto v = cl::validate_cached(region, cache, body, reference, empty, parameters); !v) return v.error();
  // Rows before the start or beyond the budget are checked too.
  for (const cl::Row& r : rows) {
    const std::uint32_t token = get(r, cl::row::owner_token);
    if (token > 1) return Error{"invalid preparation owner token"};
    if (token != 0) continue;
    if (auto v = cl::validate_cached(region, cache, body, reference, r, parameters); !v) return v.error();
    if (!finite(get(r, cl::row::cap))) return Error{"invalid preparation existing cap"};
  }
  return std::nullopt;
}

Result<Reached> calculate_in(std::span<std::uint32_t> region, cl::Cache& cache, const body_record::Record& body,
                             const Vec4& reference, std::span<cl::Row> rows, const Bounds& b,
                             const cl::Parameters& parameters) {
  if (auto error = check(region, cache, body, reference, rows, b, parameters)) return std::unexpected(*error);
  std::uint32_t skip = b.skip;
  std::uint32_t budget = b.budget;
  std::size_t i = b.start;
  for (; i < rows.size(); ++i) {
    cl::Row& r = rows[i];
    if (get(r, cl::row::owner_token) != 0) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    // Stops on the first row not handled. With five token 0 rows, skip 1 and budget 2, row 0 is
    // skipped, rows 1 and 2 are capped and the index is 3.
    if (budget == 0) break;
    auto limited = cl::calculate_side_in(region, cache, body, reference, r, parameters, cl::Side{});
    if (!limited) return std::unexpected(limited.error());
    r = limited->row;
    // A neutral result sets no limit; otherwise the smaller cap wins.
    if (limited->cap != static_cast<double>(cl::neutral_cap)) {
      set(r, cl::row::cap, std::min(get(r, cl::row::cap), static_cast<float>(limited->cap)));
    }
    set(r, cl::row::ratios[1], cl::neutral_cap);
    --budget;
  }
  return Reached{i, i == rows.size()};
}

}  // namespace quor_world::deformation_preparation
