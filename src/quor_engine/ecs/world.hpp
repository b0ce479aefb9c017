#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/ecs/messages.hpp"
#include "quor_engine/ecs/sparse_set.hpp"
#include "quor_engine/ecs/type_index.hpp"

namespace quor_engine::ecs {

class World;
class EntityCommands;

// Deferred changes to the world, queued by systems and applied in order at the end of the stage
// that queued them. Commands on an entity that is dead by then are dropped.
class Commands {
 public:
  explicit Commands(World& world) noexcept : world_(&world) {}

  // The entity exists at once (so its id can be used right away); its components arrive when
  // the commands are applied.
  EntityCommands spawn();
  template <class... C>
  EntityCommands spawn(C... components);
  EntityCommands entity(Entity entity);

  void queue(std::function<void(World&)> command) { queue_.push_back(std::move(command)); }
  template <class R>
  void insert_resource(R value);
  template <class R>
  void remove_resource();

  bool empty() const noexcept { return queue_.empty(); }

 private:
  friend class World;
  World* world_;
  std::vector<std::function<void(World&)>> queue_;
};

class EntityCommands {
 public:
  EntityCommands(Commands& commands, Entity entity) noexcept : commands_(&commands), entity_(entity) {}

  Entity id() const noexcept { return entity_; }
  template <class T>
  EntityCommands& insert(T value);
  template <class T>
  EntityCommands& remove();
  EntityCommands& despawn();
  // Despawns the entity with all its descendants.
  EntityCommands& despawn_recursive();
  EntityCommands& add_child(Entity child);
  // Spawns a child now (its components follow with the other commands) and returns it.
  EntityCommands spawn_child();
  // A custom command on this entity; it runs only if the entity is still alive.
  EntityCommands& queue(std::function<void(World&, Entity)> command);
  // Attaches a one-shot observer for the event type E (see World::trigger).
  template <class E>
  EntityCommands& observe(std::function<void(World&, Entity, const E&)> observer);

 private:
  Commands* commands_;
  Entity entity_;
};

// A component that is optional in a query: the query yields a pointer, null when it is absent.
template <class T>
struct Opt {};

// Why a single-entity query failed.
struct SingleError {
  enum class Kind { none, several };
  Kind kind;
  std::string_view message() const noexcept {
    return kind == Kind::none ? "query matched no entity, not exactly one"
                              : "query matched several entities, not exactly one";
  }
};

// The disabling marker: an entity that carries it is left out of every query unless the query
// asks for disabled entities too (`Query::including_disabled`). Its components stay where they
// are, and lookups by entity still find them; removing the marker brings the entity back.
struct Disabled {};

template <class... Ts>
class Query;

class World {
 public:
  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  // Entities.
  Entity spawn();
  template <class... C>
  Entity spawn_with(C... components) {
    const Entity entity = spawn();
    (insert(entity, std::move(components)), ...);
    return entity;
  }
  // Removes the entity and its components; it leaves its parent's children. Its own children
  // lose their parent but stay alive (use despawn_recursive for the whole subtree).
  bool despawn(Entity entity);
  bool alive(Entity entity) const noexcept;
  std::size_t entity_count() const noexcept { return alive_count_; }
  // Every live entity in slot order.
  std::vector<Entity> entities() const;

