/*
 * Turns the text attributes of a parsed XML document into a small triangle mesh with its bounding
 * box. The search goes from the single COLLISION element to its one main geometry and then through
 * that geometry's children, and the first problem ends the read. Indices are compared with the
 * point count only after all children are read, so triangles may come before the points they use.
 * The ground clearance is read separately and needs no geometry at all.
 */
#include "quor_formats/collision/car_collision.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "quor_base/text/convert.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_formats::car_collision {

namespace {

constexpr std::string_view kAbsent = "required collision attribute is absent";
constexpr std::string_view kDuplicate = "duplicate collision attribute";

// The one attribute called `name`: none is absent (nullopt), two are refused.
std::expected<std::optional<std::string_view>, Error> optional_attribute(
    std::span<const binxml::Attribute> attributes, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& a : attributes) {
    if (a.name != name) continue;
    // The scan goes on after a match so that a repeat is noticed, even one with an equal value.
    if (found) return fail(kDuplicate);
    found = a.value;
  }
  return found;
}

std::expected<std::string_view, Error> required(std::span<const binxml::Attribute> attributes, std::string_view name) {
  if (attributes.empty()) return fail(kAbsent);
  QUOR_TRY(const auto found, optional_attribute(attributes, name));
  if (!found) return fail(kAbsent);
  return *found;
}

// Looks through the flat element list of the whole document, so a second COLLISION counts at any
// depth.
std::expected<std::size_t, Error> collision_element(const binxml::Document& document) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < document.elements.size(); ++i) {
    if (document.elements[i].name != "COLLISION") continue;
    if (found) return fail("car COLLISION element is ambiguous");
    found = i;
  }
  if (!found) return fail("car COLLISION element is absent");
  return *found;
}

std::expected<binxml::Children, Error> child_range(const binxml::Document& document, const binxml::Element& e) {
  const std::size_t count = document.elements.size();
  // Written as a subtraction so that first + count cannot overflow; the first test keeps the
  // subtraction from wrapping. With one element, first 1 and count 5, nothing remains after index
  // 1 and the range is refused.
  if (e.children.first > count || e.children.count > count - e.children.first) {
    return fail(e.children.first, "collision child range outside document");
  }
  return e.children;
}

std::expected<std::array<float, 3>, Error> point(std::string_view text) {
  const auto pieces = quor_base::unicode::split(text);
  if (pieces.size() != 3) return fail("collision point requires three coordinates");
  std::array<float, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const auto value = quor_base::parse::f64(pieces[k]);
    if (!value) return fail("invalid collision coordinate");
    out[k] = quor_base::round_to_f32(*value);
    // Tested after the rounding, because a value such as 1e39 is finite as a double but infinite
    // as a float.
    if (!std::isfinite(out[k])) return fail("nonfinite collision coordinate");
  }
  return out;
}

std::expected<std::array<std::uint32_t, 3>, Error> triangle(std::string_view text) {
  const auto pieces = quor_base::unicode::split(text);
  if (pieces.size() != 3) return fail("collision triangle requires three indices");
  std::array<std::uint32_t, 3> out{};
  for (std::size_t k = 0; k < 3; ++k) {
    // Parsing as unsigned 32-bit refuses "-0" and 4294967296. Whether the point exists is checked
    // later, in read.
    const auto value = quor_base::parse::integer<std::uint32_t>(pieces[k]);
    if (!value) return fail("collision index is not an unsigned integer");
    out[k] = *value;
  }
  return out;
}

}  // namespace

std::expected<std::string_view, Error> attribute(std::span<const binxml::Attribute> attributes) {
  return required(attributes, "pos");
}

std::expected<Mesh, Error> read(const binxml::Document& document) {
  QUOR_TRY(const auto collision, collision_element(document));
  QUOR_TRY(const auto geometries, child_range(document, document.elements[collision]));

  std::optional<std::size_t> main;
  for (const std::size_t i : geometries) {
    const auto& e = document.elements[i];
    if (e.name != "GEOMETRY") continue;
    // The id is demanded of each GEOMETRY child, so one without it fails the read even when the
    // main geometry is fine.
    QUOR_TRY(const auto id, required(e.attributes, "id"));
    if (id != "collision_main") continue;
    // There is no early exit on a match, since a second main geometry has to be found and refused.
    if (main) return fail("collision_main geometry is ambiguous");
    main = i;
  }
  if (!main) return fail("collision_main geometry is absent");
  QUOR_TRY(const auto children, child_range(document, document.elements[*main]));

  Mesh mesh;
  for (const std::size_t i : children) {
    const auto& e = document.elements[i];
    if (e.name == "POINT") {
      if (mesh.points.size() == max_points) return fail("car collision point limit exceeded");
      QUOR_TRY(const auto pos, attribute(e.attributes));
      QUOR_TRY(const auto p, point(pos));
      mesh.points.push_back(p);
    } else if (e.name == "TRIANGLE") {
      if (mesh.triangles.size() == max_triangles) return fail("car collision triangle limit exceeded");
      QUOR_TRY(const auto points, required(e.attributes, "points"));
      QUOR_TRY(const auto t, triangle(points));
      mesh.triangles.push_back(t);
    } else {
      // Stricter than the level above, where children other than GEOMETRY are skipped.
      return fail("unsupported car collision geometry child");
    }
  }
  // Also guarantees the points[0] used to start the bounds.
  if (mesh.points.empty() || mesh.triangles.empty()) return fail("empty car collision mesh");
  for (const auto& t : mesh.triangles) {
    for (const std::uint32_t index : t) {
      if (index >= mesh.points.size()) return fail("car collision index outside point array");
    }
  }
  // Starting from a real point and not from zero keeps the origin out of the box unless the mesh
  // reaches it.
  mesh.min = mesh.points[0];
  mesh.max = mesh.points[0];
  for (const auto& p : mesh.points) {
    for (std::size_t k = 0; k < 3; ++k) {
      mesh.min[k] = std::min(mesh.min[k], p[k]);
      mesh.max[k] = std::max(mesh.max[k], p[k]);
    }
  }
  // Finite bounds can still have an infinite sum: x values of 3e38 and 3.4e38 add up to more than
  // a float holds.
  if (!std::isfinite((mesh.min[0] + mesh.max[0]) * 0.5f)) return fail("collision center exceeds finite f32 range");
  return mesh;
}

std::expected<float, Error> ground_clearance(const binxml::Document& document) {
  QUOR_TRY(const auto collision, collision_element(document));
  QUOR_TRY(const auto value, optional_attribute(document.elements[collision].attributes, "m_groundClearence"));
  // Only a missing attribute gives the default; one that is present but empty goes on to the
  // parser and is an error.
  if (!value) return default_ground_clearance;
  const auto parsed = quor_base::parse::f64(quor_base::unicode::trim(*value));
  if (!parsed) return fail("invalid collision ground clearance");
  const float clearance = quor_base::round_to_f32(*parsed);
  if (!std::isfinite(clearance)) return fail("nonfinite collision ground clearance");
  return clearance;
}

}  // namespace quor_formats::car_collision
