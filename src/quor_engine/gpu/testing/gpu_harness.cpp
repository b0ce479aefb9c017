#include "quor_engine/gpu/testing/gpu_harness.hpp"

#include <cstdlib>
#include <string_view>

#include "quor_base/env.hpp"

namespace quor_engine::gpu::testing {

bool in_ci() { return quor_base::env::var("CI") == std::optional<std::string>("true"); }

DeviceSettings validated(DeviceSettings settings) {
  settings.validation = true;
  settings.on_validation_message = [](std::string_view message) { ADD_FAILURE() << message; };
  return settings;
}

std::expected<std::shared_ptr<Device>, std::string> test_device(DeviceSettings settings) {
  // lavapipe's rasteriser threads: few, since ctest runs tests side by side.
  setenv("LP_NUM_THREADS", "2", 0);
  return Device::create(validated(std::move(settings)));
}

}  // namespace quor_engine::gpu::testing
