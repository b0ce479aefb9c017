#pragma once

#include <atomic>

// Working arrays a record keeps so that repeated work reuses their storage. They carry nothing
// from one use to the next, so a copy of the record starts without them rather than paying for a
// copy of storage it would only overwrite. They live behind one pointer, made on first use, so
// that moving the record stays as cheap as it was without them.
//
// Work on a copy of a record that is only read (an advance that leaves its world alone) can
// borrow the arrays of the record it copied and hand them back when it is done, so that advancing
// the same record again and again reuses one set. The pointer is exchanged atomically: a record
// read from several threads at once lends its arrays to one of them, and the others make their own.
namespace quor_world::scratch {

template <class T>
class Kept {
 public:
  Kept() = default;
  Kept(const Kept&) noexcept {}
  // A move has both records to itself, as any change of a record does, so it needs no atomic
  // exchange (a locked instruction): records move several times an advance.
  Kept(Kept&& other) noexcept : value_(other.take()) {}
  Kept& operator=(const Kept&) noexcept { return *this; }
  Kept& operator=(Kept&& other) noexcept {
    if (this != &other) {
      T* value = other.take();
      delete value_.load(std::memory_order_relaxed);
      value_.store(value, std::memory_order_relaxed);
    }
    return *this;
  }
  ~Kept() { delete value_.load(); }

  T& get() {
    T* value = value_.load(std::memory_order_relaxed);
    if (value == nullptr) [[unlikely]] value = make();
    return *value;
  }

  // Takes the arrays `from` holds, if any; `from` is left without them. Only `from` may be read by
  // other threads: this record is being changed, so it is the caller's alone, as in a move.
  void borrow(const Kept& from) noexcept {
    T* lent = from.value_.exchange(nullptr, std::memory_order_acq_rel);
    delete take();
    value_.store(lent, std::memory_order_relaxed);
  }

  // Gives these arrays to `to` unless it has made its own meanwhile; this record is left without
  // them. As in `borrow`, only `to` needs the atomic exchange.
  void give_back(const Kept& to) noexcept {
    T* value = take();
    T* empty = nullptr;
    if (value != nullptr && !to.value_.compare_exchange_strong(empty, value, std::memory_order_acq_rel)) delete value;
  }

 private:
  // The first use only: out of line, so that each `get` on an advance's way is a load and a test.
  [[gnu::cold, gnu::noinline]] T* make() {
    T* value = new T();
    value_.store(value, std::memory_order_relaxed);
    return value;
  }
  T* take() noexcept {
    T* value = value_.load(std::memory_order_relaxed);
    value_.store(nullptr, std::memory_order_relaxed);
    return value;
  }

  // Lending changes only which record holds the arrays, never what any record reads.
  mutable std::atomic<T*> value_{nullptr};
};

// A list lent to another for a scope: the two trade places now and again when the scope ends,
// however it is left, so that the lender's list (and its room) comes home on every path.
template <typename List>
class Lent {
 public:
  Lent(List& owner, List& borrower) noexcept : owner_(owner), borrower_(borrower) { owner_.swap(borrower_); }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  ~Lent() { owner_.swap(borrower_); }

 private:
  List& owner_;
  List& borrower_;
};

}  // namespace quor_world::scratch
