#pragma once

// Small deformation lattices for the tests of the modules that read a car's lattice: one cell of
// eight nodes at rest at its corners, in a lattice region or in a whole Standard image.
#include <cstdint>
#include <span>
#include <vector>

#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/publication_fields.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::test {

// Corner k of the cell from `origin` with sides `spacing`, x fastest.
inline Vec4 cell_corner(std::size_t k, const Vec4& origin, float spacing) {
  return Vec4{origin.x + spacing * float(k & 1), origin.y + spacing * float((k >> 1) & 1),
              origin.z + spacing * float(k >> 2), 1.0f};
}

// The region's lattice becomes that one cell, every node of strength `strength`.
inline void one_cell(std::span<std::uint32_t> region, const Vec4& origin, float spacing, float strength) {
  namespace lr = lattice_region;
  using word_record::set;
  for (std::size_t k = 0; k < 3; ++k) set(region, lr::node_counts[k], 2u);
  set(region, lr::spacing, spacing);
  set(region, lr::origin, origin);
  for (std::size_t k = 0; k < 8; ++k) {
    set(region, lr::node_field(k, lr::node::position), cell_corner(k, origin, spacing));
    set(region, lr::node_field(k, lr::node::rest), cell_corner(k, origin, spacing));
    set(region, lr::node_field(k, lr::node::strength), strength);
  }
}

// A Standard image with publication on, at rest, and that cell's lattice in use; wheel damage
// starts 0.01 beyond the threshold and spans 0.1, attachments tear at 0.5.
inline std::vector<std::uint32_t> publishable_image(const Vec4& origin, float spacing) {
  namespace si = standard_image;
  namespace f = si::field;
  namespace pf = deformation_publication::field;
  std::vector<std::uint32_t> words(si::image_words, 0u);
  const si::View v(words);
  set(v, f::wheel_count, 4u);
  set(v, f::publication_switch, std::uint8_t{1});
  set(v, si::construction::rest_marker, 53824);
  set(v, pf::tear_distance, 0.5f);
  set(v, f::lattice_in_use, std::uint8_t{1});
  one_cell(std::span(words).subspan(lattice_region::image_word, lattice_region::words_in_region), origin, spacing, 0.0f);
  set(v, pf::wheel_damage_threshold, 0.01f);
  set(v, pf::wheel_damage_range, 0.1f);
  return words;
}

}  // namespace quor_world::test
