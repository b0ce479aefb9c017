/*
 * Assembles the loading screen's application and the two systems that run it. `app_with` reads the
 * settings and the game root, sets up window and renderer, registers the systems and then tries to
 * build the 3-D world, whose camera decides whether a panel and input are added. The systems get
 * their data through world resources: the row's text, the optional camera and the image collection
 * must be present before the start-up system runs. That system leaves a `Ring` resource and a
 * `Fade` entity behind, which the per-frame system then animates from the elapsed time.
 */
#include "quor_app/loading/loading_screen.hpp"

#include <algorithm>

#include "quor_app/frame/frame_pacing.hpp"
#include "quor_app/front_end_host/devices.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/input/load.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/input/settings.hpp"
#include "quor_app/loading/overlay.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/ui_font.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_app/settings/game_root.hpp"
#include "quor_app/settings/settings.hpp"
#include "quor_app/transition/loading_row.hpp"
#include "quor_app/transition/rings.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/unicode.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::loading_screen {

namespace {

namespace node = quor_engine::ui::node;
namespace view = quor_engine::render::view;
using quor_engine::App;
using quor_engine::assets::Assets;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::image::Image;

// The screen's colour where nothing is drawn (sRGB 0.055, 0.07, 0.095).
const node::Colour clear_colour = node::Colour::srgb(0.055f, 0.07f, 0.095f, 1.0f);

// The ring image the row shows, redrawn every frame.
struct Ring {
  quor_engine::assets::Handle<Image> image;
};

// Compares the whole value, case included, so "OFF" or "off " does not count, and neither does an
// unset variable.
bool exactly_off(const char* variable) {
  const auto value = quor_base::env::var(variable);
  return value && *value == "off";
}

}  // namespace

WorldDescription loading_world() { return fe_world::Description::loading(); }

float cover_alpha(double seconds) noexcept {
  return static_cast<float>(std::clamp(1.0 - 2.0 * seconds, 0.0, 1.0));
}

quor_engine::SystemFn spawn_system() {
  return quor_engine::with_resources([](World& world, const Text2Show& text, const WorldCamera& world_camera,
                                        Assets<Image>& images) {
    // The world's camera is used when there is one, so the interface is drawn over the 3-D scene;
    // otherwise a camera is spawned just for the interface.
    std::optional<Entity> camera = world_camera.camera;
    if (!camera) {
      // The screen's own 2-D camera: it draws no 3-D layer, only the interface.
      camera = world.spawn_with(quor_engine::camera::Camera{}, view::Projection{view::Orthographic{}}, view::RenderLayers{0});
    }
    // A camera that already carries a clear colour keeps it; the screen's own colour is only a
    // fallback.
    if (!world.has<view::ClearColour>(*camera)) world.insert(*camera, view::ClearColour{clear_colour.linear});
    const auto ring = transition::ring_image(images);
    // The row below gets the same handle, so redrawing this one image each frame turns the ring on
    // screen without touching the row.
    world.insert_resource(Ring{ring});

    // One full-window box serves twice, as the root that holds the row and as the cover.
    node::Node full;
    full.position = node::Position::absolute;
    full.offsets.left = node::Val::px(0.0f);
    full.offsets.top = node::Val::px(0.0f);
    full.width = node::Val::percent(100.0f);
    full.height = node::Val::percent(100.0f);
    const Entity root = world.spawn_with(full, node::TargetCamera{*camera});
    transition::loading_row(world, root, std::string(text.text), ring, transition::RowVariant::plain);
    // The cover is a root of its own at the highest z, so it hides the row too. It starts opaque,
    // which matches `cover_alpha(0)`.
    world.spawn_with(full, node::BackgroundColour{node::Colour::from_linear(0.0f, 0.0f, 0.0f, 1.0f)},
                     node::GlobalZIndex{node::highest_z}, node::TargetCamera{*camera}, Fade{});
  });
}

quor_engine::SystemFn animate_system() {
  return quor_engine::with_resources([](World& world, const quor_engine::time::Time& time) {
    const double t = time.elapsed_secs_f64();
    const float alpha = cover_alpha(t);
    // The cover is never removed; once clear it stays in the world with alpha 0.
    for (const Entity e : world.query<const Fade, const node::BackgroundColour>().entities()) {
      node::BackgroundColour colour = *world.get<node::BackgroundColour>(e);
      // An exact comparison is enough because the clamp returns the very same 0 on every frame
      // after half a second. From then on nothing is inserted and the component no longer counts
      // as changed.
      if (colour.colour.linear[3] == alpha) continue;
      colour.colour.linear[3] = alpha;
      world.insert(e, colour);
    }
    const auto* ring = world.resource<Ring>();
    auto* images = world.resource_mut<Assets<Image>>();
    // The ring is drawn from the total elapsed time, not from a step per frame, so a slow frame
    // does not make it lag. Without the start-up system's `Ring` there is nothing to draw.
    if (ring != nullptr && images != nullptr) transition::draw_rings(*images, ring->image, static_cast<float>(t));
  });
}

