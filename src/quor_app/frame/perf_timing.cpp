/*
 * Measures a frame by storing an instant in a shared slot when its schedule starts and taking it
 * out again when the schedule ends. The main and render worlds have a slot each, and the systems
 * added at install time reach them through the accessor functions. The main frame's end also
 * counts frames and decides when the report is printed.
 */
#include "quor_app/frame/perf_timing.hpp"

#include <utility>

#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/render/app.hpp"

namespace quor_app::perf_timing {

void Started::set(std::chrono::steady_clock::time_point now) {
  const std::lock_guard held(lock);
  at = now;
}

// The slot is made on first use and lives as long as the process, so the start and end systems
// share it without passing it around.
Started& main_started() noexcept {
  static Started started;
  return started;
}

Started& render_started() noexcept {
  static Started started;
  return started;
}

void stop(Started& start, quor_tools::perf::Stage slot) {
  std::optional<std::chrono::steady_clock::time_point> at;
  {
    const std::lock_guard held(start.lock);
    // Taking the instant empties the slot, so one start is counted at most once, even if two stops
    // follow it.
    at = std::exchange(start.at, std::nullopt);
  }
  // The totals are updated after the lock is released, so a thread setting the next start does not
  // wait for them.
  if (at) quor_tools::perf::stage_totals().add_since(static_cast<std::size_t>(slot), *at);
}

std::optional<std::string> MainEnd::frame_end(bool exiting) {
  stop(main_started(), quor_tools::perf::Stage::MainSchedule);
  ++frames;
  // Frame 599 returns nothing and frame 600 reports; an exit at frame 602 reports there, off the
  // multiple.
  if (frames % 600 != 0 && !exiting) return std::nullopt;
  return quor_tools::perf::report() + " frames=" + std::to_string(frames);
}

void install(quor_engine::App& app) {
  // With timing off no system is added, so the frames carry no timing work.
  if (!quor_tools::perf::enabled()) return;
  using quor_engine::Stage;
  using quor_engine::ecs::World;
  app.add_system(Stage::first, "quor_app::perf_timing::main_start",
                 [](World&) { main_started().set(std::chrono::steady_clock::now()); })
      .before(quor_engine::labels::time_update);
  // The frame count and the message cursor live inside the lambda and last from one frame to the
  // next, which is why it is mutable.
  app.add_system(Stage::last, "quor_app::perf_timing::main_end",
                 [end = MainEnd{}, cursor = quor_engine::ecs::MessageCursor{}](World& world) mutable {
                   bool exiting = false;
                   world.messages<quor_engine::AppExit>().read(cursor, [&](const quor_engine::AppExit&) { exiting = true; });
                   if (auto line = end.frame_end(exiting)) quor_base::trace::line(*line);
                 });
  // An app without a renderer gets the main frame's timing only.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    namespace render_app = quor_engine::render::app;
    render->add_system(render_app::Stage::extract, "quor_app::perf_timing::render_start",
                       [](World&) { render_started().set(std::chrono::steady_clock::now()); })
        .before("extract_windows");
    render->add_system(render_app::Stage::cleanup, "quor_app::perf_timing::render_end",
                       [](World&) { stop(render_started(), quor_tools::perf::Stage::RenderSchedule); })
        .after("render_entities");
  }
}

}  // namespace quor_app::perf_timing
