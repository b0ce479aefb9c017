/*
 * Finds starting-grid markers in a parsed tree and works out their corners, centre and heading in
 * the world. `read_slot` settles which identifier a slot stands for, `read` finds the single node
 * that bears it and decodes its box, and `from_bounds` does the geometry without needing a tree.
 * `seats` repeats `read_slot` until one fails. No state is kept between calls, so each lookup
 * scans the nodes again.
 */
#include "quor_formats/track/grid.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_formats/core/bytes.hpp"
#include "quor_formats/render/scene.hpp"

namespace quor_formats::grid {

namespace {

// 2^-23: spans at or below it are degenerate.
constexpr float epsilon = 1.1920929e-7f;

// The node's identifier, when its "id" attribute is one well-formed string; nodes without one are
// no markers, never an error.
std::optional<std::string_view> identifier(const pssg::Tree& tree, std::size_t node) {
  const auto id = tree.string(node, "id");
  if (!id) return std::nullopt;
  return *id;
}

// Scene nodes in node order whose identifier passes `keep`.
template <class Keep>
std::vector<std::size_t> scene_nodes(const pssg::Tree& tree, Keep keep) {
  std::vector<std::size_t> out;
  for (std::size_t node = 0; node < tree.nodes.size(); ++node) {
    if (!scene_node(tree, node)) continue;
    const auto id = identifier(tree, node);
    if (id && keep(*id)) out.push_back(node);
  }
  return out;
}

// translation + ((X · p.x + Y · p.y) + Z · p.z)
Point world(const Matrix& m, const Point& p) {
  Point out;
  // The brackets fix the order of float rounding; regrouping can change the last bits, and markers
  // compare by exact equality.
  for (std::size_t k = 0; k < 3; ++k) out[k] = m[12 + k] + ((m[k] * p[0] + m[4 + k] * p[1]) + m[8 + k] * p[2]);
  return out;
}

Point minus(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float squared(const Point& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

}  // namespace

bool scene_node(const pssg::Tree& tree, std::size_t node) {
  const std::string_view name = tree.name(node);
  return name == "NODE" || name == "RENDERNODE";
}

std::expected<Marker, Error> from_bounds(const Matrix& matrix, const std::array<float, 6>& bounds) {
  // `world` never reads elements 3, 7, 11 and 15, so a NaN there would go unnoticed without this
  // check. An infinite maximum would likewise pass the ordering test below.
  for (const float v : matrix) {
    if (!std::isfinite(v)) return fail(0, "invalid grid marker bounds or transform");
  }
  for (const float v : bounds) {
    if (!std::isfinite(v)) return fail(0, "invalid grid marker bounds or transform");
  }
  const auto [min_x, min_y, min_z, max_x, max_y, max_z] = bounds;
  // A box flat in height is a rectangle on the ground; one flat in x or z is no rectangle.
  if (!(min_x < max_x) || !(min_y <= max_y) || !(min_z < max_z)) {
    return fail(0, "invalid grid marker bounds or transform");
  }
  const float mid_y = min_y + (max_y - min_y) * 0.5f;
  Marker marker;
  marker.corners[0] = world(matrix, {min_x, mid_y, min_z});
  marker.corners[1] = world(matrix, {max_x, mid_y, min_z});
  // The limit applies to the squared width: 0.001 gives 1e-6 and passes, 0.0001 gives 1e-8 and
  // fails. Finite input can still overflow to infinity here, hence the finite test.
  const float across = squared(minus(marker.corners[1], marker.corners[0]));
  if (!std::isfinite(across) || across <= epsilon) return fail(0, "degenerate world grid marker");
  marker.corners[2] = world(matrix, {min_x, mid_y, max_z});
  const Point along = minus(marker.corners[0], marker.corners[2]);
  const float length = std::sqrt(squared(along));
  if (!std::isfinite(length) || length <= epsilon) return fail(0, "degenerate world grid marker");
  const Point side = minus(marker.corners[1], marker.corners[0]);
  for (std::size_t k = 0; k < 3; ++k) {
    marker.heading[k] = along[k] / length;
    // Half of both edges from corner 2 reaches the middle: from (9, 0.5, 7) with side (2, 0, 0)
    // and along (0, 0, -4) it is (10, 0.5, 5).
    marker.centre[k] = marker.corners[2][k] + (side[k] + along[k]) * 0.5f;
  }
  marker.transform = matrix;
  return marker;
}

std::expected<Marker, Error> read(const pssg::Tree& tree, std::string_view id) {
  const std::vector<std::size_t> found = scene_nodes(tree, [id](std::string_view n) { return n == id; });
  if (found.size() != 1) return fail(0, "expected unique grid marker");
  const std::size_t node = found.front();

  std::optional<std::size_t> box;
  std::size_t boxes = 0;
  for (const std::size_t child : tree.children(node)) {
    if (tree.name(child) != "BOUNDINGBOX") continue;
    ++boxes;
    box = child;
  }
  // From here on `box` holds a value, and it is the only box.
  if (boxes != 1) return fail(node, "expected one grid marker bounding box");
  // A box without data and one with empty data both become an empty range and share one error.
  const Bytes data = tree.data(*box).value_or(Bytes{});
  if (data.empty()) return fail(*box, "grid marker bounds absent");
  // Six floats of four bytes make 24, so the loads below at offsets 0 to 20 stay inside the data.
  if (data.size() != 24) return fail(*box, "grid marker bounds must be six floats");
  std::array<float, 6> bounds{};
  for (std::size_t k = 0; k < 6; ++k) {
    QUOR_TRY(bounds[k], load_f32_be(data, 4 * k));
  }

  QUOR_TRY(const scene::Matrix matrix, scene::node_matrix(tree, node));
  return from_bounds(matrix, bounds);
}

std::expected<Marker, Error> read_slot(const pssg::Tree& tree, std::string_view slot, std::uint8_t subroute) {
  // Existence alone decides. Two nodes of the exact name also go to `read`, which refuses them,
  // rather than falling back to a standing-start grid.
  if (!scene_nodes(tree, [slot](std::string_view n) { return n == slot; }).empty()) return read(tree, slot);
  // The closing underscore keeps subroute 1 from matching names of subroute 10.
  const std::string prefix = "grid_start_standing_subroute_" + std::to_string(subroute) + "_";
  std::vector<std::string_view> starts;
  for (const std::size_t node : scene_nodes(tree, [&prefix](std::string_view n) { return n.starts_with(prefix); })) {
    starts.push_back(*identifier(tree, node));
  }
  if (starts.size() != 1) return fail(0, "expected one standing-start grid of the subroute");
  const std::string built = std::string(slot) + "_" + std::string(starts.front().substr(prefix.size()));
  return read(tree, built);
}

std::size_t seats(const pssg::Tree& tree, std::uint8_t subroute, std::size_t limit) {
  std::size_t count = 0;
  while (count < limit) {
    const std::string number = std::to_string(count);
    // Pads to two digits: 7 gives "slot_07" and 100 gives "slot_100". The test on the size keeps
    // the unsigned subtraction from wrapping at three digits.
    const std::string slot = "slot_" + std::string(number.size() < 2 ? 2 - number.size() : 0, '0') + number;
    // Any error ends the count, a malformed box as much as an absent slot.
    if (!read_slot(tree, slot, subroute)) break;
    ++count;
  }
  return count;
}

std::expected<Matrix, Error> Marker::horizontal_preview() const {
  const float hx = heading[0];
  const float hz = heading[2];
  const float c = std::hypot(hx, hz);
  // Written as a negation so that a NaN is refused too.
  if (!(c > epsilon)) return fail(0, "grid heading has no horizontal direction");
  // The columns are side, up and forward. Heading (1, 0, 0) gives side (0, 0, -1), which keeps the
  // frame right-handed.
  return Matrix{hz / c, 0.0f, -hx / c, 0.0f,  //
                0.0f, 1.0f, 0.0f, 0.0f,       //
                hx / c, 0.0f, hz / c, 0.0f,   //
                transform[12], transform[13], transform[14], 1.0f};
}

}  // namespace quor_formats::grid
