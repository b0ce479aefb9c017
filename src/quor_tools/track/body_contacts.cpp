/*
 * Finds the contacts of one convex shape with a track and tags each with the track part it
 * touched. A query works in a room of reusable buffers, either lent from a mutex-guarded shelf for
 * the length of the call or passed in by the caller. Route props, boundary walls and archive
 * chunks are tried in that order and share one capacity, so earlier sources can crowd out later
 * ones. Results build up in the room's list, which is copied out or shown to a callback before the
 * room goes back.
 */
#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_tools/core/result.hpp"
#include "quor_tools/track/track.hpp"

namespace quor_tools::track {

namespace {

namespace qw = quor_world;
namespace pc = quor_world::packed_contacts;

// Archive chunks are asked with their bounds widened by this much beyond the shape's margin.
constexpr float archive_margin = 0.02f;
// Candidate triangles one archive query may look at.
constexpr std::uint64_t archive_candidates = 4096;

}  // namespace

// Looks up every code, even past the 32nd, so an unknown one fails wherever it stands. With sheets
// at positions 1 and 2 of three codes the mask is 2 + 4 = 6.
std::expected<std::uint32_t, std::string> sheet_mask(std::span<const std::uint32_t> materials,
                                                     const SurfaceSheets& surfaces) {
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < materials.size(); ++i) {
    QUOR_TRY(const auto sheet, surfaces.sheet(materials[i]));
    // The bound on i keeps the shift inside the mask's 32 bits; a wider shift is undefined.
    if (sheet != 0 && i < 32) mask |= 1u << i;
  }
  return mask;
}

std::unique_ptr<ContactRooms::Room> ContactRooms::take() {
  {
    // The lock covers only the shelf, so a new room's buffers are allocated without holding up
    // other queries.
    const std::lock_guard hold(lock_);
    if (!shelf_.empty()) {
      std::unique_ptr<Room> room = std::move(shelf_.back());
      shelf_.pop_back();
      return room;
    }
  }
  // A new room starts with the room a query at the track's limits takes.
  auto room = std::make_unique<Room>();
  room->make_ready();
  return room;
}

// Reserves only where capacity is short. The list of found contacts starts with space for 64 and
// may grow past that, since a query's capacity can reach 10000.
void ContactRoom::make_ready() {
  if (packed.contacts.capacity() < max_body_contact_limit) packed.contacts.reserve(max_body_contact_limit);
  if (packed.candidates.overlapping.capacity() < archive_candidates) {
    packed.candidates.overlapping.reserve(archive_candidates);
  }
  if (packed.candidates.visited.capacity() < archive_candidates) packed.candidates.visited.reserve(archive_candidates);
  if (found.capacity() < 4 * max_body_contact_limit) found.reserve(4 * max_body_contact_limit);
}

void ContactRooms::give_back(std::unique_ptr<Room> room) {
  const std::lock_guard hold(lock_);
  shelf_.push_back(std::move(room));
}

namespace {

// A room lent by the track's shelf for one query, given back on every path.
struct Lent {
  // Held by reference: the shelf must outlive the loan.
  ContactRooms& rooms;
  std::unique_ptr<ContactRooms::Room> room;
  explicit Lent(ContactRooms& shelf) : rooms(shelf), room(shelf.take()) {}
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  ~Lent() { rooms.give_back(std::move(room)); }
};

}  // namespace

std::expected<std::vector<BodyContact>, std::string> Track::body_contacts_cached(
    const qw::convex_distance::Hull& shape, const qw::Pose& pose, const pc::PackedContactControls& settings,
    std::size_t limit, std::size_t capacity, const SurfaceSheets& surfaces, entity_geometry::ContactCache* cache) const {
  const Lent lent(*rooms_);
  QUOR_TRY(body_contacts_in(shape, pose, settings, limit, capacity, surfaces, cache, *lent.room));
  // The copy is made before `lent` is destroyed, so no other query can refill the room while it is
  // being read.
  return std::vector<BodyContact>(lent.room->found.begin(), lent.room->found.end());
}

std::expected<void, std::string> Track::body_contacts_with(
    const qw::convex_distance::Hull& shape, const qw::Pose& pose, const pc::PackedContactControls& settings,
    std::size_t limit, std::size_t capacity, const SurfaceSheets& surfaces, entity_geometry::ContactCache* cache,
    const std::function<void(std::span<const BodyContact>)>& use) const {
  const Lent lent(*rooms_);
  QUOR_TRY(body_contacts_in(shape, pose, settings, limit, capacity, surfaces, cache, *lent.room));
  // The span points into the lent room, so it must not be kept after `use` returns. No lock is
  // held here; a query started inside `use` takes a different room.
  use(lent.room->found);
  return {};
}

std::expected<void, std::string> Track::body_contacts_with(
    const qw::convex_distance::Hull& shape, const qw::Pose& pose, const pc::PackedContactControls& settings,
    std::size_t limit, std::size_t capacity, const SurfaceSheets& surfaces, entity_geometry::ContactCache* cache,
    ContactRoom& room, const std::function<void(std::span<const BodyContact>)>& use) const {
  // The caller's room skips the shelf and its lock. It must serve one query at a time: another
  // query on it from inside `use` would clear the contacts being read.
  QUOR_TRY(body_contacts_in(shape, pose, settings, limit, capacity, surfaces, cache, room));
  use(room.found);
  return {};
}

