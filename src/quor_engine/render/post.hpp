#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/pipeline.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/math.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::ecs {
class World;
}
namespace quor_engine::render::app {
class RenderApp;
}

// What happens to a view's colour after the scene passes. An HDR view draws into an RGBA16F
// scene colour; bloom blurs it through a mip chain and mixes or adds the blur back; tone mapping
// grades it and maps it into display range. Full-screen passes registered to run after tone
// mapping then read the result and write the next, in the view's post format: RGBA16F for HDR
// views, the target's own format otherwise. Camera features this renderer does not have stay as
// data and are named once on standard error.
namespace quor_engine::render::post {

// The CPU reference of the tone-mapping shader: the same grading and operator, step for step.
math::Vec3 tonemap(math::Vec3 linear, camera::Tonemapping op, const camera::ColorGrading& grading) noexcept;
// The operators alone.
math::Vec3 reinhard(math::Vec3 linear) noexcept;
math::Vec3 agx(math::Vec3 linear) noexcept;

// The tone-mapping uniform block of a camera's operator and grading (96 bytes).
std::vector<std::uint8_t> grading_bytes(camera::Tonemapping op, const camera::ColorGrading& grading);

// Fixed ids of the post shaders, registered by `install`, and their library.
inline constexpr std::uint64_t tonemap_shader = 0x5155'4f52'504f'0001;
inline constexpr std::uint64_t bloom_shader = 0x5155'4f52'504f'0002;
std::string_view tonemap_library_text() noexcept;  // "quor_tonemap.glsl"

// Set 0 of a full-screen pass: the source texture, a filtering sampler and the pass's uniform
// block.
std::vector<gpu::BindingLayout> pass_layout();
// The tone-mapping pipeline for a target format.
pipeline::Descriptor tonemap_descriptor(gpu::Format target);

// A full-screen pass after tone mapping. `uniform` gives the view's uniform bytes, or none to
// leave the view alone; the pipeline is made once per post format the views use.
struct FullScreenPass {
  std::string label;
  std::uint64_t fragment = 0;  // a registered shader: reads set 0 as `pass_layout` says
  std::function<std::optional<std::vector<std::uint8_t>>(const ecs::World& render, ecs::Entity view)> uniform;
};
// The passes after tone mapping, in order (a render-world resource).
struct AfterTonemap {
  std::vector<FullScreenPass> passes;
};
pipeline::Descriptor pass_descriptor(const FullScreenPass& pass, gpu::Format format);

// The post format of a view: what its passes after tone mapping read and write.
gpu::Format post_format(bool hdr, gpu::Format target) noexcept;

// A view's post settings (a render-world component of the view), extracted from its camera.
struct ViewPost {
  camera::Tonemapping tonemapping = camera::Tonemapping::None;
  camera::ColorGrading grading;
  std::optional<camera::Bloom> bloom;
  // The passes after tone mapping that apply to the view, by index, with their bytes.
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> passes;
  // The scene is drawn into the view's own colour (HDR, or passes that read it), not the target.
  bool offscreen = false;
};

// The colour a view's scene passes draw into when it is offscreen (a render-world resource, by
// view entity), kept by the forward pass.
struct SceneColours {
  struct Entry {
    gpu::Image image;
    gpu::ImageView view;
  };
  std::map<ecs::Entity, Entry> by_view;
};

// The camera features named but not built, as the warning says them ("render feature {name} is
// not built"); each is said once per renderer.
std::vector<std::string_view> unbuilt_features(const ecs::World& main, ecs::Entity camera);
struct Warnings {
  std::set<std::string, std::less<>> said;
};

// Extraction of the cameras' post settings, the bloom, tonemap and after-tonemap nodes.
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::post