Builders builders() {
  Builders b;
  // `install` yields a plain entity or an error, so on success the optional is always filled; the
  // empty case is there for other builders.
  b.world = [](App& app, const std::filesystem::path& root, const WorldDescription& w) -> Result<std::optional<Entity>> {
    QUOR_TRY(const Entity camera, fe_world::install(app, root, w));
    return std::optional<Entity>{camera};
  };
  b.panel = [](App& app, const std::filesystem::path& root, std::optional<Entity> camera) {
    return loading_stats::install(app, root, camera);
  };
  return b;
}

Result<std::unique_ptr<App>> app(const std::vector<std::string>& args, bool hosted) {
  return app_with(args, builders(), hosted);
}

// Settings and game root come first, so an error in either returns before an application exists.
// Past that point only the input set-up can still end the build with an error.
Result<std::unique_ptr<App>> app_with(const std::vector<std::string>& args, const Builders& build, bool hosted) {
  QUOR_TRY(const settings::Settings loaded, settings::load(args));
  QUOR_TRY(const auto root, game_root_of(args, loaded.root));
  const pause_menu::Labels labels = pause_menu::Labels::load(root);
  // Copied into a string of its own, because the text has to outlive `labels`, which ends with
  // this function.
  const std::string row_text(quor_base::unicode::trim(labels.get("loading")));

  auto app = std::make_unique<App>();
  // The engine's own window (size, place and visibility as it opens them), which closing never
  // ends: the host decides when the screen goes.
  quor_engine::window::WindowSettings window;
  window.title = "Quor Verrimond";
  window.present_mode = render_scale::window_mode(loaded.present_mode.value_or(render_scale::PresentMode::fifo));
  quor_engine::run_config::windowed(*app, std::move(window), quor_engine::window::ExitCondition::never, false,
                                    [hosted](quor_engine::PluginGroup& group) {
                                      if (hosted) front_end_host::hosted(group, front_end_host::Gpu::Ui);
                                    });
  // When hosted, the renderer is given the device the host keeps instead of being left to make its
  // own; the window group above is adapted to the host in the same way.
  auto creation = texture_upload::render_creation();
  if (hosted) creation.device = front_end_host::kept_device(front_end_host::Gpu::Ui);
  run_configuration::renderer(*app, creation);
  ui_font::install(*app);
  app->world().insert_resource_if_absent<Assets<Image>>();
  app->world().insert_resource(Text2Show{row_text});
  // The systems are only registered here and run later, which is why `WorldCamera` can be inserted
  // at the very end although the start-up system needs it.
  app->add_system_fn(quor_engine::Stage::startup, "quor_app::loading_screen::spawn", spawn_system());
  app->add_system_fn(quor_engine::Stage::update, "quor_app::loading_screen::animate", animate_system());
  frame_pacing::install_window_shots_as(*app, "loading");

  std::optional<Entity> camera;
  // There are four outcomes: switched off, failed, built without a camera, and built with one. The
  // first two are reported, the third passes silently, and only the last goes on to the panel and
  // input.
  if (exactly_off("QUOR_LOADING_WORLD")) {
    quor_base::trace::error_line("loading screen: no 3D world (QUOR_LOADING_WORLD=off)");
  } else if (auto built = build.world(*app, root, loading_world()); !built) {
    quor_base::trace::error_line("loading screen: no 3D world (" + built.error() + ")");
  } else if (*built) {
    camera = *built;
    if (!exactly_off("QUOR_LOADING_STATS")) {
      // A failed panel is only reported; the world and the input below are still used.
      if (auto panel = build.panel(*app, root, camera); !panel) {
        quor_base::trace::error_line("loading screen: no stat panel (" + panel.error() + ")");
      }
    }
    // Input is parsed and loaded only when there is a world camera. Errors here are returned,
    // unlike those of the world and the panel, so a bad input setting ends the build.
    QUOR_TRY(const input::Settings input_settings, input::Settings::parse(loaded.input));
    QUOR_TRY(auto input_maps, input::load(root, input_settings, false));
    quor_base::trace::line("loading_input " + input_settings.text() + " pad_preset=" + input_maps.pad_preset);
    input::install(*app, std::move(input_maps.actions));
  }
  // Inserted even when empty, since the start-up system takes `WorldCamera` as a resource and
  // tells the two cases apart by its content.
  app->world().insert_resource(WorldCamera{camera});
  return app;
}

}  // namespace quor_app::loading_screen
