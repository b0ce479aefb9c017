/*
 * Measures frame times over windows of at least a second and reports each window as a trace record
 * and as on-screen text. In the update stage spawn runs before update: the first places the text
 * node once a viewer camera exists, the second handles F9, shows or hides the node and, while
 * shown, feeds the frame's delta to count. Both work on the FpsCounter resource, which carries the
 * open window and the last tick count between frames. The optional cap is independent of this: it
 * sleeps in the last stage whether or not the text is shown.
 */
#include "quor_app/frame/fps_counter.hpp"

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/trials/perf_test_label.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::fps_counter {

namespace {

using quor_base::text::fixed;
using quor_base::text::plain;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The logical size is the physical one divided by the scale factor: 1280x720 at scale 2 gives
// 640x360.
std::string frame_setup(World& world, const quor_engine::window::Window& window) {
  const auto& s = window.settings;
  const float scale = quor_engine::window::scale_factor(window);
  std::string monitors;
  for (const float hz : quor_engine::window::monitor_refresh_rates(world)) {
    if (!monitors.empty()) monitors += ",";
    monitors += plain(hz);
  }
  return "frame_setup present_mode=" + std::string(quor_engine::window::debug(s.present_mode)) +
         " frame_latency=" + quor_base::text::optional(s.max_frame_latency) + " physical=" + std::to_string(s.width) +
         "x" + std::to_string(s.height) + " logical=" + plain(static_cast<float>(s.width) / scale) + "x" +
         plain(static_cast<float>(s.height) / scale) + " scale=" + plain(scale) + " monitor_hz=[" + monitors +
         "] update_mode=continuous frame_cap=none";
}

}  // namespace

// Deltas add up until they reach a second, and the rates use the real sum, not a nominal second:
// three frames of 0.4 s close a window of 1.2 s with 2.5 fps and 400 ms on average.
std::optional<Report> count(FpsCounter& c, double d, std::optional<std::uint64_t> ticks, const std::string& render_text,
                            const std::string& suffix) {
  // A NaN let into the sum would stay there, and as NaN never compares as at least 1, the window
  // could not close again.
  if (std::isfinite(d) && d > 0.0) {
    ++c.frames;
    c.sum += d;
    c.max = std::max(c.max, d);
  }
  if (!(c.sum >= 1.0)) return std::nullopt;
  const double fps = static_cast<double>(c.frames) / c.sum;
  const double avg_ms = c.sum * 1000.0 / static_cast<double>(c.frames);
  const double max_ms = c.max * 1000.0;
  std::string rate = "-";
  // The order test comes before the subtraction because the counts are unsigned and a smaller new
  // count would wrap to a huge rate. Counts of 1000 and then 1063 over 1.05 s give 60.0.
  if (ticks && c.last_ticks_valid && *ticks >= c.last_ticks) {
    rate = fixed(static_cast<double>(*ticks - c.last_ticks) / c.sum, 1);
  }
  // A window without ticks clears the baseline, so the next one shows "-" instead of a rate taken
  // across the gap.
  c.last_ticks_valid = ticks.has_value();
  c.last_ticks = ticks.value_or(0);
  Report out;
  out.record = "frame_stats fps=" + fixed(fps, 1) + " avg_ms=" + fixed(avg_ms, 2) + " max_ms=" + fixed(max_ms, 2) +
               " frames=" + std::to_string(c.frames) + " sim_ticks_per_s=" + rate + render_text + suffix;
  out.shown = fixed(fps, 0) + " FPS  " + fixed(avg_ms, 1) + " ms  max " + fixed(max_ms, 1);
  // Time beyond the second belongs to the window just closed and is not carried over. The tick
  // baseline is left alone, as the next window's rate starts from it.
  c.sum = 0.0;
  c.max = 0.0;
  c.frames = 0;
  return out;
}

std::optional<double> cap_hz(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const auto hz = quor_base::parse::f64(*value);
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // It also keeps the period that install derives between 1 ms and 1 s.
  if (!hz || !(*hz >= 1.0 && *hz <= 1000.0)) return std::nullopt;
  return *hz;
}

// Runs every frame but does work only while no FpsText exists; until a viewer camera turns up it
// simply tries again on the next frame.
void spawn(World& world) {
  if (!world.query<const FpsText>().entities().empty()) return;
  std::optional<Entity> viewer;
  for (const Entity e : world.query<const ViewerCamera>().entities()) {
    viewer = e;
    break;
  }
  if (!viewer) return;
  namespace ui = quor_engine::ui::node;
  ui::Node node;
  node.position = ui::Position::absolute;
  // Top right: the driving text has the top-left corner.
  node.offsets.right = ui::Val::px(12.0f);
  node.offsets.top = ui::Val::px(12.0f);
  node.padding = ui::Edges::all(ui::Val::px(6.0f));
  const auto* counter = world.resource<FpsCounter>();
  const bool visible = counter != nullptr && counter->visible;
  quor_engine::ui::text::TextFont font;
  font.size = 24.0f;
  world.spawn_with(node, ui::BackgroundColour{ui::Colour::srgb(0.0f, 0.0f, 0.0f, 0.55f)},
                   quor_engine::ui::text::Text{""}, font, ui::TargetCamera{*viewer},
                   visible ? ui::Visibility::inherited : ui::Visibility::hidden, FpsText{});
}

void update(World& world) {
  auto* counter = world.resource_mut<FpsCounter>();
  if (counter == nullptr) return;
  if (const auto* keys = world.resource<quor_engine::input::Keyboard>()) {
    // Dropping the half-filled window keeps frames from before and after a hidden spell out of the
    // same average.
    if (keys->just_pressed(quor_engine::input::KeyCode::F9)) {
      counter->visible = !counter->visible;
      counter->sum = 0.0;
      counter->max = 0.0;
      counter->frames = 0;
    }
  }
  namespace ui = quor_engine::ui::node;
  const ui::Visibility wanted = counter->visible ? ui::Visibility::inherited : ui::Visibility::hidden;
  const std::vector<Entity> texts = world.query<const FpsText>().entities();
  for (const Entity e : texts) {
    const auto* now = world.get<ui::Visibility>(e);
    // Inserted only on a difference, so an unchanged frame writes no component.
    if (now == nullptr || *now != wanted) world.insert(e, wanted);
  }
  // The node's visibility is already set above; from here on a hidden counter gathers no time and
  // writes no record.
  if (!counter->visible) return;

  using quor_engine::window::PrimaryWindow;
  using quor_engine::window::Window;
  for (const Entity e : world.query<const Window, const PrimaryWindow>().entities()) {
    const Window& window = *world.get<Window>(e);
    // Only the size is compared, so the record comes once at the start and again after each
    // resize. The window_known flag makes the first one appear whatever the size is.
    const bool same = counter->window_known && counter->window_width == window.settings.width &&
                      counter->window_height == window.settings.height;
    if (!same) {
      counter->window_known = true;
      counter->window_width = window.settings.width;
      counter->window_height = window.settings.height;
      quor_base::trace::line(frame_setup(world, window));
    }
    break;
  }

  const auto* real = world.resource<quor_engine::time::RealTime>();
  // Without a clock the delta is 0, which count does not take as a frame.
  const double delta = real == nullptr ? 0.0 : quor_engine::time::seconds(real->delta);
  std::optional<std::uint64_t> ticks;
  if (const auto* driving = world.resource<Driving>()) ticks = driving->ticks();
  std::string render_text;
  if (const auto* scale = world.resource<render_scale::RenderScale>();
      scale != nullptr && scale->render_size[0] != 0 && scale->render_size[1] != 0) {
    render_text = " render=" + std::to_string(scale->render_size[0]) + "x" + std::to_string(scale->render_size[1]) +
                  " screen=" + std::to_string(scale->window_size[0]) + "x" + std::to_string(scale->window_size[1]);
  }
  const auto report = count(*counter, delta, ticks, render_text, perf_test::stats_suffix());
  if (!report) return;
  quor_base::trace::line(report->record);
  for (const Entity e : texts) {
    const auto* text = world.get<quor_engine::ui::text::Text>(e);
    if (text == nullptr || text->text != report->shown) world.insert(e, quor_engine::ui::text::Text{report->shown});
  }
}

void install(quor_engine::App& app, bool visible) {
  FpsCounter counter;
  counter.visible = visible;
  app.world().insert_resource(counter);
  app.add_chain(quor_engine::Stage::update, {{"quor_app::fps_counter::spawn", quor_engine::system_fn(spawn)},
                                            {"quor_app::fps_counter::update", quor_engine::system_fn(update)}});
  const auto hz = cap_hz(quor_base::env::var("QUOR_FRAME_CAP_HZ"));
  if (!hz) return;
  quor_base::trace::line("frame_cap_diagnostic hz=" + plain(*hz));
  // The cast rounds towards zero: 60 Hz becomes 16666666 ns on a clock that ticks in nanoseconds.
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(1.0 / *hz));
  // The period runs from the end of one cap to the end of the next.
  app.add_system(quor_engine::Stage::last, "quor_app::fps_counter::frame_cap",
                 [period, last = std::optional<std::chrono::steady_clock::time_point>()](World&) mutable {
                   // The first run has no earlier end to measure from, so it only records the
                   // time. At 50 Hz with the last end at 100 ms the next is due at 120 ms: a frame
                   // done at 105 ms sleeps, one done at 130 ms does not.
                   if (last) {
                     const auto due = *last + period;
                     if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
                   }
                   // Read after the sleep, so a late frame moves the later due times back with it
                   // and no burst of short frames follows to catch up.
                   last = std::chrono::steady_clock::now();
                 });
}

}  // namespace quor_app::fps_counter
