#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "quor_engine/gpu/device.hpp"

// GPU tests: a device with the validation layer, whose every warning or error fails the running
// test. Where no device can be made the test is skipped with the reason, except under CI=true,
// where it fails: CI has lavapipe, so a missing device there is a broken set-up.
namespace quor_engine::gpu::testing {

// Where a test's validation messages go. Until `arm` they are kept: a device that cannot be made
// may say why through the layer too, and that test is skipped, not failed. `arm` fails the test
// with every kept message, and with each later one as it comes.
class MessageSink {
 public:
  MessageSink();
  std::function<void(std::string_view)> callback() const;
  void arm() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The settings tests use: validation on, messages to the sink.
DeviceSettings validated(const MessageSink& sink, DeviceSettings settings = {});
[[nodiscard]] std::expected<std::shared_ptr<Device>, std::string> test_device(DeviceSettings settings = {});
bool in_ci();

}  // namespace quor_engine::gpu::testing

// Binds the value of `made` (an expected whose error says why there is no device) to `name`, or
// ends the test: skipped, or failed under CI.
#define QUOR_GPU_OR_SKIP(name, made)                                                           \
  auto name##_made = (made);                                                                   \
  if (!name##_made) {                                                                          \
    if (::quor_engine::gpu::testing::in_ci()) FAIL() << "no GPU device: " << name##_made.error(); \
    GTEST_SKIP() << "no GPU device: " << name##_made.error();                                  \
  }                                                                                            \
  auto& name = *name##_made

// Declares `name` as the test device (a shared pointer), or ends the test.
#define QUOR_TEST_DEVICE(name, ...) QUOR_GPU_OR_SKIP(name, ::quor_engine::gpu::testing::test_device(__VA_ARGS__))
