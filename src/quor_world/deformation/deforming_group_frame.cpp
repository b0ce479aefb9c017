/*
 * Caps every contact an owner takes part in before the impulse solve, then gives each owner's
 * contacts to its deformation callback afterwards. `prepare` visits the owners in `order_into`
 * order, lowers the cap in each row and copies the caps into the solver's limits. `solved` reads
 * the impulses back from those same limit fields and runs the owners one after another. The
 * generator, the consumption and the row impulses pass from one owner to the next, so the sequence
 * affects the result. Row `k` stands for solver contact `k` throughout, so the two lists must keep
 * the same order.
 */
#include "quor_world/deformation/deforming_group_frame.hpp"

#include <algorithm>
#include <optional>

#include "quor_world/deformation/lattice_region.hpp"

namespace quor_world::deforming_group_frame {

namespace {

namespace lr = lattice_region;
namespace br = body_record;
namespace rec = contact_record;
namespace row = deformation_contact_limit::row;
namespace cl = deformation_contact_limit;
using word_record::get;
using word_record::set;

using cl::is_static;

// An owner keeps the place where it first turned up; later appearances don't move it.
void append(std::vector<std::size_t>& list, std::size_t owner) {
  if (std::find(list.begin(), list.end(), owner) == list.end()) list.push_back(owner);
}

}  // namespace

// Null means the body doesn't deform, and callers use that to tell a rigid peer from a deforming
// one. The pointer goes into `owners`, so it is good only until that vector is changed.
const Owner* Context::owner_of(std::uint32_t body) const {
  for (const Owner& o : owners) {
    if (o.body_index == body) return &o;
  }
  return nullptr;
}

Context::~Context() { give_back_room(); }

// Each list is swapped only when it is larger than the one the work area keeps, so the larger
// buffer survives there. Old elements travel with the buffers; `solved` clears them when it takes
// the room again.
void Context::give_back_room() {
  deformation_callback_state::Work* w = lent_work();
  if (w == nullptr) return;
  auto& room = w->consumption_room;
  if (consumption.contacts.capacity() > room.contacts.capacity()) room.contacts.swap(consumption.contacts);
  if (consumption.pending.capacity() > room.pending.capacity()) room.pending.swap(consumption.pending);
}

// On null, `prepare` and `solved` each build a work area of their own that lasts for that one
// call.
deformation_callback_state::Work* Context::lent_work() const {
  for (const Owner& o : owners) {
    if (o.work != nullptr) return o.work;
  }
  return nullptr;
}

std::vector<std::size_t> Context::order() const {
  std::vector<std::size_t> list;
  order_into(list);
  return list;
}

// Two passes put owners with static contacts in front. For example, with owners on bodies 0 and 2,
// a two-body row (0, 2) followed by a static row on body 2 gives {1, 0}: the static pass adds
// owner 1 first, and the second pass adds only owner 0.
void Context::order_into(std::vector<std::size_t>& list) const {
  list.clear();
  // Rigid bodies are skipped here. The pointer difference turns the owner found into its index in
  // `owners`.
  const auto add = [&](std::uint32_t body) {
    if (const Owner* o = owner_of(body)) append(list, static_cast<std::size_t>(o - owners.data()));
  };
  for (const Row& r : rows) {
    if (is_static(r)) add(r[rec::index_a]);
  }
  for (const Row& r : rows) {
    if (!is_static(r)) {
      add(r[rec::index_a]);
      add(r[rec::index_b]);
    }
  }
}

std::vector<Selected> Context::selection(std::span<const Row> rows, std::uint32_t body) {
  std::vector<Selected> out;
  selection_into(rows, body, out);
  return out;
}

// A row is listed at most once: the passes split on `is_static`, and a row that names the body on
// both sides counts as side 0. The first number of each pair indexes `rows` itself, so callers can
// write results back through it.
void Context::selection_into(std::span<const Row> rows, std::uint32_t body, std::vector<Selected>& out) {
  out.clear();
  out.reserve(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (is_static(rows[k]) && rows[k][rec::index_a] == body) out.emplace_back(k, 0);
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    if (is_static(rows[k])) continue;
    if (rows[k][rec::index_a] == body) {
      out.emplace_back(k, 0);
    } else if (rows[k][rec::index_b] == body) {
      out.emplace_back(k, 1);
    }
  }
}

// A contact between two owners is visited once for each, and the second visit starts from the row
// the first one left, so its cap ends as the lower of both sides. An error can leave some rows
// already changed, but the solver's limits are untouched until all owners are done.
Result<void> Context::prepare(impact_step::Input& step, std::span<const impact_frame::Body>) {
  std::optional<deformation_callback_state::Work> own;
  deformation_callback_state::Work* lent = lent_work();
  deformation_callback_state::Work& w = lent != nullptr ? *lent : own.emplace();
  order_into(w.order);
  for (std::size_t o : w.order) {
    Owner& owner = owners[o];
    // The contact limits write the owner's image where it is: a failed frame has it put back.
    const auto region = std::span(owner.image).subspan(lr::image_word, lr::words_in_region);
    selection_into(rows, owner.body_index, w.selection);
    for (const auto& [k, side] : w.selection) {
      Row& r = rows[k];
      const bool fixed = is_static(r);
      cl::Side description;
      description.second = side == 1;
      Row handed = r;
      // A static contact has no peer, so the token and second body words are zeroed, but only in
      // the copy handed to the calculation.
      if (fixed) {
        description.peer_kind = cl::PeerKind::none;
        set(handed, row::owner_token, 0u);
        set(handed, row::second_body, 0u);
      } else {
        const std::uint32_t other = side == 0 ? r[rec::index_b] : r[rec::index_a];
        // The index must be tested before it is used on `bodies` below.
        if (other >= bodies.size()) return fail("invalid deforming group correspondence or aliased globals");
        description.peer = bodies[other];
        description.peer_reference = get(bodies[other], br::centre_of_mass);
        description.peer_kind = owner_of(other) != nullptr ? cl::PeerKind::deforming : cl::PeerKind::rigid;
      }
      auto limited = cl::calculate_side_in(region, owner.cache, owner.body, get(owner.body, br::centre_of_mass),
                                           handed, owner.parameters.limit, description);
      if (!limited) return std::unexpected(limited.error());
      // The calculated row replaces the old one except for the two words that may have been zeroed
      // in the copy; these are taken from `r`, which must therefore not be overwritten before this
      // point.
      Row next = limited->row;
      next[row::owner_token.word()] = r[row::owner_token.word()];
      next[row::second_body.word()] = r[row::second_body.word()];
      // The lower of the cap the contact already had and this side's; both are finite and at most
      // the neutral cap, so the narrowing is exact or rounds within range.
      set(next, row::cap, static_cast<float>(std::min(static_cast<double>(get(r, row::cap)), limited->cap)));
      // A static contact has no second side to limit, so that ratio stays neutral.
      if (fixed) set(next, row::ratios[1], cl::neutral_cap);
      r = next;
    }
  }
  // The shorter length bounds the copy, so neither list is read or written past its end.
  const std::size_t n = std::min(rows.size(), step.contacts.size());
  for (std::size_t k = 0; k < n; ++k) step.contacts[k].limit = get(rows[k], row::cap);
  return {};
}

// Impulses come in through the contacts' limit fields, are kept in the rows while the callbacks
// run, and go out through the same fields at the end. An error return skips that last copy.
Result<void> Context::solved(impact_frame::Output& out, std::span<const impact_frame::Body>) {
  const std::size_t n = std::min(rows.size(), out.step.contacts.size());
  for (std::size_t k = 0; k < n; ++k) set(rows[k], row::impulse, out.step.contacts[k].limit);

  std::optional<deformation_callback_state::Work> own;
  deformation_callback_state::Work* lent = lent_work();
  deformation_callback_state::Work& w = lent != nullptr ? *lent : own.emplace();
  std::vector<std::size_t>& sequence = w.order;
  order_into(sequence);
  // The turn changes only when at least two owners take part. With the sequence {0, 1} and
  // `parity` false, this call processes 1 then 0, and the next one 0 then 1.
  if (sequence.size() >= 2) {
    const bool was = parity;
    parity = !parity;
    if (!was) std::reverse(sequence.begin(), sequence.end());
  }

  // A new frame's lists take the room its work area kept; the pending list, which carries from
  // solve to solve of one frame, only while it is empty.
  auto& room = w.consumption_room;
  if (consumption.contacts.capacity() < room.contacts.capacity()) consumption.contacts.swap(room.contacts);
  if (consumption.pending.empty() && consumption.pending.capacity() < room.pending.capacity()) {
    consumption.pending.swap(room.pending);
    consumption.pending.clear();
  }
  consumption.contacts.clear();
  consumption.contacts.reserve(rows.size());
  // One record is made per row, in row order, which the copy back after each callback relies on.
  // Body numbers and ids start at 1 here, so body 0 becomes 1, matching `in.owner` below.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Row& r = rows[k];
    response_consumption::Contact c;
    c.owner_a = r[rec::index_a] + 1;
    c.kind_a = owner_of(r[rec::index_a]) != nullptr ? 1 : 0;
    if (!is_static(r)) {
      c.owner_b = r[rec::index_b] + 1;
      c.kind_b = owner_of(r[rec::index_b]) != nullptr ? 1 : 0;
      c.b_exchanges = 1;
    }
    c.id = static_cast<std::uint32_t>(k + 1);
    c.value = get(r, row::impulse);
    consumption.contacts.push_back(c);
  }

