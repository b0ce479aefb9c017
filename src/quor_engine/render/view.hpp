#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine {
class App;
}
namespace quor_engine::render::app {
class RenderApp;
}

// Cameras as views: every active `camera::Camera` becomes a view of the render world, drawn in
// camera order into its target, a window (the primary one unless named) or an image of the
// image store.
namespace quor_engine::render::view {

struct WindowTarget {
  std::optional<ecs::Entity> window;  // none: the primary window
  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};
struct ImageTarget {
  assets::Handle<quor_engine::image::Image> image;
  friend bool operator==(const ImageTarget&, const ImageTarget&) = default;
};
using Target = std::variant<WindowTarget, ImageTarget>;

// Where a camera draws (a camera without one draws into the primary window).
struct RenderTarget {
  Target target;
};

// A camera's clear colour, linear RGBA (a camera without one clears to opaque black).
struct ClearColour {
  std::array<float, 4> linear{0.0f, 0.0f, 0.0f, 1.0f};
};

// A view in the render world.
struct ExtractedView {
  ecs::Entity main;
  std::int32_t order = 0;
  Target target;
  std::array<float, 4> clear{0.0f, 0.0f, 0.0f, 1.0f};
  // "camera{order}": the view's part of diagnostic paths.
  std::string label;
};

// Views are extracted from the cameras in the extract stage (system "extract_views").
void install(App& main, app::RenderApp& render);

}  // namespace quor_engine::render::view