  // Components.
  template <class T>
  T* insert(Entity entity, T value) {
    if (!alive(entity)) return nullptr;
    return &store<T>().insert(entity, std::move(value), change_tick_);
  }
  template <class T>
  bool remove(Entity entity) {
    if (!alive(entity)) return false;
    auto* set = find_store<T>();
    if (set == nullptr || !set->erase(entity.index)) return false;
    note_removed(type_index<T>(), entity);
    return true;
  }
  template <class T>
  bool has(Entity entity) const noexcept {
    const auto* set = find_store<T>();
    return alive(entity) && set != nullptr && set->contains(entity.index);
  }
  template <class T>
  const T* get(Entity entity) const noexcept {
    const auto* set = find_store<T>();
    return alive(entity) && set != nullptr ? set->find(entity.index) : nullptr;
  }
  // Mutable access marks the component changed.
  template <class T>
  T* get_mut(Entity entity) noexcept {
    auto* set = find_store<T>();
    return alive(entity) && set != nullptr ? set->find_mut(entity.index, change_tick_) : nullptr;
  }
  // Writes only when the value differs, so an unchanged value stays unchanged for filters.
  template <class T>
  bool set_if_neq(Entity entity, const T& value) {
    auto* set = find_store<T>();
    const T* current = alive(entity) && set != nullptr ? set->find(entity.index) : nullptr;
    if (current == nullptr) return false;
    if (*current == value) return false;
    *set->find_mut(entity.index, change_tick_) = value;
    return true;
  }
  // Marks the component changed without writing it (for changes made through a const path).
  template <class T>
  void mark_changed(Entity entity) noexcept {
    auto* set = find_store<T>();
    if (alive(entity) && set != nullptr) set->mark_changed(entity.index, change_tick_);
  }
  template <class T>
  bool is_added(Entity entity) const noexcept {
    const auto* set = find_store<T>();
    return has<T>(entity) && set->added_tick(entity.index) > last_run_;
  }
  template <class T>
  bool is_changed(Entity entity) const noexcept {
    const auto* set = find_store<T>();
    return has<T>(entity) && set->changed_tick(entity.index) > last_run_;
  }
  // Entities whose component of this type was removed (or that died carrying it) since the
  // last frame began.
  template <class T>
  const std::vector<Entity>& removed() const {
    static const std::vector<Entity> none;
    const std::size_t index = type_index<T>();
    return index < removed_.size() ? removed_[index] : none;
  }

  // Resources: one value per type.
  template <class R>
  R& insert_resource(R value) {
    const std::size_t index = type_index<R>();
    if (index >= resources_.size()) resources_.resize(index + 1);
    auto& slot = resources_[index];
    if (slot) {
      static_cast<Box<R>&>(*slot).value = std::move(value);
      slot->changed = change_tick_;
    } else {
      slot = std::make_unique<Box<R>>(std::move(value), change_tick_);
    }
    return static_cast<Box<R>&>(*slot).value;
  }
  // Inserts only when absent; returns the value in place either way.
  template <class R, class... Args>
  R& insert_resource_if_absent(Args&&... args) {
    if (R* existing = resource_mut<R>()) return *existing;
    return insert_resource(R(std::forward<Args>(args)...));
  }
  template <class R>
  bool contains_resource() const noexcept {
    const std::size_t index = type_index<R>();
    return index < resources_.size() && resources_[index] != nullptr;
  }
  template <class R>
  const R* resource() const noexcept {
    const std::size_t index = type_index<R>();
    if (index >= resources_.size() || !resources_[index]) return nullptr;
    return &static_cast<const Box<R>&>(*resources_[index]).value;
  }
  // Mutable access marks the resource changed.
  template <class R>
  R* resource_mut() noexcept {
    const std::size_t index = type_index<R>();
    if (index >= resources_.size() || !resources_[index]) return nullptr;
    resources_[index]->changed = change_tick_;
    return &static_cast<Box<R>&>(*resources_[index]).value;
  }
  template <class R>
  std::optional<R> remove_resource() {
    const std::size_t index = type_index<R>();
    if (index >= resources_.size() || !resources_[index]) return std::nullopt;
    std::optional<R> value(std::move(static_cast<Box<R>&>(*resources_[index]).value));
    resources_[index].reset();
    return value;
  }
  template <class R>
  bool is_resource_changed() const noexcept {
    const std::size_t index = type_index<R>();
    return index < resources_.size() && resources_[index] && resources_[index]->changed > last_run_;
  }

