/*
 * Turns the lattice points' offsets from their contact planes into one push vector and adjusts the
 * contacts' magnitudes. After validation, calculate_into walks the contacts twice, and both walks
 * call mean() with a cursor that moves once through the sorted records. The first walk picks at
 * most one contact to push along; the second uses that push to work out how much of its depth each
 * contact keeps. Contacts without records are skipped in both.
 */
#include "quor_world/deformation/impact/impact_response.hpp"

#include "quor_base/result.hpp"
#include "quor_world/core/spawn.hpp"

namespace quor_world::impact_response {

namespace {

constexpr std::string_view invalid_input = "invalid deformation response input";

bool valid(const Input& in) {
  if (in.points.empty() || in.points.size() > max_points || in.records.size() > max_records ||
      in.contacts.empty() || in.contacts.size() > max_contacts) {
    return false;
  }
  if (in.magnitudes && in.magnitudes->size() != in.contacts.size()) return false;
  for (const Vec4& p : in.points) {
    if (!finite(p)) return false;
  }
  for (const Contact& c : in.contacts) {
    if (!finite(c.normal) || !finite(c.depth) || !finite(c.weight)) return false;
  }
  // Records must be sorted by contact because mean() only moves its cursor forward. With contacts
  // in the order 1, 0, the search for contact 0 would stop at once and its record would never be
  // counted.
  std::size_t previous = 0;
  for (const Record& r : in.records) {
    if (r.point >= in.points.size() || r.contact >= in.contacts.size()) return false;
    const Contact& c = in.contacts[r.contact];
    if (c.active == 0 || !positive(c.weight)) return false;
    if (!finite(r.normal) || !finite(r.origin) || !finite(r.weight)) return false;
    if (r.contact < previous) return false;
    previous = r.contact;
  }
  if (!finite(in.direction) || !finite(in.base) || !finite(in.depth_scale) || !finite(in.push_gain)) return false;
  if (in.magnitudes) {
    for (float m : *in.magnitudes) {
      if (!finite(m)) return false;
    }
  }
  return true;
}

// The contact's normal as the search uses it: flipped when asked, fourth lane dropped.
Vec4 oriented(const Contact& c) {
  const Vec4 n{c.normal.x, c.normal.y, c.normal.z, 0.0f};
  return c.flip != 0 ? -n : n;
}

}  // namespace

Result<Mean> mean(const Input& input, std::size_t contact, std::size_t& cursor) {
  float sum = 0.0f;
  float total = 0.0f;
  const std::size_t start = cursor;
  while (cursor < input.records.size() && input.records[cursor].contact == contact) {
    const Record& r = input.records[cursor];
    // Checked again because mean() can be called directly, without valid() having run.
    if (r.point >= input.points.size()) return fail(invalid_input);
    const Vec4 x = (input.points[r.point] - r.origin) * r.normal;
    const float offset = (x.y + x.x) + (x.z + x.w);
    sum += r.weight * offset;
    total += r.weight;
    ++cursor;
  }
  // Offsets 0.3 and 0.9 with weights 1 and 3 give 3.0 / 4 = 0.75. Weights may be zero or negative,
  // so a total that is not positive leaves the plain sum.
  const float value = total > 0.0f ? sum / total : sum;
  // The total needs its own check: if it overflows while the sum stays finite, the quotient is 0
  // and would pass as a real mean.
  if (!finite(total) || !finite(value)) return fail("nonfinite deformation response mean");
  return Mean{cursor != start, value};
}

Result<Output> calculate(const Input& input) {
  Output out;
  QUOR_TRY(calculate_into(input, out));
  return out;
}

Result<void> calculate_into(const Input& input, Output& out) {
  if (!valid(input)) return fail(invalid_input);
  out.push = input.base;
  out.pushed = input.pushed;
  if (!input.magnitudes) {
    out.magnitudes.reset();
    return {};
  }
  if (!out.magnitudes) out.magnitudes.emplace();
  std::vector<float>& magnitudes = *out.magnitudes;
  magnitudes.assign(input.magnitudes->begin(), input.magnitudes->end());
  if (input.records.empty()) return {};

  const Vec4 d = input.direction;
  const float q = length_squared(d);
  if (!finite(q)) return fail("nonfinite deformation response magnitude");
  Vec4 u{};
  // Below this length u stays zero, so s is 0 for each contact and none can win the search. The
  // reduction still runs.
  if (q > 1e-6f) {
    const float c = spawn::reference_seed(0, q);
    // One Newton step towards 1 / sqrt(q). For q = 4 and c = 0.49 it gives 0.49 + 0.245 * 0.0396,
    // about 0.4997.
    const float refined = c + (c * 0.5f) * (1.0f - c * (q * c));
    u = Vec4{d.x * refined, d.y * refined, d.z * refined, (d.w * refined) * 0.0f};
  }

  // Search: the contact whose remaining depth along the impact direction is most negative.
  Vec4 best_normal{};
  float best = 0.0f;
  std::size_t cursor = 0;
  for (std::size_t j = 0; j < input.contacts.size(); ++j) {
    const auto m = mean(input, j, cursor);
    if (!m) return std::unexpected(m.error());
    if (!m->found) continue;
    const Contact& c = input.contacts[j];
    const float e = (input.ignore_depths != 0 ? 0.0f : c.depth) - input.depth_scale * m->mean;
    if (e < 0.0f) {
      const Vec4 n = oriented(c);
      const float s = (u.y * n.y + u.x * n.x) + (u.w + u.z * n.z);
      const float v = e * s;
      // Alignment counts as well as depth: e = -0.4 with s = 0.5 gives -0.2 and loses to e = -0.3
      // with s = 1. On a tie the earlier contact stays.
      if (s > 0.0f && v < best) {
        best_normal = n;
        best = v;
      }
    }
  }

  Vec4 push = input.base;
  std::uint8_t pushed = input.pushed;
  float k = 0.0f;
  if (best < 0.0f) {
    // best is negative, so a positive gain moves the push against the chosen normal.
    k = input.push_gain * best;
    push = input.base + k * best_normal;
    pushed = 1;
  }

  // Reduction: each contact keeps only the part of its depth the push does not already cover.
  cursor = 0;
  // The cursor has to start from the first record again, or mean() would find nothing and no
  // magnitude would change.
  for (std::size_t j = 0; j < input.contacts.size(); ++j) {
    const auto m = mean(input, j, cursor);
    if (!m) return std::unexpected(m.error());
    if (!m->found) continue;
    const Contact& c = input.contacts[j];
    // Without a push, k and best_normal are zero and this is the depth less the scaled mean. A
    // negative scaled mean makes kept larger than the depth, and the magnitude then rises.
    const float kept = (c.depth + k * dot(oriented(c), best_normal)) - input.depth_scale * m->mean;
    if (kept >= 0.0f && input.ignore_depths == 0) {
      magnitudes[j] = magnitudes[j] - (c.depth - kept);
    } else {
      magnitudes[j] = magnitudes[j] - c.depth;
    }
  }

  bool ok = finite(push);
  for (float m : magnitudes) ok = ok && finite(m);
  if (!ok) return fail("nonfinite deformation response result");
  out.push = push;
  out.pushed = pushed;
  return {};
}

}  // namespace quor_world::impact_response
