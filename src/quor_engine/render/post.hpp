#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/gpu/resources.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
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

// The tone-mapping uniform block of a camera's grading (96 bytes).
std::vector<std::uint8_t> grading_bytes(const camera::ColorGrading& grading);

// Fixed ids of the post shaders, registered by `install`, and their library.
inline constexpr std::uint64_t tonemap_shader = 0x5155'4f52'504f'0001;
inline constexpr std::uint64_t bloom_shader = 0x5155'4f52'504f'0002;
std::string_view tonemap_library_text() noexcept;  // "quor_tonemap.glsl"

// Set 0 of a full-screen pass: the source texture, a filtering sampler and the pass's uniform
// block.
std::vector<gpu::BindingLayout> pass_layout();
// The tone-mapping pipeline of an operator for a target format.
pipeline::Descriptor tonemap_descriptor(gpu::Format target, camera::Tonemapping op);

// A full-screen pass after tone mapping. `uniform` gives the view's uniform bytes, or none to
// leave the view alone; the pipeline is made once per post format the views use.
struct FullScreenPass {
  std::string label;
  std::uint64_t fragment = 0;  // a registered shader: reads set 0 as `pass_layout` says
  std::function<std::optional<std::vector<std::uint8_t>>(const ecs::World& render, ecs::Entity view)> uniform;
  // Whether the pass draws in a view's post format (none: in every format); a pass may say
  // there why it skips one. Asked each frame before the pipeline is looked up.
  std::function<bool(gpu::Format format)> accepts;
  // Told each time the pass was recorded, with the post format.
  std::function<void(gpu::Format format)> drawn;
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

// The depth target of each view whose camera has `camera::SampledDepth`, made with sampled use
// (a render-world resource, by view entity), kept by the forward pass. Multisampled as the view is.
struct SceneDepths {
  struct Entry {
    gpu::Image image;
    gpu::ImageView view;
  };
  std::map<ecs::Entity, Entry> by_view;
};

// Cubes. Face f is rendered by a camera at the cube's centre looking along the face's forward
// axis with its up axis, and copied into layer f of a cube image. Right-handed cameras filling
// the layers of a cube leave the world in it with Z mirrored; the lighting shaders' lookups
// turn z round.
struct CubeFace {
  math::Vec3 forward;
  math::Vec3 up;
};
inline constexpr std::array<CubeFace, 6> cube_faces{CubeFace{{1, 0, 0}, {0, 1, 0}}, CubeFace{{-1, 0, 0}, {0, 1, 0}},
                                                    CubeFace{{0, 1, 0}, {0, 0, 1}},  CubeFace{{0, -1, 0}, {0, 0, -1}},
                                                    CubeFace{{0, 0, -1}, {0, 1, 0}}, CubeFace{{0, 0, 1}, {0, 1, 0}}};
// A face camera's world transform (its projection: 90 degrees, aspect 1).
math::Affine face_transform(std::uint32_t face, math::Vec3 origin) noexcept;
inline constexpr float face_fov = 1.57079632679f;

using ImageHandle = assets::Handle<quor_engine::image::Image>;

// Six face images (square, the cube's size and format) copied into the cube's layers, mip 0,
// every frame the component exists and all seven are on the GPU. `copies` counts the frames
// copied (shared with the render world).
struct CubeCopy {
  std::array<ImageHandle, 6> faces;
  ImageHandle cube;
  std::shared_ptr<std::atomic<std::uint64_t>> copies = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// An environment cube filtered into a specular cube (render targets, RGBA16F: level m holds
// perceptual roughness m / (levels - 1)) and a diffuse irradiance cube, every frame the
// component exists. `done` counts the frames filtered.
struct EnvironmentPrefilter {
  ImageHandle source;
  ImageHandle specular;
  ImageHandle diffuse;
  std::uint32_t samples = 64;
  std::shared_ptr<std::atomic<std::uint64_t>> done = std::make_shared<std::atomic<std::uint64_t>>(0);
};
inline constexpr std::uint64_t prefilter_shader = 0x5155'4f52'504f'0003;

// The camera features named but not built, as the warning says them ("render feature {name} is
// not built"); each is said once per renderer.
std::vector<std::string_view> unbuilt_features(const ecs::World& main, ecs::Entity camera);
struct Warnings {
  std::set<std::string, std::less<>> said;
};

// Extraction of the cameras' post settings, the bloom, tonemap and after-tonemap nodes.
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::post
