#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

// The compute task pool: a fixed set of named worker threads with a chosen stack size, scoped
// spawn-and-join, and a fork-join over a range cut into a few contiguous chunks. Tasks spawned in
// a scope may borrow the caller's data, because the scope does not end before every one of them
// has finished; while it waits, the calling thread runs queued tasks itself, so a scope makes
// progress even on a pool without workers and nested scopes cannot starve.
//
// An idle worker spins for a short while before it sleeps, so work handed out in quick
// succession (the stages of one simulation tick) finds it awake without a system call.
//
// The process keeps one such pool for all data-parallel work. It is created once, by whichever
// start-up path runs first, and lives until the process ends.
namespace quor_engine::tasks {

struct PoolSettings {
  std::size_t threads = 1;
  std::string thread_name;     // what the operating system shows for each worker
  std::size_t stack_size = 0;  // bytes per worker; 0 keeps the platform's default
};

class Scope;

class ComputePool {
 public:
  explicit ComputePool(PoolSettings settings);
  // Lets the workers finish the queue, then joins them. The process-wide pool is never destroyed.
  ~ComputePool();
  ComputePool(const ComputePool&) = delete;
  ComputePool& operator=(const ComputePool&) = delete;

  // Workers actually running: the requested count, unless the system refused to start some.
  std::size_t thread_count() const noexcept;
  const PoolSettings& settings() const noexcept;

  // Calls body(scope), then helps run queued tasks until every task spawned into the scope has
  // finished. A task that throws does not stop the others; once all are done, the exception of
  // the earliest-spawned task that threw is rethrown here (an exception of the body itself takes
  // precedence, also only after all tasks are done).
  template <class Body>
  void scope(Body&& body) {
    run_scope(std::function<void(Scope&)>(std::ref(body)));
  }

  // Calls body(begin, end) once for each of `chunks` contiguous ranges that together cover
  // [0, count) in order, and returns when all have returned. The calling thread takes chunks
  // itself and idle workers take the rest; with one chunk, or no workers, the body runs once on
  // the calling thread over the whole range. Which thread runs a chunk is not fixed, so the body
  // must write only what its own range owns. Once all chunks are done, the exception of the
  // lowest chunk that threw is rethrown here.
  //
  // One fork-join at a time is joined by the idle workers directly, with no lock and no queued
  // job: each thread first takes the chunks that fall to its place, so that the same items tend
  // to go to the same threads from one fork-join to the next, and then whatever is left. A
  // fork-join opened while that one is open (nested in it, or beside it on another thread) hands
  // its helpers out through the queue instead, and takes no more threads than it takes to
  // finish the chunks in as few rounds as all of them could. The open one is joined by every
  // worker it has a chunk for, so that none of them falls asleep between fork-joins that follow
  // each other closely.
  template <class Body>
  void for_chunks(std::size_t count, std::size_t chunks, Body&& body) {
    run_chunks(count, chunks, &body, [](void* raw, std::size_t begin, std::size_t end) {
      (*static_cast<std::remove_reference_t<Body>*>(raw))(begin, end);
    });
  }

  // Queues a task that nobody joins: it runs on a worker when one is free. A pool without
  // workers never runs it, so callers that need it done check thread_count() first.
  void spawn_detached(std::move_only_function<void()> task);

  struct State;

 private:
  void run_scope(const std::function<void(Scope&)>& body);
  void run_chunks(std::size_t count, std::size_t chunks, void* body,
                  void (*call)(void*, std::size_t, std::size_t));
  void run_broadcast_chunks(std::size_t count, std::size_t chunks, std::size_t helpers, void* body,
                            void (*call)(void*, std::size_t, std::size_t));
  std::unique_ptr<State> state_;
};

class Scope {
 public:
  // Queues one task. Tasks start in spawn order as workers (or the waiting caller) free up.
  void spawn(std::move_only_function<void()> task);

  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  friend class ComputePool;
  explicit Scope(ComputePool::State& pool) : pool_(pool) {}

  ComputePool::State& pool_;
  std::size_t spawned_ = 0;
  std::atomic<std::size_t> pending_{0};
  std::size_t fault_index_ = 0;  // guarded by the pool's lock
  std::exception_ptr fault_;     // guarded by the pool's lock
};

// The number of logical processors this process may run on, or nothing when the system does not
// say.
std::optional<std::size_t> available_parallelism() noexcept;

// The process-wide pool, or null while none has been created.
ComputePool* compute_pool() noexcept;

// Returns the process-wide pool, creating it first from `settings` when none exists. When it
// already exists, `settings` is not called and the pool is left as it is.
ComputePool& init_compute_pool(const std::function<PoolSettings()>& settings);

}  // namespace quor_engine::tasks
