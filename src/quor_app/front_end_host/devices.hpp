#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace quor_engine {
class App;
class PluginGroup;
}  // namespace quor_engine
namespace quor_engine::gpu {
class Device;
}

// The render devices the one-window front end keeps for the life of the process, one per kind
// of screen: the first app of a kind that finishes its build donates its device (with its
// instance, adapter and queue), and every later app of that kind draws with it.
namespace quor_app::front_end_host {

// The kind of a screen's device: `Race` for the race, `Ui` for the menu and the loading screen.
enum class Gpu : std::uint8_t { Ui, Race };
// "Ui", "Race".
std::string_view name(Gpu kind) noexcept;

// Keeps the app's device for `kind` unless one of that kind is kept already or the app has no
// renderer or no device.
void keep_device(Gpu kind, quor_engine::App& app);
// The device kept for `kind`, or null.
std::shared_ptr<quor_engine::gpu::Device> kept_device(Gpu kind);
// Waits until every kept device has finished its submitted work, so that what a dropped app
// left on the GPU is freed before the next app is attached.
void reclaim_devices();
// Lets the kept devices go, once the front end has ended: they go before the process's own
// teardown does.
void release_devices();

// The adjustment of an inner app's plug-in group: its window is the host's (no window of its
// own, no event pumping, no pads: the host forwards them). The kept device reaches the app's
// renderer through `kept_device`, which the builders put into the renderer's creation settings.
void hosted(quor_engine::PluginGroup& group, Gpu kind);

}  // namespace quor_app::front_end_host