  // Messages: the queue of a type exists from its first use and is updated every frame.
  template <class M>
  Messages<M>& messages() {
    const std::size_t index = type_index<M>();
    if (index >= queues_.size()) queues_.resize(index + 1);
    auto& slot = queues_[index];
    if (!slot) slot = std::make_unique<Messages<M>>();
    return static_cast<Messages<M>&>(*slot);
  }
  template <class M>
  void send(M message) {
    messages<M>().send(std::move(message));
  }
  // The frame's message update: every queue drops its older half, and the removed-component
  // lists start afresh.
  void update_messages();

  // Observers: one-shot callbacks on an entity, called when an event of their type is
  // triggered for it (a screenshot result, say). Each runs once and is then dropped; those of a
  // dead entity never run.
  template <class E>
  void observe(Entity entity, std::function<void(World&, Entity, const E&)> observer) {
    if (!alive(entity)) return;
    observers<E>().entries.push_back({entity, std::move(observer)});
  }
  // Calls and drops the observers of E on this entity, in the order they were attached; returns
  // how many ran.
  template <class E>
  std::size_t trigger(Entity entity, const E& event) {
    auto& list = observers<E>();
    std::vector<typename ObserverList<E>::Entry> due;
    std::erase_if(list.entries, [&](auto& entry) {
      if (entry.entity.index != entity.index) return false;
      // An observer of a slot's earlier occupant is stale: drop it unrun.
      if (entry.entity == entity) due.push_back(std::move(entry));
      return true;
    });
    if (!alive(entity)) return 0;
    for (auto& entry : due) entry.callback(*this, entity, event);
    return due.size();
  }

  // Commands.
  Commands& commands() noexcept { return commands_; }
  // Applies every queued command in order, including those queued while applying.
  void apply_commands();

  // Queries over components: T (mutable, marks changed), const T, Opt<T>, Opt<const T>.
  template <class... Ts>
  Query<Ts...> query() {
    return Query<Ts...>(*this);
  }

  // Change ticks. The scheduler calls begin_system before each system run with the tick at
  // which that system last ran; Added and Changed mean "after that tick".
  Tick change_tick() const noexcept { return change_tick_; }
  Tick last_run_tick() const noexcept { return last_run_; }
  Tick begin_system(Tick last_run) noexcept {
    last_run_ = last_run;
    return ++change_tick_;
  }

  template <class T>
  SparseSet<T>* find_store() noexcept {
    const std::size_t index = type_index<T>();
    return index < stores_.size() ? static_cast<SparseSet<T>*>(stores_[index].get()) : nullptr;
  }
  template <class T>
  const SparseSet<T>* find_store() const noexcept {
    const std::size_t index = type_index<T>();
    return index < stores_.size() ? static_cast<const SparseSet<T>*>(stores_[index].get()) : nullptr;
  }
  template <class T>
  SparseSet<T>& store() {
    const std::size_t index = type_index<T>();
    if (index >= stores_.size()) stores_.resize(index + 1);
    auto& slot = stores_[index];
    if (!slot) slot = std::make_unique<SparseSet<T>>();
    return static_cast<SparseSet<T>&>(*slot);
  }

 private:
  struct BoxBase {
    explicit BoxBase(Tick tick) noexcept : added(tick), changed(tick) {}
    virtual ~BoxBase() = default;
    Tick added;
    Tick changed;
  };
  template <class R>
  struct Box final : BoxBase {
    Box(R v, Tick tick) : BoxBase(tick), value(std::move(v)) {}
    R value;
  };

  void note_removed(std::size_t type, Entity entity);

  struct ObserverListBase {
    virtual ~ObserverListBase() = default;
  };
  template <class E>
  struct ObserverList final : ObserverListBase {
    struct Entry {
      Entity entity;
      std::function<void(World&, Entity, const E&)> callback;
    };
    std::vector<Entry> entries;
  };
  template <class E>
  ObserverList<E>& observers() {
    const std::size_t index = type_index<E>();
    if (index >= observers_.size()) observers_.resize(index + 1);
    auto& slot = observers_[index];
    if (!slot) slot = std::make_unique<ObserverList<E>>();
    return static_cast<ObserverList<E>&>(*slot);
  }

