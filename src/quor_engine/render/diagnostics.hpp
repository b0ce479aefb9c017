#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quor_engine {
class App;
}
namespace quor_engine::render::app {
class RenderApp;
template <class T>
class ToMain;
}  // namespace quor_engine::render::app

// The renderer's measurements as a store of the main world: the GPU time of every graph node of
// every view, in milliseconds, under "render/{view}/{node}/elapsed_gpu", and, while the render
// world holds `Statistics` on a device that has pipeline-statistics queries, the clipper's
// output primitives and the vertex and fragment shader invocations of each under
// "render/{view}/{node}/clipper_primitives_out", ".../vertex_shader_invocations" and
// ".../fragment_shader_invocations". A measurement arrives when its frame has finished on the
// GPU, one or two frames after it was drawn.
namespace quor_engine::render::diagnostics {

struct Measurement {
  std::uint64_t frame = 0;  // the render frame that was measured
  double value = 0.0;
};

class Diagnostics {
 public:
  static constexpr std::size_t max_history = 120;
  void add(const std::string& path, Measurement measurement);
  const std::deque<Measurement>* history(std::string_view path) const;
  const std::map<std::string, std::deque<Measurement>, std::less<>>& all() const noexcept { return paths_; }

 private:
  std::map<std::string, std::deque<Measurement>, std::less<>> paths_;
};

namespace metrics {
inline constexpr std::string_view elapsed_gpu = "elapsed_gpu";
inline constexpr std::string_view clipper_primitives_out = "clipper_primitives_out";
inline constexpr std::string_view vertex_shader_invocations = "vertex_shader_invocations";
inline constexpr std::string_view fragment_shader_invocations = "fragment_shader_invocations";
}  // namespace metrics

// A render-world resource: count pipeline statistics around every span.
struct Statistics {};

std::string gpu_time_path(std::string_view view, std::string_view node);

struct Sample {
  std::string path;
  Measurement measurement;
};
// The way from the render world's finished frames to `Diagnostics` (a resource of both worlds).
struct GpuTimes {
  std::shared_ptr<app::ToMain<Sample>> inbox;
};

// `Diagnostics` and the system that files the finished frames' samples ("render_diagnostics",
// first stage).
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::diagnostics
