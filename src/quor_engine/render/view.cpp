/*
 * Works out what every camera sees in the main world, then copies it to the render world. Four
 * post-update systems run in a fixed chain: boxes from meshes, matrices and frustum for each
 * camera, visibility from parents to children, and a check that tests drawables against each
 * camera. They pass results on only through components, and those built inside a query are
 * gathered in a local vector and inserted once the query has ended. The extract system later reads
 * the finished components and fills an ExtractedView for each active camera.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/view.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine::render::view {

// `aspect` is width over height. Perspective is tried first; with only two alternatives in the
// variant, anything else is the orthographic box.
math::Mat4 Projection::matrix(float aspect) const noexcept {
  if (const auto* p = std::get_if<Perspective>(&kind)) return math::perspective_reverse_z(p->fov_y, aspect, p->near, p->far);
  const auto& o = std::get<Orthographic>(kind);
  // The box is centred on the view axis and only its width follows the aspect: height 4 at aspect
  // 2 gives half_h 2 and half_w 4, so 8 by 4 units.
  const float half_h = o.height * 0.5f;
  const float half_w = half_h * aspect;
  return math::orthographic_reverse_z(-half_w, half_w, -half_h, half_h, o.near, o.far);
}

float range_fade(const VisibilityRange& range, float distance) noexcept {
  // Callers pass `to` greater than `from`, so the division never meets a zero width; the two early
  // returns clamp the result to 0..1.
  const auto ramp = [](float from, float to, float d) {
    if (d <= from) return 0.0f;
    if (d >= to) return 1.0f;
    return (d - from) / (to - from);
  };
  // A margin without width becomes a hard step that includes its own distance, so the default {0,
  // 0} already gives 1 at distance 0.
  const float in = range.start_margin[1] > range.start_margin[0]
                       ? ramp(range.start_margin[0], range.start_margin[1], distance)
                       : (distance >= range.start_margin[0] ? 1.0f : 0.0f);
  // The end step excludes its distance. With hard margins, a range ending at 10 and another
  // starting at 10 therefore never both draw at exactly 10: the first gives 0 there, the second 1.
  const float out = range.end_margin[1] > range.end_margin[0]
                        ? 1.0f - ramp(range.end_margin[0], range.end_margin[1], distance)
                        : (distance < range.end_margin[0] ? 1.0f : 0.0f);
  // The smaller ramp wins rather than their product. With margins {2, 4} and {10, 14}, distance 3
  // gives min(0.5, 1) = 0.5 and distance 13 gives min(1, 1 - 3/4) = 0.25.
  return std::min(in, out);
}

// Each component is inserted only if it is absent or differs, so repeating a call with the same
// arguments writes nothing. The scale is looked up after the target insert, so no pointer taken
// before that insert is used later.
void retarget(ecs::World& world, ecs::Entity camera, Target target, float scale_factor) {
  const auto* current = world.get<RenderTarget>(camera);
  if (current == nullptr || !(current->target == target)) world.insert(camera, RenderTarget{std::move(target)});
  const auto* scale = world.get<TargetScaleFactor>(camera);
  if (scale == nullptr || scale->value != scale_factor) world.insert(camera, TargetScaleFactor{scale_factor});
}

namespace {

// Features asked for but not built, each warned about once.
struct WarnedFeatures {
  // Keys name the feature and not the camera, so a second camera asking for the same one stays
  // silent. The set is a render world resource and so outlives a single extract run.
  std::set<std::string> names;
};

// The target's size as the main world knows it: the image's, or the window's.
std::pair<std::uint32_t, std::uint32_t> target_size(ecs::World& world, const Target& target) {
  // An image that is not in the store, or a missing store, gives 0 by 0, which update_frusta
  // accepts.
  if (const auto* image_target = std::get_if<ImageTarget>(&target)) {
    const auto* images = world.resource<assets::Assets<quor_engine::image::Image>>();
    const auto* image = images == nullptr ? nullptr : images->get(image_target->image);
    return image == nullptr ? std::pair{0u, 0u} : std::pair{image->width, image->height};
  }
  const auto& w = std::get<WindowTarget>(target);
  std::pair<std::uint32_t, std::uint32_t> out{0, 0};
  world.query<const window::Window>().for_each([&](ecs::Entity e, const window::Window& window) {
    // A named window is matched by entity, otherwise the PrimaryWindow marker decides. If no
    // window matches, the size stays 0 by 0.
    const bool wanted = w.window ? *w.window == e : world.has<window::PrimaryWindow>(e);
    if (wanted) out = {window.settings.width, window.settings.height};
  });
  return out;
}

// Entities that already have an Aabb are left out of the query, so a box set by hand is kept and a
// computed one is made once, until the component is removed.
void calculate_bounds(ecs::World& world) {
  const auto* meshes = world.resource<assets::Assets<mesh::Mesh>>();
  if (meshes == nullptr) return;
  std::vector<std::pair<ecs::Entity, math::Aabb>> found;
  world.query<const mesh::Mesh3d>().without<Aabb>().without<NoAutoAabb>().for_each(
      [&](ecs::Entity e, const mesh::Mesh3d& m) {
        // A mesh that is not in the store yet, or has no box to give, is passed over; the entity
        // still lacks an Aabb and is tried again on the next run.
        if (const mesh::Mesh* mesh = meshes->get(m.mesh)) {
          if (auto box = mesh->aabb()) found.emplace_back(e, *box);
        }
      });
  for (const auto& [e, box] : found) world.insert(e, Aabb{box});
}

void update_frusta(ecs::World& world) {
  std::vector<std::pair<ecs::Entity, CameraView>> found;
  world.query<const camera::Camera, const transform::GlobalTransform, ecs::Opt<const Projection>, ecs::Opt<const RenderTarget>,
              ecs::Opt<const Viewport>>()
      .for_each([&](ecs::Entity e, const camera::Camera&, const transform::GlobalTransform& global, const Projection* projection,
                    const RenderTarget* target, const Viewport* viewport) {
        CameraView v;
        // This is the size of the whole target even when a viewport is set; the viewport only
        // changes the aspect. A 64x32 target with a 32x32 viewport keeps target_width 64 but gets
        // aspect 1.
        std::tie(v.target_width, v.target_height) = target_size(world, target != nullptr ? target->target : Target{WindowTarget{}});
        float w = static_cast<float>(v.target_width);
        float h = static_cast<float>(v.target_height);
        if (viewport != nullptr && viewport->width > 0 && viewport->height > 0) {
          w = static_cast<float>(viewport->width);
          h = static_cast<float>(viewport->height);
        }
        // A target of unknown size is 0 by 0; aspect 1 then avoids a division by zero and still
        // yields a usable matrix.
        const float aspect = w > 0.0f && h > 0.0f ? w / h : 1.0f;
        v.projection = projection != nullptr ? projection->matrix(aspect) : Projection{}.matrix(aspect);
        v.view_from_world = math::inverse(global.affine);
        v.position = global.translation();
        // The view transform applies first and the projection second, so the order of the product
        // matters. The frustum is taken from this same matrix and therefore tests in world space.
        v.clip_from_world = v.projection * math::Mat4::from_affine(v.view_from_world);
        v.frustum = math::Frustum::from_clip_from_world(v.clip_from_world);
        found.emplace_back(e, v);
      });
  for (auto& [e, v] : found) world.insert(e, std::move(v));
}

void propagate_visibility(ecs::World& world) {
  // Roots first, then down the hierarchy, each child from its parent's result.
  std::vector<std::pair<ecs::Entity, bool>> stack;
  // A root has nothing to inherit from, so `inherited` counts as visible here and only `hidden`
  // turns it off.
  world.query<const Visibility>().without<ecs::Parent>().for_each([&](ecs::Entity e, const Visibility& v) {
    stack.emplace_back(e, v != Visibility::hidden);
  });
  while (!stack.empty()) {
    // The pair is copied out, not bound by reference, because pop_back destroys the element.
    auto [e, visible] = stack.back();
    stack.pop_back();
    const InheritedVisibility next{visible};
    // The component is written only when it is new or its value changes.
    if (!world.has<InheritedVisibility>(e)) {
      world.insert(e, next);
    } else if (world.get<InheritedVisibility>(e)->visible != visible) {
      world.get_mut<InheritedVisibility>(e)->visible = visible;
    }
    if (const auto* children = world.get<ecs::Children>(e)) {
      for (ecs::Entity child : children->entities) {
        const Visibility* own = world.get<Visibility>(child);
        const Visibility state = own == nullptr ? Visibility::inherited : *own;
        // `visible` overrides a hidden parent, and its own children then inherit true. A child
        // without Visibility is treated as inheriting, so it passes its parent's result further
        // down.
        const bool child_visible = state == Visibility::visible || (state == Visibility::inherited && visible);
        stack.emplace_back(child, child_visible);
      }
    }
  }
}

// Drawables are collected once into value copies and then tested against each camera, with the
// cheap layer test ahead of the frustum and range tests.
void check_visibility(ecs::World& world) {
  struct Candidate {
    ecs::Entity entity;
    math::Affine world_from_local;
    std::optional<math::Aabb> box;
    bool cull;
    RenderLayers layers;
    std::optional<VisibilityRange> range;
  };
  std::vector<Candidate> candidates;
  world.query<const mesh::Mesh3d, const transform::GlobalTransform, ecs::Opt<const InheritedVisibility>, ecs::Opt<const Aabb>,
              ecs::Opt<const RenderLayers>, ecs::Opt<const VisibilityRange>>()
      .for_each([&](ecs::Entity e, const mesh::Mesh3d&, const transform::GlobalTransform& g, const InheritedVisibility* inherited,
                    const Aabb* box, const RenderLayers* layers, const VisibilityRange* range) {
        if (inherited != nullptr && !inherited->visible) return;
        // Propagation's result takes precedence. An entity it did not reach falls back on its own
        // Visibility, where only `hidden` excludes it.
        if (inherited == nullptr && world.get<Visibility>(e) != nullptr && *world.get<Visibility>(e) == Visibility::hidden) return;
        candidates.push_back({e, g.affine, box ? std::optional(box->box) : std::nullopt, !world.has<NoFrustumCulling>(e),
                              layers ? *layers : RenderLayers{}, range ? std::optional(*range) : std::nullopt});
      });
  std::set<ecs::Entity> seen;
  std::vector<std::pair<ecs::Entity, VisibleEntities>> lists;
  world.query<const camera::Camera, const CameraView, ecs::Opt<const RenderLayers>>().for_each(
      [&](ecs::Entity camera_entity, const camera::Camera& camera, const CameraView& view, const RenderLayers* camera_layers) {
        VisibleEntities list;
        if (camera.active) {
          const RenderLayers layers = camera_layers ? *camera_layers : RenderLayers{};
          for (const Candidate& c : candidates) {
            if (!layers.intersects(c.layers)) continue;
            // Culling needs a box; an entity without one passes whatever its position.
            if (c.cull && c.box && !view.frustum.intersects(*c.box, c.world_from_local)) continue;
            float fade = 1.0f;
            if (c.range) {
              // Distance is measured to the box centre in world space, or to the entity's origin
              // without a box.
              const math::Vec3 centre = c.world_from_local.transform_point(c.box ? c.box->centre : math::Vec3{});
              fade = range_fade(*c.range, math::length(centre - view.position));
              if (fade <= 0.0f) continue;
            }
            list.push(c.entity, fade);
            seen.insert(c.entity);
          }
        }
        // An inactive camera also gets a list, an empty one, which replaces what it saw while
        // active.
        lists.emplace_back(camera_entity, std::move(list));
      });
  for (auto& [e, list] : lists) world.insert(e, std::move(list));
  // Written after all cameras are done, because being listed by one of them is enough.
  for (const Candidate& c : candidates) world.insert(c.entity, ViewVisibility{seen.contains(c.entity)});
}

}  // namespace

void install(App& main, app::RenderApp& render) {
  main.add_system(Stage::post_update, std::string(labels::calculate_bounds), calculate_bounds)
      .after(quor_engine::labels::transform_propagation);
  // The frusta read no boxes, and propagation below reads no frusta; these edges keep the four
  // anchors in one order, so a system placed between two of them has a definite position.
  main.add_system(Stage::post_update, std::string(labels::update_frusta), update_frusta)
      .after(labels::calculate_bounds)
      .after(quor_engine::labels::transform_propagation);
  main.add_system(Stage::post_update, std::string(labels::visibility_propagate), propagate_visibility)
      .after(labels::update_frusta);
  main.add_system(Stage::post_update, std::string(labels::check_visibility), check_visibility)
      .after(labels::visibility_propagate);
  render.add_system(app::Stage::extract, "extract_views", with_resources([](ecs::World& world, const app::MainWorld& main,
                                                                          app::RenderEntities& entities) {
    main.query<const camera::Camera, ecs::Opt<const RenderTarget>, ecs::Opt<const ClearColour>, ecs::Opt<const CameraView>,
                ecs::Opt<const Viewport>, ecs::Opt<const camera::Msaa>, ecs::Opt<const RenderLayers>,
                ecs::Opt<const VisibleEntities>>()
        .for_each([&](ecs::Entity entity, const camera::Camera& camera, const RenderTarget* target, const ClearColour* clear,
                      const CameraView* camera_view, const Viewport* viewport, const camera::Msaa* msaa,
                      const RenderLayers* layers, const VisibleEntities* visible) {
          if (!camera.active) return;
          const ecs::Entity view = entities.sync(world, entity);
          ExtractedView extracted;
          extracted.main = entity;
          extracted.order = camera.order;
          extracted.target = target != nullptr ? target->target : Target{WindowTarget{}};
          if (clear != nullptr) extracted.clear = clear->linear;
          extracted.label = fmt::format("camera{}", camera.order);
          // Without a CameraView the matrices keep their defaults and the target size stays 0 by
          // 0.
          if (camera_view != nullptr) {
            extracted.clip_from_world = camera_view->clip_from_world;
            extracted.projection = camera_view->projection;
            extracted.view_from_world = camera_view->view_from_world;
            extracted.position = camera_view->position;
            extracted.target_width = camera_view->target_width;
            extracted.target_height = camera_view->target_height;
          }
          if (viewport != nullptr) extracted.viewport = *viewport;
          extracted.hdr = camera.hdr;
          if (msaa != nullptr) {
            // The enumerators' values are the sample counts, so the cast is the count itself.
            // Sample2 gives 2, which fails the test below, and the view keeps its default of 1.
            const auto samples = static_cast<std::uint32_t>(*msaa);
            if (samples == 1 || samples == 4) {
              extracted.msaa = samples;
            } else {
              auto& warned = world.insert_resource_if_absent<WarnedFeatures>();
              if (warned.names.insert(fmt::format("msaa {}", samples)).second) {
                quor_base::trace::error_line(fmt::format("quor-engine: render feature msaa {} is not built; drawn with 1 sample", samples));
              }
            }
          }
          extracted.depth_prepass = main.get().has<camera::DepthPrepass>(entity);
          if (main.get().has<camera::NormalPrepass>(entity)) {
            // Tests the count actually used, so this must follow the msaa block: Sample8 has
            // fallen back to 1 and keeps its normals, while Sample4 loses them.
            if (extracted.msaa == 1) {
              extracted.normal_prepass = true;
            } else {
              auto& warned = world.insert_resource_if_absent<WarnedFeatures>();
              if (warned.names.insert("normal prepass multisampled").second) {
                quor_base::trace::error_line(fmt::format(
                    "quor-engine: render feature normal prepass with msaa {} is not built; drawn without it", extracted.msaa));
              }
            }
          }
          extracted.depth_sampled = main.get().has<camera::SampledDepth>(entity);
          if (const auto* bias = main.get().get<MipBias>(entity)) extracted.mip_bias = bias->value;
          if (layers != nullptr) extracted.layers = *layers;
          if (visible != nullptr) extracted.visible = *visible;
          world.insert(view, std::move(extracted));
        });
  }));
}

}  // namespace quor_engine::render::view
