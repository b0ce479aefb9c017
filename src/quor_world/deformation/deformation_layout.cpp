/*
 * Turns a set of boxes into a regular grid of nodes written into a copy of the lattice region. The
 * input is checked first, then the boxes are merged into one extent, or a default extent is taken.
 * The spacing is fixed next, because the origin and the node positions all derive from it and from
 * the counts it gives. Each failure returns before the copy is made, so no partly laid out region
 * comes back.
 */
#include "quor_world/deformation/deformation_layout.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/refined_estimate.hpp"

namespace quor_world::deformation_layout {

namespace {

namespace lr = lattice_region;
using word_record::get;
using word_record::set;

bool within(float v, float low, float high) { return finite(v) && v >= low && v <= high; }

// A growth of at least 1.001 makes each try coarser than the last. All eight values of a box are
// checked, the two spare ones included.
bool valid(std::span<const std::uint32_t> region, std::span<const Box> boxes, const Parameters& p) {
  if (boxes.size() > max_boxes || region.size() != lr::words_in_region) return false;
  if (!within(p.margin, 0.0f, 10.0f) || !within(p.ratio, 0.005f, 1.0f) || !within(p.growth, 1.001f, 2.0f) ||
      !within(p.extent_g, -100.0f, -0.001f) || !within(p.extent_h, -100.0f, -0.001f)) {
    return false;
  }
  for (const Box& b : boxes) {
    if (!std::all_of(b.begin(), b.end(), [](float v) { return within(v, -1000.0f, 1000.0f); })) return false;
  }
  return true;
}

}  // namespace

Result<Output> calculate(std::span<const std::uint32_t> region, std::span<const Box> boxes, std::uint32_t value_b,
                         const Parameters& p) {
  if (!valid(region, boxes, p)) return fail("invalid deformation layout input");

  Vec4 low{}, high{};
  bool bounded = !boxes.empty();
  if (bounded) {
    low = Vec4{boxes[0][0], boxes[0][1], boxes[0][2], 0.0f};
    high = Vec4{boxes[0][4], boxes[0][5], boxes[0][6], 0.0f};
    for (const Box& b : boxes) {
      for (std::size_t k = 0; k < 3; ++k) {
        low[k] = std::min(low[k], b[k]);
        high[k] = std::max(high[k], b[4 + k]);
      }
    }
    for (std::size_t k = 0; k < 2; ++k) {
      low[k] -= p.margin;
      high[k] += p.margin;
    }
    // Tested after widening x, so a margin can close a small inversion. An x range still inverted
    // selects the default extent, while an inverted y or z is refused below.
    bounded = !(high.x < low.x);
  }
  float fourth = 1.0f;
  if (bounded) {
    low.z -= p.margin;
    high.z += p.margin;
  } else {
    // The default extent for a body without usable bounds.
    const float g = p.extent_g, h = p.extent_h;
    low = Vec4{g, g, h, 0.0f};
    // Both parameters are negative, so these products are positive and lie above the low corner:
    // -2 for both gives a range from -2 to 4.
    high = Vec4{g * g, g * g, g * h, 0.0f};
    fourth = 0.0f;
  }

  const Vec4 extent{high.x - low.x, high.y - low.y, high.z - low.z, 0.0f};
  for (std::size_t k = 0; k < 3; ++k) {
    if (!finite(extent[k]) || extent[k] < 0.0f) return fail("invalid deformation layout extent");
  }
  const float diagonal_squared = extent.x * extent.x + extent.y * extent.y + extent.z * extent.z;
  if (!(diagonal_squared > 0.0f) || !finite(diagonal_squared)) return fail("degenerate deformation layout extent");

  float spacing = p.ratio * refined_estimate::root(diagonal_squared);
  std::array<std::uint32_t, 3> counts{};
  std::uint32_t tries = 0;
  for (;;) {
    if (tries == max_tries) return fail("deformation layout iteration limit");
    ++tries;
    // Growth comes before the first test, so the plain share of the diagonal is never tried
    // itself.
    spacing = spacing * p.growth;
    if (!(spacing > 0.0f) || !normal(spacing)) return fail("invalid deformation layout spacing");
    for (std::size_t k = 0; k < 3; ++k) {
      const float q = extent[k] / spacing;
      // The cap of 1000 keeps each count at 1002 or less, so the product of three fits in 32 bits.
      if (!finite(q) || q < 0.0f || q > 1000.0f) return fail("deformation layout conversion limit");
      // The cast drops the fraction; one extra node covers the partial cell and one closes the
      // row. An extent of 8.5 at spacing 1 gives 10 nodes spanning 9.
      counts[k] = quor_base::saturating_cast<std::uint32_t>(q) + 2;
    }
    if (counts[0] * counts[1] * counts[2] <= lr::max_nodes) break;
  }

  // Words not set below, including nodes past the new count, keep the input's values.
  Output out{std::vector<std::uint32_t>(region.begin(), region.end()), tries};
  auto& r = out.region;
  Vec4 origin{0.0f, 0.0f, 0.0f, fourth};
  for (std::size_t k = 0; k < 3; ++k) {
    set(r, lr::node_counts[k], counts[k]);
    const float centre = (low[k] + high[k]) * 0.5f;
    // Centres the surplus: bounds from 0 to 8.5 with a span of 9 start at -0.25.
    origin[k] = centre - static_cast<float>(counts[k] - 1) * spacing * 0.5f;
  }
  set(r, lr::spacing, spacing);
  set(r, lr::origin, origin);
  set(r, lr::impact_record, 0xFFFFFFFFu);
  set(r, lr::rest_marker, value_b);
  set(r, lr::in_use, std::uint8_t{1});
  set(r, lr::limits_armed, p.flag);
  set(r, lr::callback_words[0], 0u);
  set(r, lr::callback_words[2], 0u);

  // The index runs on with x fastest, so a node is x + nx × (y + ny × z).
  std::size_t k = 0;
  for (std::uint32_t z = 0; z < counts[2]; ++z) {
    for (std::uint32_t y = 0; y < counts[1]; ++y) {
      for (std::uint32_t x = 0; x < counts[0]; ++x, ++k) {
        const Vec4 position{origin.x + spacing * static_cast<float>(x), origin.y + spacing * static_cast<float>(y),
                            origin.z + spacing * static_cast<float>(z), fourth};
        set(r, lr::node_field(k, lr::node::position), position);
        set(r, lr::node_field(k, lr::node::rest), position);
        set(r, lr::node_field(k, lr::node::second), Vec4{});
        set(r, lr::node_flag(k), std::uint8_t{255});
      }
    }
  }
  return out;
}

}  // namespace quor_world::deformation_layout
