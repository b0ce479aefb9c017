/*
 * Runs the screen transition inside an app: it draws the black overlay, the border bars and the
 * loading row, and takes a leaving screen from full black to its exit. The shared state is the
 * `Fade` resource and, for screens with bars, `Borders`. In each frame `finish` acts on the
 * progress reached in the frame before; then `advance` moves the fade on, `spawn_system` creates
 * the nodes once a camera exists, and `present_system` copies the state onto them. A screen
 * therefore hands over only after the overlay has been set to full black.
 */
#include "quor_app/transition/overlay.hpp"

#include <optional>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_app/transition/loading_row.hpp"
#include "quor_app/transition/rings.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::transition {

namespace node = quor_engine::ui::node;
using quor_engine::SystemResult;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using Images = quor_engine::assets::Assets<quor_engine::image::Image>;

namespace {

// Without a `RealTime` resource this gives zero, so fades and waits stand still instead of
// failing.
double real_delta(const World& world) {
  const auto* real = world.resource<quor_engine::time::RealTime>();
  return real == nullptr ? 0.0 : quor_engine::time::seconds(real->delta);
}

quor_engine::time::Duration real_elapsed(const World& world) {
  const auto* real = world.resource<quor_engine::time::RealTime>();
  return real == nullptr ? quor_engine::time::Duration{0} : real->elapsed;
}

node::Node full_screen() {
  node::Node n;
  n.position = node::Position::absolute;
  n.offsets.left = node::Val::px(0.0f);
  n.offsets.top = node::Val::px(0.0f);
  n.width = node::Val::percent(100.0f);
  n.height = node::Val::percent(100.0f);
  return n;
}

void spawn_bars(World& world, Entity camera) {
  // Two levels below the overlay, so the fade also covers the bars. The root is not pickable, as
  // it spans the whole screen.
  const Entity root = world.spawn_with(full_screen(), node::GlobalZIndex{node::highest_z - 2}, node::Pickable{false},
                                       node::TargetCamera{camera}, Bars{});
  // One bar hangs from the top edge and the other stands on the bottom edge, so a growing height
  // closes them towards the middle.
  for (const bool second : {false, true}) {
    node::Node bar;
    bar.position = node::Position::absolute;
    bar.offsets.left = node::Val::px(0.0f);
    bar.width = node::Val::percent(100.0f);
    if (second) {
      bar.offsets.bottom = node::Val::px(0.0f);
    } else {
      bar.offsets.top = node::Val::px(0.0f);
    }
    bar.height = node::Val::percent(bar_percent(bar_heights(0.0f)[second ? 1 : 0]));
    const Entity e = world.spawn_with(bar, node::BackgroundColour{node::Colour::from_linear(0.0f, 0.0f, 0.0f, 1.0f)},
                                      Bar{second});
    quor_engine::ecs::set_parent(world, e, root);
  }
}

}  // namespace

// A race start begins with the loading row on, an opening screen with it off. Call it before the
// first update, because the systems it adds work on the resources inserted here.
void install(quor_engine::App& app, std::string loading_text, bool screen_open) {
  Fade fade;
  fade.opening = screen_open ? Opening::screen_open : Opening::race_start;
  fade.loading_on = !screen_open;
  app.world().insert_resource(fade);
  app.world().insert_resource(LoadingText{std::move(loading_text)});
  app.add_system(quor_engine::Stage::first, "quor_app::transition::finish", finish);
  // The order matters: new nodes get their values from `present` in the same frame, and those
  // values come from the state that `advance` has just moved on.
  app.add_chain(quor_engine::Stage::update, {{"quor_app::transition::advance", [](World& world) { return advance(world); }},
                                             {"quor_app::transition::spawn", spawn_system()},
                                             {"quor_app::transition::present", present_system()}});
  app.add_system_fn(quor_engine::Stage::post_update, "quor_app::transition::handoff_ready", handoff_ready_system());
}

// Call this before the first frame that has a camera: `spawn_system` looks for `Borders` once,
// when it creates the nodes, and a later call would bring no bars.
void borders(quor_engine::App& app) { app.world().insert_resource(Borders{0.0f, 0.0f, Borders::seconds}); }

SystemResult advance(World& world) {
  return quor_engine::with_resources([](World& w, Fade& fade) {
    const auto* warmup = w.resource<pipeline_warmup::Warmup>();
    const double delta = real_delta(w);
    // An app without a `Warmup` resource counts as warmed up, so its fade is not held back. The
    // borders may be null.
    advance(fade, w.resource_mut<Borders>(), delta, warmup == nullptr || warmup->phase == pipeline_warmup::Phase::Done);
  })(world);
}