  std::vector<std::uint32_t> generations_;
  std::vector<bool> alive_;
  std::vector<std::uint32_t> free_;
  std::size_t alive_count_ = 0;
  std::vector<std::unique_ptr<ComponentStore>> stores_;
  std::vector<std::vector<Entity>> removed_;
  std::vector<std::unique_ptr<BoxBase>> resources_;
  std::vector<std::unique_ptr<MessageQueue>> queues_;
  std::vector<std::unique_ptr<ObserverListBase>> observers_;
  Commands commands_;
  Tick change_tick_ = 1;
  Tick last_run_ = 0;

  template <class... Ts>
  friend class Query;
};

namespace detail {

template <class T>
struct Term {
  using Component = T;
  using Ref = T&;
  static constexpr bool required = true;
  static constexpr bool mut = true;
};
template <class T>
struct Term<const T> {
  using Component = T;
  using Ref = const T&;
  static constexpr bool required = true;
  static constexpr bool mut = false;
};
template <class T>
struct Term<Opt<T>> {
  using Component = std::remove_const_t<T>;
  using Ref = T*;
  static constexpr bool required = false;
  static constexpr bool mut = !std::is_const_v<T>;
};

}  // namespace detail

// A view over the entities that carry every required component and pass the filters. Iteration
// follows the dense order of the smallest required store. A callback must not add or remove
// components of the queried types directly (use Commands); changing values is fine.
template <class... Ts>
class Query {
  using Stores = std::tuple<SparseSet<typename detail::Term<Ts>::Component>*...>;

 public:
  explicit Query(World& world) : world_(&world) {
    stores_ = Stores{world.find_store<typename detail::Term<Ts>::Component>()...};
    // While no entity is disabled the query keeps its unfiltered fast path.
    const SparseSet<Disabled>* disabled = world.find_store<Disabled>();
    if (disabled != nullptr && disabled->size() > 0) disabled_ = disabled;
  }

  // Disabled entities match too: for the module that puts entities to rest and wakes them.
  Query& including_disabled() {
    disabled_ = nullptr;
    return *this;
  }

  template <class T>
  Query& with() {
    filters_.push_back({world_->find_store<T>(), FilterKind::with});
    return *this;
  }
  template <class T>
  Query& without() {
    filters_.push_back({world_->find_store<T>(), FilterKind::without});
    return *this;
  }
  template <class T>
  Query& added() {
    filters_.push_back({world_->find_store<T>(), FilterKind::added});
    return *this;
  }
  template <class T>
  Query& changed() {
    filters_.push_back({world_->find_store<T>(), FilterKind::changed});
    return *this;
  }

  // fn(Entity, refs...) for each match.
  template <class F>
  void for_each(F&& fn) {
    const ComponentStore* driver = smallest();
    if (driver_missing_) return;
    if (driver != nullptr) {
      drive(driver, fn, std::index_sequence_for<Ts...>{});
    } else {
      for (const Entity entity : world_->entities()) {
        if (matches_stored(entity)) visit_matched(entity, fn);
      }
    }
  }

  // The matching entities, without touching their components (so nothing is marked changed).
  std::vector<Entity> entities() {
    std::vector<Entity> out;
    const ComponentStore* driver = smallest();
    if (driver_missing_) return out;
    if (driver != nullptr) {
      for (const Entity entity : driver->entities()) {
        if (matches_stored(entity)) out.push_back(entity);
      }
    } else {
      for (const Entity entity : world_->entities()) {
        if (matches_stored(entity)) out.push_back(entity);
      }
    }
    return out;
  }
  std::size_t count() { return entities().size(); }

  // The match for one entity, or nothing when it does not match.
  std::optional<std::tuple<typename detail::Term<Ts>::Ref...>> get(Entity entity) {
    if (!matches(entity)) return std::nullopt;
    return fetch(entity, std::index_sequence_for<Ts...>{});
  }

