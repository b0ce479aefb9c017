#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"

// Offscreen render apps for tests: the renderer under the validation layer (every message fails
// the test), pipelines compiled synchronously, no window. Without a device the test is skipped,
// or fails under CI=true.
namespace quor_engine::render::testing {

// Runs the first frame, so the device exists when this returns.
[[nodiscard]] std::expected<std::unique_ptr<App>, std::string> offscreen_app(app::Creation creation = {}, bool synchronous = true);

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

}  // namespace quor_engine::render::testing

// Declares `name` as the offscreen app (App&), or ends the test.
#define QUOR_OFFSCREEN_APP(name, ...)                                                        \
  QUOR_GPU_OR_SKIP(name##_owner, ::quor_engine::render::testing::offscreen_app(__VA_ARGS__)); \
  ::quor_engine::App& name = *name##_owner
