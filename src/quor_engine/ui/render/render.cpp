/*
 * Draws the UI in two halves joined by the `ExtractedUi` resource. In the extract stage `collect`
 * reads laid-out nodes from the main world and flattens them into quads in drawing order. Then
 * `draw_view`, run for a view, picks the quads of that view's camera, turns them into triangles,
 * groups neighbours into batches and records one render pass. Order is the rule throughout: quads
 * are blended over each other without depth, so batching may merge neighbours but not reorder
 * them. `install` has to put the resources and shaders in the render world before either half can
 * work.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/ui/render/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/gpu/commands.hpp"
#include "quor_engine/gpu/device.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_engine::ui::render {

namespace engine_render = ::quor_engine::render;
using quor_engine::image::Image;

namespace {

// The vertex stage's push constants: the target's size, then the material's parameters.
struct PushConstants {
  float target_size[2];
  // Fills the first 16 bytes, so `parameters` starts where the shader block's vec4 alignment puts
  // it.
  float unused[2];
  float parameters[16];
};
static_assert(sizeof(PushConstants) == 80);

// Maps target pixels to clip space: on a target 800 wide, x = 0 gives -1, 200 gives -0.5 and 800
// gives 1. Vulkan's clip y points down, so a top-left origin needs no flip. `UI_MATERIAL` removes
// the colour and mode inputs, matching the shorter attribute list that `descriptor` gives
// materials.
constexpr const char* vertex_text = R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv_in;
layout(location = 0) out vec2 uv;
#ifndef UI_MATERIAL
layout(location = 2) in vec4 colour_in;
layout(location = 3) in float mode_in;
layout(location = 1) out vec4 colour;
layout(location = 2) flat out float mode;
#endif
layout(push_constant) uniform Ui { vec2 target_size; vec2 unused; vec4 parameters[4]; } ui;
void main() {
  uv = uv_in;
#ifndef UI_MATERIAL
  colour = colour_in;
  mode = mode_in;
#endif
  gl_Position = vec4(position / ui.target_size * 2.0 - 1.0, 0.0, 1.0);
})";

// Mode 0: a flat colour; 1: an image times the tint; 2: glyph coverage (the atlas's one channel)
// as the alpha of the text colour.
constexpr const char* fragment_text = R"(#version 450
layout(location = 0) in vec2 uv;
layout(location = 1) in vec4 colour;
layout(location = 2) flat in float mode;
layout(location = 0) out vec4 out_colour;
layout(set = 0, binding = 0) uniform texture2D image;
layout(set = 0, binding = 1) uniform sampler image_sampler;
void main() {
  if (mode < 0.5) {
    out_colour = colour;
  } else if (mode < 1.5) {
    out_colour = texture(sampler2D(image, image_sampler), uv) * colour;
  } else {
    out_colour = vec4(colour.rgb, colour.a * texture(sampler2D(image, image_sampler), uv).r);
  }
})";

// Colour and mode travel with each vertex so that solid, image and glyph quads can share one
// pipeline and one draw. The field order fixes the byte offsets in `descriptor`: position 0, uv 8,
// colour 16, mode 32.
struct Vertex {
  float x, y, u, v, r, g, b, a, mode;
};
static_assert(sizeof(Vertex) == 36);

// A white texel that flat quads bind where a batch has no image of its own (main world).
struct WhiteImage {
  assets::Handle<Image> handle;
};

// Pipelines and bind groups both take their layout from this list, so a group made in `draw_view`
// fits the built-in pipeline and the material ones alike.
const std::vector<gpu::BindingLayout>& bindings() {
  static const std::vector<gpu::BindingLayout> entries{{0, gpu::BindingKind::sampled_image, gpu::stage::fragment},
                                                       {1, gpu::BindingKind::sampler, gpu::stage::fragment}};
  return entries;
}

// Without a material this describes the built-in quad pipeline; with one, the same vertex source
// is compiled with `UI_MATERIAL` and the material's shader id becomes the fragment stage.
engine_render::pipeline::Descriptor descriptor(gpu::Format format, std::optional<std::uint64_t> material) {
  engine_render::pipeline::Descriptor d;
  d.label = material ? "ui material" : "ui quads";
  d.layouts = {bindings()};
  d.push_constant_bytes = sizeof(PushConstants);
  // A material's fragment stage takes only the uv.
  d.vertex = {quad_vertex_shader, material ? std::vector<engine_render::shader::Define>{{"UI_MATERIAL", "1"}}
                                           : std::vector<engine_render::shader::Define>{}};
  d.fragment = engine_render::pipeline::ShaderStage{material.value_or(quad_fragment_shader), {}};
  std::vector<gpu::VertexAttribute> attributes{{0, gpu::VertexFormat::f32x2, 0}, {1, gpu::VertexFormat::f32x2, 8}};
  // Materials skip these two attributes but keep the full `Vertex` stride, so both kinds of quad
  // can live in one vertex buffer.
  if (!material) attributes.insert(attributes.end(), {{2, gpu::VertexFormat::f32x4, 16}, {3, gpu::VertexFormat::f32, 32}});
  d.vertex_buffers = {{sizeof(Vertex), false, std::move(attributes)}};
  d.targets = {gpu::ColourTarget{format, gpu::BlendState::alpha_blending(), 0xf}};
  return d;
}

void push_quad(std::vector<Vertex>& out, const Quad& q) {
  // Material quads also get 1 here, which has no effect because their pipeline doesn't read the
  // mode.
  const float mode = q.kind == QuadKind::solid ? 0.0f : q.kind == QuadKind::glyph ? 2.0f : 1.0f;
  const float x0 = q.x, y0 = q.y, x1 = q.x + q.width, y1 = q.y + q.height;
  const auto& c = q.colour;
  const Vertex tl{x0, y0, q.uv[0], q.uv[1], c[0], c[1], c[2], c[3], mode};
  const Vertex tr{x1, y0, q.uv[2], q.uv[1], c[0], c[1], c[2], c[3], mode};
  const Vertex bl{x0, y1, q.uv[0], q.uv[3], c[0], c[1], c[2], c[3], mode};
  const Vertex br{x1, y1, q.uv[2], q.uv[3], c[0], c[1], c[2], c[3], mode};
  // Two triangles sharing the bl-tr diagonal, six vertices without an index buffer; the batch
  // count in `draw_view` relies on that six. `uv` is read as left, top, right, bottom.
  out.insert(out.end(), {tl, bl, tr, tr, bl, br});
}

// Works in two passes over the data: all vertices, batches and bind groups are prepared first, and
// only then is the render pass opened and drawn. A missing resource is an error, while an image
// that isn't on the GPU yet just leaves something undrawn for now.
std::expected<void, std::string> draw_view(engine_render::graph::Context& c) {
  const auto* extracted = c.world.resource<ExtractedUi>();
  auto* cache = c.world.resource_mut<engine_render::pipeline::Cache>();
  const auto* images = c.world.resource<engine_render::image::GpuImages>();
  const auto* white = c.world.resource<WhiteImage>();
  if (extracted == nullptr || cache == nullptr || images == nullptr || white == nullptr) {
    return std::unexpected(std::string("Resource does not exist"));
  }
  const engine_render::image::GpuImage* fallback = images->get(white->handle);
  // Until the white texel is uploaded the whole UI is skipped, as batches without an image would
  // have nothing to bind.
  if (fallback == nullptr) return {};

  // Batches of consecutive quads that share a pipeline and an image.
  struct Batch {
    // Empty for the built-in pipeline. Being optional, it keeps a material with shader id 0
    // distinct from no material.
    std::optional<std::uint64_t> material;
    // Null while no quad of the batch samples an image; replaced by the white texel before
    // drawing.
    const engine_render::image::GpuImage* image = nullptr;
    std::array<float, 16> parameters{};
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  std::vector<Vertex> vertices;
  std::vector<Batch> batches;
  for (const Quad& q : extracted->quads) {
    // The list holds the quads of all cameras, so each view filters out its own.
    if (q.camera != c.view.main) continue;
    const engine_render::image::GpuImage* image = nullptr;
    if (q.kind == QuadKind::image || q.kind == QuadKind::glyph || (q.kind == QuadKind::material && q.material_image)) {
      image = images->get(q.image);
      if (image == nullptr) continue;  // not uploaded yet
    }
    const std::optional<std::uint64_t> material = q.kind == QuadKind::material ? std::optional(q.material) : std::nullopt;
    // Solid quads ignore the bound texture, so they can join a batch with any image, and a batch
    // of solids adopts the first image that arrives. For solid, image A, glyph: A joins the
    // solid's batch (first 0, count 12), then the glyph's atlas differs from A and opens a second
    // batch at first 12. Materials never join, since each has its own push-constant parameters.
    const bool joins = !batches.empty() && batches.back().material == material && !material &&
                       (image == nullptr || batches.back().image == nullptr || batches.back().image == image);
    if (!joins) batches.push_back({material, image, q.parameters, static_cast<std::uint32_t>(vertices.size()), 0});
    if (batches.back().image == nullptr) batches.back().image = image;
    push_quad(vertices, q);
    batches.back().count += 6;
  }
  // Returns before a zero-sized buffer would be created.
  if (vertices.empty()) return {};

  const std::uint64_t bytes = vertices.size() * sizeof(Vertex);
  QUOR_TRY(auto buffer, c.device.create_buffer({"ui vertices", bytes, gpu::buffer_usage::vertex | gpu::buffer_usage::copy_dst,
                                                gpu::Memory::device}));
  QUOR_TRY(c.encoder.write_buffer(buffer, 0, std::span(reinterpret_cast<const std::uint8_t*>(vertices.data()), bytes)));
  QUOR_TRY(auto layout, c.device.bind_group_layout(bindings()));
  // One bind group per distinct image for this call, searched linearly. The key is the address in
  // `GpuImages`, so that store must not change while the call runs.
  std::vector<std::pair<const engine_render::image::GpuImage*, gpu::BindGroup>> groups;
  const auto group_for = [&](const engine_render::image::GpuImage* image) -> std::expected<gpu::BindGroup, std::string> {
    for (const auto& [key, group] : groups) {
      if (key == image) return group;
    }
    QUOR_TRY(auto group, c.device.create_bind_group(layout, {{0, image->view}, {1, image->sampler}}));
    c.encoder.use_bind_group(group);
    groups.emplace_back(image, group);
    return group;
  };
  // Settles each batch's image and creates its group now, so the lookup inside the pass finds an
  // existing one and creates nothing while the pass is open.
  for (Batch& batch : batches) {
    if (batch.image == nullptr) batch.image = fallback;
    QUOR_TRY(group_for(batch.image));
  }

  gpu::RenderPassDesc desc;
  desc.label = "ui";
  // Loads rather than clears, so the UI is blended over what the target already holds.
  desc.colour.push_back(gpu::ColourAttachment{c.target.view, gpu::LoadOp::load, {}, true, std::nullopt});
  gpu::RenderPass pass = c.encoder.begin_pass(desc);
  pass.set_vertex_buffer(0, buffer);
  PushConstants constants{};
  constants.target_size[0] = static_cast<float>(c.target.width);
  constants.target_size[1] = static_cast<float>(c.target.height);
  for (const Batch& batch : batches) {
    // The target format is part of the descriptor, so views with different formats need different
    // pipelines. Skipping a batch doesn't disturb the others, as each carries its own first
    // vertex.
    const gpu::Pipeline* pipeline = cache->get(cache->queue(descriptor(c.target.format, batch.material)));
    if (pipeline == nullptr) continue;  // still compiling (or failed, which the cache reports)
    // Only material shaders read these; in a built-in batch they are merely the first quad's
    // values.
    std::memcpy(constants.parameters, batch.parameters.data(), sizeof constants.parameters);
    pass.set_pipeline(*pipeline);
    QUOR_TRY(auto group, group_for(batch.image));
    pass.set_bind_group(0, group);
    pass.push_constants(std::span(reinterpret_cast<const std::uint8_t*>(&constants), sizeof constants));
    pass.draw(batch.count, 1, batch.first);
  }
  return {};
}

}  // namespace

// Emits quads back to front. Within a node the order is background, border, image, material, text,
// so an opaque image covers the node's border and text stays on top. Nodes that are invisible or
// have no camera are dropped.
std::vector<Quad> collect(ecs::World& main) {
  struct Drawn {
    std::uint32_t stack;
    ecs::Entity entity;
  };
  std::vector<Drawn> order;
  main.query<const node::ComputedNode>().for_each([&](ecs::Entity entity, const node::ComputedNode& computed) {
    if (computed.visible && !computed.camera.is_null()) order.push_back({computed.stack_index, entity});
  });
  // Nodes with equal indices come out in no fixed order. That is harmless between cameras, because
  // `draw_view` separates them again.
  std::sort(order.begin(), order.end(), [](const Drawn& a, const Drawn& b) { return a.stack < b.stack; });
  const auto* atlas = main.resource<text::GlyphAtlas>();
  const auto* ui_scale = main.resource<node::UiScale>();
  // Computed boxes are already in target pixels, but border widths are logical: a width of 2 at
  // scale 1.5 becomes 3 pixels.
  const float scale = ui_scale != nullptr ? ui_scale->scale : 1.0f;

  std::vector<Quad> quads;
  for (const Drawn& drawn : order) {
    const node::ComputedNode& n = *main.get<node::ComputedNode>(drawn.entity);
    Quad base;
    base.camera = n.camera;
    base.x = n.x;
    base.y = n.y;
    base.width = n.width;
    base.height = n.height;
    if (const auto* background = main.get<node::BackgroundColour>(drawn.entity);
        background != nullptr && background->colour.linear[3] > 0.0f) {
      Quad q = base;
      q.colour = background->colour.linear;
      quads.push_back(q);
    }
    if (const auto* border = main.get<node::Border>(drawn.entity);
        border != nullptr && border->colour.linear[3] > 0.0f && border->width > 0.0f) {
      // Limits the border to half the box so that opposite sides can't cross. A 10 by 4 node with
      // a border of 3 gets min(3, 5, 2) = 2: top and bottom fill the box and the left and right
      // strips have height 0.
      const float w = std::min({border->width * scale, n.width / 2.0f, n.height / 2.0f});
      // The vertical strips stop short of the horizontal ones, so a translucent border isn't
      // blended twice at the corners.
      const std::array<std::array<float, 4>, 4> sides = {{
          {n.x, n.y, n.width, w},                          // top
          {n.x, n.y + n.height - w, n.width, w},           // bottom
          {n.x, n.y + w, w, n.height - 2.0f * w},          // left
          {n.x + n.width - w, n.y + w, w, n.height - 2.0f * w},  // right
      }};
      for (const auto& side : sides) {
        Quad q = base;
        q.x = side[0];
        q.y = side[1];
        q.width = side[2];
        q.height = side[3];
        q.colour = border->colour.linear;
        quads.push_back(q);
      }
    }
    if (const auto* image = main.get<node::ImageNode>(drawn.entity)) {
      Quad q = base;
      q.kind = QuadKind::image;
      q.image = image->image;
      q.colour = image->tint.linear;
      quads.push_back(q);
    }
    if (const auto* material = main.get<node::MaterialNode>(drawn.entity)) {
      Quad q = base;
      q.kind = QuadKind::material;
      q.material = material->shader;
      q.parameters = material->parameters;
      if (material->image) {
        q.image = *material->image;
        // Tells `draw_view` to look up `image`; without the flag it binds the white texel.
        q.material_image = true;
      }
      quads.push_back(q);
    }
    const auto* glyphs = main.get<text::TextGlyphs>(drawn.entity);
    if (glyphs != nullptr && atlas != nullptr && atlas->has_image() && !glyphs->quads.empty()) {
      const auto* colour = main.get<text::TextColour>(drawn.entity);
      const auto w = static_cast<float>(atlas->width());
      const auto h = static_cast<float>(atlas->height());
      for (const auto& g : glyphs->quads) {
        Quad q;
        q.camera = n.camera;
        q.kind = QuadKind::glyph;
        // Whole pixels, so each texel of the atlas lands on one pixel of the target.
        q.x = std::round(n.x + g.x);
        q.y = std::round(n.y + g.y);
        q.width = g.width;
        q.height = g.height;
        // Atlas texels to the 0 to 1 range: a glyph at x 128, 16 wide, in an atlas 512 wide spans
        // u 0.25 to 0.28125.
        q.uv = {static_cast<float>(g.atlas.x) / w, static_cast<float>(g.atlas.y) / h,
                static_cast<float>(g.atlas.x + g.atlas.width) / w, static_cast<float>(g.atlas.y + g.atlas.height) / h};
        q.colour = colour != nullptr ? colour->colour.linear : node::Colour::white().linear;
        q.image = atlas->image();
        quads.push_back(q);
      }
    }
  }
  return quads;
}

// Sets up both worlds: the white image is added to the main world's assets, while its handle, the
// quad list and the shaders go into the render world, where `draw_view` looks them up.
void install(App& main, engine_render::app::RenderApp& render) {
  Image white;
  white.width = 1;
  white.height = 1;
  white.format = quor_engine::image::TextureFormat::Rgba8Unorm;
  white.data = {255, 255, 255, 255};
  const auto handle = main.world().insert_resource_if_absent<assets::Assets<Image>>().add(std::move(white));
  ecs::World& world = render.world();
  world.insert_resource(WhiteImage{handle});
  world.insert_resource(ExtractedUi{});
  auto& shaders = world.insert_resource_if_absent<engine_render::shader::Shaders>();
  shaders.insert(quad_vertex_shader, {"ui_quad.vert", engine_render::shader::Stage::vertex, vertex_text});
  shaders.insert(quad_fragment_shader, {"ui_quad.frag", engine_render::shader::Stage::fragment, fragment_text});
  render.add_system(engine_render::app::Stage::extract, "extract_ui",
                    with_resources([](const engine_render::app::MainWorld& source, ExtractedUi& extracted) {
                      extracted.quads = collect(source.unchecked());
                    }));
  // The graph is optional here; without it the quads are still extracted, but `draw_view` isn't
  // registered.
  if (auto* graph = world.resource_mut<engine_render::graph::Graph>()) {
    quor_base::must(graph->replace(engine_render::graph::nodes::ui, draw_view));
  }
}

Plugin plugin() {
  Plugin out;
  out.name = "ui_render";
  out.build = [](App& app) {
    // The render app is looked up when the plug-in is built, so it must exist by then; otherwise
    // nothing is installed and no error is raised.
    if (auto* render = engine_render::app::render_app(app)) install(app, *render);
  };
  return out;
}

}  // namespace quor_engine::ui::render