// Fills `room.found` for all the public variants. After a failure the list may hold contacts from
// the sources already done, so it is to be read only on success.
std::expected<void, std::string> Track::body_contacts_in(const qw::convex_distance::Hull& shape, const qw::Pose& pose,
                                                          const pc::PackedContactControls& settings, std::size_t limit,
                                                          std::size_t capacity, const SurfaceSheets& surfaces,
                                                          entity_geometry::ContactCache* cache,
                                                          ContactRooms::Room& room) const {
  if (capacity > max_body_contact_capacity || limit > max_body_contact_limit) {
    return fail("body world contact capacity exceeds bound");
  }
  const auto bounds = shape.world_bounds(pose, settings.margin);
  if (!bounds) return fail(bounds.error().text());
  const std::uint32_t chunk_count = static_cast<std::uint32_t>(chunks_->size());
  // With 5 chunks the boundary is part 6 and the props part 7, or part 6 when there is no
  // boundary.
  const std::uint32_t boundary_part = chunk_count + 1;
  const std::uint32_t props_part = boundary_ ? chunk_count + 2 : chunk_count + 1;
  const bool directions_valid = pc::directions_valid(settings.directions);
  std::vector<BodyContact>& found = room.found;
  // A reused room still holds the previous query's contacts; clearing drops them and keeps the
  // allocation.
  found.clear();
  pc::Room& packed = room.packed;

  // Route props first.
  if (prop_boxes_ && std::min(limit, capacity) != 0) {
    const auto touching = route_props_->contacts_known(shape, pose, settings.directions, bounds->first, bounds->second,
                                               std::min(limit, capacity), prop_index_.get(), cache);
    if (!touching) return fail(touching.error().text());
    for (const auto& [box, contact] : *touching) {
      found.push_back({box, contact, props_part, (*prop_boxes_)[box].limit});
    }
  }

  // Then the boundary walls.
  const std::size_t boundary_room = std::min(capacity - std::min(capacity, found.size()), limit);
  // The inner min in `boundary_room` stops the unsigned subtraction from wrapping. With capacity
  // 20, 18 prop contacts and limit 16, the walls may add 2.
  if (boundary_ && boundary_check_ && boundary_room != 0 &&
      overlaps(bounds->first, bounds->second, boundary_->bounds_min, boundary_->bounds_max)) {
    pc::Known known;
    known.report = *boundary_check_;
    known.box = {bounds->first, bounds->second};
    known.directions_valid = directions_valid ? 1 : 0;
    // Tested before the material lookup, so a code unknown to the table fails the query only when
    // the walls are not ruled out.
    if (!known.misses(settings, true)) {
      QUOR_TRY(const auto mask, sheet_mask(boundary_->materials, surfaces));
      pc::PackedContactControls controls = settings;
      controls.max_contacts = boundary_room;
      controls.face_normal_mask = mask;
      if (auto walls = boundary_->contacts_known_into(shape, pose, controls, *boundary_check_, packed); !walls) {
        return fail(walls.error().text());
      }
      for (const auto& contact : packed.contacts) found.push_back({std::nullopt, contact, boundary_part, 3.4028235e38f});
    }
  }

  // Then the archive's chunks, in archive order, until the capacity is reached.
  const auto widened = shape.world_bounds(pose, settings.margin + archive_margin);
  if (!widened) return fail(widened.error().text());
  pc::PackedContactControls controls = settings;
  controls.triangle_budget = archive_candidates;
  // Must grow by the same amount as the box: a margin of 0.05 becomes 0.07 in both. Props and
  // walls keep the caller's margin.
  controls.margin = settings.margin + archive_margin;
  const qw::packed_candidates::QueryBox box{widened->first, widened->second};
  // Built once for all chunks, before the contact limit and face-normal mask that change with each
  // chunk are filled in.
  const pc::MissTest miss = pc::MissTest::make(controls, directions_valid, box);
  // Chunks after the one that fills the capacity are not looked at, so which contacts are kept
  // depends on archive order, not on distance.
  for (std::size_t k = 0; k < chunks_->size() && found.size() < capacity; ++k) {
    const Chunk& chunk = (*chunks_)[k];
    if (!overlaps(widened->first, widened->second, chunk.bounds_min, chunk.bounds_max)) continue;
    if (chunk.materials.size() > max_mask_codes) return fail("packed body material count exceeds bound");
    if (miss.misses(chunk.report, false)) continue;
    QUOR_TRY(const auto mask, sheet_mask(chunk.materials, surfaces));
    // The loop condition keeps this subtraction above zero. The limit applies to each chunk
    // afresh: with capacity 40 and limit 16, three chunks could give 16, 16 and 8.
    controls.max_contacts = std::min(capacity - found.size(), limit);
    controls.face_normal_mask = mask;
    pc::Known known;
    known.report = chunk.report;
    known.box = box;
    known.directions_valid = directions_valid ? 1 : 0;
    if (auto r = pc::generate_into(shape, pose, chunk.mesh(), chunk.codes, controls, false, &known, packed); !r) {
      return fail(r.error().text());
    }
    // Copied out now because the next chunk's query works in the same packed room.
    for (const auto& contact : packed.contacts) {
      found.push_back({std::nullopt, contact, static_cast<std::uint32_t>(k + 1), 3.4028235e38f});
    }
  }
  return {};
}

}  // namespace quor_tools::track
