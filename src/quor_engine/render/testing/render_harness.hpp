#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/matrix.hpp"

// Offscreen render apps for tests: the renderer under the validation layer (every message fails
// the test), pipelines compiled synchronously, no window. Without a device the test is skipped,
// or fails under CI=true.
namespace quor_engine::render::testing {

// Runs the first frame, so the device exists when this returns.
// `setup` runs before the plug-ins finish (material kinds register there).
[[nodiscard]] std::expected<std::unique_ptr<App>, std::string> offscreen_app(app::Creation creation = {}, bool synchronous = true,
                                                                           const std::function<void(App&)>& setup = {});

app::RenderApp& render(App& app);
// Adds the image to the main world's store.
assets::Handle<quor_engine::image::Image> add_image(App& app, quor_engine::image::Image image);
// An RGBA8 sRGB render target.
quor_engine::image::Image target_image(std::uint32_t width, std::uint32_t height,
                                       quor_engine::image::TextureFormat format = quor_engine::image::TextureFormat::Rgba8UnormSrgb);
// A camera drawing into the image, cleared to the linear colour.
ecs::Entity spawn_camera(App& app, assets::Handle<quor_engine::image::Image> target, std::array<float, 4> clear, std::int32_t order = 0);
// The graph node that copies `source` over the whole target with the fixed blit shaders
// (nearest filtering comes from the image's sampler).
graph::Run blit(assets::Handle<quor_engine::image::Image> source);
// Updates until `done` or the frame limit; returns whether `done` came true.
bool run_until(App& app, const std::function<bool()>& done, int frames = 20);

// Takes a screenshot of the image target after `warm_up` frames (uploads done, pipelines
// ready); none when it did not arrive within the frame limit.
std::optional<quor_engine::image::Image> screenshot(App& app, assets::Handle<quor_engine::image::Image> target, int warm_up = 3);

// Scenes of meshes: stores, a drawn entity placed by its global transform, a camera at `eye`
// looking at `at` (+Y up), and where a world point lands in that camera's target.
assets::Handle<mesh::Mesh> add_mesh(App& app, mesh::Mesh mesh);
assets::Handle<material::StandardMaterial> add_material(App& app, material::StandardMaterial material);
ecs::Entity spawn_drawn(App& app, assets::Handle<mesh::Mesh> mesh, assets::Handle<material::StandardMaterial> material,
                        const math::Affine& world_from_local);
// Six unlit walls of distinct colours round `centre`, 5 units out along +X, -X, +Y, -Y, -Z and +Z,
// each 8 x 8 so that it fills the cube face looking at it: a probe's capture is then read face by
// face against `cube_wall_colours`.
inline constexpr std::array<math::Vec3, 6> cube_wall_directions{math::Vec3{1, 0, 0},  math::Vec3{-1, 0, 0},
                                                                math::Vec3{0, 1, 0},  math::Vec3{0, -1, 0},
                                                                math::Vec3{0, 0, -1}, math::Vec3{0, 0, 1}};
inline constexpr std::array<std::array<float, 3>, 6> cube_wall_colours{{{0.8f, 0.1f, 0.1f},
                                                                        {0.1f, 0.8f, 0.1f},
                                                                        {0.1f, 0.1f, 0.8f},
                                                                        {0.8f, 0.8f, 0.1f},
                                                                        {0.1f, 0.8f, 0.8f},
                                                                        {0.8f, 0.1f, 0.8f}}};
void spawn_cube_walls(App& app, math::Vec3 centre);
ecs::Entity spawn_scene_camera(App& app, assets::Handle<quor_engine::image::Image> target, std::array<float, 4> clear,
                               math::Vec3 eye, math::Vec3 at, view::Projection projection = {});
// A camera at (0, 0, 5) looking down -Z with an orthographic view `height` units tall, cleared
// to opaque black.
ecs::Entity spawn_front_camera(App& app, assets::Handle<quor_engine::image::Image> target, float height);
// The pixel (column, row) a world point falls in, from the camera's matrices of the last frame.
std::pair<int, int> pixel_of(App& app, ecs::Entity camera, math::Vec3 point);
// The RGBA of one pixel of an RGBA8 image.
std::array<std::uint8_t, 4> texel(const quor_engine::image::Image& image, int x, int y);

// Half floats of RGBA16F texels: the bits of a value (rounded to nearest even; no NaN), and the
// value of bits.
std::uint16_t half_bits(float value);
float half_value(std::uint16_t bits);
// The RGBA of one pixel of an RGBA16F image.
std::array<float, 4> half_texel(const quor_engine::image::Image& image, int x, int y);

// The 8-bit sRGB code of a linear value, rounded to nearest.
std::uint8_t srgb_code(float linear);

// Compares an RGBA8 image with the reviewed golden `name`.png of the render tests: it passes
// when at most 0.1 % of the pixels differ by more than 2/255 in a channel and none by more than
// 16/255. With QUOR_UPDATE_GOLDEN=1 the image becomes the golden and a diff image is written
// beside it (never under CI). An empty result means a match; otherwise what differs.
std::string check_golden(const std::string& name, const quor_engine::image::Image& image);

}  // namespace quor_engine::render::testing

// Declares `name` as the offscreen app (App&), or ends the test.
#define QUOR_OFFSCREEN_APP(name, ...)                                                        \
  QUOR_GPU_OR_SKIP(name##_owner, ::quor_engine::render::testing::offscreen_app(__VA_ARGS__)); \
  ::quor_engine::App& name = *name##_owner
