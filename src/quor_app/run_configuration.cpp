/*
 * Turns the start options into one of three set-ups for the engine's app. The choice only decides
 * and changes nothing; the matching set-up function then hands the app to the engine's own run
 * configuration and adds what differs, such as the clock or the error handler. Neither the
 * windowed nor the offline set-up adds the drawing plug-ins here, which takes a separate call to
 * the renderer function.
 */
#include "quor_app/run_configuration.hpp"

#include "quor_app/platform/headless_error.hpp"
#include "quor_app/transition/handoff.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"

namespace quor_app::run_configuration {

namespace time = quor_engine::time;

std::expected<Kind, std::string> choose(const Choice& c) {
  // This test comes first, so a hosted run with --headless gets this message even when its drive
  // options are complete.
  if (c.hosted && (c.render_path || c.headless)) {
    return std::unexpected(std::string("the one-window front end hosts interactive races only"));
  }
  if (c.headless) {
    if (!c.drive || !c.drive_ticks || c.render_path) {
      return std::unexpected(std::string("--headless requires --drive and --drive-ticks, and no --render"));
    }
    return Kind::headless;
  }
  return c.render_path ? Kind::offline_render : Kind::windowed;
}

void headless(quor_engine::App& app) {
  quor_engine::run_config::headless(app);
  app.set_error_handler([](const quor_engine::SystemError& error) { quor_app::headless_error(error.name, error.error); });
  quor_base::trace::line("drive_headless version=1 dt=" + quor_base::text::plain(0.016f));
}

void offline_render(quor_engine::App& app, bool synchronous_pipelines, const OfflineClock& clock) {
  quor_base::trace::line(std::string("capture_pipeline_compilation synchronous=") +
                         (synchronous_pipelines ? "true" : "false") + " scope=offscreen-only");
  app.world().insert_resource(quor_engine::RenderSettings{true, synchronous_pipelines});
  quor_engine::run_config::offline_render(app);
  // Real time matches neither branch: no time strategy is inserted and no clock line is printed.
  if (std::holds_alternative<FixedStep>(clock)) {
    app.world().insert_resource(
        time::TimeUpdateStrategy{time::ManualDuration{quor_engine::run_config::headless_step}});
    quor_base::trace::line("capture_fixed_step=true dt=" + quor_base::text::plain(0.016f) + " scope=offscreen-only");
  } else if (const auto* fps = std::get_if<FramesPerSecond>(&clock)) {
    // Dividing by a rate of 0 would give an infinite step, so that rate becomes a step of zero
    // length. A rate of 30 gives 33,333,333 ns per update.
    const double seconds = fps->fps == 0 ? 0.0 : 1.0 / static_cast<double>(fps->fps);
    app.world().insert_resource(time::TimeUpdateStrategy{time::ManualDuration{time::from_seconds(seconds)}});
    quor_base::trace::line("capture_render_clock virtual_fps=" + std::to_string(fps->fps) +
                           " measured_display_fps=false");
  }
}

quor_engine::window::WindowSettings primary_window(const Windowed& run) {
  quor_engine::window::WindowSettings settings;
  // A given title wins even when it is empty; the driving flag matters only when no title is set.
  settings.title = run.title ? *run.title
                  : run.driving ? "Quor independent driving prototype"
                                : "Quor independent static resource viewer";
  settings.width = run.width;
  settings.height = run.height;
  settings.scale_factor = 1.0f;
  // There are two fallbacks: an unset code counts as 2, and a code that stands for no mode gives
  // fifo instead of an error.
  settings.present_mode = quor_engine::window::present_mode_from_code(run.present_mode.value_or(2))
                              .value_or(quor_engine::window::PresentMode::fifo);
  settings.max_frame_latency = run.frame_latency;
  // The transition gets the filled-in settings as the last step, so nothing here overwrites what
  // it adjusts.
  return transition::window(std::move(settings), run.interactive);
}

void windowed(quor_engine::App& app, const Windowed& run) {
  using quor_engine::window::ExitCondition;
  quor_engine::run_config::windowed(app, primary_window(run),
                                    run.hosted ? ExitCondition::never : ExitCondition::on_all_closed, !run.audio_off,
                                    run.adjust);
}

void renderer(quor_engine::App& app, const quor_engine::render::app::Creation& creation) {
  app.add_plugin(quor_engine::render::app::plugin(creation));
  app.add_plugin(quor_engine::ui::plugin());
  app.add_plugin(quor_engine::ui::render::plugin());
}

}  // namespace quor_app::run_configuration
