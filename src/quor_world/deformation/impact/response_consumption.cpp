/*
 * Applies one owner's response magnitudes to its contacts, in the order given, and passes on what
 * the other side of a contact still has to combine. consume_into validates first, copies the input
 * into the output, then works on those copies. A contact shared with another exchanging owner goes
 * through the pending list: its first visit parks a magnitude, and a later call that is given that
 * list takes it out again. Other contacts are updated directly.
 */
#include "quor_world/deformation/impact/response_consumption.hpp"

#include <algorithm>

#include "quor_base/result.hpp"

#include "quor_world/core/vector.hpp"

namespace quor_world::response_consumption {

namespace {
constexpr std::string_view invalid_input = "invalid response consumption input";

// no_owner has bit 0 clear, so a side without an owner never counts as exchanging.
bool exchanging(std::uint8_t kind) { return (kind & 1u) != 0; }
}  // namespace

std::optional<Error> validate(const Input& in) {
  Scratch scratch;
  return validate(in, scratch);
}

std::optional<Error> validate(const Input& in, Scratch& scratch) {
  const Error invalid{invalid_input};
  if (in.contacts.size() > max_contacts || in.owner == 0 || in.order.size() > max_order ||
      in.magnitudes.size() != in.order.size() || in.pending.size() > max_pending) {
    return invalid;
  }
  // Sorted once and used twice: equal ids become neighbours, and the pending entries are looked up
  // by binary search.
  std::vector<std::uint32_t>& ids = scratch.ids;
  ids.clear();
  ids.reserve(in.contacts.size());
  for (const auto& c : in.contacts) {
    if (c.id == 0 || !finite(c.value) || (c.kind_a != no_owner && c.owner_a == 0) ||
        (c.kind_b != no_owner && c.owner_b == 0)) {
      return invalid;
    }
    ids.push_back(c.id);
  }
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) return invalid;
  for (std::size_t j = 0; j < in.order.size(); ++j) {
    if (in.order[j] >= in.contacts.size() || !finite(in.magnitudes[j])) return invalid;
  }
  for (const auto& p : in.pending) {
    if (!finite(p.magnitude) || !std::binary_search(ids.begin(), ids.end(), p.id)) return invalid;
  }
  std::vector<std::pair<std::uint32_t, bool>>& owners = scratch.owners;
  owners.clear();
  owners.reserve(2 * in.contacts.size());
  for (const auto& c : in.contacts) {
    if (c.kind_a != no_owner) owners.emplace_back(c.owner_a, exchanging(c.kind_a));
    if (c.kind_b != no_owner) owners.emplace_back(c.owner_b, exchanging(c.kind_b));
  }
  // Sorting puts an owner's entries side by side with false before true, so comparing neighbours
  // finds an owner listed both ways. Only bit 0 matters: kinds 1 and 3 agree.
  std::sort(owners.begin(), owners.end());
  for (std::size_t i = 1; i < owners.size(); ++i) {
    if (owners[i].first == owners[i - 1].first && owners[i].second != owners[i - 1].second) {
      return Error{"inconsistent response owner registration"};
    }
  }
  return std::nullopt;
}

Result<Output> consume(const Input& in) {
  Output out;
  Scratch scratch;
  QUOR_TRY(consume_into(in, out, scratch));
  return out;
}

Result<void> consume_into(const Input& in, Output& out, Scratch& scratch) {
  if (auto e = validate(in, scratch)) return std::unexpected(*e);
  out.contacts.assign(in.contacts.begin(), in.contacts.end());
  out.magnitudes.assign(in.magnitudes.begin(), in.magnitudes.end());
  out.pending.clear();
  // Room for every magnitude this pass may park, so the list grows once.
  out.pending.reserve(std::min(in.pending.size() + in.order.size(), max_pending));
  out.pending.assign(in.pending.begin(), in.pending.end());
  for (std::size_t j = 0; j < in.order.size(); ++j) {
    Contact& c = out.contacts[in.order[j]];
    float& magnitude = out.magnitudes[j];
    // The contact is shared when either side exchanges and belongs to someone other than the
    // consuming owner. Side B must also have b_exchanges set.
    const bool other_a = exchanging(c.kind_a) && c.owner_a != in.owner;
    const bool other_b = exchanging(c.kind_b) && c.b_exchanges != 0 && c.owner_b != in.owner;
    if (other_a || other_b) {
      const auto found = std::find_if(out.pending.begin(), out.pending.end(),
                                      [&](const Pending& p) { return p.id == c.id; });
      if (found != out.pending.end()) {
        // magnitude refers into out.magnitudes, so the caller gets the combined figure back too.
        // Parked 2, own 1 and value 0.5 give magnitude 3 and value 3.5.
        magnitude += found->magnitude;
        const float sum = magnitude + c.value;
        c.value = sum < 0.0f ? 0.0f : sum;
        *found = out.pending.back();
        // The last entry has filled the gap, so the list does not keep its order.
        out.pending.pop_back();
      } else if (out.pending.size() < max_pending) {
        // Parking leaves the contact's value as it was until the other side arrives.
        out.pending.push_back({c.id, magnitude});
      } else {
        return fail("response consumption pending list is full");
      }
    } else {
      // Unlike the combined case, this sum is not held at zero.
      c.value = magnitude + c.value;
    }
    // Finite inputs can still overflow when added. Entries handled before the failure have already
    // changed out, so its contents count only on success.
    if (!finite(c.value) || !finite(magnitude)) return fail("response consumption exceeds finite range");
  }
  return {};
}

}  // namespace quor_world::response_consumption
