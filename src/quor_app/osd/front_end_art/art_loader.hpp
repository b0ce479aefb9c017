#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/display/osd.hpp"

// The loader side of a front-end art (the results art, the livery carousel): its preparation
// runs on a detached thread and hands its outcome, once, to the main thread through a slot. The
// art is decoration, so every way the preparation can go wrong is an outcome like any other.
namespace quor_app::art_loader {

using OnRead = std::function<void(std::string_view)>;

// A file below the game root; `on_read` hears the relative path before it is read. A failure
// names the relative path and quotes the system.
[[nodiscard]] Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& game_root,
                                                          std::string_view relative, const OnRead& on_read = {});
// A PSSG tree from bytes; a failure is "{name}: {error}".
[[nodiscard]] Result<quor_formats::pssg::Tree> read_tree(std::span<const std::uint8_t> bytes, std::string_view name);
// The scenes of the front-end databases `names`, in their order, without their texture and
// cube-map payloads (views into files that are gone by then).
[[nodiscard]] Result<std::vector<quor_formats::osd::Scene>> read_scenes(const std::filesystem::path& game_root,
                                                                        std::span<const std::string_view> names,
                                                                        const OnRead& on_read = {});
// The sampler of a front-end texture: its package's wrap modes, clamped in depth, every level.
quor_engine::image::ImageSampler sampler_for(const quor_formats::pssg::Tree& tree, std::string_view id);
// The textures named `names` of `tree` (the package `package_name`) as images for the renderer,
// by name; a name the package lacks gives no entry.
[[nodiscard]] Result<std::map<std::string, quor_engine::image::Image, std::less<>>> upload(
    const quor_formats::pssg::Tree& tree, std::span<const std::string> names, std::string_view package_name);

// The one-shot hand-over from the loader thread: filled once, emptied by the spawn.
template <class T>
struct Slot {
  std::mutex mutex;
  std::optional<Result<T>> outcome;
};

// Present from install until the spawn has taken the loader's outcome.
template <class T>
struct Loading {
  std::shared_ptr<Slot<T>> slot;
};

// Starts a detached job; false when the system refuses the thread.
using Starter = std::function<bool(std::function<void()> job)>;
bool start_detached(std::function<void()> job);

template <class T>
void fill(Slot<T>& slot, Result<T> outcome) {
  const std::lock_guard lock(slot.mutex);
  slot.outcome = std::move(outcome);
}

// Runs `job` with `start`. A thread that cannot start is a failed load, reported as any other.
template <class T>
void start(const Starter& start, Slot<T>& slot, std::function<void()> job) {
  if (!start(std::move(job))) fill(slot, Result<T>(fail("failed to spawn thread")));
}

// The outcome of `prepare`, an exception as its text; `art` names the art in the failure of an
// exception that has none ("the results art" fails with "the results art's preparation failed").
template <class T, class Prepare>
Result<T> guarded(std::string_view art, const Prepare& prepare) {
  try {
    return prepare();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail(std::string(art) + "'s preparation failed");
  }
}

// The outcome once the loader has stored it, taken out of the slot; none until then.
template <class T>
std::optional<Result<T>> take(Slot<T>& slot) {
  const std::lock_guard lock(slot.mutex);
  if (!slot.outcome) return std::nullopt;
  std::optional<Result<T>> outcome = std::move(slot.outcome);
  slot.outcome.reset();
  return outcome;
}

}  // namespace quor_app::art_loader
