/*
 * Runs the renderer as a sub-app with its own world. Each update lends the main world to the
 * extract stage, then runs the remaining stages in a fixed order, applying queued commands after
 * each one. Extraction keeps one surface per open window, begin_frame opens the encoder that the
 * frame's systems share, and submit_frame hands it to the device and presents the acquired images.
 * The plugin works in two phases: build creates the render app and installs its systems, finish
 * creates or adopts the device. Until a device is in the render world, the sub-app skips its
 * updates.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/app.hpp"

#include <algorithm>

#include "quor_base/trace.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/limits.hpp"
#include "quor_engine/gpu/surface.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/diagnostics.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/post.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_engine::render::app {

std::string_view stage_name(Stage stage) noexcept {
  switch (stage) {
    case Stage::extract: return "extract";
    case Stage::prepare_assets: return "prepare_assets";
    case Stage::queue: return "queue";
    case Stage::phase_sort: return "phase_sort";
    case Stage::prepare: return "prepare";
    case Stage::render: return "render";
    case Stage::cleanup: return "cleanup";
  }
  // Reached only by a value outside the enumeration; with no default case, a compiler that warns
  // about switches can point out a stage added without a name.
  return "unknown";
}

// Gives the same render entity for a main entity on each call as long as that render entity is
// alive, and marks it as wanted for this frame. If something else despawned it, a new one is
// spawned and replaces the stale entry.
ecs::Entity RenderEntities::sync(ecs::World& render, ecs::Entity main) {
  auto it = entries_.find(main);
  if (it != entries_.end() && render.alive(it->second.render)) {
    it->second.seen = true;
    return it->second.render;
  }
  const ecs::Entity made = render.spawn_with(MainEntity{main});
  entries_[main] = Entry{made, true};
  return made;
}

// A lookup does not mark the entity as seen: one that is found here but not synced during the
// frame is still despawned by cleanup.
std::optional<ecs::Entity> RenderEntities::find(ecs::Entity main) const {
  auto it = entries_.find(main);
  if (it == entries_.end()) return std::nullopt;
  return it->second.render;
}

// Works as mark and sweep over two frames. An entity synced in frame 1 has its mark reset here and
// survives; if frame 2 does not sync it, the mark is still false and this call despawns it.
void RenderEntities::cleanup(ecs::World& render) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.seen) {
      it->second.seen = false;
      ++it;
    } else {
      render.despawn(it->second.render);
      // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
      it = entries_.erase(it);
    }
  }
}

// Null has two meanings: no entry for the window, or an entry whose surface could not be made.
gpu::Surface* Surfaces::find(ecs::Entity window) const {
  for (const Entry& entry : entries) {
    if (entry.window == window) return entry.surface.get();
  }
  return nullptr;
}

RenderApp::RenderApp() : world_(std::make_unique<ecs::World>()), schedules_(stage_count) {
  on_error_ = [](const SystemError& error) {
    quor_base::trace::error_line("quor-engine: render system " + error.name + " failed: " + error.error);
  };
}

RenderApp::~RenderApp() {
  // Frames in flight finish before the render world's GPU objects go.
  if (const auto* device = world_->resource<RenderDevice>(); device != nullptr && device->device) device->device->wait_idle();
}

void RenderApp::update(ecs::World& main) {
  world_->update_messages();
  // The main world is reachable only between here and its removal below, so a system of a later
  // stage that asks for it finds no resource.
  world_->insert_resource(MainWorld(main));
  schedule(Stage::extract).run(*world_, on_error_);
  world_->apply_commands();
  world_->remove_resource<MainWorld>();
  for (const Stage stage : {Stage::prepare_assets, Stage::queue, Stage::phase_sort, Stage::prepare, Stage::render,
                            Stage::cleanup}) {
    schedule(stage).run(*world_, on_error_);
    // Applied after each stage, so that entities and resources queued in one stage exist when the
    // next one runs.
    world_->apply_commands();
  }
  ++frames_;
}

namespace {

// The main world's way to the render app. The app's sub-app entry owns it, so that it goes
// before the main world's resources (its window surfaces before the windows).
struct Holder {
  RenderApp* render = nullptr;
};

gpu::PresentMode present_mode(window::PresentMode mode) {
  switch (mode) {
    case window::PresentMode::auto_vsync: return gpu::PresentMode::auto_vsync;
    case window::PresentMode::auto_no_vsync: return gpu::PresentMode::auto_no_vsync;
    case window::PresentMode::fifo: return gpu::PresentMode::fifo;
    case window::PresentMode::fifo_relaxed: return gpu::PresentMode::fifo_relaxed;
    case window::PresentMode::immediate: return gpu::PresentMode::immediate;
    case window::PresentMode::mailbox: return gpu::PresentMode::mailbox;
  }
  // Vulkan requires every presentable surface to support FIFO, which makes it a fallback that
  // needs no query.
  return gpu::PresentMode::fifo;
}

// Surfaces for the open windows, made again when a window's present mode or frame latency
// changes, dropped when it closes.
SystemResult extract_windows(const MainWorld& main, const RenderDevice& device, Surfaces& surfaces) {
  std::vector<ecs::Entity> open;
  // Failures are collected instead of returned at once, so one window without a surface does not
  // keep the others from getting theirs.
  std::vector<std::string> failures;
  main.query<const window::Window>().for_each([&](ecs::Entity entity, const window::Window& w) {
    if (!w.open) return;
    open.push_back(entity);
    const auto mode = static_cast<std::uint8_t>(w.settings.present_mode);
    // Unset gives 2, 0 is raised to 1 and 5 is lowered to 3.
    const std::uint32_t latency = std::clamp<std::uint32_t>(w.settings.max_frame_latency.value_or(2), 1, 3);
    auto it = std::ranges::find(surfaces.entries, entity, &Surfaces::Entry::window);
    if (it != surfaces.entries.end()) {
      // An entry with a null surface also stops here, so a failed creation is tried and reported
      // once, then again only after the mode or latency changes.
      if (it->present_mode == mode && it->frame_latency == latency) return;
      it->surface.reset();  // the old swapchain goes before the new one is made
      surfaces.entries.erase(it);
    }
    Surfaces::Entry entry{entity, mode, latency, nullptr};
    auto made = gpu::Surface::create(device.device, window::native_window(main.unchecked(), entity),
                                     {present_mode(w.settings.present_mode), latency});
    if (made) {
      entry.surface = std::make_shared<gpu::Surface>(std::move(*made));
    } else {
      failures.push_back(made.error());
    }
    // Added even when creation failed: the entry remembers which settings were tried.
    surfaces.entries.push_back(std::move(entry));
  });
  // Drops the entries of windows that were closed and of those whose entity is gone, since neither
  // kind was added to the open list.
  std::erase_if(surfaces.entries, [&](const Surfaces::Entry& e) { return std::ranges::find(open, e.window) == open.end(); });
  if (!failures.empty()) return std::unexpected("no surface for a window: " + failures.front());
  return {};
}

// On failure the encoder stays empty, because submit_frame moved the last one out, and
// submit_frame then does nothing. The frame number counts only frames that got an encoder.
// Clearing the swapchain list also drops images left by a submission or presentation that failed.
SystemResult begin_frame(const RenderDevice& device, Frame& frame) {
  auto encoder = device.device->begin_frame();
  if (!encoder) return std::unexpected(encoder.error());
  frame.encoder = std::make_shared<gpu::Encoder>(std::move(*encoder));
  frame.swapchain.clear();
  ++frame.number;
  return {};
}

SystemResult submit_frame(const RenderDevice& device, Frame& frame, const Surfaces& surfaces) {
  if (!frame.encoder) return {};
  // Borrowed pointers: the frame's swapchain list owns the images and must stay filled until they
  // are presented.
  std::vector<gpu::SwapchainFrame*> images;
  for (auto& [window, image] : frame.swapchain) images.push_back(image.get());
  // Moved out before submitting, so a failed submission cannot leave a used encoder in the frame.
  auto encoder = std::move(frame.encoder);
  auto submitted = device.device->submit(std::move(*encoder), images);
  if (!submitted) return std::unexpected(submitted.error());
  for (auto& [window, image] : frame.swapchain) {
    if (gpu::Surface* surface = surfaces.find(window)) {
      if (auto presented = surface->present(*image); !presented) return std::unexpected(presented.error());
    }
  }
  frame.swapchain.clear();
  return {};
}

}  // namespace

// Depends on the Holder alone: after a failed device creation the render app is still returned,
// but its world has no RenderDevice.
RenderApp* render_app(App& app) {
  auto* holder = app.world().resource<Holder>();
  return holder == nullptr ? nullptr : holder->render;
}

Plugin plugin(Creation creation) {
  Plugin out;
  out.name = "render";
  out.build = [](App& app) {
    ecs::World& main = app.world();
    const auto* settings = main.resource<RenderSettings>();
    // Missing settings count as a request for a renderer; only an explicit false backend stops
    // here, before any resource or sub-app is added.
    if (settings != nullptr && !settings->backend) return;
    const bool synchronous = settings != nullptr && settings->synchronous_pipeline_compilation;
    if (app.has_plugin("window")) main.insert_resource(window::VulkanWindows{});
    auto render = std::make_shared<RenderApp>();
    main.insert_resource(Holder{render.get()});
    // The closure's shared pointer owns the render app, while Holder only points to it.
    app.add_sub_app("render", [render](ecs::World& m) {
      if (render->world().contains_resource<RenderDevice>()) render->update(m);
    });
    ecs::World& world = render->world();
    world.insert_resource(Frame{});
    world.insert_resource(Surfaces{});
    world.insert_resource(RenderEntities{});
    render->add_system(Stage::extract, "extract_windows", with_resources(extract_windows));
    render->add_system(Stage::prepare_assets, std::string(labels::begin_frame), with_resources(begin_frame));
    render->add_system(Stage::render, std::string(labels::submit), with_resources(submit_frame)).after(labels::views);
    render->add_system(Stage::cleanup, "render_entities", [](ecs::World& w) {
      if (auto* entities = w.resource_mut<RenderEntities>()) entities->cleanup(w);
    });
    view::install(app, *render);
    image::install(app, *render);
    pipeline::install(app, *render, synchronous);
    graph::install(app, *render);
    capture::install(app, *render);
    diagnostics::install(app, *render);
    mesh::install(app, *render);
    material::install(app, *render);
    post::install(app, *render);
    shadow::install(app, *render);
  };
  out.finish = [creation](App& app) {
    RenderApp* render = render_app(app);
    if (render == nullptr) return;
    // Runs before the device is made, and so also when making it fails.
    material::finish(app, *render);
    gpu::DeviceSettings settings;
    settings.validation = creation.validation;
    settings.on_validation_message = creation.on_validation_message;
    settings.disabled_features = creation.disabled_features;
    settings.surfaces = app.has_plugin("window");
    settings.frames_in_flight = creation.frames_in_flight;
    // A handed-in device is used as it is, so the settings filled in above have no effect on it.
    auto device = creation.device ? std::expected<std::shared_ptr<gpu::Device>, std::string>(creation.device)
                                  : gpu::Device::create(settings);
    if (!device) {
      quor_base::trace::error_line("quor-engine: no GPU device: " + device.error());
      app.world().insert_resource(DeviceFailure{device.error()});
      app.world().send(AppExit{1});
      return;
    }
    // Both worlds get a copy of the same shared pointer, so the device lives until the last holder
    // lets go.
    const RenderDevice shared{*device};
    app.world().insert_resource(shared);
    app.world().insert_resource((*device)->features());
    app.world().insert_resource(gpu::binding_limits(**device));
    render->world().insert_resource(shared);
    render->world().insert_resource((*device)->features());
    render->world().insert_resource(pipeline::Cache(*device));
  };
  return out;
}

}  // namespace quor_engine::render::app