// The `done` flag lives in the returned closure. Until a `ViewerCamera` exists each run returns
// quietly; the first one found becomes the target for the bars and the overlay.
quor_engine::SystemFn spawn_system() {
  return [done = false](World& world) mutable -> SystemResult {
    if (done) return {};
    std::optional<Entity> camera;
    world.query<const ViewerCamera>().for_each([&](Entity entity, const ViewerCamera&) {
      if (!camera) camera = entity;
    });
    if (!camera) return {};
    const auto* text = world.resource<LoadingText>();
    Images* images = world.resource_mut<Images>();
    // Returning before `done` is set means that the next run tries again.
    if (text == nullptr || images == nullptr) return quor_engine::resource_missing();
    done = true;
    const auto ring = ring_image(*images);
    // The label is copied before anything is spawned, so the pointer to the resource is not used
    // after the world has changed.
    const std::string label = text->text;
    if (world.contains_resource<Borders>()) spawn_bars(world, *camera);
    // Starts opaque and visible, so the scene is covered from the first moment the overlay exists.
    const Entity overlay = world.spawn_with(full_screen(), node::GlobalZIndex{node::highest_z},
                                            node::BackgroundColour{node::Colour::from_linear(0.0f, 0.0f, 0.0f, 1.0f)},
                                            node::TargetCamera{*camera}, node::Visibility::visible, Overlay{});
    loading_row(world, overlay, label, ring, RowVariant::overlay);
    return {};
  };
}

quor_engine::SystemFn present_system() {
  return quor_engine::with_resources([ring_start = std::optional<quor_engine::time::Duration>{}](
                                         World& world, const Fade& faded) mutable -> SystemResult {
    const Fade* fade = &faded;

    if (const Borders* borders = world.resource<Borders>()) {
      const auto heights = bar_heights(borders->value());
      // The new heights are collected first and inserted after the query, so components are not
      // replaced while they are being iterated. Bars whose height is unchanged are skipped.
      std::vector<std::pair<Entity, node::Node>> changed;
      world.query<const node::Node, const Bar>().for_each([&](Entity entity, const node::Node& n, const Bar& bar) {
        const node::Val height = node::Val::percent(bar_percent(heights[bar.second ? 1 : 0]));
        if (n.height == height) return;
        node::Node next = n;
        next.height = height;
        changed.emplace_back(entity, next);
      });
      for (const auto& [entity, n] : changed) world.insert(entity, n);
    }

    const float opacity = fade->opacity();
    const auto shown = [](bool on) { return on ? node::Visibility::visible : node::Visibility::hidden; };
    std::vector<Entity> overlays;
    world.query<const Overlay>().for_each([&](Entity entity, const Overlay&) { overlays.push_back(entity); });
    for (const Entity entity : overlays) {
      world.set_if_neq(entity, node::BackgroundColour{node::Colour::from_linear(0.0f, 0.0f, 0.0f, opacity)});
      // The loading row is a child of the overlay, so the overlay stays visible while the row is
      // on, even at zero opacity.
      world.set_if_neq(entity, shown(opacity > 0.0f || fade->loading_on));
    }
    std::vector<Entity> rows;
    world.query<const Loading>().for_each([&](Entity entity, const Loading&) { rows.push_back(entity); });
    for (const Entity entity : rows) world.set_if_neq(entity, shown(fade->loading_on));

    if (!fade->loading_on || rows.empty()) {
      // Forgetting the start time makes the next appearance of the row begin its spin at zero
      // again.
      ring_start.reset();
      return {};
    }
    // The ring spins from the moment the row came on, in real time.
    const auto now = real_elapsed(world);
    if (!ring_start) ring_start = now;
    std::vector<quor_engine::assets::Handle<quor_engine::image::Image>> rings;
    world.query<const node::ImageNode, const RingImage>().for_each(
        [&](Entity, const node::ImageNode& image, const RingImage&) { rings.push_back(image.image); });
    if (Images* images = world.resource_mut<Images>()) {
      // The subtraction is done on durations before the conversion to float, so the angle's time
      // stays precise however long the app has been running.
      const float t = static_cast<float>(quor_engine::time::seconds(now - *ring_start));
      for (const auto& ring : rings) draw_rings(*images, ring, t);
    }
    return {};
  });
}

namespace {

void finish_with(World& world, Fade& fade) {
  // Being finished is not enough: a completed fade that ends clear also has `elapsed` at
  // `duration`, so the opacity must show full black as well.
  if (!fade.next || fade.elapsed < fade.duration || fade.opacity() < 1.0f) return;
  if (Borders* b = world.resource_mut<Borders>()) {
    // True only until the closing has started, as `to` is then set to the black level; this keeps
    // the trace line to one. Starting from the current value lets the bars go on from where they
    // stand without a jump.
    if (b->to < black_level) {
      b->from = b->value();
      b->to = black_level;
      b->elapsed = 0.0f;
      quor_base::trace::line("screen_transition version=1 event=border_off seconds=" +
                             quor_base::text::fixed(Borders::seconds, 2));
    }
    // `advance` moves the bars in the update stage, so this returns on the frame that starts the
    // closing and on later ones until 0.30 s have passed.
    if (b->elapsed < Borders::seconds) return;
  }
  if (!fade.loading_on) {
    fade.loading_on = true;
    quor_base::trace::line("screen_transition version=1 event=loading_on");
  }
  // Reached again on each frame while a successor is awaited; the frame's real time is what the
  // waiting limit is counted in.
  hand_over(world, fade, real_delta(world));
}

}  // namespace

SystemResult finish(World& world) { return quor_engine::with_resources(finish_with)(world); }

// The frame counter belongs to the returned closure and is passed by reference, so each installed
// app counts its own frames from zero.
quor_engine::SystemFn handoff_ready_system() {
  return [frame = std::uint32_t{0}](World& world) mutable { return handoff_ready(world, frame); };
}

}  // namespace quor_app::transition
