#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// An unbounded multi-producer, single-consumer channel from the game side to one decoder on the
// audio output thread. Any number of senders (copies of one `Sender`, on any threads) append;
// the one `Receiver` takes messages without blocking, in the order they were sent. Each
// producer's messages therefore arrive in its own order.
//
// The receiving side never waits, allocates or frees: senders serialise among themselves on a
// mutex the receiver never touches, the queue is a linked list whose consumed nodes go back to
// the senders through a lock-free list, and a message's storage is reused by a later send. A
// message is moved out to the receiver, so what it owns is released wherever the receiver's
// caller drops it. Once the receiver is gone, sends are refused and their messages dropped.
namespace quor_engine::audio::channel {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct Node {
  std::atomic<Node*> next{nullptr};
  Node* free_next = nullptr;
  // Holds the message while queued; after the receiver has moved it out, the moved-from value
  // stays until a sender reuses the node, so it is destroyed on the sending side.
  std::optional<T> value;
};

template <class T>
class State {
 public:
  State() : head_(new Node<T>), tail_(head_) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    delete_list_by_next(head_);
    delete_list_by_free(returned_.load(std::memory_order_acquire));
    delete_list_by_free(spare_);
  }

  bool send(T message) {
    if (!receiver_alive_.load(std::memory_order_acquire)) return false;
    const std::lock_guard hold(send_lock_);
    Node<T>* node = take_spare();
    node->value.emplace(std::move(message));
    node->next.store(nullptr, std::memory_order_relaxed);
    // Publishing the link hands the node, with its value, to the receiver.
    tail_->next.store(node, std::memory_order_release);
    tail_ = node;
    return true;
  }

  // Receiver side only.
  std::optional<T> try_receive() noexcept {
    Node<T>* next = head_->next.load(std::memory_order_acquire);
    if (next == nullptr) return std::nullopt;
    std::optional<T> out(std::move(*next->value));
    // `next` becomes the list's head; the old head is done with and goes back to the senders.
    // It is never the tail, since `next` follows it.
    Node<T>* done = head_;
    head_ = next;
    Node<T>* top = returned_.load(std::memory_order_relaxed);
    do {
      done->free_next = top;
    } while (!returned_.compare_exchange_weak(top, done, std::memory_order_release, std::memory_order_relaxed));
    return out;
  }

  void receiver_gone() noexcept { receiver_alive_.store(false, std::memory_order_release); }

 private:
  // Under the send lock. The senders take the returned list whole, so the receiver only ever
  // pushes onto it and no node is popped by two threads.
  Node<T>* take_spare() {
    if (spare_ == nullptr) spare_ = returned_.exchange(nullptr, std::memory_order_acquire);
    if (spare_ == nullptr) return new Node<T>;
    Node<T>* node = spare_;
    spare_ = node->free_next;
    node->free_next = nullptr;
    return node;
  }
  static void delete_list_by_next(Node<T>* node) noexcept {
    while (node != nullptr) {
      Node<T>* next = node->next.load(std::memory_order_relaxed);
      delete node;
      node = next;
    }
  }
  static void delete_list_by_free(Node<T>* node) noexcept {
    while (node != nullptr) {
      Node<T>* next = node->free_next;
      delete node;
      node = next;
    }
  }

  // Receiver side: the consumed head, whose `next` is the first queued message.
  Node<T>* head_;
  // Sender side, under send_lock_.
  Node<T>* tail_;
  Node<T>* spare_ = nullptr;
  std::mutex send_lock_;
  std::atomic<Node<T>*> returned_{nullptr};
  std::atomic<bool> receiver_alive_{true};
};

}  // namespace detail

template <class T>
class Sender {
 public:
  // Appends a message; false when the receiver is gone (the message is then dropped).
  bool send(T message) const { return state_->send(std::move(message)); }

 private:
  explicit Sender(std::shared_ptr<detail::State<T>> state) noexcept : state_(std::move(state)) {}
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The oldest message not yet received, or nothing when none is waiting. Never blocks.
  std::optional<T> try_receive() noexcept { return state_ ? state_->try_receive() : std::nullopt; }

 private:
  explicit Receiver(std::shared_ptr<detail::State<T>> state) noexcept : state_(std::move(state)) {}
  void release() noexcept {
    if (state_) state_->receiver_gone();
    state_.reset();
  }
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> unbounded();
  std::shared_ptr<detail::State<T>> state_;
};

// A new channel: its sending end (copy it for more producers) and its one receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quor_engine::audio::channel
