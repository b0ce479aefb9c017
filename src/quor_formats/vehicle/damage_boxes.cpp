/*
 * Finds up to five named boxes in a document's flat element list and shifts a single box by an
 * offset. read locates the one parent element below the root, searches its children for each name
 * and lets region parse the six numbers. apply works on one such box and repeats the range checks,
 * since its Region may come from elsewhere. Both build their result in a local, so a failure hands
 * out nothing partial.
 */
#include "quor_formats/vehicle/damage_boxes.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_formats::damage_boxes {

namespace {

bool within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

// Order matters: region stores the first three in the centre and, from index 3 on, the rest in the
// size.
constexpr std::array<std::string_view, 6> attribute_names = {"m_centre_x", "m_centre_y", "m_centre_z",
                                                             "m_size_x",   "m_size_y",   "m_size_z"};

std::expected<Region, Error> region(const binxml::Element& element) {
  Region out;
  out.present = 1;
  for (std::size_t i = 0; i < attribute_names.size(); ++i) {
    std::optional<std::string_view> text;
    // The scan goes on after a match so that a second attribute of the same name is noticed. Other
    // names are ignored.
    for (const auto& attribute : element.attributes) {
      if (attribute.name != attribute_names[i]) continue;
      if (text) return fail("duplicate handling region attribute");
      text = attribute.value;
    }
    if (!text) return fail("incomplete handling region attributes");
    const auto value = quor_base::parse::f64(*text);
    if (!value) return fail("invalid handling region number");
    const bool size = i >= 3;
    // Tested on the double, before narrowing: 100.0000001 is refused although it would round to
    // 100 as a float. A size of zero passes.
    if (!std::isfinite(*value) || std::fabs(*value) > 100.0 || (size && *value < 0.0)) {
      return fail("unsupported handling region extent");
    }
    (size ? out.size[i - 3] : out.centre[i]) = static_cast<float>(*value);
  }
  return out;
}

}  // namespace

std::expected<Regions, Error> read(const binxml::Document& document) {
  const auto& elements = document.elements;
  if (elements.empty()) return fail("missing NED root");
  if (elements[0].name != "DAMAGE") return fail("unsupported NED root");

  std::size_t count = 0;
  std::optional<std::size_t> parent;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (elements[i].name != "HANDLINGDAMAGE") continue;
    ++count;
    // Matches at any depth are counted, but parent is set just for one directly below the root.
    // One nested match therefore leaves count at 1 and parent empty, which is refused separately
    // from having two.
    if (elements[i].parent == std::size_t{0}) parent = i;
  }
  if (count > 1) return fail("ambiguous handling region parent");
  Regions out{};
  // No parent element is a valid document whose five regions are all absent.
  if (count == 0) return out;
  if (!parent) return fail("unsupported nested handling region parent");

  for (std::size_t r = 0; r < names.size(); ++r) {
    std::optional<std::size_t> found;
    // Children are found by their parent link, so no child index is taken on trust.
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (elements[i].parent != *parent || elements[i].name != names[r]) continue;
      if (found) return fail("ambiguous handling region");
      found = i;
    }
    if (!found) continue;
    QUOR_TRY(const auto read_region, region(elements[*found]));
    out[r] = read_region;
  }
  return out;
}

std::expected<void, Error> apply(const Region& region, const std::array<float, 4>& offset, AppliedRegion& out) {
  if (!within(offset[0], 100.0f) || !within(offset[1], 100.0f) || !within(offset[2], 100.0f) || offset[3] != 0.0f) {
    return fail("unsupported handling region offset");
  }
  if (region.present == 0) return {};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!within(region.centre[i], 100.0f) || !within(region.size[i], 100.0f) || region.size[i] < 0.0f) {
      return fail("unsupported handling region values");
    }
  }
  AppliedRegion applied;
  // The sum is not limited again, so a centre of 100 moved by 100 gives 200.
  for (std::size_t i = 0; i < 3; ++i) applied.centre[i] = region.centre[i] + offset[i];
  // The check above forces offset[3] to zero, so this is exactly 1.
  applied.centre[3] = offset[3] + 1.0f;
  applied.size = region.size;
  applied.weights = {1.0f, 1.0f};
  out = applied;
  return {};
}

}  // namespace quor_formats::damage_boxes
