#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::ecs {

// The type-erased face of a component store, for despawning and for query filters.
class ComponentStore {
 public:
  virtual ~ComponentStore() = default;
  virtual bool contains(std::uint32_t index) const noexcept = 0;
  virtual bool erase(std::uint32_t index) = 0;
  virtual std::size_t size() const noexcept = 0;
  virtual std::span<const Entity> entities() const noexcept = 0;
  virtual Tick added_tick(std::uint32_t index) const noexcept = 0;
  virtual Tick changed_tick(std::uint32_t index) const noexcept = 0;

  // A run of a driving store's dense order that another store holds at consecutive positions in
  // the same order: driver positions [start, start + count) are the other store's slots first ..
  // first + count - 1 (dense position + 1).
  struct Run {
    std::size_t start;
    std::size_t count;
    std::uint32_t first;
  };

  // Moves on whenever the dense array of entities changes (an entity added, removed or moved),
  // so a result computed from that array stays good while the number stands.
  std::uint64_t layout() const noexcept { return layout_; }

 protected:
  void relayout() noexcept { ++layout_; }

 private:
  std::uint64_t layout_ = 0;
};

// Components of one type: a sparse array from entity index to a dense position, and the dense
// arrays of entities, values and ticks. Erasing moves the last element into the hole, so the
// dense order depends only on the order of operations, never on addresses.
template <class T>
class SparseSet final : public ComponentStore {
 public:
  bool contains(std::uint32_t index) const noexcept override {
    return index < sparse_.size() && sparse_[index] != 0;
  }

  // Inserts or replaces; a replaced value counts as changed, not as added.
  T& insert(Entity entity, T value, Tick tick) {
    if (entity.index >= sparse_.size()) sparse_.resize(std::size_t{entity.index} + 1, 0);
    std::uint32_t& slot = sparse_[entity.index];
    if (slot != 0) {
      const std::size_t at = slot - 1;
      values_[at] = std::move(value);
      if (entities_[at] != entity) relayout();
      entities_[at] = entity;
      changed_[at] = tick;
      return values_[at];
    }
    values_.push_back(std::move(value));
    entities_.push_back(entity);
    added_.push_back(tick);
    changed_.push_back(tick);
    relayout();
    slot = static_cast<std::uint32_t>(values_.size());
    return values_.back();
  }

  bool erase(std::uint32_t index) override {
    if (!contains(index)) return false;
    const std::size_t at = sparse_[index] - 1;
    const std::size_t last = values_.size() - 1;
    if (at != last) {
      values_[at] = std::move(values_[last]);
      entities_[at] = entities_[last];
      added_[at] = added_[last];
      changed_[at] = changed_[last];
      sparse_[entities_[at].index] = static_cast<std::uint32_t>(at + 1);
    }
    values_.pop_back();
    entities_.pop_back();
    added_.pop_back();
    changed_.pop_back();
    sparse_[index] = 0;
    relayout();
    return true;
  }

  T* find(std::uint32_t index) noexcept { return contains(index) ? &values_[sparse_[index] - 1] : nullptr; }
  const T* find(std::uint32_t index) const noexcept {
    return contains(index) ? &values_[sparse_[index] - 1] : nullptr;
  }
  // Mutable access that records the change.
  T* find_mut(std::uint32_t index, Tick tick) noexcept {
    if (!contains(index)) return nullptr;
    const std::size_t at = sparse_[index] - 1;
    changed_[at] = tick;
    return &values_[at];
  }
  void mark_changed(std::uint32_t index, Tick tick) noexcept {
    if (contains(index)) changed_[sparse_[index] - 1] = tick;
  }

  // The raw arrays a query loop reads, taken once before the loop so that writing a change tick
  // does not make the compiler reload every vector's bounds: `sparse[index]` is the dense
  // position + 1, 0 when absent, for index < sparse_size.
  struct Dense {
    const std::uint32_t* sparse;
    std::size_t sparse_size;
    T* values;
    Tick* changed;
    const Entity* entities;  // sparse[entities[p].index] == p + 1 for every dense position p
    std::size_t size;

    std::uint32_t slot(std::uint32_t index) const noexcept { return index < sparse_size ? sparse[index] : 0; }
  };
  Dense dense() noexcept {
    return {sparse_.data(), sparse_.size(), values_.data(), changed_.data(), entities_.data(), entities_.size()};
  }

  // The runs of the driver's order this store holds, in that order, found block by block and,
  // in a block that does not match whole, piece by piece. Equal entity arrays mean equal
  // positions, by the store's invariant.
  // The answer is kept for the next query over the same driver and worked out again only when
  // either store's dense order has moved on, so a frame's query over unchanged stores reads no
  // entity array but its driver's.
  std::span<const Run> aligned_runs(const ComponentStore& driver) {
    for (Alignment& known : alignments_) {
      if (known.driver == &driver && known.driver_layout == driver.layout() && known.layout == layout()) {
        return known.runs;
      }
    }
    // A store is queried beside a few drivers at most; the oldest answer makes room.
    if (alignments_.size() == max_alignments) alignments_.erase(alignments_.begin());
    Alignment& fresh = alignments_.emplace_back(Alignment{&driver, driver.layout(), layout(), {}});
    const std::span<const Entity> order = driver.entities();
    const auto held = [&](std::size_t start, std::size_t n) -> std::uint32_t {
      static_assert(std::has_unique_object_representations_v<Entity>, "entities compare by their bytes");
      const std::uint32_t first = contains(order[start].index) ? sparse_[order[start].index] : 0;
      const bool same = first != 0 && entities_.size() - (first - 1) >= n &&
                        std::memcmp(order.data() + start, entities_.data() + (first - 1), n * sizeof(Entity)) == 0;
      return same ? first : 0;
    };
    const auto add = [&](std::size_t start, std::size_t n, std::uint32_t first) {
      std::vector<Run>& runs = fresh.runs;
      if (!runs.empty() && runs.back().start + runs.back().count == start &&
          runs.back().first + runs.back().count == first) {
        runs.back().count += n;
      } else {
        runs.push_back({start, n, first});
      }
    };
    for (std::size_t block = 0; block < order.size(); block += block_size) {
      const std::size_t n = std::min(block_size, order.size() - block);
      if (const std::uint32_t first = held(block, n)) {
        add(block, n, first);
        continue;
      }
      for (std::size_t piece = block; piece < block + n; piece += piece_size) {
        const std::size_t m = std::min(piece_size, block + n - piece);
        if (const std::uint32_t first = held(piece, m)) add(piece, m, first);
      }
    }
    return fresh.runs;
  }

  std::size_t size() const noexcept override { return values_.size(); }
  std::span<const Entity> entities() const noexcept override { return entities_; }
  Tick added_tick(std::uint32_t index) const noexcept override {
    return contains(index) ? added_[sparse_[index] - 1] : 0;
  }
  Tick changed_tick(std::uint32_t index) const noexcept override {
    return contains(index) ? changed_[sparse_[index] - 1] : 0;
  }

 private:
  std::vector<std::uint32_t> sparse_;  // dense position + 1, 0 when absent
  std::vector<Entity> entities_;
  std::vector<T> values_;
  std::vector<Tick> added_;
  std::vector<Tick> changed_;

  struct Alignment {
    const ComponentStore* driver;
    std::uint64_t driver_layout;
    std::uint64_t layout;
    std::vector<Run> runs;
  };
  static constexpr std::size_t max_alignments = 4;
  static constexpr std::size_t block_size = 16384;
  static constexpr std::size_t piece_size = 512;
  std::vector<Alignment> alignments_;
};

}  // namespace quor_engine::ecs
