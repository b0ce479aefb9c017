#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

// Ids of one read mapped to small numbers (a node, or an index into the reader's own list), in
// one open-addressed array: the readers look thousands of ids up per scene, and a table of
// nodes allocated one by one costs more than the look-ups. The ids are views the caller keeps
// alive (into the tree, or kept by `Texts`).
namespace quor_formats::osd {

class IdTable {
 public:
  // Room for `expected` ids without growing.
  explicit IdTable(std::size_t expected = 0) { slots_.resize(capacity_for(expected)); }

  // The value of `id`, or null.
  const std::uint32_t* find(std::string_view id) const {
    const std::size_t hash = std::hash<std::string_view>{}(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (!slot.used) return nullptr;
      if (slot.hash == static_cast<std::uint32_t>(hash) && slot.id == id) return &slot.value;
    }
  }

  // Adds `id` with `value` unless present: the slot's value and whether it was added.
  std::pair<std::uint32_t*, bool> try_emplace(std::string_view id, std::uint32_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t hash = std::hash<std::string_view>{}(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (!slot.used) {
        slot = {id, value, static_cast<std::uint32_t>(hash), true};
        ++size_;
        return {&slot.value, true};
      }
      if (slot.hash == static_cast<std::uint32_t>(hash) && slot.id == id) return {&slot.value, false};
    }
  }

  // Adds `id` or replaces its value.
  void insert_or_assign(std::string_view id, std::uint32_t value) {
    const auto [slot, added] = try_emplace(id, value);
    if (!added) *slot = value;
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::string_view id;
    std::uint32_t value = 0;
    std::uint32_t hash = 0;  // the low half of the id's hash, to skip most comparisons
    bool used = false;
  };

  // At most half full: a power of two at least twice the ids, and at least 16.
  static std::size_t capacity_for(std::size_t ids) { return std::bit_ceil(std::max<std::size_t>(16, 2 * ids)); }

  void grow() {
    std::vector<Slot> old(capacity_for(slots_.size()));
    old.swap(slots_);
    size_ = 0;
    for (const Slot& slot : old) {
      if (slot.used) try_emplace(slot.id, slot.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

}  // namespace quor_formats::osd
