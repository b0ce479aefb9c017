/*
 * Keeps the breakable props of a track and the parts lost by cars in step with a physical world.
 * The broken flags decide which track boxes are switched on, through arm and reset. A broken
 * prop's pieces enter the world by spawn and a car's parts by add_wheel; both go through append,
 * which links a new body into the active chain, and both remember the body index and collider
 * number it returns. Those stored indices are what the pose and part lists read later, so they
 * hold only for the world the bodies were appended to.
 */
#include "quor_tools/track/dynamic_props/prop_world.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/text/convert.hpp"
#include "quor_base/result.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_tools/track/dynamic_props/bodies.hpp"

namespace quor_tools::dynamic_props {

namespace {

namespace qw = quor_world;
namespace layout = quor_world::body_record;
using qw::word_record::get;
using qw::word_record::set;

// The boxes of one track armed for the breakables' states, or the first box index out of range.
Result<std::vector<entity_geometry::PropBox>> armed(const std::vector<entity_geometry::PropBox>& boxes,
                                                    const Catalog& catalog, const std::vector<bool>& broken) {
  std::vector<entity_geometry::PropBox> out = boxes;
  for (std::size_t i = 0; i < catalog.breakables.size(); ++i) {
    const Breakable& b = catalog.breakables[i];
    // Flags may be fewer than breakables; one without a flag counts as intact.
    const bool is_broken = i < broken.size() && broken[i];
    // Boxes and thresholds are paired by position. With three boxes and two thresholds the third
    // box keeps the limit and enabled flag it came with.
    const std::size_t n = std::min(b.intact_boxes.size(), b.thresholds.size());
    for (std::size_t k = 0; k < n; ++k) {
      if (b.intact_boxes[k] >= out.size()) return fail("breakable prop box out of range");
      entity_geometry::PropBox& box = out[b.intact_boxes[k]];
      box.limit = b.thresholds[k].first;
      box.enabled = !is_broken;
    }
    for (const std::uint32_t index : b.broken_boxes) {
      // Intact and broken boxes are switched in opposite ways, so one of the two sets is on at a
      // time. Where a box is listed more than once, the last write stands.
      if (index >= out.size()) return fail("breakable prop box out of range");
      out[index].enabled = is_broken;
    }
  }
  return out;
}

// A piece's state placed in the world as the body at `index`, alone in its own island.
BodyRecord world_body(const qw::physical_constructor::State& state, std::size_t index) {
  BodyRecord b{};
  std::copy_n(state.words.begin(), b.size(), b.begin());
  // Links count from one because zero ends a chain: the body at index 0 has link 1. First member,
  // last member and head all name the body itself, which makes it an island of one.
  const std::uint32_t link = static_cast<std::uint32_t>(index + 1);
  set(b, layout::first_member, link);
  set(b, layout::last_member, link);
  set(b, layout::island_head, link);
  set(b, layout::member_count, 1);
  for (std::uint32_t& w : qw::word_record::words(b, layout::world_zero)) w = 0;
  set(b, layout::placement_204, 0);
  set(b, layout::marker, 448);
  for (std::uint32_t& w : qw::word_record::words(b, layout::frame_zero_tail)) w = 0;
  return b;
}

// Read from the finished record, so the manager's entry for a body agrees with the words stored
// for it.
qw::grouped_physical_frame::EffectiveMass effective_mass(const BodyRecord& b) {
  return {get(b, layout::inverse_mass), get(b, layout::world_inverse_inertia)};
}

std::array<float, 3> translation(const Matrix& m) { return {m[12], m[13], m[14]}; }

// Integer part of x modulo m, made non-negative.
std::int64_t hashed(float x, std::int64_t m) {
  // The remainder keeps the sign of its dividend: -5 modulo 3156 is -5 and becomes 3151.
  std::int64_t k = quor_base::saturating_cast<std::int64_t>(x) % m;
  if (k < 0) k += m;
  return k;
}

}  // namespace

std::array<std::uint32_t, 5> identity_of(const ContactRecord& r) {
  namespace record = qw::contact_record;
  // The grouping marks the records that respond during the advance: that byte is the record's
  // state, not which contact it is, and an impact taken before the advance must still name it.
  constexpr std::uint32_t response_bits = 0xFFu << (8 * record::response.byte());
  // The mask is applied to the flags word, so the response byte has to lie in that word; otherwise
  // it would clear bits that tell contacts apart. For byte 1 the mask is 0xFF00.
  static_assert(record::response.word() == record::flags.word());
  return {r[record::body_a], r[record::body_b], r[record::shape_a], r[record::shape_b], r[record::flags] & ~response_bits};
}

// The owner map and the flags are filled from the catalog before it is moved into shared storage,
// since nothing may be read from it afterwards. Catalog, map and memo sit behind shared pointers,
// so copies of a prop world share them.
PropWorld PropWorld::make(Catalog catalog) {
  PropWorld w;
  auto owner = std::make_shared<std::map<std::size_t, std::size_t>>();
  for (std::size_t i = 0; i < catalog.breakables.size(); ++i) {
    // A box listed by two breakables ends with the later one.
    for (const std::uint32_t box : catalog.breakables[i].intact_boxes) (*owner)[box] = i;
  }
  w.broken.assign(catalog.breakables.size(), false);
  w.box_owner = std::move(owner);
  w.catalog = std::make_shared<const Catalog>(std::move(catalog));
  w.depth_memo = std::make_shared<SharedMemo>();
  return w;
}

// Applies the present broken flags to one track and changes nothing in the prop world. A track
// without a box list is an error here, whereas disable passes over it.
Result<void> PropWorld::arm(track::Track& track) const {
  if (track.prop_boxes() == nullptr) return fail("dynamic props require route props");
  // Armed on a copy, which the track takes only when every box was found: a failed arm changes
  // nothing, and the other cars' tracks keep the list they share.
  QUOR_TRY(auto boxes, armed(*track.prop_boxes(), *catalog, broken));
  track.update_props(std::move(boxes));
  return {};
}

Result<void> PropWorld::reset(std::span<track::Track* const> tracks) {
  // Every track is armed on a copy first, so that a failure leaves the prop world and all the
  // tracks as they were instead of some tracks armed and others not.
  const std::vector<bool> intact(broken.size(), false);
  std::vector<std::vector<entity_geometry::PropBox>> copies;
  copies.reserve(tracks.size());
  // The pointers are dereferenced unchecked, so none may be null.
  for (track::Track* track : tracks) {
    if (track->prop_boxes() == nullptr) return fail("dynamic props require route props");
    QUOR_TRY(auto boxes, armed(*track->prop_boxes(), *catalog, intact));
    copies.push_back(std::move(boxes));
  }
  // Everything that can return an error is done by now; from here on the state is cleared and the
  // copies handed over without a way out in between.
  broken = intact;
  pieces.clear();
  deferred_pieces.clear();
  joints.clear();
  posts.clear();
  post_touches.clear();
  loose.clear();
  events.clear();
  pending.clear();
  held.clear();
  // Forgotten so that the next loose part measures the record list of the world it joins, not of
  // the one before.
  base_contact_capacity.reset();
  for (std::size_t i = 0; i < tracks.size(); ++i) tracks[i]->update_props(std::move(copies[i]));
  return {};
}

// Gives each listed box its added flag as the enabled flag, so an added box ends switched on and
// the others off. Indices beyond the list are skipped, where armed would fail.
void PropWorld::disable(track::Track& track, std::span<const std::uint32_t> boxes) {
  if (track.prop_boxes() == nullptr) return;
  // A tick that changes no box's flag leaves the track its list: a copy would hold the same boxes.
  const std::vector<entity_geometry::PropBox>& now = *track.prop_boxes();
  const auto changes = [&](std::uint32_t index) { return index < now.size() && now[index].enabled != now[index].added; };
  if (std::none_of(boxes.begin(), boxes.end(), changes)) return;
  std::vector<entity_geometry::PropBox> copy = now;
  for (const std::uint32_t index : boxes) {
    if (index < copy.size()) copy[index].enabled = copy[index].added;
  }
  track.update_props(std::move(copy));
}

// Scatters a piece by a launch velocity that looks random but depends only on its position and the
// given velocity, so a repeated run launches it alike. The result is a share t of the velocity
// plus a sideways push.
Vec4 explosion_velocity(const std::array<float, 3>& p, const Vec4& v) {
  const float s = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // Without a finite, nonzero speed there is no direction to divide out below, so the piece starts
  // at rest.
  if (s == 0.0f || !std::isfinite(s)) return {};
  // Only the fraction is kept as the seed. Speed 5 at 1.25, -2, 0.5 sums to 8.75 and gives 0.75;
  // the signs of the coordinates play no part.
  float h = s + std::fabs(p[0]) + std::fabs(p[1]) + std::fabs(p[2]);
  h = h - std::trunc(h);
  // Three remainders of the one seed serve as two angles and a share. The moduli here must match
  // the divisors below, which bring k3 into 0 up to but not including 1.
  const std::int64_t k1 = hashed(h * 13249485.0f, 3156);
  const std::int64_t k2 = hashed(h * 64801672.0f, 5367);
  const std::int64_t k3 = hashed(h * 4635768.0f, 6472);
  const float a1 = static_cast<float>(k1) * (1.0f / 3156.0f) * 6.283184f;
  const float a2 = static_cast<float>(k2) * (1.0f / 5367.0f) * 6.283184f;
  const float t = static_cast<float>(k3) * (1.0f / 6472.0f);
  // The two angles give a direction of unit length.
  const Vec4 d{std::sin(a1) * std::cos(a2), std::sin(a1) * std::sin(a2), std::cos(a1), 0.0f};
  // Divided, not scaled by the reciprocal: the two round apart, and every piece's launch rests on it.
  const Vec4 u{v.x / s, v.y / s, v.z / s, v.w / s};
  // c is the part of d along the flight direction. Taking u * c away leaves only the sideways
  // part, so the spread cannot speed the piece up or slow it down along its path.
  const float c = u.x * d.x + u.y * d.y + u.z * d.z;
  // With speed 8 and t = 0.5 the piece keeps 4 forwards and gets at most 8 * 0.5 * 0.25 = 1
  // sideways. At t = 0 it does not move at all.
  const float spread = s * t * 0.25f;
  return v * t + (d - u * c) * spread;
}

Result<std::pair<std::size_t, std::uint32_t>> append(World& world, std::vector<Collider>& colliders, BodyRecord body,
                                                     const qw::grouped_physical_frame::EffectiveMass& state) {
  // All checks come before the first write, so a refused body leaves the world and the colliders
  // as they were.
  auto& groups = world.groups;
  const std::uint32_t selector = groups.header.selector;
  if (selector > 1) return fail("invalid physical world selector");
  const std::size_t count = groups.bodies.size();
  // Walk the chain to its end; a link out of range or a walk longer than the body list is no
  // chain this world can grow.
  std::uint32_t last = 0;
  std::size_t steps = 0;
  for (std::uint32_t link = groups.header.heads[selector]; link != 0;
       link = groups.bodies[link - 1][layout::active_next]) {
    if (link > count) return fail("unsupported physical body chain");
    // A sound chain visits each body at most once, so a longer walk must be going round in a
    // circle.
    if (++steps > count + 1) return fail("cyclic physical body chain");
    last = link;
  }
  const std::uint32_t tail = groups.header.tails[selector];
  // The stored tail must be where the walk ended, since the new body is hung there. An empty chain
  // passes with both at zero.
  if (last != tail) return fail("unsupported physical body chain");

  const std::uint32_t link = static_cast<std::uint32_t>(count + 1);
  set(body, layout::chain, tail != 0 ? groups.bodies[tail - 1][layout::chain] : selector);
  set(body, layout::active_next, 0);
  set(body, layout::active_previous, tail);
  // In an empty chain the new body becomes the head as well; otherwise the old tail has to point
  // at it, or a walk from the head would stop short.
  if (tail != 0) {
    set(groups.bodies[tail - 1], layout::active_next, link);
  } else {
    groups.header.heads[selector] = link;
  }
  groups.header.tails[selector] = link;
  groups.bodies.push_back(body);
  // Extended only when the list had one entry per body before; a list of another length is left
  // alone.
  if (groups.island_joints.size() == count) groups.island_joints.emplace_back();
  // The effective masses and pairs are looked up beside the bodies, so each new body adds one
  // entry to both.
  world.manager.effective.push_back(state);
  world.manager.pairs.push_back({});
  colliders.push_back(piece_collider);
  // The body comes back as an index from zero, the collider as a number from one: with 3 bodies
  // and 10 colliders before the call the result is 3 and 11.
  return std::pair{count, static_cast<std::uint32_t>(colliders.size())};
}

Result<std::size_t> PropWorld::spawn(World& world, std::vector<Collider>& colliders, std::size_t breakable,
                                     std::size_t piece, const Vec4& velocity) {
  // Indices outside the catalog throw here instead of returning an error.
  const PieceSpec& description = catalog->breakables.at(breakable).pieces.at(piece);
  const Vec4 v = explosion_velocity(translation(description.pose), velocity);
  const auto state = piece_body(description, {v.x, v.y, v.z}, {0.0f, 0.0f, 0.0f});
  if (!state) return fail(state.error().text());
  const BodyRecord body = world_body(*state, world.groups.bodies.size());
  QUOR_TRY(const auto added, append(world, colliders, body, effective_mass(body)));
  // Recorded only once append has succeeded, so a failed spawn leaves no piece without a body. The
  // body limit and the capacities are left to the caller.
  pieces.push_back({breakable, piece, added.first, added.second});
  return added.first;
}

Result<bool> PropWorld::add_wheel(World& world, std::vector<Collider>& colliders, std::size_t car, std::size_t wheel,
                                  PieceSpec description, const Matrix& pose, const Vec4& velocity,
                                  std::optional<std::string> panel, const Vec4& angular_velocity) {
  // A full world is an ordinary answer, false, and not an error. Asking here first spares the move
  // into shared storage; the overload called below asks again for its own callers.
  if (world.groups.bodies.size() >= max_bodies) return false;
  description.pose = pose;
  return add_wheel(world, colliders, car, wheel, std::make_shared<const PieceSpec>(std::move(description)), pose,
                   velocity, std::move(panel), angular_velocity);
}

// Takes the pose apart from the description, so one kept piece can serve many launches without
// being copied or changed.
Result<bool> PropWorld::add_wheel(World& world, std::vector<Collider>& colliders, std::size_t car, std::size_t wheel,
                                  std::shared_ptr<const PieceSpec> description, const Matrix& pose,
                                  const Vec4& velocity, std::optional<std::string> panel,
                                  const Vec4& angular_velocity) {
  if (world.groups.bodies.size() >= max_bodies) return false;
  if (!description) return fail("loose part without a piece");
  // Taken before the first loose part enlarges the records, and then left alone until reset.
  if (!base_contact_capacity) base_contact_capacity = world.groups.records.size();
  const auto state = piece_body(*description, pose, {velocity.x, velocity.y, velocity.z},
                                {angular_velocity.x, angular_velocity.y, angular_velocity.z});
  if (!state) return fail(state.error().text());
  const BodyRecord body = world_body(*state, world.groups.bodies.size());
  QUOR_TRY(const auto added, append(world, colliders, body, effective_mass(body)));
  loose.push_back({std::move(description), pose, car, wheel, std::move(panel), added.first, added.second});
  // Must follow the push, because the new part counts towards the capacity.
  grow_capacities(world);
  return true;
}

void PropWorld::grow_capacities(World& world) const {
  // Counting from a fixed base makes repeated calls agree; counting from the grown list would add
  // 12 records per part each time.
  const std::size_t base = base_contact_capacity.value_or(world.groups.records.size());
  // With a base of 100, two pieces, one loose part and two joints this asks for 100 + 12 * 3 = 136
  // contacts and 4 * 136 + 16 * 2 = 576 rows, unless a maximum cuts them down.
  const std::size_t contacts = std::min(base + 12 * (pieces.size() + loose.size()), max_contact_capacity);
  const std::size_t rows = std::min(4 * contacts + 16 * joints.size(), max_row_capacity);
  // The list only grows, so records already in it stay where they are.
  if (world.groups.records.size() < contacts) world.groups.records.resize(contacts, ContactRecord{});
  world.manager.rows.extend(rows);
  // The row limit follows the rows even when the pool was already larger: the world refuses a
  // limit below four rows per contact record.
  if (world.manager.row_capacity < rows) world.manager.row_capacity = rows;
}

std::vector<std::tuple<std::size_t, std::size_t, Matrix>> PropWorld::poses(std::span<const BodyRecord> bodies) const {
  std::vector<std::tuple<std::size_t, std::size_t, Matrix>> out;
  for (const Piece& p : pieces) {
    // A body index past the given span is skipped, so a shorter list of bodies yields fewer poses
    // instead of a read beyond its end.
    if (p.body < bodies.size()) out.emplace_back(p.breakable, p.piece, bodies::matrix(bodies::pose(bodies[p.body])));
  }
  return out;
}

std::vector<std::tuple<std::size_t, std::string, Matrix, Matrix>> PropWorld::panel_poses(
    std::span<const BodyRecord> bodies) const {
  std::vector<std::tuple<std::size_t, std::string, Matrix, Matrix>> out;
  for (const LooseWheel& l : loose) {
    // The panel name divides the loose list: entries with one are reported here, the rest by
    // wheel_poses. Both give the launch pose first, then the present one.
    if (l.panel && l.body < bodies.size()) {
      out.emplace_back(l.car, *l.panel, l.pose, bodies::matrix(bodies::pose(bodies[l.body])));
    }
  }
  return out;
}

std::vector<std::tuple<std::size_t, std::size_t, Matrix, Matrix>> PropWorld::wheel_poses(
    std::span<const BodyRecord> bodies) const {
  std::vector<std::tuple<std::size_t, std::size_t, Matrix, Matrix>> out;
  for (const LooseWheel& l : loose) {
    if (!l.panel && l.body < bodies.size()) {
      out.emplace_back(l.car, l.wheel, l.pose, bodies::matrix(bodies::pose(bodies[l.body])));
    }
  }
  return out;
}

std::vector<PropWorld::Part> PropWorld::parts() const {
  std::vector<Part> out;
  parts_into(out);
  return out;
}

void PropWorld::parts_into(std::vector<Part>& out) const {
  // Clearing keeps the storage, so a caller that passes the same vector again avoids a new
  // allocation.
  out.clear();
  out.reserve(pieces.size() + loose.size());
  for (const Piece& p : pieces) {
    const PieceSpec& description = catalog->breakables[p.breakable].pieces[p.piece];
    // A piece without shapes is left out, so the list can be shorter than the reserve. The
    // pointers handed out reach into the catalog and the loose descriptions, and must not be used
    // after those are released, as reset may do for loose parts.
    if (!description.shapes.empty()) out.push_back({&description, p.body, p.collider, {0, p.breakable, p.piece}});
  }
  for (std::size_t i = 0; i < loose.size(); ++i) {
    // The leading 1 keeps loose parts apart from catalog pieces, which lead with 0; the number
    // after it is the place in the loose list.
    out.push_back({loose[i].description.get(), loose[i].body, loose[i].collider, {1, i, 0}});
  }
}

}  // namespace quor_tools::dynamic_props
