#include "quor_world/step/physical_world.hpp"

#include <algorithm>
#include <utility>

#include "quor_base/result.hpp"

namespace quor_world::physical_world {

namespace {

namespace body = contact_groups::body;
constexpr std::string_view invalid_world = "invalid completed physical world";

// `seen`: working marks, one per body; `sleeping`: the bodies off every chain.
Result<std::vector<std::uint32_t>> active_order(const World& world, std::vector<std::uint8_t>& seen, std::size_t sleeping,
                                                std::vector<std::uint32_t> order) {
  const auto& g = world.groups;
  const std::size_t n = g.bodies.size();
  const std::uint32_t sel = g.header.selector;
  order.clear();
  seen.assign(n, 0);
  for (std::uint32_t link = g.header.heads[sel]; link != 0; link = g.bodies[link - 1][body::active_next]) {
    if (link > n || seen[link - 1]) return fail("invalid carried world active chain");
    seen[link - 1] = 1;
    order.push_back(link - 1);
  }
  const std::uint32_t other = 1 - sel;
  const std::uint32_t last = order.empty() ? 0 : order.back() + 1;
  if (sleeping + order.size() != n || g.header.heads[other] != 0 || g.header.tails[other] != 0 ||
      g.header.tails[sel] != last) {
    return fail("inconsistent carried world heads");
  }
  return order;
}

}  // namespace

namespace {

// The advance of `world` with `pool` as its pool of `m` records; the world's own pool is not read.
// `owned`: the same records, given up by the caller, whose storage becomes the world's pool.
// The world is advanced where it lies, its manager never moved; gives the records the frame wrote.
Result<std::uint64_t> advance_in_place(World& world, std::uint64_t m, std::span<const ContactRecord> pool,
                                       std::vector<ContactRecord>* owned, std::uint64_t taken,
                                       std::span<const Shape> shapes, std::uint64_t prefix, GeometryProvider* provider,
                                       Registrations registrations) {
  bool ok = world.frame_records == 0 && m <= max_pool && world.groups.header.selector <= 1 && pool.size() == m &&
            taken <= m && prefix <= taken;
  // The sleeping bodies are counted in the same pass: the guard and the chain word share a
  // cache line of the record.
  std::size_t sleeping = 0;
  for (const auto& b : world.groups.bodies) {
    ok = ok && word_record::get(b, body::completion_guard) == 0;
    sleeping += b[body::chain] == contact_groups::none ? 1 : 0;
  }
  if (!ok) return fail(invalid_world);
  grouped_physical_frame::Scratch& kept = world.manager.working.get();
  QUOR_TRY(auto order, active_order(world, kept.marks, sleeping, std::move(kept.order)));
  // The summaries are written afresh: the advance reuses their storage.
  kept.summaries = std::move(world.summaries);

  contact_groups::Input input;
  input.bodies = std::move(world.groups.bodies);
  input.joints = std::move(world.groups.joints);
  // The frame's records lie in storage with room for the whole pool, kept from the advance
  // before: the provider appends into it, and the pool's tail can follow them, without growing it.
  input.records = std::move(kept.records);
  input.records.reserve(m);
  input.records.assign(pool.begin(), pool.begin() + static_cast<std::ptrdiff_t>(taken));
  input.active_order = std::move(order);
  input.selector = world.groups.header.selector;
  const contact_groups::Capacity capacity{m, world.groups.header.dirty_head};

  if (provider != nullptr) {
    QUOR_TRY(grouped_physical_frame::tick_in_place(std::move(input), world, shapes, capacity, taken, provider,
                                                   registrations, prefix));
  } else {
    if (input.records.size() < prefix) return fail("invalid external contact prefix");
    QUOR_TRY(grouped_physical_frame::tick_in_place(std::move(input), world, shapes, capacity, taken, nullptr, {}, prefix));
  }
  const std::uint64_t count = world.groups.records.size();
  if (count > m) return fail(invalid_world);  // never: the frame is bounded by the pool
  // The frame's records in front, the rest of the pool as it was behind them: whichever of the
  // two is shorter is copied into the other's storage, and the storage left over is kept for the
  // next advance's records.
  std::vector<ContactRecord>& records = world.groups.records;
  const auto tail = pool.subspan(static_cast<std::size_t>(count));
  if (owned != nullptr && count <= tail.size()) {
    std::copy(records.begin(), records.end(), owned->begin());
    std::swap(records, *owned);
  } else {
    records.insert(records.end(), tail.begin(), tail.end());
  }
  if (owned != nullptr) world.manager.working.get().records = std::move(*owned);
  world.frame_records = 0;
  return count;
}

// The advance of a world the caller gives up: it is moved once, into the result.
Result<Advanced> advance_pool(World& world, std::uint64_t m, std::span<const ContactRecord> pool,
                              std::vector<ContactRecord>* owned, std::uint64_t taken, std::span<const Shape> shapes,
                              std::uint64_t prefix, GeometryProvider* provider, Registrations registrations) {
  QUOR_TRY(auto count, advance_in_place(world, m, pool, owned, taken, shapes, prefix, provider, registrations));
  return Result<Advanced>{std::in_place, std::move(world), count};
}

// What an advance reads of a world it may not consume, copied into `copy` (a world as made by
// default): neither its pool, which the caller's records replace, nor the island joint lists and
// summaries, which the advance writes afresh. The summaries get their storage here, room for one
// per body, since each island has its own head body: the advance writes them into the storage it
// is given, and would otherwise grow it island by island.
void carry_into(World& copy, const World& world) {
  copy.manager = world.manager;
  copy.groups.bodies = world.groups.bodies;
  copy.groups.joints = world.groups.joints;
  copy.groups.header = world.groups.header;
  copy.frame_records = world.frame_records;
  copy.summaries.reserve(world.groups.bodies.size());
}

Result<Advanced> advance_copy(const World& world, std::span<const ContactRecord> records, std::uint64_t taken,
                              std::span<const Shape> shapes, std::uint64_t prefix, GeometryProvider* provider,
                              Registrations registrations) {
  // The copy is made and advanced where the result holds it: a world is a large record, and
  // moving it into the result would cost as much as a small part of the copy itself.
  Result<Advanced> next{std::in_place};
  World& copy = next->world;
  carry_into(copy, world);
  // The copy works with the world's working arrays and hands them back, so that advancing the
  // same world again reuses them.
  copy.manager.working.borrow(world.manager.working);
  // The caller's records are read where they lie: the new pool is the frame's records and the
  // rest of them.
  auto count =
      advance_in_place(copy, world.groups.records.size(), records, nullptr, taken, shapes, prefix, provider, registrations);
  if (count) {
    next->count = *count;
    copy.manager.working.give_back(world.manager.working);
  } else {
    next = std::unexpected(count.error());
  }
  return next;
}

}  // namespace

Result<Advanced> advance_counted(World world, std::optional<std::vector<ContactRecord>> records, std::uint64_t taken,
                                 std::span<const Shape> shapes, std::uint64_t prefix, GeometryProvider* provider,
                                 Registrations registrations) {
  const std::uint64_t m = world.groups.records.size();
  std::vector<ContactRecord> list = records ? std::move(*records) : std::move(world.groups.records);
  return advance_pool(world, m, list, &list, taken, shapes, prefix, provider, registrations);
}

std::expected<World, Refusal> advance_owned(World world, std::optional<std::vector<ContactRecord>> records,
                                            std::uint64_t taken, std::span<const Shape> shapes, std::uint64_t prefix,
                                            GeometryProvider* provider, Registrations registrations) {
  // The frame takes the record it advances apart as it goes, so the world is advanced as a
  // read-only advance advances it: in a copy of only what the advance reads, made where the result
  // holds it, with the pool read where it lies. Only once the frame is accepted does the advance
  // take anything of the world: its pool's storage and its working arrays. A refusal gives the
  // world back untouched, without the working arrays, as a whole copy of it would have been.
  std::expected<World, Refusal> next{std::in_place};
  World& copy = *next;
  carry_into(copy, world);
  copy.manager.working = std::move(world.manager.working);
  std::vector<ContactRecord>& pool = records ? *records : world.groups.records;
  auto count =
      advance_in_place(copy, world.groups.records.size(), pool, &pool, taken, shapes, prefix, provider, registrations);
  if (!count) next = std::unexpected(Refusal{count.error(), std::move(world)});
  return next;
}

std::expected<World, Refusal> advance_with_deformation_in(World world, std::uint64_t taken,
                                                          std::span<const Shape> shapes, GeometryProvider* provider,
                                                          Registrations registrations) {
  return advance_owned(std::move(world), std::nullopt, taken, shapes, taken, provider, registrations);
}

Result<Advanced> advance_with_deformation_counted(const World& world, std::span<const ContactRecord> records,
                                                  std::uint64_t taken, std::span<const Shape> shapes,
                                                  GeometryProvider* provider, Registrations registrations) {
  return advance_copy(world, records, taken, shapes, taken, provider, registrations);
}

Result<Advanced> advance_with_geometry_provider_counted(const World& world, std::span<const ContactRecord> records,
                                                        std::uint64_t taken, std::span<const Shape> shapes,
                                                        GeometryProvider* provider) {
  return advance_copy(world, records, taken, shapes, taken, provider, {});
}

Result<World> advance_with_geometry(const World& world, std::span<const ContactRecord> records, std::uint64_t taken,
                                    std::span<const Shape> shapes, std::uint64_t prefix) {
  QUOR_TRY(auto next, advance_copy(world, records, taken, shapes, prefix, nullptr, {}));
  return std::move(next.world);
}

Result<World> advance_with_pool(const World& world, std::span<const ContactRecord> records, std::uint64_t taken,
                                std::span<const Shape> shapes) {
  return advance_with_geometry(world, records, taken, shapes, taken);
}

}  // namespace quor_world::physical_world
