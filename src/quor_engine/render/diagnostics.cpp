/*
 * Measurements posted by the render world's finished frames reach the main world through one inbox
 * that both worlds share. A system there empties the inbox and files each sample under its path,
 * where the newest 120 are kept and the oldest dropped.
 */
#include "quor_engine/render/diagnostics.hpp"

#include <fmt/format.h>

#include "quor_engine/render/app.hpp"

namespace quor_engine::render::diagnostics {

void Diagnostics::add(const std::string& path, Measurement measurement) {
  auto& history = paths_[path];
  history.push_back(measurement);
  while (history.size() > max_history) history.pop_front();
}

// Null means that nothing was ever filed under the path, as a history begins with its first
// measurement. The pointer is into the map and sees later additions.
const std::deque<Measurement>* Diagnostics::history(std::string_view path) const {
  auto it = paths_.find(path);
  return it == paths_.end() ? nullptr : &it->second;
}

std::string gpu_time_path(std::string_view view, std::string_view node) {
  return fmt::format("render/{}/{}/elapsed_gpu", view, node);
}

void install(App& main, app::RenderApp& render) {
  const GpuTimes times{std::make_shared<app::ToMain<Sample>>()};
  main.world().insert_resource_if_absent<Diagnostics>();
  main.world().insert_resource(times);
  render.world().insert_resource(times);
  main.add_system(Stage::first, "render_diagnostics", [](ecs::World& world) -> SystemResult {
    const auto* times = world.resource<GpuTimes>();
    if (times == nullptr) return resource_missing();
    std::vector<Sample> samples = times->inbox->take();
    if (samples.empty()) return {};
    auto* store = world.resource_mut<Diagnostics>();
    if (store == nullptr) return resource_missing();
    for (const Sample& sample : samples) store->add(sample.path, sample.measurement);
    return {};
  });
}

}  // namespace quor_engine::render::diagnostics
