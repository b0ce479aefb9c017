#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/gpu/device.hpp"

namespace quor_engine::gpu {
class Encoder;
struct SwapchainFrame;
class Surface;
}  // namespace quor_engine::gpu

// The render sub-app: a world of its own, updated after the main app's last stage on the main
// thread, in the stages below. Extraction reads the main world (read-only) and fills the render
// world; the other stages prepare GPU data, record every view's graph and submit. Render-world
// entities that stand for main-world ones carry `MainEntity`.
namespace quor_engine::render::app {

enum class Stage : std::uint8_t { extract, prepare_assets, queue, phase_sort, prepare, render, cleanup };
inline constexpr std::size_t stage_count = 7;
std::string_view stage_name(Stage stage) noexcept;

// Labels of the render app's own systems.
namespace labels {
inline constexpr std::string_view begin_frame = "begin_frame";      // prepare-assets, first
inline constexpr std::string_view pipelines = "process_pipelines";  // render, before the views
inline constexpr std::string_view views = "render_views";           // render
inline constexpr std::string_view submit = "submit_frame";          // render, last
}  // namespace labels

struct MainEntity {
  ecs::Entity entity;
  friend bool operator==(const MainEntity&, const MainEntity&) = default;
};

namespace detail {
template <class T>
struct ReadOnly : std::is_const<T> {};
template <class T>
struct ReadOnly<ecs::Opt<T>> : std::is_const<T> {};
}  // namespace detail

// The main world as extraction sees it: a resource of the render world during the extract stage
// only. Queries take const components (nothing is marked changed), messages are read with the
// reader's own cursor.
class MainWorld {
 public:
  explicit MainWorld(ecs::World& world) noexcept : world_(&world) {}
  const ecs::World& get() const noexcept { return *world_; }
  template <class... Ts>
  ecs::Query<Ts...> query() const {
    static_assert((detail::ReadOnly<Ts>::value && ...), "extraction reads the main world: query const components");
    return world_->query<Ts...>();
  }
  template <class M, class F>
  void read(ecs::MessageCursor& cursor, F&& fn) const {
    world_->messages<M>().read(cursor, std::forward<F>(fn));
  }
  // The few main-world services extraction needs that are not plain reads (a window's handle).
  ecs::World& unchecked() const noexcept { return *world_; }

 private:
  ecs::World* world_;
};

// A handle as text, for keys and messages: "i{index}:{generation}", or "f{id}" for a fixed id.
template <class T>
std::string handle_key(const assets::Handle<T>& handle) {
  if (const auto* index = std::get_if<typename assets::Handle<T>::Index>(&handle.address)) {
    return fmt::format("i{}:{}", index->index, index->generation);
  }
  return fmt::format("f{}", std::get<typename assets::Handle<T>::Id>(handle.address).value);
}

// A render-world reader of a main-world store's changes (its asset-event messages, with a
// cursor of its own). The first read reports every asset the store holds, whatever its events
// said, since the renderer may start after they were made.
template <class T>
class AssetChanges {
 public:
  // `changed(handle, value)` for each asset added or modified since the last read, and
  // `removed(handle)` for each one removed, in event order.
  template <class Changed, class Removed>
  void read(const MainWorld& main, Changed&& changed, Removed&& removed) {
    std::vector<assets::AssetEvent<T>> events;
    main.read<assets::AssetEvent<T>>(cursor_, [&](const assets::AssetEvent<T>& e) { events.push_back(e); });
    const auto* store = main.get().resource<assets::Assets<T>>();
    if (store == nullptr) return;
    if (first_) {
      first_ = false;
      store->for_each(changed);
      return;
    }
    for (const auto& event : events) {
      if (event.kind == assets::EventKind::removed) {
        removed(event.handle);
      } else if (const T* value = store->get(event.handle)) {
        changed(event.handle, *value);
      }
    }
  }

