/*
 * Draws tyre smoke at half size and lays it over the full-size scene. Three render graph nodes run
 * in turn for a view: the first reduces the scene depth, the second draws the side phase against
 * it, the third composes the result into the scene colour. They share the Passes resource, whose
 * `reduced` set lets the later two act only on views the first one completed. In the main world,
 * two systems ask for a sampled camera depth and keep the reduced depth image at the view's half
 * size. reduce_depth and the free compose function do the depth reduction and the composition on
 * the CPU.
 */
#include "quor_app/effects/smoke_reduced.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/smoke_light.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/resources/image.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_base/trace.hpp"

namespace quor_app::smoke_reduced {

// Half the size rounded up, so that an odd last column or row still gets a texel: 1919 gives 1919
// - 959 = 960. The floor of 1 keeps a zero-sized view from asking for an empty image.
Size reduced_size(std::uint32_t width, std::uint32_t height) noexcept {
  return {std::max(1u, width - width / 2), std::max(1u, height - height / 2)};
}

// Each output texel takes the largest depth of its 2 x 2 block, larger values counting as nearer,
// with 0 as the starting value. Only sample 0 of a multisampled scene is read.
std::vector<float> reduce_depth(const Depth& scene) {
  const Size r = reduced_size(scene.size.width, scene.size.height);
  std::vector<float> out(std::size_t{r.width} * r.height, 0.0f);
  for (std::uint32_t y = 0; y < r.height; ++y) {
    for (std::uint32_t x = 0; x < r.width; ++x) {
      float nearest = 0.0f;
      for (std::uint32_t i = 0; i < 4; ++i) {
        // With an odd size the block reaches past the edge and the last column or row is read
        // twice: at width 5, x = 2 asks for columns 4 and 5 and gets 4 both times.
        const std::uint32_t sx = std::min(2 * x + (i & 1), scene.size.width - 1);
        const std::uint32_t sy = std::min(2 * y + (i >> 1), scene.size.height - 1);
        nearest = std::max(nearest, scene.at(sx, sy, 0));
      }
      out[std::size_t{y} * r.width + x] = nearest;
    }
  }
  return out;
}

// Composes one scene sample: four reduced texels are blended by position and by how well their
// depth fits the sample's, with a wider search when none of them fits. Returns nullopt where there
// is no smoke, so the caller can leave the scene sample as it stands. `smoke` and `smoke_depth`
// must both hold reduced.width x reduced.height texels, row by row.
std::optional<Rgba> compose(std::uint32_t x, std::uint32_t y, std::uint32_t sample, const Depth& scene,
                            std::span<const Rgba> smoke, std::span<const float> smoke_depth, Size reduced,
                            const Rgba& scene_colour) {
  const float ux = static_cast<float>(x) * 0.5f - 0.5f;
  const float uy = static_cast<float>(y) * 0.5f - 0.5f;
  const float bx = std::floor(ux);
  const float by = std::floor(uy);
  const float fx = ux - bx;
  const float fy = uy - by;
  const auto clamp_x = [&](float v) {
    // The clamp has to come before the cast: bx is -1 in the first column, and converting a
    // negative float to an unsigned integer is undefined.
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(reduced.width - 1)));
  };
  const auto clamp_y = [&](float v) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0f, static_cast<float>(reduced.height - 1)));
  };
  const auto texel = [&](std::uint32_t tx, std::uint32_t ty) { return std::size_t{ty} * reduced.width + tx; };
  std::array<std::size_t, 4> at{};
  bool empty = true;
  for (std::uint32_t i = 0; i < 4; ++i) {
    at[i] = texel(clamp_x(bx + static_cast<float>(i & 1)), clamp_y(by + static_cast<float>(i >> 1)));
    const Rgba& c = smoke[at[i]];
    // A texel is empty when almost everything shows through (alpha near 1) and it adds almost no
    // colour. One texel that is not empty is enough to go on.
    if (!(c[3] >= 0.999f && std::max({c[0], c[1], c[2]}) <= 0.001f)) empty = false;
  }
  if (empty) return std::nullopt;
  const float z = scene.at(x, y, sample);
  const auto step_of = [&](std::size_t t) {
    const float d = smoke_depth[t];
    // The step is relative to the larger depth, so depths 0.01 and 0.02 differ by 0.5 just as 0.1
    // and 0.2 do. The 1e-6 floor makes two zero depths a step of 0 rather than 0 / 0.
    return std::fabs(d - z) / std::max(std::max(d, z), 1e-6f);
  };
  Rgba sum{};
  float total = 0.0f;
  float best = 1e9f;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const float s = step_of(at[i]);
    const float wx = (i & 1) ? fx : 1.0f - fx;
    const float wy = (i >> 1) ? fy : 1.0f - fy;
    // A step equal to depth_step halves a texel's weight, and three times that quarters it, which
    // keeps smoke from bleeding across depth edges. The added 1e-3 leaves a texel of zero bilinear
    // weight a small share, so that it can still win when the others lie at another depth, and
    // keeps `total` above zero.
    const float w = (wx * wy + 1e-3f) / (1.0f + s / depth_step);
    for (std::size_t k = 0; k < 4; ++k) sum[k] += smoke[at[i]][k] * w;
    total += w;
    best = std::min(best, s);
  }
  Rgba out{sum[0] / total, sum[1] / total, sum[2] / total, sum[3] / total};
  // None of the four texels lies near the sample's depth, so their blend would mix smoke from
  // other surfaces. The 3 x 3 texels around x / 2, y / 2 are searched for a closer one.
  if (best > miss) {
    // Signed, so that the offset of -1 at the left or top edge gives -1 and is clamped to 0
    // instead of wrapping round.
    const std::int64_t ox = x / 2;
    const std::int64_t oy = y / 2;
    float nearest = best;
    for (std::int64_t i = 0; i < 9; ++i) {
      const auto tx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(ox + i % 3 - 1, 0, reduced.width - 1));
      const auto ty = static_cast<std::uint32_t>(std::clamp<std::int64_t>(oy + i / 3 - 1, 0, reduced.height - 1));
      const std::size_t t = texel(tx, ty);
      const float s = step_of(t);
      // Only a texel strictly closer than the best of the four replaces the blend; if there is
      // none, the blend stays.
      if (s < nearest) {
        nearest = s;
        out = smoke[t];
      }
    }
  }
  // Over the scene: scene x transmittance + smoke.
  return Rgba{scene_colour[0] * out[3] + out[0], scene_colour[1] * out[3] + out[1], scene_colour[2] * out[3] + out[2],
              scene_colour[3]};
}