  deformation_callback_state::SharedInput& in = w.shared;
  for (std::size_t o : sequence) {
    Owner& owner = owners[o];
    const std::uint32_t j = owner.body_index;
    std::vector<Selected>& chosen = w.chosen;
    chosen.clear();
    chosen.reserve(std::min(rows.size(), max_callback_contacts));
    selection_into(rows, j, w.selection);
    for (const Selected& s : w.selection) {
      // The bound counts eligible contacts only, and static ones take the places first. With 30
      // static and 60 two-body contacts, all eligible, the callback gets the 30 and the first 50
      // of the others.
      if (chosen.size() == max_callback_contacts) break;
      if (deforming_physical_frame::eligible(rows[s.first], shapes)) chosen.push_back(s);
    }
    // An owner with nothing to hand over is passed by before its body is refreshed, and the
    // generator stays as it is.
    if (chosen.empty()) continue;
    if (j >= out.step.bodies.size() || j >= out.bodies.size()) {
      return fail("invalid deforming group correspondence or aliased globals");
    }
    impact_step::Body& solver = out.step.bodies[j];
    impact_frame::Body& frame = out.bodies[j];
    deforming_physical_frame::refresh(owner.body, solver, frame);

    // These three lists run in parallel: entry `i` of each describes the same chosen contact, and
    // `row_indexes` leads back to its place in `rows`.
    in.rows.clear();
    in.roles.clear();
    in.row_indexes.clear();
    in.rows.reserve(chosen.size());
    in.roles.reserve(chosen.size());
    in.row_indexes.reserve(chosen.size());
    for (const auto& [k, side] : chosen) {
      const Row& r = rows[k];
      in.rows.push_back(r);
      deformation_callback_state::Role role;
      role.side = side;
      if (!is_static(r)) {
        role.has_peer = true;
        const std::uint32_t other = side == 0 ? r[rec::index_b] : r[rec::index_a];
        if (other < bodies.size()) role.peer_vector = get(bodies[other], br::prediction_move);
      }
      in.roles.push_back(role);
      in.row_indexes.push_back(static_cast<std::uint32_t>(k));
    }
    // The owner's image, its strength copy and the island's consumption go to the callback's
    // input and come back whatever becomes of the call, thrown through included: the image
    // written and the consumption replaced when it succeeds (a failure fails the frame, which
    // then puts the image back).
    struct Lent {
      deformation_callback_state::SharedInput& in;
      Owner& owner;
      deformation_callback_state::Consumption& consumption;
      // The swap is its own inverse, so one function both lends and takes back. Swapping vectors
      // leaves their elements where they are, so the strength view into the image stays valid.
      void swap() {
        in.image.swap(owner.image);
        std::swap(in.strength, owner.strength);
        in.consumption.contacts.swap(consumption.contacts);
        in.consumption.pending.swap(consumption.pending);
      }
      ~Lent() { swap(); }
    };
    // The lambda's scope makes the destructor swap everything back before the lines below read
    // `consumption`. The constructor swaps nothing, so the explicit `swap` call is needed to lend
    // the data first.
    auto called = [&] {
      Lent lent{in, owner, consumption};
      lent.swap();
      in.body = owner.body;
      in.time_step = time_step;
      in.generator = generator;
      in.owner = j + 1;
      in.chain = owner.chain;
      in.log = owner.kept;
      return deformation_callback_state::calculate_shared_in(in, w);
    }();
    if (!called) return std::unexpected(called.error());
    // The next owner's callback continues from this generator value.
    generator = called->generator;
    if (called->deformed != 0) {
      owner.deformed = 1;
      owner.count += called->count;
    }
    // All rows are updated, not just the chosen ones, so the next owner copies impulses that
    // already include this callback's result.
    for (std::size_t k = 0; k < std::min(rows.size(), consumption.contacts.size()); ++k) {
      set(rows[k], row::impulse, consumption.contacts[k].value);
    }
    deforming_physical_frame::hand_back(owner.body, solver, frame);
  }
  for (std::size_t k = 0; k < n; ++k) out.step.contacts[k].limit = get(rows[k], row::impulse);
  return {};
}

}  // namespace quor_world::deforming_group_frame
