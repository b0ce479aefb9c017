#include "quor_app/front_end_host/devices.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/app.hpp"

namespace quor_app::front_end_host {

namespace {

struct Kept {
  Gpu kind;
  std::shared_ptr<quor_engine::gpu::Device> device;
};

// DEVICES: entries are only ever appended, each lock is held for one scan or one append.
struct Devices {
  std::mutex lock;
  std::vector<Kept> entries;
};

Devices& devices() {
  static Devices kept;
  return kept;
}

}  // namespace

std::string_view name(Gpu kind) noexcept { return kind == Gpu::Race ? "Race" : "Ui"; }

void keep_device(Gpu kind, quor_engine::App& app) {
  if (quor_engine::render::app::render_app(app) == nullptr) return;
  const auto* device = app.world().resource<quor_engine::render::app::RenderDevice>();
  if (device == nullptr || !device->device) return;
  Devices& d = devices();
  const std::lock_guard hold(d.lock);
  for (const Kept& entry : d.entries) {
    if (entry.kind == kind) return;
  }
  d.entries.push_back(Kept{kind, device->device});
}

std::shared_ptr<quor_engine::gpu::Device> kept_device(Gpu kind) {
  Devices& d = devices();
  const std::lock_guard hold(d.lock);
  for (const Kept& entry : d.entries) {
    if (entry.kind == kind) return entry.device;
  }
  return nullptr;
}

void reclaim_devices() {
  std::vector<std::shared_ptr<quor_engine::gpu::Device>> all;
  {
    Devices& d = devices();
    const std::lock_guard hold(d.lock);
    for (const Kept& entry : d.entries) all.push_back(entry.device);
  }
  // The engine's wait has no failure of its own to report: it returns once the queue is idle.
  for (const auto& device : all) device->wait_idle();
}

void release_devices() {
  std::vector<Kept> all;
  {
    Devices& d = devices();
    const std::lock_guard hold(d.lock);
    all.swap(d.entries);
  }
  for (const Kept& entry : all) entry.device->wait_idle();
}

void hosted(quor_engine::PluginGroup& group, Gpu kind) {
  (void)kind;  // the device is chosen by kind where the renderer is created
  quor_engine::Plugin handed;
  handed.name = "front_end_host::hosted";
  handed.build = [](quor_engine::App& app) { app.world().insert_resource(quor_engine::window::HandedIn{}); };
  group.add(std::move(handed));
}

}  // namespace quor_app::front_end_host
