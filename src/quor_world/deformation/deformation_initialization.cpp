/*
 * Turns a region without edges and a set of strength boxes into a lattice ready for use. The input
 * is checked, a copy is reset and handed to the layout, and the laid-out region is then filled in
 * place: node averages first, then edges, then rest lengths. That order matters, because the
 * averaging borrows the nodes' position words, edges are chosen by the finished node strengths,
 * and rest lengths need the positions put back. The first failure ends the calculation and no
 * partial output is returned.
 */
#include "quor_world/deformation/deformation_initialization.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/deformation_volume.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/refined_estimate.hpp"

namespace quor_world::deformation_initialization {

namespace {

namespace lr = lattice_region;
namespace sr = strength_region;
using word_record::get;
using word_record::set;

// Both ends are included, and a NaN or infinity is refused whatever the bounds.
bool within(float v, float low, float high) { return finite(v) && v >= low && v <= high; }

bool box_valid(std::span<const std::uint32_t> s, std::size_t b) {
  for (const auto axis : {sr::box::first_axis, sr::box::second_axis, sr::box::third_axis, sr::box::centre}) {
    const Vec4 v = get(s, sr::box_field(b, axis));
    if (!within(v.x, -100.0f, 100.0f) || !within(v.y, -100.0f, 100.0f) || !within(v.z, -100.0f, 100.0f)) return false;
  }
  for (const auto axis : {sr::box::first_axis, sr::box::second_axis, sr::box::third_axis}) {
    if (get(s, sr::box_field(b, axis)).w != 0.0f) return false;
  }
  if (get(s, sr::box_field(b, sr::box::centre)).w != 1.0f) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    // The lower bound keeps a box from having zero thickness along an axis.
    if (!within(get(s, sr::box_field(b, sr::box::half_extents[k])), 0.0001f, 100.0f)) return false;
  }
  if (get(s, sr::box_field(b, sr::box::spare)) != 0u) return false;
  return within(get(s, sr::box_field(b, sr::box::strength)), 0.0f, 100.0f) &&
         within(get(s, sr::box_field(b, sr::box::coefficients[0])), 0.0f, 100.0f) &&
         within(get(s, sr::box_field(b, sr::box::coefficients[1])), 0.0f, 100.0f) &&
         within(get(s, sr::box_field(b, sr::box::hardness)), -100.0f, 100.0f);
}

Result<void> validate(std::span<const std::uint32_t> region, std::span<const std::uint32_t> strength,
                      std::array<float, 2> limits) {
  constexpr std::string_view invalid = "invalid deformation initialization input";
  // The sizes come first, because the reads below index into both regions.
  if (region.size() != lr::words_in_region || strength.size() != sr::words_in_region) return fail(invalid);
  // A finished lattice holds at least the three closing edges, so passing one in again is refused
  // here. The box count is bounded before the loop below uses it to index.
  if (get(region, lr::edge_count) != 0 || get(strength, sr::box_count) > sr::max_boxes) return fail(invalid);
  if (!within(limits[0], 0.0f, 100.0f) || !within(limits[1], 0.0f, 100.0f)) return fail(invalid);
  if (!within(get(strength, sr::strength_scale), 0.0001f, 100.0f) ||
      !within(get(strength, sr::hardness_scale), 0.0001f, 100.0f)) {
    return fail(invalid);
  }
  for (std::size_t b = 0; b < get(strength, sr::box_count); ++b) {
    if (!box_valid(strength, b)) return fail("invalid deformation strength box");
  }
  return {};
}

// x / w through the refined reciprocal estimate, as the node averages are taken.
float divided(float x, float w) {
  // One correction step squares the relative error of the estimate. For x = 2, w = 4 and a seed of
  // 0.24, q is 0.48 and the remainder 1 - 0.96 = 0.04, giving 0.4992: an error of 4% falls to
  // 0.16%.
  const float r = spawn::reference_seed(1, w);
  const float q = r * x;
  return q + (1.0f - w * r) * q;
}

float clamp10(float v) { return std::min(std::max(v, 0.0f), 10.0f); }

}  // namespace