void sampleable_depth(quor_engine::ecs::World& world) {
  const auto cameras = world.query<const ViewerCamera, const quor_engine::camera::Camera>().entities();
  // Needs exactly one viewer camera, and inserts the component only while the camera lacks it, so
  // later runs change nothing.
  if (cameras.size() != 1 || world.get<quor_engine::camera::SampledDepth>(cameras.front()) != nullptr) return;
  world.insert(cameras.front(), quor_engine::camera::SampledDepth{});
}

// Fits the reduced depth image to the viewer's target; true only when it was resized. A missing
// resource, or any number of viewer cameras but one, leaves the image alone.
bool size_depth(quor_engine::ecs::World& world) {
  auto* smoke = world.resource_mut<tyre_smoke::TyreSmoke>();
  const auto* depth = world.resource<tyre_smoke::SmokeDepth>();
  auto* images = world.resource_mut<quor_engine::assets::Assets<quor_engine::image::Image>>();
  if (smoke == nullptr || depth == nullptr || images == nullptr) return false;
  const auto cameras = world.query<const ViewerCamera, const quor_engine::render::view::CameraView>().entities();
  if (cameras.size() != 1) return false;
  const auto* view = world.get<quor_engine::render::view::CameraView>(cameras.front());
  const Size want = reduced_size(view->target_width, view->target_height);
  const auto* image = images->get(depth->image);
  if (image == nullptr || (image->width == want.width && image->height == want.height)) return false;
  // Taken only once the size is known to differ: get_mut marks the asset as changed, which would
  // otherwise happen on every run.
  auto* resized = images->get_mut(depth->image);
  resized->width = want.width;
  resized->height = want.height;
  // A render target (the reduced buffer draws into it) starts undefined; a plain image holds
  // its texels.
  if (resized->render_target) {
    resized->data.clear();
  } else {
    resized->data.assign(std::size_t{want.width} * want.height * 4, 0);
  }
  // The materials hold the image by handle; marking them changed makes their bind groups take
  // the new image.
  if (auto* materials = world.resource_mut<quor_engine::assets::Assets<quor_engine::render::material::StandardMaterial>>()) {
    for (const auto* list : {&smoke->groups, &smoke->sprite_draws}) {
      for (const auto& g : *list) (void)materials->get_mut(g.material);
    }
  }
  return true;
}

