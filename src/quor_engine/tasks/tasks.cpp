#include "quor_engine/tasks/tasks.hpp"

#include <pthread.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sched.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace quor_engine::tasks {

namespace {

// One queued piece of work. `owner` marks the helpers of one fork-join, so that the caller can
// take back those no worker has started once its chunks are all claimed.
struct Job {
  std::move_only_function<void()> run;
  const void* owner = nullptr;
};

// How long an idle thread keeps looking for work before it sleeps. Spinning longer (0.1 to
// 0.2 ms) made a 20-car tick slower on a loaded machine, whose other programs then wait for the
// processors the workers keep.
constexpr auto spin_time = std::chrono::microseconds(50);

inline void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#else
  std::this_thread::yield();
#endif
}

// Spins until `ready()` holds or the spin time is up; says which.
template <class Ready>
bool spin_until(Ready&& ready) {
  const auto until = std::chrono::steady_clock::now() + spin_time;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

// A word threads sleep on until it changes, and wake-ups that cost a system call only when
// someone sleeps: `sleepers` is raised before the sleeper's last look at what it waits for.
class Bell {
 public:
  std::uint32_t value() const noexcept { return word_.load(); }

  // Sleeps while the word still holds `seen`; the caller has raised `sleepers` and looked again.
  void sleep(std::uint32_t seen) noexcept {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
#else
    word_.wait(seen);
#endif
  }

  // Changes the word and wakes up to `count` sleepers.
  void ring(int count) noexcept {
    word_.fetch_add(1);
    if (sleepers.load() == 0) return;
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word_), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
#else
    if (count == 1) {
      word_.notify_one();
    } else {
      word_.notify_all();
    }
#endif
  }

  std::atomic<int> sleepers{0};

 private:
  static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
  std::atomic<std::uint32_t> word_{0};
};

// Sleeps on `bell` until `ready()` holds, looking again after every wake-up.
template <class Ready>
void sleep_until(Bell& bell, Ready&& ready) {
  for (;;) {
    bell.sleepers.fetch_add(1);
    const std::uint32_t seen = bell.value();
    if (ready()) {
      bell.sleepers.fetch_sub(1);
      return;
    }
    bell.sleep(seen);
    bell.sleepers.fetch_sub(1);
    if (ready()) return;
  }
}

// The queue of jobs: a ring over room that grows when it is full and is never given back, so a
// pool that hands out work every tick asks nothing of the heap once it has seen its busiest tick.
class JobRing {
 public:
  JobRing() : slots_(64) {}

  bool empty() const noexcept { return size_ == 0; }