  // The only match, or the error that says there was not exactly one.
  [[nodiscard]] std::expected<std::tuple<Entity, typename detail::Term<Ts>::Ref...>, SingleError> single() {
    const std::vector<Entity> found = entities();
    if (found.empty()) return std::unexpected(SingleError{SingleError::Kind::none});
    if (found.size() > 1) return std::unexpected(SingleError{SingleError::Kind::several});
    return std::tuple_cat(std::tuple<Entity>(found.front()), fetch(found.front(), std::index_sequence_for<Ts...>{}));
  }

 private:
  enum class FilterKind { with, without, added, changed };
  struct Filter {
    const ComponentStore* store;
    FilterKind kind;
  };

  const ComponentStore* smallest() {
    const ComponentStore* best = nullptr;
    driver_missing_ = false;
    check_required(best, std::index_sequence_for<Ts...>{});
    for (const Filter& filter : filters_) {
      if (filter.kind != FilterKind::without && filter.store == nullptr) driver_missing_ = true;
    }
    return best;
  }

  template <std::size_t... I>
  void check_required(const ComponentStore*& best, std::index_sequence<I...>) {
    (
        [&] {
          using Term = detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>;
          if constexpr (Term::required) {
            const auto* store = std::get<I>(stores_);
            if (store == nullptr) {
              driver_missing_ = true;
            } else if (best == nullptr || store->size() < best->size()) {
              best = store;
            }
          }
        }(),
        ...);
  }

  // Entities taken from a store are alive (despawning empties every store of the entity), so
  // only the ids handed in from outside need the liveness check.
  bool matches(Entity entity) const { return world_->alive(entity) && matches_stored(entity); }

  bool matches_stored(Entity entity) const {
    return has_required(entity, std::index_sequence_for<Ts...>{}) && passes_filters(entity);
  }

  // A direct (not virtual) look-up: it runs for every entity a query meets while any is disabled.
  bool is_disabled(Entity entity) const noexcept {
    return disabled_ != nullptr && disabled_->SparseSet<Disabled>::contains(entity.index);
  }

  bool passes_filters(Entity entity) const {
    if (is_disabled(entity)) return false;
    const Tick since = world_->last_run_;
    for (const Filter& filter : filters_) {
      const bool present = filter.store != nullptr && filter.store->contains(entity.index);
      switch (filter.kind) {
        case FilterKind::with:
          if (!present) return false;
          break;
        case FilterKind::without:
          if (present) return false;
          break;
        case FilterKind::added:
          if (!present || filter.store->added_tick(entity.index) <= since) return false;
          break;
        case FilterKind::changed:
          if (!present || filter.store->changed_tick(entity.index) <= since) return false;
          break;
      }
    }
    return true;
  }

  template <std::size_t... I>
  bool has_required(Entity entity, std::index_sequence<I...>) const {
    return ([&] {
      using Term = detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>;
      if constexpr (Term::required) {
        const auto* store = std::get<I>(stores_);
        return store != nullptr && store->contains(entity.index);
      } else {
        return true;
      }
    }() && ...);
  }

  template <std::size_t... I>
  std::tuple<typename detail::Term<Ts>::Ref...> fetch(Entity entity, std::index_sequence<I...>) {
    return std::tuple<typename detail::Term<Ts>::Ref...>(fetch_one<I>(entity)...);
  }

  template <std::size_t I>
  typename detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>::Ref fetch_one(Entity entity) {
    using Term = detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>;
    auto* store = std::get<I>(stores_);
    const Tick tick = world_->change_tick_;
    if constexpr (Term::required) {
      if constexpr (Term::mut) {
        return *store->find_mut(entity.index, tick);
      } else {
        return *store->find(entity.index);
      }
    } else {
      if (store == nullptr) return nullptr;
      if constexpr (Term::mut) {
        return store->find_mut(entity.index, tick);
      } else {
        return store->find(entity.index);
      }
    }
  }