namespace {

namespace gpu = quor_engine::gpu;
namespace graph = quor_engine::render::graph;
namespace material = quor_engine::render::material;

// Render side: the pipelines (for the scene's colour format and sample count), each view's
// frame, and the image the smoke materials read the reduced depth from.
struct Passes {
  quor_engine::assets::Handle<quor_engine::image::Image> depth_copy;
  // Empty before the first build and after a failed one; scene_format tells the two apart.
  std::optional<Pipelines> pipelines;
  gpu::Format scene_format = gpu::Format::undefined;
  // Kept from one rendered frame to the next, and made again by reduce_node when the attachments
  // they were made from change.
  std::map<quor_engine::ecs::Entity, Frame> frames;
  // The views whose depth was reduced this frame: only they draw and compose.
  std::set<quor_engine::ecs::Entity> reduced;
};

bool has_smoke(const graph::Context& c) {
  const auto* phases = c.world.get<quor_engine::render::phase::ViewPhases>(c.view_entity);
  return phases != nullptr && !(*phases)[quor_engine::render::phase::Kind::side].items().empty();
}

Result<> reduce_node(graph::Context& c) {
  auto* passes = c.world.resource_mut<Passes>();
  if (passes == nullptr) return {};
  // Cleared before any early return, so that a view which drops out below is also skipped by
  // smoke_node and compose_node.
  passes->reduced.erase(c.view_entity);
  if (!has_smoke(c) || !c.view.depth_sampled) return {};
  QUOR_TRY(const material::SceneAttachments scene, material::scene_attachments(c));
  const auto* images = c.world.resource<quor_engine::render::image::GpuImages>();
  const auto* copy = images == nullptr ? nullptr : images->get(passes->depth_copy);
  const Size want = reduced_size(c.target.width, c.target.height);
  // The materials' image follows the view's size a frame behind a resize; until then the smoke
  // waits.
  if (copy == nullptr || copy->placeholder || copy->width != want.width || copy->height != want.height) return {};
  const bool multisampled = scene.samples > 1;
  const bool stale = passes->scene_format != scene.colour_format ||
                     (passes->pipelines && multisampled && passes->pipelines->samples != scene.samples);
  // scene_format starts as undefined, so the first scene counts as stale and gets its build. Empty
  // pipelines with a matching format can therefore only mean a failed build, which is not tried
  // again until the format changes.
  if (!passes->pipelines && !stale) return {};  // they failed for this scene
  if (stale) {
    auto built = Pipelines::build(c.device, scene.colour_format, scene.samples);
    passes->pipelines.reset();
    // The frames were made with the old pipelines and must go with them.
    passes->frames.clear();
    if (!built) {
      // Said once: the pipelines are not built again for the same scene.
      passes->scene_format = scene.colour_format;
      quor_base::trace::error_line("reduced smoke depth pipeline absent");
      return {};
    }
    passes->pipelines = std::move(*built);
    passes->scene_format = scene.colour_format;
  }
  auto frame = passes->frames.find(c.view_entity);
  // A frame is tied to the views it was made from. When a resize or a new image replaces the scene
  // depth or the depth copy, keeping it would read the old ones.
  if (frame == passes->frames.end() || frame->second.size != want || frame->second.depth_copy != copy->view ||
      frame->second.multisampled != multisampled || frame->second.scene_depth != scene.depth) {
    QUOR_TRY(Frame made, Frame::make(c.device, *passes->pipelines, scene.depth, copy->view));
    frame = passes->frames.insert_or_assign(c.view_entity, std::move(made)).first;
  }
  frame->second.reduce_depth(c.encoder, *passes->pipelines);
  // Marked only once the reduction is recorded, with the view's frame in place for the nodes that
  // follow.
  passes->reduced.insert(c.view_entity);
  return {};
}

Result<> smoke_node(graph::Context& c) {
  auto* passes = c.world.resource_mut<Passes>();
  if (passes == nullptr || !passes->reduced.contains(c.view_entity)) return {};
  return passes->frames.at(c.view_entity).smoke_pass(c);
}

Result<> compose_node(graph::Context& c) {
  auto* passes = c.world.resource_mut<Passes>();
  if (passes == nullptr || !passes->reduced.contains(c.view_entity) || !passes->pipelines) return {};
  QUOR_TRY(const material::SceneAttachments scene, material::scene_attachments(c));
  passes->frames.at(c.view_entity).compose(c.encoder, *passes->pipelines, scene.colour);
  return {};
}

}  // namespace