 private:
  ecs::MessageCursor cursor_;
  bool first_ = true;
};

// Render entities for main entities: extraction asks for the render entity of each main entity
// it copies each frame; those not asked for during a frame are despawned at its clean-up.
class RenderEntities {
 public:
  ecs::Entity sync(ecs::World& render, ecs::Entity main);
  std::optional<ecs::Entity> find(ecs::Entity main) const;
  void cleanup(ecs::World& render);
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    ecs::Entity render;
    bool seen = false;
  };
  std::unordered_map<ecs::Entity, Entry> entries_;
};

// Results travelling from the render world to the main world (read-backs, GPU times). The
// render side posts, a main-world system takes them at the start of the next frame.
template <class T>
class ToMain {
 public:
  void post(T value) {
    const std::lock_guard hold(lock_);
    items_.push_back(std::move(value));
  }
  std::vector<T> take() {
    const std::lock_guard hold(lock_);
    return std::exchange(items_, {});
  }

 private:
  std::mutex lock_;
  std::vector<T> items_;
};

// Why the renderer has no device (main world), when it could not make one.
struct DeviceFailure {
  std::string reason;
};

// The device, in both worlds.
struct RenderDevice {
  std::shared_ptr<gpu::Device> device;
};

// The frame being recorded (render world): made in prepare-assets, submitted at the end of the
// render stage. Swapchain images acquired for window targets join it.
struct Frame {
  std::shared_ptr<gpu::Encoder> encoder;
  std::vector<std::pair<ecs::Entity, std::shared_ptr<gpu::SwapchainFrame>>> swapchain;  // by main window entity
  std::uint64_t number = 0;
  gpu::Encoder* operator->() const noexcept { return encoder.get(); }
  explicit operator bool() const noexcept { return encoder != nullptr; }
};

// The render world's window surfaces, by main window entity. A surface follows its window's
// present mode and frame latency: when they change it is made again.
struct Surfaces {
  struct Entry {
    ecs::Entity window;
    std::uint8_t present_mode = 0;  // the window layer's code
    std::uint32_t frame_latency = 2;
    std::shared_ptr<gpu::Surface> surface;  // null when it could not be made
  };
  std::vector<Entry> entries;
  gpu::Surface* find(ecs::Entity window) const;
};

class RenderApp {
 public:
  RenderApp();
  RenderApp(const RenderApp&) = delete;
  RenderApp& operator=(const RenderApp&) = delete;
  ~RenderApp();

  ecs::World& world() noexcept { return *world_; }
  template <class F>
  SystemConfig add_system(Stage stage, std::string name, F fn) {
    System system;
    system.name = std::move(name);
    system.run = system_fn(std::move(fn));
    return SystemConfig(schedule(stage).add(std::move(system)));
  }
  Schedule& schedule(Stage stage) noexcept { return schedules_[static_cast<std::size_t>(stage)]; }
  void set_error_handler(ErrorHandler handler) { on_error_ = std::move(handler); }

  // One render frame over the main world's state.
  void update(ecs::World& main);
  std::uint64_t frames() const noexcept { return frames_; }

 private:
  std::unique_ptr<ecs::World> world_;
  std::vector<Schedule> schedules_;
  ErrorHandler on_error_;
  std::uint64_t frames_ = 0;
};

// What the renderer is created with (the application's assembly hands it in): device features
// to ignore, the validation layer, frames in flight; or a device kept from an app that came
// before (with its instance, adapter and queue), which is used as it is instead of making one,
// so that apps shown one after another in the same window share it.
struct Creation {
  std::vector<gpu::DeviceFeature> disabled_features;
  bool validation = false;
  std::function<void(std::string_view)> on_validation_message;
  std::uint32_t frames_in_flight = 2;
  std::shared_ptr<gpu::Device> device;
};

// The render app of an app, or null when it has none (headless runs, no device).
RenderApp* render_app(App& app);

// The renderer. With `RenderSettings::backend` false (headless runs) it adds nothing and opens
// no device. Otherwise it makes the device when the plug-ins finish (before the start-up
// stages, so `gpu::Features` can be read there) and a surface for each window; a device that
// cannot be made is reported as "quor-engine: no GPU device: {reason}" and the app exits with 1.
Plugin plugin(Creation creation = {});

}  // namespace quor_engine::render::app