Result<Output> calculate(std::span<const std::uint32_t> region, std::span<const deformation_layout::Box> bounds,
                         const deformation_layout::Parameters& layout, std::span<const std::uint32_t> strength,
                         std::array<float, 2> limits, std::uint32_t value_a, std::uint32_t value_b) {
  QUOR_TRY(validate(region, strength, limits));

  Output out;
  // Work goes on in a copy, so the caller's region is left as it was.
  out.prepared.assign(region.begin(), region.end());
  {
    auto& r = out.prepared;
    for (std::size_t k = 0; k < 4; ++k) set(r, lr::callback_words[k], 0u);
    set(r, lr::lookup_maximum, 0.0f);
    set(r, lr::lookup_copy, 0u);
    for (std::size_t k = 0; k < 4; ++k) set(r, lr::thresholds[k], 0.0f);
    for (std::size_t k = 0; k < 10; ++k) set(r, lr::history[k], 0.0f);
    set(r, lr::history_index, 0u);
    set(r, lr::rest_marker, 0u);
    set(r, lr::peer_factors[0], limits[0]);
    set(r, lr::peer_factors[1], limits[1]);
    set(r, lr::flag_cleared, std::uint8_t{0});
    set(r, lr::value_a, value_a);
    set(r, lr::spacing, 1.0f);
    set(r, lr::scale_word, 1.0f);
    set(r, lr::lookup_source, bits(1.0f));
    set(r, lr::impact_record, 0xFFFFFFFFu);
  }

  QUOR_TRY(auto laid, deformation_layout::calculate(out.prepared, bounds, value_b, layout));
  // Taken before the node and edge steps below write to the region, so it shows the layout's own
  // result.
  out.laid_out = laid.region;
  auto& r = laid.region;

  std::array<std::uint32_t, 3> n{};
  for (std::size_t k = 0; k < 3; ++k) {
    n[k] = get(r, lr::node_counts[k]);
    // An axis needs two nodes to form a cell; with fewer, the cell loops would have nothing to
    // visit.
    if (n[k] < 2 || n[k] > lr::max_axis_nodes) return fail("unsupported initialization dimensions");
  }
  set(r, lr::impact_record, 0u);
  // Slots beyond the nodes in use are cleared too, so they gather no volume and end with strength
  // 0.
  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    set(r, lr::node_field(k, lr::node::position), Vec4{});
    set(r, lr::node_field(k, lr::node::coefficients), Vec4{0.0f, 0.0f, 0.0f, 1.0f});
  }

  // Each cell shares the strength of the boxes it overlaps among its eight corners; words 0 to 3
  // of a node gather the volume, the hardness and the cell volume until the averages are taken.
  const float spacing = get(r, lr::spacing);
  const Vec4 origin = get(r, lr::origin);
  const float cube = spacing * spacing * spacing;
  const float strength_scale = get(strength, sr::strength_scale);
  const float hardness_scale = get(strength, sr::hardness_scale);
  const std::uint32_t boxes = get(strength, sr::box_count);
  deformation_volume::Scratch scratch;
  std::array<Vec4, 12> normals{};
  std::array<float, 12> offsets{};
  for (std::uint32_t z = 0; z + 1 < n[2]; ++z) {
    for (std::uint32_t y = 0; y + 1 < n[1]; ++y) {
      for (std::uint32_t x = 0; x + 1 < n[0]; ++x) {
        const std::array<std::uint32_t, 3> cell{x, y, z};
        // The cell is six half-spaces of the form normal · p <= offset. With origin 0, spacing 0.5
        // and cell index 2, the offsets are -1 and 1.5, which means 1 <= p <= 1.5 on that axis.
        for (std::size_t a = 0; a < 3; ++a) {
          Vec4 axis{};
          axis[a] = 1.0f;
          normals[2 * a] = -axis;
          offsets[2 * a] = -(origin[a] + spacing * static_cast<float>(cell[a]));
          normals[2 * a + 1] = axis;
          offsets[2 * a + 1] = origin[a] + spacing * static_cast<float>(cell[a] + 1);
        }
        float total = 0.0f, s = 0.0f, s1 = 0.0f, s2 = 0.0f, h = 0.0f;
        for (std::uint32_t b = 0; b < boxes; ++b) {
          const Vec4 c = get(strength, sr::box_field(b, sr::box::centre));
          const std::array axes{get(strength, sr::box_field(b, sr::box::first_axis)),
                                get(strength, sr::box_field(b, sr::box::second_axis)),
                                get(strength, sr::box_field(b, sr::box::third_axis))};
          // The box fills slots 6 to 11 in the same form. With e = 0.5 and ac = 2 the offsets are
          // -1.5 and 2.5, so the box spans 1.5 to 2.5 along its axis.
          for (std::size_t a = 0; a < 3; ++a) {
            const float e = get(strength, sr::box_field(b, sr::box::half_extents[a]));
            const float ac = dot(axes[a], c);
            normals[6 + 2 * a] = -axes[a];
            offsets[6 + 2 * a] = e - ac;
            normals[6 + 2 * a + 1] = axes[a];
            offsets[6 + 2 * a + 1] = e + ac;
          }
          // The twelve planes together bound the part of the cell that lies inside the box.
          QUOR_TRY(const auto v, deformation_volume::calculate(normals, offsets, scratch));
          if (!v.non_empty) continue;
          const float w20 = get(strength, sr::box_field(b, sr::box::strength));
          const float w21 = get(strength, sr::box_field(b, sr::box::coefficients[0]));
          const float w22 = get(strength, sr::box_field(b, sr::box::coefficients[1]));
          const float w23 = get(strength, sr::box_field(b, sr::box::hardness));
          // Boxes that overlap each other are each counted in full, so total can exceed the cell's
          // own volume.
          total += v.volume;
          s += w20 * v.volume;
          // The two coefficients are weighted by strength as well as volume, hardness by volume
          // alone. For strength 2, coefficient 3 and volume 0.5, s grows by 1 and s1 by 3.
          s1 += w21 * w20 * v.volume;
          s2 += w22 * w20 * v.volume;
          h += w23 * v.volume;
        }
        for (std::uint32_t corner = 0; corner < 8; ++corner) {
          // The corner's bits 0, 1 and 2 step along x, y and z. Corner 5 of cell (0, 0, 0) is node
          // (1, 0, 1), which with n[0] = 3 and n[1] = 4 is k = 1 + 3 * 4 = 13.
          const std::size_t k = (x + (corner & 1)) + n[0] * ((y + ((corner >> 1) & 1)) + n[1] * (z + (corner >> 2)));
          Vec4 acc = get(r, lr::node_field(k, lr::node::position));
          acc.x += total;
          acc.y += hardness_scale * h;
          acc.w += cube;
          set(r, lr::node_field(k, lr::node::position), acc);
          Vec4 co = get(r, lr::node_field(k, lr::node::coefficients));
          co.x += strength_scale * s;
          co.y += strength_scale * s1;
          co.z += strength_scale * s2;
          set(r, lr::node_field(k, lr::node::coefficients), co);
        }
      }
    }
  }

  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    const Vec4 acc = get(r, lr::node_field(k, lr::node::position));
    const float w = acc.x;
    // No box reached a cell around this node. The branch avoids a division by zero, and strength 0
    // keeps the node's edges out below.
    if (w <= 0.0f) {
      set(r, lr::node_field(k, lr::node::strength), 0.0f);
    } else {
      // Dividing by the gathered volume makes a node's value independent of how many cells share
      // it. With scale 1, volumes 1 and 3 at strengths 2 and 6 give (2 + 18) / 4 = 5.
      const Vec4 co = get(r, lr::node_field(k, lr::node::coefficients));
      set(r, lr::node_field(k, lr::node::coefficients),
          Vec4{clamp10(divided(co.x, w)), clamp10(divided(co.y, w)), clamp10(divided(co.z, w)), 1.0f});
      set(r, lr::node_field(k, lr::node::strength), clamp10(acc.y / w));
    }
    set(r, lr::node_field(k, lr::node::position), get(r, lr::node_field(k, lr::node::rest)));
  }

  // Edges join each node to its +x, +y and +z neighbours; a slot is kept only when both ends lie
  // inside the strength boxes, so a dropped edge is overwritten by the next one.
  const auto strong = [&](std::size_t k) { return get(r, lr::node_field(k, lr::node::strength)) > 0.0f; };
  std::size_t slot = 0;
  // The first node goes in the low 16 bits and the second in the high 16: the pair (1, 4) is
  // stored as 4 * 65536 + 1 = 262145.
  const auto write = [&](std::size_t a, std::size_t b) {
    set(r, lr::edge_pair(slot), static_cast<std::uint32_t>(a | (b << 16)));
  };
  const std::size_t used = std::size_t{n[0]} * n[1] * n[2];
  for (std::size_t k = 0; k < used; ++k) {
    // This undoes the node numbering: with n = (3, 4, 2), k = 17 gives x = 2, y = 5 % 4 = 1 and z
    // = 17 / 12 = 1.
    const std::size_t x = k % n[0], y = k / n[0] % n[1], z = k / (std::size_t{n[0]} * n[1]);
    const std::array<std::pair<bool, std::size_t>, 3> neighbours{
        std::pair{x + 1 < n[0], k + 1}, std::pair{y + 1 < n[1], k + n[0]},
        std::pair{z + 1 < n[2], k + std::size_t{n[0]} * n[1]}};
    for (const auto& [exists, other] : neighbours) {
      if (!exists) continue;
      write(k, other);
      if (strong(k) && strong(other)) ++slot;
    }
  }
  // The closing pairs join the last node slot to itself and are included in the edge count. They
  // also overwrite a dropped edge left in the current slot.
  for (int closing = 0; closing < 3; ++closing) {
    write(lr::max_nodes - 1, lr::max_nodes - 1);
    ++slot;
  }
  set(r, lr::edge_count, static_cast<std::uint32_t>(slot));

  for (std::size_t i = 0; i < slot; ++i) {
    const std::uint32_t pair = get(r, lr::edge_pair(i));
    // Positions equal the rest positions again by now, so this measures the undeformed edge.
    const Vec4 a = get(r, lr::node_field(pair & 0xFFFFu, lr::node::position));
    const Vec4 b = get(r, lr::node_field(pair >> 16, lr::node::position));
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    const float length = refined_estimate::root(dx * dx + dy * dy + dz * dz);
    // This has to come before the clamp, which would turn an infinite length into 2 * spacing and
    // hide it. With spacing 0.5, stored lengths lie between 0.1 and 1.
    if (!finite(length)) return fail("nonfinite initialized edge");
    set(r, lr::edge_rest(i), std::min(std::max(length, 0.2f * spacing), 2.0f * spacing));
  }

  set(r, lr::built, std::uint8_t{1});
  set(r, lr::initialised, std::uint8_t{1});
  out.lattice = std::move(r);
  return out;
}

}  // namespace quor_world::deformation_initialization
