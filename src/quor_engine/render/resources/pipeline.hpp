#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/resources/shader.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::gpu {
class Device;
}
namespace quor_engine::render::app {
class RenderApp;
}

// Render pipelines as data, and the cache that builds them. A descriptor names its shaders (a
// fixed one, or a registered id with defines), vertex layout, primitive, depth, multisampling
// and colour targets; the cache gives each distinct descriptor one id and compiles it once, on
// the compute pool, or at once when captures ask for synchronous compilation.
namespace quor_engine::render::pipeline {

using ShaderRef = std::variant<shader::Fixed, std::uint64_t>;

struct ShaderStage {
  ShaderRef shader;
  std::vector<shader::Define> defines;
  friend bool operator==(const ShaderStage&, const ShaderStage&) = default;
};

struct Descriptor {
  std::string label;
  std::vector<std::vector<gpu::BindingLayout>> layouts;  // set 0, 1, ...
  std::uint32_t push_constant_bytes = 0;
  ShaderStage vertex{shader::Fixed::fullscreen_vertex, {}};
  std::optional<ShaderStage> fragment;
  std::vector<gpu::VertexBufferLayout> vertex_buffers;
  gpu::PrimitiveState primitive;
  std::optional<gpu::DepthState> depth;
  gpu::MultisampleState multisample;
  std::vector<gpu::ColourTarget> targets;
  friend bool operator==(const Descriptor&, const Descriptor&) = default;
};

using Id = std::uint32_t;
enum class State : std::uint8_t { queued, compiling, ready, failed };

class Cache {
 public:
  explicit Cache(std::shared_ptr<gpu::Device> device);
  Cache(Cache&&) noexcept;
  Cache& operator=(Cache&&) noexcept;
  ~Cache();

  // The id of the descriptor's pipeline; a descriptor seen before keeps its id and is not
  // compiled again.
  Id queue(const Descriptor& descriptor);
  // Starts compiling what is queued and takes in what has finished. Synchronous: everything
  // queued is compiled before this returns.
  void process(const shader::Shaders& shaders, bool synchronous);
  // Waits for every compilation in progress.
  void wait();

  const gpu::Pipeline* get(Id id) const;
  State state(Id id) const;
  // The failure of a pipeline: the compiler's text, or what the device said.
  const std::string* error(Id id) const;
  const Descriptor* descriptor(Id id) const;
  // Pipelines queued or compiling; all pipelines the cache holds.
  std::size_t waiting() const noexcept;
  std::size_t total() const noexcept;
  // Compilations started so far.
  std::uint64_t compilations() const noexcept;
  // The defines of both stages, vertex first, without repeats.
  std::vector<shader::Define> defines(Id id) const;

  struct Entry;
  struct Job;

 private:
  std::shared_ptr<gpu::Device> device_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::map<std::string, Id> by_key_;
  std::uint64_t compilations_ = 0;
};

// Synchronous compilation for captures when `synchronous` (RenderSettings). The render world
// gets a `Cache` once the device exists and a `shader::Shaders` store; the cache is processed
// in the render stage before the views are drawn ("process_pipelines").
void install(App& main, app::RenderApp& render, bool synchronous);

// The render world's compilation mode, which the plug-in sets from `RenderSettings`.
struct Compilation {
  bool synchronous = false;
};

}  // namespace quor_engine::render::pipeline
