/*
 * Reads a car's deformation lattice out of its image words and turns it into displacements for
 * points of the body. A Field holds two sets of node positions, current and rest, over one shared
 * grid of counts, origin and spacing. read builds it, with_current makes a copy with other current
 * positions, and both try out the grid before they hand a Field back. displacements then samples
 * both sets at the same point and subtracts, while key flattens the content for comparison.
 */
#include "quor_tools/vehicle/body_deformation.hpp"

#include "quor_base/result.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_world/deformation/deformation_grid.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"

namespace quor_tools::body_deformation {

namespace {

namespace lr = quor_world::lattice_region;
namespace si = quor_world::standard_image;
using quor_world::Vec4;
using quor_world::word_record::get;

// The grid over one set of node positions; its failure message is handed on as it is.
std::expected<quor_world::deformation_grid::Sampler, std::string> sampler(std::vector<Vec4> nodes,
                                                                         const std::array<std::uint32_t, 3>& n,
                                                                         const Vec4& origin, float spacing) {
  // The nodes arrive by value and are moved on, so callers that pass an lvalue keep their own. The
  // three numbers count nodes along each axis, and one spacing serves all three.
  quor_world::deformation_grid::Grid grid;
  grid.nodes = std::move(nodes);
  grid.nx = n[0];
  grid.ny = n[1];
  grid.nz = n[2];
  grid.origin = origin;
  grid.spacing = spacing;
  QUOR_TRY(auto made, text_error(quor_world::deformation_grid::Sampler::make(std::move(grid))));
  return made;
}

}  // namespace

std::expected<Field, std::string> Field::read(std::span<const std::uint32_t> image) {
  // The exact size is checked before the region is cut out, since subspan does no checking of its
  // own.
  if (image.size() != si::image_words) return std::unexpected(std::string("invalid visual deformation owner"));
  const auto region = image.subspan(lr::image_word, lr::words_in_region);
  // The in-use byte is the flag; the word's bits above it, up to its next byte, must be clear.
  const std::uint8_t flag = get(region, lr::in_use);
  if (flag > 1) return std::unexpected(std::string("invalid visual deformation owner"));
  Field f;
  for (std::size_t k = 0; k < 3; ++k) f.counts_[k] = get(region, lr::node_counts[k]);
  // This must come before the loop below: the counts decide how many nodes are read from the
  // region, so counts that do not fit would lead past its end.
  if (!lr::counts_fit(f.counts_[0], f.counts_[1], f.counts_[2])) {
    return std::unexpected(std::string("invalid visual deformation dimensions"));
  }
  const std::size_t count = std::size_t{f.counts_[0]} * f.counts_[1] * f.counts_[2];
  // Current and rest positions are appended together, so index k means the same node in both
  // vectors.
  for (std::size_t k = 0; k < count; ++k) {
    f.current_.push_back(get(region, lr::node_field(k, lr::node::position)));
    f.rest_.push_back(get(region, lr::node_field(k, lr::node::rest)));
  }
  f.origin_ = get(region, lr::origin);
  f.spacing_ = get(region, lr::spacing);
  f.deformed_ = flag;
  // These samplers are built only to see whether the grid accepts the nodes, and are then dropped.
  // A lattice it rejects fails here and not at the first query.
  for (const auto* nodes : {&f.current_, &f.rest_}) {
    if (auto made = sampler(*nodes, f.counts_, f.origin_, f.spacing_); !made) return std::unexpected(made.error());
  }
  return f;
}

std::expected<Field, std::string> Field::with_current(std::span<const Vec4> positions, std::uint8_t deformed) const {
  if (positions.size() != current_.size()) {
    return std::unexpected(std::string("recorded deformation lattice does not fit"));
  }
  for (const Vec4& p : positions) {
    if (!quor_world::finite(p)) return std::unexpected(std::string("recorded deformation lattice does not fit"));
  }
  std::vector<Vec4> nodes(positions.begin(), positions.end());
  // The sampler gets a copy of the nodes, which leaves the originals to be moved into the new
  // field below.
  if (auto made = sampler(nodes, counts_, origin_, spacing_); !made) return std::unexpected(made.error());
  Field f = *this;
  f.current_ = std::move(nodes);
  // Any nonzero flag makes displacements sample the grids. At 0 the new positions are stored but
  // have no effect there.
  f.deformed_ = deformed;
  return f;
}

std::expected<std::vector<std::array<float, 3>>, std::string> Field::displacements(std::span<const Vec4> points) const {
  if (points.size() > max_queries) return std::unexpected(std::string("invalid visual deformation queries"));
  // Points are checked even when the field is not deformed, so a nonfinite point fails the whole
  // call in either state.
  for (const Vec4& p : points) {
    if (!quor_world::finite(p)) return std::unexpected(std::string("invalid visual deformation queries"));
  }
  std::vector<std::array<float, 3>> out(points.size(), std::array<float, 3>{});
  // Returning here skips the samplers, so without deformation a point cannot fail for where it
  // lies.
  if (deformed_ == 0) return out;
  QUOR_TRY(auto now, sampler(current_, counts_, origin_, spacing_));
  QUOR_TRY(auto before, sampler(rest_, counts_, origin_, spacing_));
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The first error ends the call, and the displacements already worked out are discarded with
    // it.
    QUOR_TRY(const auto a, text_error(now.sample(points[i])));
    QUOR_TRY(const auto b, text_error(before.sample(points[i])));
    out[i] = {a.x - b.x, a.y - b.y, a.z - b.z};
    // Two finite samples can still overflow when subtracted, so the difference needs its own
    // check.
    for (float c : out[i]) {
      if (!quor_world::finite(c)) return std::unexpected(std::string("nonfinite visual deformation displacement"));
    }
  }
  return out;
}

std::vector<std::uint32_t> Field::key() const {
  using quor_world::bits;
  std::vector<std::uint32_t> k;
  // Nine words are 4 for the origin, 3 counts, the spacing and the flag; each node adds two
  // positions of 4 words. A lattice of 10 nodes gives 89.
  k.reserve(9 + 8 * current_.size());
  for (float v : {origin_.x, origin_.y, origin_.z, origin_.w}) k.push_back(bits(v));
  k.insert(k.end(), counts_.begin(), counts_.end());
  k.push_back(bits(spacing_));
  k.push_back(deformed_);
  for (std::size_t i = 0; i < current_.size(); ++i) {
    for (const Vec4& p : {current_[i], rest_[i]}) {
      for (float v : {p.x, p.y, p.z, p.w}) k.push_back(bits(v));
    }
  }
  return k;
}

}  // namespace quor_tools::body_deformation
