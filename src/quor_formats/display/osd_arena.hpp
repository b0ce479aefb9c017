#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

// The memory a read display scene keeps: every stream of its meshes and every material's
// constants sit in one arena that the scene and each piece holding a view of it share, so a
// small scene costs a few allocations rather than several a node, and a scene, node, mesh or
// material copied or moved anywhere keeps what it views alive. The arena is written while the
// scene is read and only read afterwards.
namespace quor_formats::osd {

class Arena {
 public:
  // A first block of `first_block` bytes (rounded up); later blocks double.
  explicit Arena(std::size_t first_block = 0) : next_size_(std::max<std::size_t>(first_block, 256)) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Room for `count` values of a trivially copyable `T`, left uninitialised; it stays where it is
  // for the arena's life.
  template <class T>
  T* take(std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));
    const std::size_t bytes = count * sizeof(T);
    std::size_t pad = (alignof(T) - reinterpret_cast<std::uintptr_t>(next_) % alignof(T)) % alignof(T);
    if (next_ == nullptr || pad + bytes > left_) {
      const std::size_t size = std::max(bytes, next_size_);
      // Default-initialised: the reader writes every byte it hands out.
      blocks_.emplace_back(new std::byte[size]);
      next_ = blocks_.back().get();
      left_ = size;
      next_size_ = 2 * size;
      pad = 0;
    }
    T* const out = reinterpret_cast<T*>(next_ + pad);
    next_ += pad + bytes;
    left_ -= pad + bytes;
    return out;
  }

  // A copy of `values` kept here.
  template <class T>
  std::span<const T> copy(std::span<const T> values) {
    if (values.empty()) return {};
    T* const out = take<T>(values.size());
    std::memcpy(out, values.data(), values.size_bytes());
    return {out, values.size()};
  }

 private:
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_size_;
};

// What keeps a read scene's views alive: shared by the scene and each piece that views it.
using Storage = std::shared_ptr<const Arena>;

// A read-only run of values kept by an arena, read as the vector it replaces was: size, index,
// iteration, comparison. A reader that needs its own copy makes one (`std::vector(run.begin(),
// run.end())`).
template <class T>
class Run {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using const_iterator = const T*;
  using iterator = const T*;
  using const_reference = const T&;
  using reference = const T&;

  constexpr Run() = default;
  constexpr Run(const T* data, std::size_t size) : data_(data), size_(size) {}
  constexpr Run(std::span<const T> values) : data_(values.data()), size_(values.size()) {}

  constexpr const T* data() const { return data_; }
  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  constexpr const T* begin() const { return data_; }
  constexpr const T* end() const { return data_ + size_; }
  constexpr const T& operator[](std::size_t i) const { return data_[i]; }
  constexpr const T& front() const { return data_[0]; }
  constexpr const T& back() const { return data_[size_ - 1]; }
  constexpr operator std::span<const T>() const { return {data_, size_}; }
  std::span<const T> span() const { return {data_, size_}; }

  friend bool operator==(const Run& a, const Run& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }
  friend bool operator==(const Run& a, const std::vector<T>& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

 private:
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quor_formats::osd
