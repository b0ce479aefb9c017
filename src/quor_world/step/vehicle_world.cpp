/*
 * Puts a car into a private physical world and carries both through one tick. from_registered
 * writes the first state. calculate_owned reads a state without changing it, runs the vehicle
 * stage, gives the stage's head and wheel contacts to the solver, and then turns solved contacts
 * into damage on the car's image. The head is held twice, in the outer state and as body 0 of the
 * world, and the two must be equal when a tick starts.
 */
#include "quor_world/step/vehicle_world.hpp"

#include <algorithm>

#include "quor_base/result.hpp"
#include "quor_world/body/body_record.hpp"
#include "quor_world/step/contact_record.hpp"
#include "quor_world/vehicle/image/standard_image.hpp"
#include "quor_world/vehicle/frame/vehicle_manager.hpp"

namespace quor_world::vehicle_world {
namespace {

namespace body = body_record;
namespace cr = contact_record;
using word_record::get;
using word_record::set;

constexpr const char* invalid_attachment = "invalid registered single-car world attachment";
constexpr const char* inconsistent_ownership = "inconsistent single-car physical world ownership";

// The head's link area as a freshly built car leaves it: no island, chain or world links yet.
bool unattached(const body::Record& head) {
  for (std::size_t w = body::dirty_next.word(); w < body::world_zero.word(); ++w) {
    if (head[w] != 0) return false;
  }
  return get(head, body::marker) == 0 && get(head, body::chain) == 0;
}

bool is_body_shape(const contact_groups::Shape& s) noexcept {
  return (s.kind & 1u) == 0 && (s.group & 1u) == 0 && s.mask0 != 0 && (s.mask1 & 1u) == 0;
}

// The size test comes first, so the comparison cannot read past the end of a short image.
bool prefix_matches(const vehicle_outer::State& outer) {
  return outer.image.size() == standard_image::image_words &&
         std::equal(outer.record.prefix.begin(), outer.record.prefix.end(), outer.image.begin());
}

}  // namespace

// Counting starts at index 1 because index 0 is the car's body shape, and it stops at the first
// entry that is no wheel. Body, wheel, wheel, body gives 2; an empty list or a body alone gives 0.
std::size_t leading_wheel_shapes(std::span<const contact_groups::Shape> shapes) noexcept {
  std::size_t c = 0;
  for (std::size_t i = 1; i < shapes.size(); ++i) {
    const auto& s = shapes[i];
    if (s.kind == 0 || (s.group & 1u) != 0 || (s.mask0 & 1u) != 0 || (s.mask1 & 1u) != 0) break;
    ++c;
  }
  return c;
}

Result<State> from_registered(vehicle_outer::State outer, grouped_physical_frame::Manager manager,
                              std::uint32_t shape_count) {
  const body::Record& head = outer.head;
  const bool ok = shape_count >= 1 && shape_count <= max_wheel_shapes && prefix_matches(outer) && unattached(head) &&
                  head[body::torque_scaled.word()] < 65536u &&
                  (head[body::island_flag.word()] & 0xFFFFu) == 1u && get(head, body::completion_guard) == 0;
  if (!ok) return fail(invalid_attachment);

  // The car is body 1 of its world, alone in its island and at the head of the active chain.
  body::Record placed = head;
  set(placed, body::marker, 448u);
  set(placed, body::first_member, 1u);
  set(placed, body::last_member, 1u);
  set(placed, body::island_head, 1u);
  set(placed, body::member_count, 1u);
  // The outer state and the world get the same placed record, since calculate_owned refuses a
  // state whose two heads differ.
  outer.head = placed;

  State state;
  state.mode = 1;
  // Read before outer is moved from on the next line.
  state.damage_random = outer.words[vehicle_outer::damage_random_word];
  state.outer = std::move(outer);
  // One body shape and then the wheels, the order leading_wheel_shapes counts by: a shape_count of
  // 4 gives five entries, and the count comes back as 4.
  state.shapes.reserve(shape_count + 1u);
  state.shapes.push_back(body_shape);
  state.shapes.insert(state.shapes.end(), shape_count, wheel_shape);
  auto& groups = state.physical.groups;
  groups.bodies = {placed};
  groups.island_joints.resize(1);
  groups.header.heads[0] = 1;
  groups.header.tails[0] = 1;
  manager.effective.resize(1);
  manager.pairs.resize(1);
  // A quarter of the row capacity sizes the record list, with a floor of four: 64 rows give 16
  // records, while 10 rows give 2, raised to 4. It is read here because manager is moved from
  // below.
  const std::size_t pool = manager.row_capacity / 4;
  groups.records.assign(std::max<std::size_t>(pool, max_pool_plain), contact_record::Record{});
  state.physical.manager = std::move(manager);
  return state;
}

Result<Advanced> calculate_owned(const State& state, wheel_cast::Service& cast, const vehicle_controls::Input& controls,
                                 vehicle_contact_force::Table table, vehicle_handling::Queries queries,
                                 grouped_physical_frame::GeometryProvider* provider, float gravity,
                                 const ImpactSettings& impacts, const vehicle_job::Receiver* receiver,
                                 deformation_world::Registration* registration) {
  const std::size_t c = leading_wheel_shapes(state.shapes);
  const auto& bodies = state.physical.groups.bodies;
  const std::size_t pool_limit =
      provider == nullptr ? max_pool_plain : (state.mode == 1 ? max_pool_registered : max_pool_other);
  // Mode 1 runs with or without a provider, mode 0 is refused, and other modes need a provider.
  bool ok = (state.mode == 1 || (state.mode != 0 && provider != nullptr)) && !bodies.empty() &&
            bodies[0] == state.outer.head && state.physical.frame_records == 0 && state.pool.size() <= pool_limit &&
            state.shapes.size() >= 2 && state.shapes.size() <= max_shapes && c >= 1 && is_body_shape(state.shapes[0]);
  // Index c + 1 is the first entry behind the run of wheels. From there on only body shapes with
  // an empty mask1 pass, so a wheel shape behind a gap is refused instead of being left uncounted.
  for (std::size_t i = c + 1; ok && i < state.shapes.size(); ++i) {
    ok = is_body_shape(state.shapes[i]) && state.shapes[i].mask1 == 0;
  }
  if (!ok) return fail(inconsistent_ownership);

  // The car's stage sees at most four of the pool's records, none of them used yet.
  wheel_contacts::Pool pool;
  // The smaller of the two sizes keeps the end iterator inside state.pool: six records give the
  // first four, two give both.
  pool.records.assign(state.pool.begin(),
                      state.pool.begin() + static_cast<std::ptrdiff_t>(std::min(state.pool.size(), max_pool_plain)));
  pool.used = 0;
  pool.shape_count = static_cast<std::uint32_t>(c);

  const float delta = state.physical.manager.delta;
  const vehicle_job::Services services{cast, controls, table, queries};
  QUOR_TRY(auto staged, vehicle_manager::contacts(state.outer, pool, services, receiver, delta, gravity));

  physical_world::World world = state.physical;
  // The solver has to start from the head as the stage left it, not from the one the tick began
  // with.
  world.groups.bodies[0] = staged.state.head;
  // A deforming body deforms the car as the stage left it.
  if (registration != nullptr) registration->image = staged.state.image;
  // The carried contacts are the car's wheel contacts in front of an otherwise empty pool.
  const std::size_t m = world.groups.records.size();
  // Contacts beyond the world's record list are dropped. With 16 records and 3 used, three are
  // copied and thirteen stay zero.
  const std::size_t used = std::min(staged.contacts.used, m);
  std::vector<contact_record::Record> records(m, contact_record::Record{});
  std::copy_n(staged.contacts.records.begin(), std::min(used, staged.contacts.records.size()), records.begin());

  // The world is this step's own copy: the advance consumes it.
  physical_world::Advanced advanced;
  // A registration without a provider ends up in the last branch, where the advance does not see
  // it.
  if (provider != nullptr && registration != nullptr) {
    std::vector<deformation_world::Registration*> slots(world.groups.bodies.size(), nullptr);
    slots[0] = registration;
    QUOR_TRY(advanced, physical_world::advance_counted(std::move(world), std::move(records), used, state.shapes, used,
                                                       provider, slots));
  } else if (provider != nullptr) {
    QUOR_TRY(advanced, physical_world::advance_counted(std::move(world), std::move(records), used, state.shapes, used,
                                                       provider, {}));
  } else {
    QUOR_TRY(auto next, physical_world::advance_counted(std::move(world), std::move(records), used, state.shapes, used,
                                                        nullptr, {}));
    advanced.world = std::move(next.world);
    // The count here is the number of carried wheel contacts, not the advance's own figure.
    advanced.count = used;
  }

  vehicle_outer::State outer = std::move(staged.state);
  // The car keeps what the deforming frames did to its body: the registration's image is the
  // stage's image with the dents of this advance.
  if (registration != nullptr && provider != nullptr) outer.image = registration->image;
  std::optional<std::uint32_t> random = state.damage_random;
  if (impacts.enabled) {
    // The count must fit the record list, because the loop below indexes up to it.
    if (queries.has_value() || advanced.world.groups.records.size() < advanced.count) {
      return fail("unsupported body event pool or query ownership");
    }
    for (std::uint64_t k = 0; k < advanced.count; ++k) {
      const auto& r = advanced.world.groups.records[k];
      const bool first = get(r, cr::shape_a) == 1u;
      const bool second = get(r, cr::shape_b) == 1u;
      // An impact needs the value 1 on exactly one side. On both sides it is refused in every
      // mode; on neither it is refused in mode 1 and skipped in the others.
      if (first == second) {
        if (first || state.mode <= 1) return fail("unsupported body event registrations");
        continue;
      }
      // Tested only once a contact needs it, so a car without a random state still passes a tick
      // that has no such contact.
      if (!random) return fail("body impact requires owned damage RNG");
      // The car's own side's value: word 12 for side A, word 13 for side B.
      const float party = first ? get(r, cr::depth) : get(r, cr::limit);
      body_impact::Impact impact;
      impact.point = get(r, cr::point);
      impact.vector = get(r, cr::normal);
      impact.strength = get(r, cr::impulse);
      impact.spread = delta;
      impact.first_tag = 0;
      // The tag carries the float's bit pattern, not its rounded value: 1.0 becomes 0x3F800000.
      impact.second_tag = bits(party);
      // outer.head is still the stage's head here, so every impact of the tick sees the velocity
      // from before the solve. Moving the head update above this loop would change the damage.
      const Vec4 velocity = get(outer.head, body::linear_velocity);
      // The image is changed in place and the random state passes on to the next contact, so the
      // result depends on the order of the records.
      QUOR_TRY(auto outcome, body_impact::calculate_in_place(outer.image, velocity, impact, first ? 0u : 1u,
                                                             impacts.parameters, impacts.kinds, *random));
      random = outcome.random;
    }
  }

  // The car's head follows the world's body; the step record carries the final image prefix.
  outer.head = advanced.world.groups.bodies[0];
  // Makes the record's prefix equal to the image again after dents or impacts, which
  // prefix_matches demands of a car being registered.
  std::copy_n(outer.image.begin(), standard_image::prefix_words, outer.record.prefix.begin());
  if (random) outer.words[vehicle_outer::damage_random_word] = *random;
  if (registration != nullptr) registration->image = outer.image;

  Advanced out;
  out.count = advanced.count;
  out.state.physical = std::move(advanced.world);
  out.state.mode = state.mode;
  out.state.outer = std::move(outer);
  // The pool goes on as it came in; the contacts the stage made are not written back to it.
  out.state.pool = state.pool;
  out.state.shapes = state.shapes;
  out.state.damage_random = random;
  return out;
}

}  // namespace quor_world::vehicle_world