Result<> Frame::smoke_pass(graph::Context& c) const {
  return material::draw_side(c, colour_view, depth_view, "tyre smoke reduced");
}

// Holds only after reduce_node has completed for this view; replay tests it first, since it looks
// the frame up with at().
bool replay_ready(graph::Context& c) {
  const auto* passes = c.world.resource<Passes>();
  return passes != nullptr && passes->pipelines && passes->reduced.contains(c.view_entity) &&
         passes->frames.contains(c.view_entity);
}

// Runs reduction, smoke and composition in one call, drawing the items of `owned` instead of the
// view's own phase. If the draw fails, the error returns before the composition, so the scene
// colour is not touched by it.
Result<quor_engine::render::phase::Outcome> replay(graph::Context& c, const quor_engine::render::phase::Phase& owned) {
  if (!replay_ready(c)) return fail("reduced smoke pipeline absent");
  const auto* passes = c.world.resource<Passes>();
  const Frame& frame = passes->frames.at(c.view_entity);
  QUOR_TRY(const material::SceneAttachments scene, material::scene_attachments(c));
  frame.reduce_depth(c.encoder, *passes->pipelines);
  QUOR_TRY(const auto outcome, material::draw_phase(c, owned, quor_engine::render::phase::Kind::side, frame.colour_view,
                                                    std::nullopt, frame.depth_view, std::string(smoke_label)));
  frame.compose(c.encoder, *passes->pipelines, scene.colour);
  return outcome;
}

Result<> install(quor_engine::App& app) {
  if (!app.has_sub_app("render")) return fail("reduced smoke needs renderer");
  auto& world = app.world();
  const auto* depth = world.resource<tyre_smoke::SmokeDepth>();
  auto* images = world.resource_mut<quor_engine::assets::Assets<quor_engine::image::Image>>();
  // A run without tyre smoke is no error: the reason is logged and nothing is added to the app.
  if (!world.contains_resource<tyre_smoke::TyreSmoke>() || depth == nullptr || images == nullptr) {
    quor_base::trace::line("smoke_reduced enabled=false reason=no-tyre-smoke");
    return {};
  }
  auto* render = quor_engine::render::app::render_app(app);
  auto* graph_nodes = render == nullptr ? nullptr : render->world().resource_mut<graph::Graph>();
  if (graph_nodes == nullptr) return fail("reduced smoke needs renderer");
  // The materials read the reduced depth from the image the reduction renders into.
  if (auto* image = images->get_mut(depth->image)) {
    // The image becomes a render target here, so size_depth later changes only its size and leaves
    // its texel data empty.
    image->format = quor_engine::image::TextureFormat::Rgba16Float;
    image->render_target = true;
    image->data.clear();
  }
  // Before the transparent pass, so that a multisampled scene is resolved after the smoke is
  // composed into its samples.
  QUOR_TRY(graph_nodes->insert_before(graph::nodes::transparent, {std::string(reduce_label), reduce_node}));
  // The three nodes must run as reduce, smoke, compose: the second draws against the depth the
  // first wrote, and the third reads the colour the second drew.
  QUOR_TRY(graph_nodes->insert_before(graph::nodes::transparent, {std::string(smoke_label), smoke_node}));
  QUOR_TRY(graph_nodes->insert_before(graph::nodes::transparent, {std::string(compose_label), compose_node}));
  render->world().insert_resource(material::SideTarget{{std::string(tyre_smoke::smoke_light::kind_name)}, colour_format});
  // No pipelines and an undefined format make reduce_node build them for the first view with
  // smoke, when the scene's format and sample count are known.
  render->world().insert_resource(Passes{depth->image, std::nullopt, gpu::Format::undefined, {}, {}});
  app.add_system(quor_engine::Stage::post_update, "quor_app::smoke_reduced::sampleable_depth",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   sampleable_depth(w);
                   return {};
                 });
  app.add_system(quor_engine::Stage::post_update, "quor_app::smoke_reduced::size_depth",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   (void)size_depth(w);
                   return {};
                 })
      .after(quor_engine::labels::transform_propagation);
  return {};
}

}  // namespace quor_app::smoke_reduced
