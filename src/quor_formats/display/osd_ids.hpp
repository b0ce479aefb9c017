#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
  explicit IdTable(std::size_t expected = 0) {
    slots_.resize(capacity_for(expected));
    entries_.reserve(expected);
  }

  // The value of `id`, or null.
  const std::uint32_t* find(std::string_view id) const {
    const std::uint64_t hash = hash_of(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) return nullptr;
      if (same_hash(slot, hash)) {
        const Entry& entry = entries_[entry_of(slot)];
        if (same_id(entry.id, id)) return &entry.value;
      }
    }
  }

  // Adds `id` with `value` unless present: the slot's value and whether it was added.
  std::pair<std::uint32_t*, bool> try_emplace(std::string_view id, std::uint32_t value) {
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const std::uint64_t hash = hash_of(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint64_t slot = slots_[i];
      if (slot == 0) {
        slots_[i] = slot_of(hash, entries_.size());
        entries_.push_back({id, value});
        return {&entries_.back().value, true};
      }
      if (same_hash(slot, hash)) {
        Entry& entry = entries_[entry_of(slot)];
        if (same_id(entry.id, id)) return {&entry.value, false};
      }
    }
  }

  // Adds `id` or replaces its value.
  void insert_or_assign(std::string_view id, std::uint32_t value) {
    const auto [slot, added] = try_emplace(id, value);
    if (!added) *slot = value;
  }

  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string_view id;
    std::uint32_t value = 0;
  };

  // A slot is 0 when free, else the high half of the id's hash (to skip most comparisons) and
  // one more than its entry's index: eight bytes a slot keep a scene's table in the nearest
  // caches, where slots holding the ids themselves missed them on most look-ups.
  static std::uint64_t slot_of(std::uint64_t hash, std::size_t entry) { return (hash & 0xffff'ffff'0000'0000u) | (entry + 1); }
  static bool same_hash(std::uint64_t slot, std::uint64_t hash) { return ((slot ^ hash) >> 32) == 0; }
  static std::size_t entry_of(std::uint64_t slot) { return static_cast<std::size_t>(slot & 0xffff'ffffu) - 1; }

  // Ids are a few characters long and nearly always equal once their hashes are: a loop here
  // costs less than a call to the library's comparison.
  static bool same_id(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }

  // Eight bytes at a time, each step multiplied and folded, then mixed so that ids differing in
  // one character spread over the low bits (the slot) and the high ones (the check) alike; ids
  // are short, so this beats a call to the library's hash.
  static std::uint64_t hash_of(std::string_view id) {
    constexpr std::uint64_t k = 0x9e37'79b9'7f4a'7c15u;
    std::uint64_t h = 0xcbf2'9ce4'8422'2325u ^ id.size();
    const char* p = id.data();
    std::size_t n = id.size();
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * k;
      h ^= h >> 29;
    }
    std::uint64_t tail = 0;
    for (std::size_t i = 0; i < n; ++i) tail |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    h = (h ^ tail) * k;
    h ^= h >> 32;
    h *= 0xd6e8'feb8'6659'fd93u;
    h ^= h >> 32;
    return h;
  }

  // At most half full: a power of two at least twice the ids, and at least 16.
  static std::size_t capacity_for(std::size_t ids) { return std::bit_ceil(std::max<std::size_t>(16, 2 * ids)); }

  void grow() {
    std::vector<std::uint64_t> slots(capacity_for(slots_.size()), 0);
    const std::size_t mask = slots.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      std::size_t i = hash_of(entries_[e].id) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = slot_of(hash_of(entries_[e].id), e);
    }
    slots_.swap(slots);
  }

  std::vector<std::uint64_t> slots_;
  std::vector<Entry> entries_;  // in insertion order
};

}  // namespace quor_formats::osd
