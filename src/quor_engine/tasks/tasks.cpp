#include "quor_engine/tasks/tasks.hpp"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quor_engine::tasks {

struct ComputePool::State {
  PoolSettings settings;
  std::mutex lock;
  std::condition_variable wake;
  std::deque<std::move_only_function<void()>> queue;
  bool stopping = false;
  std::vector<pthread_t> threads;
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

void* worker_main(void* raw) {
  auto& state = *static_cast<ComputePool::State*>(raw);
  name_this_thread(state.settings.thread_name);
  std::unique_lock hold(state.lock);
  for (;;) {
    state.wake.wait(hold, [&] { return state.stopping || !state.queue.empty(); });
    if (state.queue.empty()) return nullptr;  // stopping, and nothing left to do
    auto job = std::move(state.queue.front());
    state.queue.pop_front();
    hold.unlock();
    job();
    hold.lock();
  }
}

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
  {
    const std::lock_guard hold(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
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
    const std::lock_guard hold(pool.lock);
    if (fault && (!fault_ || index < fault_index_)) {
      fault_ = std::move(fault);
      fault_index_ = index;
    }
    if (--pending_ == 0) pool.wake.notify_all();
  };
  {
    const std::lock_guard hold(pool.lock);
    ++pending_;
    pool.queue.emplace_back(std::move(job));
  }
  pool.wake.notify_one();
}

void ComputePool::spawn_detached(std::move_only_function<void()> task) {
  {
    const std::lock_guard hold(state_->lock);
    state_->queue.emplace_back(std::move(task));
  }
  state_->wake.notify_one();
}

void ComputePool::run_scope(const std::function<void(Scope&)>& body) {
  Scope scope(*state_);
  std::exception_ptr body_fault;
  try {
    body(scope);
  } catch (...) {
    body_fault = std::current_exception();
  }
  std::unique_lock hold(state_->lock);
  while (scope.pending_ > 0) {
    if (!state_->queue.empty()) {
      auto job = std::move(state_->queue.front());
      state_->queue.pop_front();
      hold.unlock();
      job();
      hold.lock();
    } else {
      state_->wake.wait(hold);
    }
  }
  std::exception_ptr fault = std::move(scope.fault_);
  hold.unlock();
  if (body_fault) std::rethrow_exception(body_fault);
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
std::mutex process_pool_creation;
}  // namespace

ComputePool* compute_pool() noexcept { return process_pool.load(std::memory_order_acquire); }

ComputePool& init_compute_pool(const std::function<PoolSettings()>& settings) {
  if (ComputePool* pool = compute_pool()) return *pool;
  const std::lock_guard hold(process_pool_creation);
  if (ComputePool* pool = compute_pool()) return *pool;
  // Never deleted: the pool serves the whole process, and its workers may still be parked on it
  // while static objects are torn down at exit.
  auto* pool = new ComputePool(settings());
  process_pool.store(pool, std::memory_order_release);
  return *pool;
}

}  // namespace quor_engine::tasks