  void push_back(Job job) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()] = std::move(job);
    ++size_;
  }

  Job pop_front() {
    Job job = std::move(slots_[head_]);
    slots_[head_] = Job{};
    head_ = (head_ + 1) % slots_.size();
    --size_;
    return job;
  }

  // Removes the jobs of `owner`, the others keeping their order; returns how many went.
  std::size_t remove_owned_by(const void* owner) {
    const std::size_t room = slots_.size();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      Job& job = slots_[(head_ + i) % room];
      if (job.owner == owner) continue;
      if (kept != i) slots_[(head_ + kept) % room] = std::move(job);
      ++kept;
    }
    for (std::size_t i = kept; i < size_; ++i) slots_[(head_ + i) % room] = Job{};
    const std::size_t taken = size_ - kept;
    size_ = kept;
    return taken;
  }

 private:
  void grow() {
    std::vector<Job> larger(slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
    slots_ = std::move(larger);
    head_ = 0;
  }

  std::vector<Job> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace

// The pool's one open fork-join that idle workers join without the queue: its chunks are claimed
// by their flags (or through `next`) and counted done through `completed`, with no lock and no job
// a chunk. `generation` is odd while a fork-join is open; a worker that joins counts itself in
// `users`, checks that the generation it saw is still the one open and takes one of its `seats`.
// The caller closes the fork-join and then waits for `users` to fall to zero, so no worker reads
// the record afterwards. The counters each sit on their own cache line, apart from the generation
// the idle workers watch.
struct Broadcast {
  alignas(64) std::atomic<std::uint64_t> generation{0};
  alignas(64) std::atomic<bool> busy{false};  // held by the caller of the open fork-join
  std::atomic<std::ptrdiff_t> seats{0};       // the workers the open fork-join still takes
  // Counted by every worker that joins, twice: on a line of its own, apart from the caller's.
  alignas(64) std::atomic<std::size_t> users{0};
  alignas(64) std::atomic<std::size_t> next{0};
  alignas(64) std::atomic<std::size_t> completed{0};
  // With no more chunks than this, each chunk is claimed by its own flag, and each thread first
  // takes the chunks that fall to it (every `participants`-th from its own place), so that a
  // fork-join made again over the same items gives each thread the items it had the last time,
  // whose data are still in its cache; only then does it take whatever the others have not
  // started. Past this many, the chunks are claimed in order through `next`.
  static constexpr std::size_t owned_chunks = 256;
  // The flags of the chunks that fall to one place sit on a line of their own, when the places
  // and their chunks fit (`lined`): each thread then claims its own chunks on its own line, and
  // only a thread taking another's chunk touches that line.
  static constexpr std::size_t places_lined = 64;
  static constexpr std::size_t line_flags = 64;
  struct alignas(64) Line {
    std::array<std::atomic<std::uint8_t>, line_flags> flags{};
  };
  std::array<Line, places_lined> lines{};
  alignas(64) std::array<std::atomic<std::uint8_t>, owned_chunks> claimed{};
  // Written by the caller before the generation opens, read by the workers once they joined it.
  alignas(64) std::size_t count = 0;
  std::size_t chunks = 0;
  std::size_t participants = 1;
  bool lined = false;
  bool every = false;  // every worker has a seat: none counts itself through `seats`
  void* body = nullptr;
  void (*call)(void*, std::size_t, std::size_t) = nullptr;
  std::mutex fault_lock;
  std::size_t fault_chunk = 0;
  std::exception_ptr fault;  // guarded by fault_lock

  bool open(std::uint64_t g) const noexcept { return (g & 1) != 0; }

  // The claim flag of chunk k (of no more than `owned_chunks`).
  std::atomic<std::uint8_t>& flag(std::size_t k) noexcept {
    return lined ? lines[k % participants].flags[k / participants] : claimed[k];
  }
};

struct ComputePool::State {
  PoolSettings settings;
  Broadcast broadcast;
  std::mutex lock;
  JobRing queue;                        // guarded by lock
  std::atomic<std::size_t> queued{0};   // the queue's length, read without the lock
  Bell posted;    // rung after every push, and to stop; idle workers sleep on it
  Bell finished;  // rung when a scope's or a fork-join's last helper ends
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> started{0};  // the workers that took their place
  // Idle workers spinning, not asleep: an open fork-join wakes sleepers only for the seats these
  // leave. A count off by one for a moment costs a wake-up or a helper, never a chunk.
  alignas(64) std::atomic<std::size_t> spinning{0};
  std::vector<pthread_t> threads;

  void push(Job job) {
    {
      const std::lock_guard hold(lock);
      queue.push_back(std::move(job));
      queued.fetch_add(1);
    }
    posted.ring(1);
  }

  // Queues `copies` jobs made by make(), under one lock and with one wake-up.
  template <class Make>
  void push_many(std::size_t copies, Make&& make) {
    {
      const std::lock_guard hold(lock);
      for (std::size_t i = 0; i < copies; ++i) queue.push_back(make());
      queued.fetch_add(copies);
    }
    // As many workers woken as there are jobs: the others stay asleep.
    posted.ring(static_cast<int>(std::min<std::size_t>(copies, 1 << 20)));
  }

  std::optional<Job> pop() {
    if (queued.load() == 0) return std::nullopt;
    const std::lock_guard hold(lock);
    if (queue.empty()) return std::nullopt;
    Job job = queue.pop_front();
    queued.fetch_sub(1);
    return job;
  }

  // Takes back the queued jobs of `owner` that nobody has started; returns how many.
  std::size_t withdraw(const void* owner) {
    const std::lock_guard hold(lock);
    const std::size_t taken = queue.remove_owned_by(owner);
    queued.fetch_sub(taken);
    return taken;
  }

  // Returns once `done()` holds, spinning first and then sleeping on `finished`.
  template <class Done>
  void wait_for(Done&& done) {
    if (spin_until(done)) return;
    sleep_until(finished, done);
  }

  void signal_finished() { finished.ring(std::numeric_limits<int>::max()); }
};

namespace {

// Linux keeps at most 15 bytes of a thread name; macOS keeps 63.
void name_this_thread(const std::string& name) {
  if (name.empty()) return;
#if defined(__APPLE__)
  pthread_setname_np(name.substr(0, 63).c_str());
#elif defined(__linux__)
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

// This thread's place among a fork-join's threads: 0 for a thread outside the pool, which is the
// caller, and 1 up for the workers.
thread_local std::size_t place = 0;

// Runs chunk k of the open fork-join; the caller counts it done.
void run_chunk(ComputePool::State& state, std::size_t k) {
  Broadcast& b = state.broadcast;
  try {
    b.call(b.body, k * b.count / b.chunks, (k + 1) * b.count / b.chunks);
  } catch (...) {
    const std::lock_guard hold(b.fault_lock);
    if (!b.fault || k < b.fault_chunk) {
      b.fault = std::current_exception();
      b.fault_chunk = k;
    }
  }
}

// Counts `done` chunks of the open fork-join done, once for all of them: every count is a write to
// the one line all its threads share.
void count_done(ComputePool::State& state, std::size_t done) {
  Broadcast& b = state.broadcast;
  if (done != 0 && b.completed.fetch_add(done) + done == b.chunks) state.signal_finished();
}

// Claims and runs chunks of the open fork-join until none is left.
void run_broadcast(ComputePool::State& state) {
  Broadcast& b = state.broadcast;
  const std::size_t chunks = b.chunks;
  std::size_t done = 0;
  if (chunks > Broadcast::owned_chunks) {
    for (std::size_t k; (k = b.next.fetch_add(1)) < chunks; ++done) run_chunk(state, k);
    count_done(state, done);
    return;
  }
  const auto claim = [&](std::size_t k) {
    std::atomic<std::uint8_t>& flag = b.flag(k);
    return flag.load() == 0 && flag.exchange(1) == 0;
  };
  // The chunks that fall to this thread are claimed one ahead: the next as the one before it
  // starts. Claimed only as each starts, the next was often taken by a thread that had run out
  // of its own a moment before this one would have reached it, which moves that item's data to
  // another processor and back again at the next fork-join, for no gain (the owner was about to
  // start it). Claimed all at once, a thread that loses its processor would hold all of them;
  // one ahead, the others still take over all but the one after the chunk it holds. A thread
  // that has not joined yet leaves its chunks to the others.
  std::size_t owned = 0;
  std::size_t own = place;
  const auto next_own = [&] {
    for (; own < chunks; own += b.participants) {
      if (claim(own)) {
        const std::size_t mine = own;
        own += b.participants;
        return mine;
      }
    }
    return chunks;
  };
  for (std::size_t current = next_own(); current < chunks; ++owned) {
    const std::size_t ahead = next_own();
    run_chunk(state, current);
    current = ahead;
  }
  // Counted once this thread has none of its own left, then once more for those it took from the
  // others: the fork-join ends no earlier for counting them one by one.
  count_done(state, owned);
  for (std::size_t k = 0; k < chunks; ++k) {
    if (claim(k)) {
      run_chunk(state, k);
      ++done;
    }
  }
  count_done(state, done);
}

// A worker joins the open fork-join of generation `g`, unless it has closed meanwhile.
void join_broadcast(ComputePool::State& state, std::uint64_t g) {
  Broadcast& b = state.broadcast;
  b.users.fetch_add(1);
  if (b.generation.load() == g && (b.every || b.seats.fetch_sub(1) > 0)) run_broadcast(state);
  b.users.fetch_sub(1);
}

void* worker_main(void* raw) {
  auto& state = *static_cast<ComputePool::State*>(raw);
  name_this_thread(state.settings.thread_name);
  place = state.started.fetch_add(1) + 1;
  // The last fork-join generation this worker joined: it is not joined twice.
  std::uint64_t joined = 0;
  const auto fresh = [&] {
    const std::uint64_t g = state.broadcast.generation.load();
    return state.broadcast.open(g) && g != joined;
  };
  for (;;) {
    if (const std::uint64_t g = state.broadcast.generation.load(); state.broadcast.open(g) && g != joined) {
      joined = g;
      join_broadcast(state, g);
      continue;
    }
    if (auto job = state.pop()) {
      job->run();
      continue;
    }
    if (state.stopping.load()) return nullptr;  // stopping, and nothing left to do
    const auto ready = [&] { return fresh() || state.queued.load() != 0 || state.stopping.load(); };
    state.spinning.fetch_add(1);
    const bool found = spin_until(ready);
    state.spinning.fetch_sub(1);
    if (found) continue;
    sleep_until(state.posted, ready);
  }
}

// One fork-join's shared record, on the caller's stack: the chunks are claimed through `next`,
// and the caller does not return before every helper that was started has left.
struct Chunks {
  std::size_t count = 0;
  std::size_t chunks = 0;
  void* body = nullptr;
  void (*call)(void*, std::size_t, std::size_t) = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> helpers{0};
  std::mutex fault_lock;
  std::size_t fault_chunk = 0;
  std::exception_ptr fault;  // guarded by fault_lock

  void work() {
    for (;;) {
      const std::size_t k = next.fetch_add(1);
      if (k >= chunks) return;
      try {
        call(body, k * count / chunks, (k + 1) * count / chunks);
      } catch (...) {
        const std::lock_guard hold(fault_lock);
        if (!fault || k < fault_chunk) {
          fault = std::current_exception();
          fault_chunk = k;
        }
      }
    }
  }
};

}  // namespace

ComputePool::ComputePool(PoolSettings settings) : state_(std::make_unique<State>()) {
  state_->settings = std::move(settings);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (state_->settings.stack_size != 0) {
    pthread_attr_setstacksize(&attributes, state_->settings.stack_size);
  }
  for (std::size_t i = 0; i < state_->settings.threads; ++i) {
    pthread_t thread;
    // A worker the system refuses to start is simply missing; the waiting caller still runs
    // every task of its scope, so work never hangs on an undersized pool.
    if (pthread_create(&thread, &attributes, worker_main, state_.get()) != 0) break;
    state_->threads.push_back(thread);
  }
  pthread_attr_destroy(&attributes);
}

ComputePool::~ComputePool() {
  state_->stopping.store(true);
  state_->posted.ring(std::numeric_limits<int>::max());
  for (pthread_t thread : state_->threads) pthread_join(thread, nullptr);
}

std::size_t ComputePool::thread_count() const noexcept { return state_->threads.size(); }

const PoolSettings& ComputePool::settings() const noexcept { return state_->settings; }

void Scope::spawn(std::move_only_function<void()> task) {
  const std::size_t index = spawned_++;
  ComputePool::State& pool = pool_;
  auto job = [this, &pool, index, task = std::move(task)]() mutable {
    std::exception_ptr fault;
    try {
      task();
    } catch (...) {
      fault = std::current_exception();
    }
    // Destroy what the task captured before the scope can end, since it may borrow from it.
    task = nullptr;
    if (fault) {
      const std::lock_guard hold(pool.lock);
      if (!fault_ || index < fault_index_) {
        fault_ = std::move(fault);
        fault_index_ = index;
      }
    }
    // The scope may end as soon as the count reaches zero: only the pool is touched after.
    if (pending_.fetch_sub(1) == 1) pool.signal_finished();
  };
  pending_.fetch_add(1);
  pool.push(Job{std::move(job), nullptr});
}

void ComputePool::spawn_detached(std::move_only_function<void()> task) {
  state_->push(Job{std::move(task), nullptr});
}

void ComputePool::run_scope(const std::function<void(Scope&)>& body) {
  Scope scope(*state_);
  std::exception_ptr body_fault;
  try {
    body(scope);
  } catch (...) {
    body_fault = std::current_exception();
  }
  while (scope.pending_.load() > 0) {
    if (auto job = state_->pop()) {
      job->run();
      continue;
    }
    // Nothing left to help with: what remains is running on workers.
    state_->wait_for([&] { return scope.pending_.load() == 0 || state_->queued.load() != 0; });
  }
  std::exception_ptr fault;
  {
    const std::lock_guard hold(state_->lock);
    fault = std::move(scope.fault_);
  }
  if (body_fault) std::rethrow_exception(body_fault);
  if (fault) std::rethrow_exception(fault);
}

void ComputePool::run_chunks(std::size_t count, std::size_t chunks, void* body,
                             void (*call)(void*, std::size_t, std::size_t)) {
  if (count == 0) return;
  chunks = std::min(chunks, count);
  // No more threads than it takes to finish the chunks in as few rounds as all of them would: the
  // others would only wait (20 chunks on 15 threads take two rounds, as they do on 10), and every
  // thread more is one more that may lose its processor while it holds a chunk.
  const std::size_t most = std::min(chunks, thread_count() + 1);
  const std::size_t rounds = (chunks + most - 1) / most;
  const std::size_t helpers = (chunks + rounds - 1) / rounds - 1;
  if (chunks <= 1 || helpers == 0) {
    // No one to share with: the whole range on this thread, in chunk order as the pool would.
    if (chunks <= 1) {
      call(body, 0, count);
      return;
    }
    std::exception_ptr fault;
    for (std::size_t k = 0; k < chunks; ++k) {
      try {
        call(body, k * count / chunks, (k + 1) * count / chunks);
      } catch (...) {
        if (!fault) fault = std::current_exception();
      }
    }
    if (fault) std::rethrow_exception(fault);
    return;
  }
  State& state = *state_;
  if (bool expected = false; state.broadcast.busy.compare_exchange_strong(expected, true)) {
    // The open fork-join takes every worker it has a chunk for, not only as many as the rounds
    // need: a worker left out goes to sleep after its spin, and the next fork-join's wake-up then
    // costs the caller a system call, while the seats it races for hand the items to other
    // threads from one fork-join to the next.
    run_broadcast_chunks(count, chunks, most - 1, body, call);
    return;
  }
  // Another fork-join holds the open one (this one is nested in it, or runs beside it on another
  // thread): the helpers go through the queue.
  Chunks shared;
  shared.count = count;
  shared.chunks = chunks;
  shared.body = body;
  shared.call = call;
  shared.helpers.store(helpers);
  state.push_many(helpers, [&] {
    return Job{[&shared, &state] {
                 shared.work();
                 // The fork-join may end as soon as the count reaches zero: only the pool is
                 // touched after.
                 if (shared.helpers.fetch_sub(1) == 1) state.signal_finished();
               },
               &shared};
  });
  shared.work();
  // Every chunk is claimed: the helpers nobody started have nothing left to do.
  if (const std::size_t withdrawn = state.withdraw(&shared); withdrawn != 0) shared.helpers.fetch_sub(withdrawn);
  state.wait_for([&] { return shared.helpers.load() == 0; });
  if (shared.fault) std::rethrow_exception(shared.fault);
}

void ComputePool::run_broadcast_chunks(std::size_t count, std::size_t chunks, std::size_t helpers, void* body,
                                       void (*call)(void*, std::size_t, std::size_t)) {
  State& state = *state_;
  Broadcast& b = state.broadcast;
  b.count = count;
  b.chunks = chunks;
  b.body = body;
  b.call = call;
  b.fault = nullptr;
  b.fault_chunk = 0;
  b.participants = helpers + 1;
  b.lined = b.participants <= Broadcast::places_lined &&
            (chunks + b.participants - 1) / b.participants <= Broadcast::line_flags;
  b.seats.store(static_cast<std::ptrdiff_t>(helpers));
  b.every = helpers >= state.threads.size();
  if (chunks <= Broadcast::owned_chunks) {
    for (std::size_t k = 0; k < chunks; ++k) b.flag(k).store(0, std::memory_order_relaxed);
  }
  b.next.store(0);
  b.completed.store(0);
  b.generation.fetch_add(1);  // open
  // Sleeping workers are woken only for the seats the spinning ones leave: those are watching
  // the generation and join by themselves, so a fork-join that follows another closely costs no
  // system call.
  if (const std::size_t spinning = state.spinning.load(); spinning < helpers) {
    state.posted.ring(static_cast<int>(helpers - spinning));
  }
  run_broadcast(state);
  state.wait_for([&] { return b.completed.load() == chunks; });
  b.generation.fetch_add(1);  // closed
  // A worker that joined after the last chunk was claimed leaves at once; it may still be between
  // counting itself and leaving.
  for (int spins = 0; b.users.load() != 0; ++spins) {
    if (spins < 1024) {
      relax();
    } else {
      std::this_thread::yield();
    }
  }
  std::exception_ptr fault = std::move(b.fault);
  b.busy.store(false);
  if (fault) std::rethrow_exception(fault);
}

std::optional<std::size_t> available_parallelism() noexcept {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
#endif
  const unsigned count = std::thread::hardware_concurrency();
  if (count == 0) return std::nullopt;
  return count;
}

namespace {
std::atomic<ComputePool*> process_pool{nullptr};

// Once the process works on several threads, every large block the allocator hands back to the
// system (an unmapped block, a trimmed heap) stops all the threads' processors to flush their
// address translations, and the next allocation faults its pages in again. The simulation frees
// and allocates blocks of a few hundred kilobytes every tick, so freed memory stays with the
// process: blocks up to 32 MiB come from the heap, and a heap is trimmed only past 256 MiB free.
void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}
std::mutex process_pool_creation;
}  // namespace

ComputePool* compute_pool() noexcept { return process_pool.load(std::memory_order_acquire); }

ComputePool& init_compute_pool(const std::function<PoolSettings()>& settings) {
  if (ComputePool* pool = compute_pool()) return *pool;
  const std::lock_guard hold(process_pool_creation);
  if (ComputePool* pool = compute_pool()) return *pool;
  keep_freed_memory();
  // Never deleted: the pool serves the whole process, and its workers may still be parked on it
  // while static objects are torn down at exit.
  auto* pool = new ComputePool(settings());
  process_pool.store(pool, std::memory_order_release);
  return *pool;
}

}  // namespace quor_engine::tasks
