/*
 * Writes a one-cell lattice straight into a zeroed car image and, for callers that want the
 * decoded form, reads that image back as a Field. The arguments pass through unchanged, so image
 * and field describe the same dent.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_tools/vehicle/body_deformation.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/standard_image.hpp"

// Car dent fields for the tests and benchmarks of the dent presentation: the smallest lattice
// (one cell of spacing `size` from `origin`) with every node pushed from its rest place by `push`.
namespace quor_app::dent_test {

// The nodes are pushed even when deformed is 0; that value only goes into the in_use word.
inline std::vector<std::uint32_t> dent_image(quor_world::Vec4 push, std::uint8_t deformed,
                                             quor_world::Vec4 origin = {-1.0f, 0.0f, -1.0f, 1.0f}, float size = 2.0f) {
  namespace lr = quor_world::lattice_region;
  namespace si = quor_world::standard_image;
  using quor_world::word_record::set;
  std::vector<std::uint32_t> image(si::image_words, 0u);
  // A view into the image, not a copy: the writes below land in the returned vector, which must
  // not be resized meanwhile.
  std::span<std::uint32_t> region(image.data() + lr::image_word, lr::words_in_region);
  // Two nodes on each of the three axes give the 2 * 2 * 2 = 8 nodes that the next loop fills.
  for (std::size_t k = 0; k < 3; ++k) set(region, lr::node_counts[k], 2u);
  set(region, lr::spacing, size);
  set(region, lr::origin, origin);
  for (std::size_t k = 0; k < 8; ++k) {
    // The bits of k pick the corner: bit 0 for x, bit 1 for y, bit 2 for z. With the default
    // origin and size, k = 5 rests at (1, 0, 1).
    const quor_world::Vec4 rest{origin.x + size * float(k & 1), origin.y + size * float((k >> 1) & 1),
                                origin.z + size * float(k >> 2), 1.0f};
    set(region, lr::node_field(k, lr::node::rest), rest);
    set(region, lr::node_field(k, lr::node::position), rest + push);
  }
  set(region, lr::in_use, deformed);
  return image;
}

inline quor_tools::body_deformation::Field dent_field(quor_world::Vec4 push, std::uint8_t deformed = 1,
                                                      quor_world::Vec4 origin = {-1.0f, 0.0f, -1.0f, 1.0f},
                                                      float size = 2.0f) {
  return quor_base::must(quor_tools::body_deformation::Field::read(dent_image(push, deformed, origin, size)));
}

}  // namespace quor_app::dent_test
