#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "quor_engine/gpu/device.hpp"

// GPU tests: a device with the validation layer, whose every warning or error fails the running
// test. Where no device can be made the test is skipped with the reason, except under CI=true,
// where it fails: CI has lavapipe, so a missing device there is a broken set-up.
namespace quor_engine::gpu::testing {

// The settings tests use: validation on, messages failing the test, frames in flight 2.
DeviceSettings validated(DeviceSettings settings = {});
[[nodiscard]] std::expected<std::shared_ptr<Device>, std::string> test_device(DeviceSettings settings = {});
bool in_ci();

}  // namespace quor_engine::gpu::testing

// Declares `name` as the test device, or ends the test (skipped, or failed under CI).
#define QUOR_TEST_DEVICE(name, ...)                                                   \
  auto name##_made = ::quor_engine::gpu::testing::test_device(__VA_ARGS__);          \
  if (!name##_made) {                                                                 \
    if (::quor_engine::gpu::testing::in_ci()) FAIL() << "no GPU device: " << name##_made.error(); \
    GTEST_SKIP() << "no GPU device: " << name##_made.error();                         \
  }                                                                                   \
  const std::shared_ptr<::quor_engine::gpu::Device> name = *name##_made
