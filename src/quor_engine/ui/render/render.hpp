#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quor_engine/assets/assets.hpp"
#include "quor_engine/assets/image.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine {
class App;
struct Plugin;
}  // namespace quor_engine
namespace quor_engine::ecs {
class World;
}
namespace quor_engine::render::app {
class RenderApp;
}

// Drawing the UI: every laid-out, visible node becomes quads (its background, its image, its
// UI material, its text's glyphs, in that order) for the view of its camera, drawn in the
// render graph's "ui" node (after post-processing) in drawing order: global z, local z, tree
// order. Colours are blended in linear light into the target.
namespace quor_engine::ui::render {

enum class QuadKind : std::uint8_t { solid, image, glyph, material };

// A quad in the render world, in the target's pixels.
struct Quad {
  ecs::Entity camera;  // main world
  QuadKind kind = QuadKind::solid;
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::array<float, 4> uv{0.0f, 0.0f, 1.0f, 1.0f};  // u0, v0, u1, v1
  std::array<float, 4> colour{1.0f, 1.0f, 1.0f, 1.0f};  // linear, straight alpha
  assets::Handle<quor_engine::image::Image> image;     // image and glyph quads, material quads with one
  bool material_image = false;                          // a material quad reads `image`
  std::uint64_t material = 0;
  std::array<float, 16> parameters{};
};

// The frame's quads of every camera, in drawing order (render world).
struct ExtractedUi {
  std::vector<Quad> quads;
};

// The quads of the main world's UI, as extraction makes them.
std::vector<Quad> collect(ecs::World& main);

// Extraction ("extract_ui") and the graph's "ui" node.
void install(App& main, quor_engine::render::app::RenderApp& render);

// "ui_render": installs the drawing when the app has a renderer (add it after "render").
Plugin plugin();

// The fixed shader ids of the UI's quad shaders in the render world's store.
inline constexpr std::uint64_t quad_vertex_shader = 0x7569'7175'6164'0001ULL;
inline constexpr std::uint64_t quad_fragment_shader = 0x7569'7175'6164'0002ULL;

}  // namespace quor_engine::ui::render