  // Runs the loop driven by the store `driver` is, chosen among the required terms at compile
  // time so the driver's own values are read by position with no lookup.
  template <class F, std::size_t... I>
  void drive(const ComponentStore* driver, F& fn, std::index_sequence<I...>) {
    (void)((drive_one<I>(driver, fn)) || ...);
  }
  template <std::size_t D, class F>
  bool drive_one(const ComponentStore* driver, F& fn) {
    using DriverTerm = detail::Term<std::tuple_element_t<D, std::tuple<Ts...>>>;
    if constexpr (!DriverTerm::required) {
      return false;
    } else {
      if (std::get<D>(stores_) != driver) return false;
      driven<D>(fn, std::index_sequence_for<Ts...>{});
      return true;
    }
  }

  // The driver's dense order, one lookup in each other store, the filters only when there are
  // any. Mutable terms mark their value changed as fetch_one does. Where every other store
  // holds a run of the driver's entities in the same order (as they do for entities spawned
  // with the same components), the run is handed over as plain contiguous arrays, which the
  // compiler vectorises; the runs are kept in the stores from one query to the next.
  template <std::size_t D, class F, std::size_t... I>
  void driven(F& fn, std::index_sequence<I...>) {
    using Views = std::tuple<typename SparseSet<typename detail::Term<Ts>::Component>::Dense...>;
    const Views views{dense_of<I>()...};
    const ComponentStore& driver = *std::get<D>(stores_);
    const std::span<const Entity> entities = driver.entities();
    const Entity* const order = entities.data();
    const std::size_t count = entities.size();
    const Tick tick = world_->change_tick_;
    const bool filtered = !filters_.empty();
    // Disabled entities are skipped one by one, so the aligned runs keep their plain arrays.
    const bool disabled = disabled_ != nullptr;
    using Runs = std::array<std::span<const Run>, sizeof...(Ts)>;
    const Runs runs = filtered ? Runs{} : Runs{aligned_runs<I, D>(driver)...};
    std::array<std::size_t, sizeof...(Ts)> next{};  // each term's first run not behind `start`
    for (std::size_t start = 0; start < count;) {
      // Up to where every term stays as it is at `start`: inside a run, or between runs.
      std::size_t end = count;
      std::array<std::uint32_t, sizeof...(Ts)> firsts{};
      const bool aligned = !filtered && (run_at<I, D>(runs[I], next[I], start, end, firsts[I]) & ...);
      if (aligned) {
        const Entity* const at = order + start;
        const std::tuple<decltype(std::get<I>(views).values)...> values{std::get<I>(views).values + (firsts[I] - 1)...};
        const std::tuple<decltype(std::get<I>(views).changed)...> ticks{std::get<I>(views).changed + (firsts[I] - 1)...};
        for (std::size_t k = 0; k < end - start; ++k) {
          if (disabled && is_disabled(at[k])) continue;
          ((term_mut<I>() ? (void)(std::get<I>(ticks)[k] = tick) : (void)0), ...);
          fn(at[k], block_ref<I>(std::get<I>(values), k)...);
        }
        start = end;
        continue;
      }
      for (std::size_t k = start; k < end; ++k) {
        const Entity entity = order[k];
        std::array<std::uint32_t, sizeof...(Ts)> slots{};
        const bool present =
            ((slots[I] = I == D ? static_cast<std::uint32_t>(k + 1) : std::get<I>(views).slot(entity.index),
              slots[I] != 0 || !term_required<I>()) &&
             ...);
        if (!present) continue;
        if (disabled && is_disabled(entity)) continue;
        if (filtered && !passes_filters(entity)) continue;
        fn(entity, ref_at<I>(std::get<I>(views), slots[I], tick)...);
      }
      start = end;
    }
  }

  using Run = ComponentStore::Run;

  // The driver's runs that term I holds in the same order (none for an absent optional store;
  // the driver's own term is never asked).
  template <std::size_t I, std::size_t D>
  std::span<const Run> aligned_runs(const ComponentStore& driver) {
    auto* store = std::get<I>(stores_);
    if constexpr (I == D) {
      return {};
    } else {
      if (store == nullptr) return {};
      return store->aligned_runs(driver);
    }
  }

