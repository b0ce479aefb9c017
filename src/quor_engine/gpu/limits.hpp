#pragma once

#include <cstdint>

namespace quor_engine::gpu {

class Device;

// The most sampled textures and samplers one shader stage may bind (a resource of the main
// world beside `Features`).
struct BindingLimits {
  std::uint32_t textures = 0;
  std::uint32_t samplers = 0;
};

BindingLimits binding_limits(const Device& device) noexcept;

}  // namespace quor_engine::gpu
