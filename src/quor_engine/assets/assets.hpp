#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// Typed asset stores. An asset is addressed by a handle: either a dense index with a generation
// (assets added at run time) or a fixed identifier chosen by the program (assets registered
// under a known id). Stores hold values only; loaders read the bytes elsewhere.
namespace quor_engine::assets {

template <class T>
struct Handle {
  struct Index {
    std::uint32_t index = 0;
    std::uint32_t generation = 0;
    friend constexpr bool operator==(Index, Index) = default;
  };
  struct Id {
    std::uint64_t value = 0;
    friend constexpr bool operator==(Id, Id) = default;
  };
  std::variant<Index, Id> address;

  static Handle fixed(std::uint64_t id) noexcept { return Handle{Id{id}}; }
  friend bool operator==(const Handle&, const Handle&) = default;
};

enum class EventKind : std::uint8_t { added, modified, removed };
template <class T>
struct AssetEvent {
  EventKind kind;
  Handle<T> handle;
};

template <class T>
class Assets {
 public:
  Handle<T> add(T value) {
    std::uint32_t index;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
      slots_[index].value = std::move(value);
    } else {
      index = static_cast<std::uint32_t>(slots_.size());
      slots_.push_back(Slot{std::move(value), 0});
    }
    const Handle<T> handle{typename Handle<T>::Index{index, slots_[index].generation}};
    events_.push_back({EventKind::added, handle});
    return handle;
  }
  // Registers or replaces the asset under a fixed id.
  Handle<T> insert(std::uint64_t id, T value) {
    const Handle<T> handle = Handle<T>::fixed(id);
    auto [it, inserted] = by_id_.insert_or_assign(id, std::move(value));
    (void)it;
    events_.push_back({inserted ? EventKind::added : EventKind::modified, handle});
    return handle;
  }

  const T* get(const Handle<T>& handle) const noexcept { return const_cast<Assets*>(this)->find(handle); }
  // Mutable access counts as a modification.
  T* get_mut(const Handle<T>& handle) {
    T* found = find(handle);
    if (found != nullptr) events_.push_back({EventKind::modified, handle});
    return found;
  }
  bool contains(const Handle<T>& handle) const noexcept { return get(handle) != nullptr; }

  std::optional<T> remove(const Handle<T>& handle) {
    std::optional<T> out;
    if (const auto* index = std::get_if<typename Handle<T>::Index>(&handle.address)) {
      if (find(handle) == nullptr) return out;
      Slot& slot = slots_[index->index];
      out = std::move(slot.value);
      slot.value.reset();
      ++slot.generation;
      free_.push_back(index->index);
    } else {
      auto it = by_id_.find(std::get<typename Handle<T>::Id>(handle.address).value);
      if (it == by_id_.end()) return out;
      out = std::move(it->second);
      by_id_.erase(it);
    }
    events_.push_back({EventKind::removed, handle});
    return out;
  }

  // Every asset, the index-addressed ones first (in index order), then those with a fixed id
  // (in id order).
  template <class F>
  void for_each(F&& fn) const {
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].value) fn(Handle<T>{typename Handle<T>::Index{i, slots_[i].generation}}, *slots_[i].value);
    }
    for (const auto& [id, value] : by_id_) fn(Handle<T>::fixed(id), value);
  }
  std::size_t size() const noexcept { return (slots_.size() - free_.size()) + by_id_.size(); }

  // The events since the last call, oldest first.
  std::vector<AssetEvent<T>> take_events() { return std::exchange(events_, {}); }
  bool has_events() const noexcept { return !events_.empty(); }

 private:
  struct Slot {
    std::optional<T> value;
    std::uint32_t generation = 0;
  };
  T* find(const Handle<T>& handle) noexcept {
    if (const auto* index = std::get_if<typename Handle<T>::Index>(&handle.address)) {
      if (index->index >= slots_.size()) return nullptr;
      Slot& slot = slots_[index->index];
      return slot.value && slot.generation == index->generation ? &*slot.value : nullptr;
    }
    auto it = by_id_.find(std::get<typename Handle<T>::Id>(handle.address).value);
    return it == by_id_.end() ? nullptr : &it->second;
  }

  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::map<std::uint64_t, T> by_id_;
  std::vector<AssetEvent<T>> events_;
};

}  // namespace quor_engine::assets