  // Whether term I holds driver position `start` in one of its runs (setting `first` to its
  // slot there), lowering `end` to where that stops being so. `next` walks the term's runs
  // along with the loop. The driver's own term holds every position.
  template <std::size_t I, std::size_t D>
  static bool run_at(std::span<const Run> runs, std::size_t& next, std::size_t start, std::size_t& end,
                     std::uint32_t& first) noexcept {
    if constexpr (I == D) {
      first = static_cast<std::uint32_t>(start + 1);
      return true;
    } else {
      while (next < runs.size() && runs[next].start + runs[next].count <= start) ++next;
      if (next == runs.size()) return false;
      const Run& run = runs[next];
      if (run.start > start) {
        end = std::min(end, run.start);
        return false;
      }
      end = std::min(end, run.start + run.count);
      first = static_cast<std::uint32_t>(run.first + (start - run.start));
      return true;
    }
  }

  template <std::size_t I>
  static constexpr bool term_mut() {
    return detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>::mut;
  }
  template <std::size_t I>
  static constexpr bool term_required() {
    return detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>::required;
  }

  // An absent optional store reads as an empty one.
  template <std::size_t I>
  auto dense_of() {
    auto* store = std::get<I>(stores_);
    using Dense = typename std::remove_pointer_t<decltype(store)>::Dense;
    return store == nullptr ? Dense{} : store->dense();
  }

  // The reference for term I in an aligned block, where every term is present.
  template <std::size_t I, class V>
  static typename detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>::Ref block_ref(V* values, std::size_t k) noexcept {
    if constexpr (term_required<I>()) {
      return values[k];
    } else {
      return &values[k];
    }
  }

  // The reference for term I at a slot, marking a mutable term changed.
  template <std::size_t I, class View>
  static typename detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>::Ref ref_at(const View& view, std::uint32_t slot,
                                                                                       Tick tick) noexcept {
    using Term = detail::Term<std::tuple_element_t<I, std::tuple<Ts...>>>;
    if constexpr (Term::required) {
      if constexpr (Term::mut) view.changed[slot - 1] = tick;
      return view.values[slot - 1];
    } else {
      if (slot == 0) return nullptr;
      if constexpr (Term::mut) view.changed[slot - 1] = tick;
      return &view.values[slot - 1];
    }
  }

  template <class F>
  void visit_matched(Entity entity, F& fn) {
    std::apply([&](auto&&... refs) { fn(entity, std::forward<decltype(refs)>(refs)...); },
               fetch(entity, std::index_sequence_for<Ts...>{}));
  }

  World* world_;
  Stores stores_;
  std::vector<Filter> filters_;
  const SparseSet<Disabled>* disabled_ = nullptr;  // the disabling marker's store, while it skips
  bool driver_missing_ = false;
};

// Command templates, defined here because they need the whole World.

template <class... C>
EntityCommands Commands::spawn(C... components) {
  EntityCommands entity = spawn();
  (entity.insert(std::move(components)), ...);
  return entity;
}

template <class R>
void Commands::insert_resource(R value) {
  queue([value = std::move(value)](World& world) mutable { world.insert_resource(std::move(value)); });
}

template <class R>
void Commands::remove_resource() {
  queue([](World& world) { world.remove_resource<R>(); });
}

template <class T>
EntityCommands& EntityCommands::insert(T value) {
  const Entity entity = entity_;
  commands_->queue([entity, value = std::move(value)](World& world) mutable {
    world.insert(entity, std::move(value));
  });
  return *this;
}

template <class E>
EntityCommands& EntityCommands::observe(std::function<void(World&, Entity, const E&)> observer) {
  const Entity entity = entity_;
  commands_->queue([entity, observer = std::move(observer)](World& world) mutable {
    world.observe<E>(entity, std::move(observer));
  });
  return *this;
}

template <class T>
EntityCommands& EntityCommands::remove() {
  const Entity entity = entity_;
  commands_->queue([entity](World& world) { world.remove<T>(entity); });
  return *this;
}

}  // namespace quor_engine::ecs
