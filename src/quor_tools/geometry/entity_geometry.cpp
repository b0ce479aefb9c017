/*
 * Builds collision boxes and round shapes from a route's entity files and answers contact and
 * sweep queries against them. Props::read_route turns each solid shape into a PropBox with world
 * bounds, through entity_box and then PropBox::make or make_round. BoxIndex sorts the boxes into a
 * grid over x and z, and a query takes candidates from it, drops those disabled or out of range,
 * and passes the rest to the narrow routines. A box's position in the list is its identity in the
 * index, the contacts and the cache, so an index serves only the list it was made from.
 */
#include "quor_tools/geometry/entity_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/container/pssg.hpp"

namespace quor_tools::entity_geometry {

namespace {

namespace entities = quor_formats::entities;
using quor_world::Vec4;


bool finite(float v) noexcept { return std::isfinite(v); }

// m · p for a column-major matrix with the translation in 12 to 14: t + ((m0·x + m4·y) + m8·z).
Point transformed(const Matrix& m, const Point& p) noexcept {
  Point out{};
  // The brackets fix the order of the float additions; another grouping can change the last bits
  // of each placed corner.
  for (int r = 0; r < 3; ++r) out[r] = m[12 + r] + ((m[r] * p[0] + m[4 + r] * p[1]) + m[8 + r] * p[2]);
  return out;
}

// The shape's own matrix applies first, in the entity's space, and the entity's placement second.
Point placed(const Matrix& placement, const Matrix& shape, const Point& p) noexcept {
  return transformed(placement, transformed(shape, p));
}

Point minus(const Point& a, const Point& b) noexcept { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float length(const Point& a) noexcept { return std::sqrt((a[0] * a[0] + a[1] * a[1]) + a[2] * a[2]); }
// Divides by the length the caller has measured, so callers refuse a zero length first. The w of 0
// marks a direction, where centres and origins carry 1.
Vec4 direction(const Point& a, float l) noexcept { return {a[0] / l, a[1] / l, a[2] / l, 0.0f}; }

// The cell of coordinate v along an axis of `count` cells from `origin`. The value is kept in
// float until it is known to lie inside the grid, so no out-of-range conversion happens; a
// coordinate that is not finite covers the whole axis.
std::pair<std::uint32_t, std::uint32_t> cell_range(float lo, float hi, float origin, std::uint32_t count) {
  // The count must be at least 1, as count - 1 names the last cell.
  if (!finite(lo) || !finite(hi)) return {0, count - 1};
  const auto cell = [&](float v) -> std::uint32_t {
    const float f = std::floor((v - origin) * cell_size_inverse);
    // Coordinates before the grid fall into the first cell and those past it into the last. Boxes
    // and queries are clamped by the same rule, so they still meet there.
    if (!(f > 0.0f)) return 0;
    if (f >= static_cast<float>(count - 1)) return count - 1;
    return static_cast<std::uint32_t>(f);
  };
  return {cell(lo), cell(hi)};
}

// The number of cells along an axis of the given extent, or none when it would not fit 32 bits
// (an infinite extent among them): such a grid is not built.
std::optional<std::uint32_t> cell_count(float lo, float hi) {
  const float f = std::floor((hi - lo) * cell_size_inverse);
  // As a float, 4294967295 rounds to 2^32. The largest float below that is 4294967040, so the
  // conversion and the + 1 beneath both fit 32 bits.
  if (!finite(f) || f < 0.0f || f >= 4294967295.0f) return std::nullopt;
  // An extent shorter than one cell gives f = 0 and one cell. Past the cap the grid stops growing
  // and cell_range gathers the rest of the axis into the last cell.
  return std::min(static_cast<std::uint32_t>(f) + 1, max_cells_per_axis);
}

// Touching faces count as overlap. A NaN in either box makes its comparison false, and so the
// whole test.
bool overlaps(const PropBox& b, const Vec4& min, const Vec4& max) noexcept {
  return b.bounds_min[0] <= max.x && min.x <= b.bounds_max[0] && b.bounds_min[1] <= max.y && min.y <= b.bounds_max[1] &&
         b.bounds_min[2] <= max.z && min.z <= b.bounds_max[2];
}

std::expected<std::vector<std::uint8_t>, GeometryError> read_source(const std::filesystem::path& root,
                                                                    const std::string& relative) {
  auto bytes = game_file::read(root, relative, max_source_bytes, "entity source exceeds bound");
  if (!bytes) return std::unexpected(GeometryError{std::move(bytes.error())});
  return std::move(*bytes);
}

}  // namespace

// Expects the corners in bit order: bit 0 of the index picks the end along the first axis, bit 1
// the second, bit 2 the third. Corners 1, 2 and 4 are then the neighbours of corner 0, and 7 is
// its opposite. Axes, half lengths and centre all rest on this order, which is not itself checked.
std::expected<PropBox, GeometryError> PropBox::make(std::string name, std::span<const Point> corners, float shell) {
  constexpr std::string_view kInvalid = "invalid route collision box";
  if (corners.size() != 8 || !finite(shell) || shell < 0.0f || shell > 1.0f) return fail_geometry(kInvalid);
  for (const Point& c : corners) {
    for (const float v : c) {
      if (!finite(v)) return fail_geometry(kInvalid);
    }
  }
  PropBox box;
  box.name = std::move(name);
  std::copy(corners.begin(), corners.end(), box.corners.begin());
  BoxRecord record;
  const std::size_t ends[3] = {1, 2, 4};
  for (int k = 0; k < 3; ++k) {
    const Point edge = minus(corners[ends[k]], corners[0]);
    const float l = length(edge);
    // Written as negated comparisons so that a NaN length is refused too. The zero test also
    // guards the division in direction.
    if (!(l > 0.0f) || !(l < 1000.0f)) return fail_geometry(kInvalid);
    record.axes[k] = direction(edge, l);
    record.half_lengths[k] = l * 0.5f;
  }
  for (int k = 0; k < 3; ++k) {
    // All eight corners are searched because a turned box can have its extremes at any of them.
    // With corners from -1 to 1 and a shell of 0.1 the bounds run from -1.1 to 1.1.
    float lo = corners[0][k];
    float hi = corners[0][k];
    for (const Point& c : corners) {
      lo = std::min(lo, c[k]);
      hi = std::max(hi, c[k]);
    }
    box.bounds_min[k] = lo - shell;
    box.bounds_max[k] = hi + shell;
  }
  record.centre = {(corners[0][0] + corners[7][0]) * 0.5f, (corners[0][1] + corners[7][1]) * 0.5f,
                   (corners[0][2] + corners[7][2]) * 0.5f, 1.0f};
  record.shell = shell;
  box.shape = record;
  return box;
}

// Encloses the round shape in a box along its axes and lets make check it and derive the bounds,
// then puts the round record in place of the box record. The corners stay those of the enclosing
// box.
std::expected<PropBox, GeometryError> PropBox::make_round(std::string name, const RoundRecord& round) {
  const float r = round.radius;
  // A sphere's half_height holds its shell (see round_shape), so the radius stands in for it here.
  const float h = round.sphere ? r : round.half_height;
  std::array<Point, 8> corners{};
  for (std::size_t i = 0; i < 8; ++i) {
    const float s0 = (i & 1) != 0 ? r : -r;
    const float s1 = (i & 2) != 0 ? h : -h;
    const float s2 = (i & 4) != 0 ? r : -r;
    // The corners follow the bit order make expects: i = 5 gives +r, -h, +r.
    const Vec4 c = round.origin + round.axes[0] * s0 + round.axes[1] * s1 + round.axes[2] * s2;
    corners[i] = {c.x, c.y, c.z};
  }
  auto box = make(std::move(name), corners, round.shell);
  if (!box) return box;
  // The flag and the record change together: contacts_known picks the routine by the flag, while
  // fixed() fills its result by the record held.
  box->round = true;
  box->shape = round;
  return box;
}

quor_world::continuous::Fixed PropBox::fixed() const {
  namespace qw = quor_world;
  // The record held decides the form, not the round flag. The shell becomes the margin in both
  // forms, while the extents stay without it.
  if (const auto* b = std::get_if<BoxRecord>(&shape)) {
    qw::box_contacts::BoxShape s;
    s.pose = {b->axes[0], b->axes[1], b->axes[2], b->centre};
    s.half_extents = b->half_lengths;
    s.margin = b->shell;
    return qw::continuous::Fixed::of_box(s);
  }
  const auto& r = std::get<RoundRecord>(shape);
  qw::round_contacts::RoundShape s;
  // The record's first word is its sphere flag, read by the round routines as their kind.
  s.kind = r.sphere ? qw::round_contacts::RoundKind::disk : qw::round_contacts::RoundKind::cylinder;
  s.pose = {r.axes[0], r.axes[1], r.axes[2], r.origin};
  s.radius = r.radius;
  s.half_width = r.half_height;
  s.margin = r.shell;
  return qw::continuous::Fixed::of_round(s);
}

// Finds the world axes by sending the origin and the three unit points through both matrices. The
// differences give each axis's direction and its scale, and the scales are then applied to radius
// and height.
std::expected<RoundRecord, GeometryError> round_shape(const Matrix& placement, const Matrix& shape, bool sphere,
                                                      float shell, float radius, float height) {
  const Point origin = placed(placement, shape, {0.0f, 0.0f, 0.0f});
  const Point ends[3] = {placed(placement, shape, {1.0f, 0.0f, 0.0f}), placed(placement, shape, {0.0f, 1.0f, 0.0f}),
                         placed(placement, shape, {0.0f, 0.0f, 1.0f})};
  RoundRecord out;
  float lengths[3];
  for (int k = 0; k < 3; ++k) {
    const Point axis = minus(ends[k], origin);
    lengths[k] = length(axis);
    // Checked before the division, so a matrix that flattens an axis is refused and does not yield
    // infinite directions.
    if (!finite(lengths[k]) || !(lengths[k] > 0.001f)) return fail_geometry("degenerate entity round shape");
    out.axes[k] = direction(axis, lengths[k]);
  }
  constexpr std::string_view kInvalid = "invalid entity round shape";
  if (!finite(radius) || !(radius > 0.0f) || !(radius < 100.0f) || !finite(shell) || shell < 0.0f || shell > 1.0f) {
    return fail_geometry(kInvalid);
  }
  // The height is looked at for cylinders only; entity_box passes 0 for a sphere.
  if (!sphere && (!finite(height) || !(height > 0.0f) || !(height < 100.0f))) return fail_geometry(kInvalid);
  out.sphere = sphere;
  out.origin = {origin[0], origin[1], origin[2], 1.0f};
  out.shell = shell;
  if (sphere) {
    // An unevenly scaled sphere stays a sphere, sized by its smallest scale: radius 0.5 under
    // scales 2, 3 and 4 becomes 1.
    out.radius = radius * std::min({lengths[0], lengths[1], lengths[2]});
    out.half_height = shell;
  } else {
    // The cylinder runs along local y, so x and z scale the radius and y the height. With scales
    // 2, 3, 1, radius 0.5 and height 2, the radius is 0.5 · 1 = 0.5 and the half height 2 · 3 ·
    // 0.5 = 3.
    out.radius = radius * std::min(lengths[0], lengths[2]);
    out.half_height = height * lengths[1] * 0.5f;
  }
  return out;
}

std::expected<PropBox, GeometryError> entity_box(const std::string& name, const Matrix& placement,
                                                 const entities::Shape& shape) {
  switch (shape.kind) {
    case entities::ShapeKind::box: {
      // Dimensions are full lengths centred on the shape's origin: 3 gives corners at -1.5 and
      // 1.5.
      const float h[3] = {shape.dimensions[0] / 2.0f, shape.dimensions[1] / 2.0f, shape.dimensions[2] / 2.0f};
      for (const float v : h) {
        if (!finite(v) || !(v > 0.0f) || !(v < 500.0f)) return fail_geometry("invalid entity collision box");
      }
      std::array<Point, 8> corners{};
      for (std::size_t i = 0; i < 8; ++i) {
        // Same bit order as make requires; the matrices move the corners but keep their indices.
        const Point local{(i & 1) != 0 ? h[0] : -h[0], (i & 2) != 0 ? h[1] : -h[1], (i & 4) != 0 ? h[2] : -h[2]};
        corners[i] = placed(placement, shape.placement, local);
      }
      return PropBox::make(quor_base::utf8::lossy(name), corners, shape.shell);
    }
    case entities::ShapeKind::cylinder:
    case entities::ShapeKind::sphere: {
      const bool sphere = shape.kind == entities::ShapeKind::sphere;
      QUOR_TRY(const auto round, round_shape(placement, shape.placement, sphere, shape.shell, shape.dimensions[0],
                                             sphere ? 0.0f : shape.dimensions[1]));
      return PropBox::make_round(quor_base::utf8::lossy(name), round);
    }
  }
  // Reached by a shape kind with no case above.
  return fail_geometry("invalid entity collision box");
}

// Appends one enabled box for each shape that is not a phantom. A failure leaves the boxes already
// appended in the list, so the caller must give it up, as read_route does by returning.
std::expected<void, GeometryError> placement_boxes(const entities::Entity& entity, std::optional<std::uint32_t> source,
                                                   std::vector<PropBox>& boxes) {
  for (const auto& renderable : entity.renderables) {
    for (const auto& shape : renderable.shapes) {
      if (shape.phantom) continue;
      QUOR_TRY(auto box, entity_box(entity.template_name, entity.placement, shape));
      box.source = source;
      box.enabled = true;
      box.added = false;
      boxes.push_back(std::move(box));
    }
  }
  return {};
}

std::expected<Props, GeometryError> Props::read_route(const std::filesystem::path& game_root, const route::Route& route) {
  // Each reader's refusal after the name of the file it read.
  const std::string instance_file = route.file("objects.ens");
  const std::string library_file = route.track_file("objecttypes.pssg");
  const auto named = [](const std::string& file, const quor_formats::Error& error) {
    return std::unexpected(GeometryError{file + ": " + error.text()});
  };
  QUOR_TRY(const auto instance_bytes, read_source(game_root, instance_file));
  QUOR_TRY(const auto library_bytes, read_source(game_root, library_file));
  const auto instances = quor_formats::pssg::read_tree(instance_bytes);
  if (!instances) return named(instance_file, instances.error());
  const auto library = quor_formats::pssg::read_tree(library_bytes);
  if (!library) return named(library_file, library.error());

  const auto placed_entities = entities::read(*instances, *library);
  if (!placed_entities) return named(instance_file, placed_entities.error());
  std::vector<PropBox> boxes;
  // Points into placed_entities, which is left unchanged for the rest of the function.
  std::vector<std::pair<std::uint32_t, const entities::Entity*>> taken;
  for (std::size_t i = 0; i < placed_entities->size(); ++i) {
    const auto& e = (*placed_entities)[i];
    if (!route.close_drift_flags() && e.id.find("close_drift_flag") != std::string::npos) continue;
    // The position counts skipped entities too, so a box's source indexes the full entity list,
    // not the taken ones.
    const auto position = static_cast<std::uint32_t>(i);
    taken.emplace_back(position, &e);
    QUOR_TRY(placement_boxes(e, position, boxes));
  }

  // The pieces a prop breaks into: present from the start, switched off until it breaks.
  std::vector<PropBox> pieces;
  for (const auto& [position, e] : taken) {
    // Within one entity a behaviour type adds its pieces once, from the first shape that names it.
    // Without this, an entity whose shapes share a type would get the same pieces several times
    // over. The list starts afresh for the next entity.
    std::vector<std::string_view> seen;
    for (const auto& renderable : e->renderables) {
      for (const auto& shape : renderable.shapes) {
        if (!shape.behaviour) continue;
        const std::string_view type = shape.behaviour->type;
        if (std::find(seen.begin(), seen.end(), type) != seen.end()) continue;
        seen.push_back(type);
        for (const auto& piece : shape.behaviour->added) {
          if (!piece.inf_mass) continue;
          for (const auto& piece_shape : piece.shapes) {
            if (piece_shape.phantom) continue;
            QUOR_TRY(auto box, entity_box(e->template_name, e->placement, piece_shape));
            box.source = position;
            box.enabled = false;
            box.added = true;
            pieces.push_back(std::move(box));
          }
        }
      }
    }
  }

  const auto basic = entities::read_basic(*instances, *library);
  if (!basic) return std::unexpected(GeometryError{basic.error()});
  for (const auto& e : *basic) {
    QUOR_TRY(placement_boxes(e, std::nullopt, boxes));
  }
  // The pieces go last, so the boxes enabled from the start keep one unbroken run of positions at
  // the front.
  boxes.insert(boxes.end(), std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
  // No boxes at all is refused just like too many.
  if (boxes.empty() || boxes.size() > max_boxes) {
    return std::unexpected(GeometryError{"unsupported entity collision box count " + std::to_string(boxes.size())});
  }
  return Props(std::move(boxes));
}

// Enters each box in every cell its x and z extent touches; height is ignored and left to the
// overlap test. Disabled boxes are entered as well, so switching one on later needs no new index.
// Moving a box or changing the list does.
BoxIndex BoxIndex::make(std::span<const PropBox> boxes) {
  constexpr float big = std::numeric_limits<float>::max();
  float lo_x = big, lo_z = big, hi_x = -big, hi_z = -big;
  for (const PropBox& b : boxes) {
    lo_x = std::min(lo_x, b.bounds_min[0]);
    lo_z = std::min(lo_z, b.bounds_min[2]);
    hi_x = std::max(hi_x, b.bounds_max[0]);
    hi_z = std::max(hi_z, b.bounds_max[2]);
  }
  BoxIndex index;
  index.box_count = boxes.size();
  // With no boxes the limits are still the largest floats, which count as finite, hence the
  // separate test for an empty list.
  if (!boxes.empty() && finite(lo_x) && finite(lo_z) && finite(hi_x) && finite(hi_z)) {
    const auto columns = cell_count(lo_x, hi_x);
    const auto rows = cell_count(lo_z, hi_z);
    // Both axes must give a count before the grid is changed; otherwise origin, columns and rows
    // keep their initial values.
    if (columns && rows) {
      index.origin = {lo_x, lo_z};
      index.columns = *columns;
      index.rows = *rows;
    }
  }
  index.cells.assign(std::size_t{index.columns} * index.rows, {});
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const auto [x0, x1] = cell_range(boxes[i].bounds_min[0], boxes[i].bounds_max[0], index.origin[0], index.columns);
    const auto [z0, z1] = cell_range(boxes[i].bounds_min[2], boxes[i].bounds_max[2], index.origin[1], index.rows);
    for (std::uint32_t x = x0; x <= x1; ++x) {
      for (std::uint32_t z = z0; z <= z1; ++z) {
        // Cells lie column after column: with 10 rows, x = 2 and z = 3 is cell 23. Both candidate
        // lookups use the same formula.
        index.cells[std::size_t{x} * index.rows + z].push_back(static_cast<std::uint32_t>(i));
      }
    }
  }
  return index;
}

std::vector<std::uint32_t> BoxIndex::candidates(const Vec4& min, const Vec4& max) const {
  const auto [x0, x1] = cell_range(min.x, max.x, origin[0], columns);
  const auto [z0, z1] = cell_range(min.z, max.z, origin[1], rows);
  std::vector<std::uint32_t> out;
  for (std::uint32_t x = x0; x <= x1; ++x) {
    for (std::uint32_t z = z0; z <= z1; ++z) {
      const auto& cell = cells[std::size_t{x} * rows + z];
      out.insert(out.end(), cell.begin(), cell.end());
    }
  }
  // A box spanning several cells is gathered once for each, and sorting brings the repeats
  // together for unique. The ascending order is also what the contact cache relies on.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// As candidates, but in the caller's storage. Gives none when the room is too small, and what was
// written to it by then is of no use.
std::optional<std::size_t> BoxIndex::candidates_into(const Vec4& min, const Vec4& max,
                                                     std::span<std::uint32_t> room) const {
  const auto [x0, x1] = cell_range(min.x, max.x, origin[0], columns);
  const auto [z0, z1] = cell_range(min.z, max.z, origin[1], rows);
  std::size_t n = 0;
  for (std::uint32_t x = x0; x <= x1; ++x) {
    for (std::uint32_t z = z0; z <= z1; ++z) {
      const auto& cell = cells[std::size_t{x} * rows + z];
      // Repeats count until the end: a box lying in four of the cells takes four places here, so
      // the room can run out although the distinct boxes would fit. n stays within room.size(), so
      // the subtraction cannot wrap.
      if (cell.size() > room.size() - n) return std::nullopt;
      std::copy(cell.begin(), cell.end(), room.begin() + static_cast<std::ptrdiff_t>(n));
      n += cell.size();
    }
  }
  const auto used = room.first(n);
  std::sort(used.begin(), used.end());
  return static_cast<std::size_t>(std::unique(used.begin(), used.end()) - used.begin());
}

// Gathers up to limit contacts, each paired with its box's position, in ascending order of
// position. The optional cache carries one state per box from call to call.
std::expected<std::vector<std::pair<std::uint32_t, quor_world::contact_manifold::Contact>>, GeometryError>
Props::contacts_known(const quor_world::convex_distance::Hull& hull, const quor_world::Pose& pose,
                      const quor_world::convex_distance::ContactDirections& directions, const Vec4& query_min,
                      const Vec4& query_max, std::uint64_t limit, const BoxIndex* index, ContactCache* cache) const {
  const auto& list = *boxes_;
  // A car's query finds a few boxes' cells: their positions are gathered on the stack, and a list
  // is made only for more.
  std::array<std::uint32_t, 64> room{};
  std::vector<std::uint32_t> many;
  std::span<const std::uint32_t> candidates;
  if (index != nullptr) {
    // Positions from an index made for another number of boxes could name the wrong box or none,
    // so this is an error, whereas sweep falls back to testing them all.
    if (index->box_count != list.size()) return fail_geometry("prop box index differs from the boxes");
    if (const auto n = index->candidates_into(query_min, query_max, room)) {
      candidates = std::span<const std::uint32_t>(room).first(*n);
    } else {
      many = index->candidates(query_min, query_max);
      candidates = many;
    }
  } else {
    many.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) many[i] = static_cast<std::uint32_t>(i);
    candidates = many;
  }
  std::vector<std::pair<std::uint32_t, quor_world::contact_manifold::Contact>> found;
  ContactCache next;
  for (const std::uint32_t position : candidates) {
    // With a cache the loop goes on past the limit, so that the remaining boxes in range keep
    // their stored states.
    if (cache == nullptr && found.size() >= limit) break;
    const PropBox& box = list[position];
    if (!box.enabled || !overlaps(box, query_min, query_max)) continue;
    Vec4 state{};
    if (cache != nullptr) {
      // The binary search needs the cache sorted by position, which holds because next is filled
      // in candidate order. A box without an entry starts from a zero state.
      const auto it = std::lower_bound(cache->begin(), cache->end(), position,
                                       [](const auto& entry, std::uint32_t p) { return entry.first < p; });
      if (it != cache->end() && it->first == position) state = it->second;
    }
    if (found.size() < limit) {
      // One box yields at most 16 contacts, or fewer when less is left: with limit 20 and 15
      // found, the next may add 5.
      const std::uint64_t capacity = std::min<std::uint64_t>(limit - found.size(), 16);
      const auto fixed = box.fixed();
      const auto contacts =
          box.round ? quor_world::round_contacts::shape_contacts(hull, pose, fixed.round, directions, capacity, false,
                                                                 state)
                    : quor_world::box_contacts::contacts_cached(hull, pose, fixed.box, directions, capacity, state);
      if (!contacts) return std::unexpected(GeometryError{contacts.error()});
      for (const auto& c : *contacts) found.emplace_back(position, c);
    }
    // Stored even when the box gave no contacts or was past the limit. Boxes out of range or
    // disabled get no entry and start afresh when they return.
    next.emplace_back(position, state);
  }
  // Replaced only on success; the error returns above leave the caller's cache as it was.
  if (cache != nullptr) *cache = std::move(next);
  return found;
}

// Tests the hull's motion from start to end against each enabled box near it and returns the hits
// in order of position, not of time along the path.
std::expected<std::vector<quor_world::continuous::Hit>, GeometryError> Props::sweep(
    const quor_world::convex_distance::Hull& hull, const quor_world::Pose& start, const quor_world::Pose& end,
    const quor_world::convex_distance::ContactDirections& directions, std::uint64_t limit,
    const BoxIndex* index) const {
  const auto& list = *boxes_;
  const auto a = hull.world_bounds(start, directions.radius);
  if (!a) return std::unexpected(GeometryError{a.error()});
  const auto b = hull.world_bounds(end, directions.radius);
  if (!b) return std::unexpected(GeometryError{b.error()});
  // One box spanning the hull's bounds at both ends of the motion serves for the index lookup and
  // for the overlap test.
  const Vec4 lo{std::min(a->first.x, b->first.x), std::min(a->first.y, b->first.y), std::min(a->first.z, b->first.z),
                1.0f};
  const Vec4 hi{std::max(a->second.x, b->second.x), std::max(a->second.y, b->second.y),
                std::max(a->second.z, b->second.z), 1.0f};
  std::vector<std::uint32_t> candidates;
  if (index != nullptr && index->box_count == list.size()) {
    candidates = index->candidates(lo, hi);
  } else {
    // Without a matching index every box is a candidate.
    candidates.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) candidates[i] = static_cast<std::uint32_t>(i);
  }
  std::vector<quor_world::continuous::Hit> hits;
  for (const std::uint32_t position : candidates) {
    // The limit keeps the hits of the lowest positions; a box further down the list goes untested
    // even if it would be struck earlier.
    if (hits.size() >= limit) break;
    const PropBox& box = list[position];
    if (!box.enabled || !overlaps(box, lo, hi)) continue;
    // Starts from zero for each box and is dropped afterwards, unlike the states contacts_known
    // keeps.
    Vec4 state{};
    const auto hit = quor_world::continuous::sweep_fixed(hull, start, end, box.fixed(), directions, state);
    if (!hit) return std::unexpected(GeometryError{hit.error()});
    // A sweep that succeeds with any other tag adds nothing to the list.
    if (hit->tag == 1) hits.push_back(*hit);
  }
  return hits;
}

}  // namespace quor_tools::entity_geometry
