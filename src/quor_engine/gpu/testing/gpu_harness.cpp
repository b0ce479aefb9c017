/*
 * Creates test devices with validation on and routes the layer's messages through a sink that
 * starts out holding them back. test_device hands the sink's callback to the device settings and
 * arms the sink only once creation has succeeded. Sink and callback share one locked state, so a
 * message is either kept before arming or reported directly after it.
 */
#include "quor_engine/gpu/testing/gpu_harness.hpp"

#include <cstdlib>
#include <mutex>
#include <vector>
#include <string_view>

#include "quor_base/env.hpp"

namespace quor_engine::gpu::testing {

bool in_ci() { return quor_base::env::var("CI") == std::optional<std::string>("true"); }

struct MessageSink::State {
  std::mutex lock;
  bool armed = false;
  std::vector<std::string> kept;
};

MessageSink::MessageSink() : state_(std::make_shared<State>()) {}

std::function<void(std::string_view)> MessageSink::callback() const {
  // The lambda owns a reference to the state, because the sink in test_device is gone once that
  // function returns and the callback may still be called.
  return [state = state_](std::string_view message) {
    const std::lock_guard hold(state->lock);
    if (state->armed) {
      ADD_FAILURE() << message;
    } else {
      state->kept.emplace_back(message);
    }
  };
}

void MessageSink::arm() const {
  const std::lock_guard hold(state_->lock);
  state_->armed = true;
  for (const std::string& message : state_->kept) ADD_FAILURE() << message;
  state_->kept.clear();
}

DeviceSettings validated(const MessageSink& sink, DeviceSettings settings) {
  settings.validation = true;
  settings.on_validation_message = sink.callback();
  return settings;
}

// The last argument of setenv, 0, leaves an LP_NUM_THREADS already set in the environment as it
// is.
std::expected<std::shared_ptr<Device>, std::string> test_device(DeviceSettings settings) {
  // lavapipe's rasteriser threads: few, since ctest runs tests side by side.
  setenv("LP_NUM_THREADS", "2", 0);
  const MessageSink sink;
  auto made = Device::create(validated(sink, std::move(settings)));
  if (made) sink.arm();
  return made;
}

}  // namespace quor_engine::gpu::testing
