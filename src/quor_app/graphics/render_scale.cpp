/*
 * Chooses the height the 3-D view is drawn at and keeps cameras, target image and UI in line with
 * it. The settings' words are parsed into values; from these and the window's size a pure function
 * picks the render size, and the apply system draws either straight to the window or into a
 * smaller image shown by a second camera. With an automatic height, a controller fed with frame
 * time and fixed-loop time moves the rows between a floor and a ceiling. The scale resource
 * carries this state between systems, so their order within a frame matters.
 */
#include "quor_app/graphics/render_scale.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/input/touch_controls.hpp"
#include "quor_app/platform/mobile.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::render_scale {

// The words are accepted in any letter case, and both bounds are inclusive: 240 is taken, 239
// refused.
std::expected<RenderHeight, std::string> RenderHeight::parse(std::string_view text) {
  if (quor_base::ascii::iequals(text, "auto")) return RenderHeight{};
  if (quor_base::ascii::iequals(text, "native")) return RenderHeight{Kind::native, 0};
  const auto lines = quor_base::parse::integer<std::uint32_t>(text);
  if (lines && *lines >= 240 && *lines <= 4320) return RenderHeight{Kind::lines, *lines};
  return std::unexpected("`render_height` needs auto, native or 240..4320");
}

std::expected<std::uint8_t, std::string> frame_latency(std::string_view text) {
  // Parsed as 32 bits and range-checked before the narrowing, so 257 is refused instead of
  // wrapping to 1.
  const auto frames = quor_base::parse::integer<std::uint32_t>(text);
  if (frames && *frames >= 1 && *frames <= 3) return static_cast<std::uint8_t>(*frames);
  return std::unexpected("`frame_latency` needs 1..3");
}

std::expected<PresentMode, std::string> present_mode(std::string_view text) {
  const std::string word = quor_base::ascii::lower(text);
  if (word == "fifo") return PresentMode::fifo;
  if (word == "auto_vsync") return PresentMode::auto_vsync;
  if (word == "auto_no_vsync") return PresentMode::auto_no_vsync;
  return std::unexpected("`present_mode` needs fifo, auto_vsync or auto_no_vsync");
}

std::expected<RefreshRate, std::string> refresh_hz(std::string_view text) {
  if (quor_base::ascii::iequals(text, "system")) return RefreshRate{};
  const auto hz = quor_base::parse::f32(text);
  // A NaN would fail both comparisons and so be refused with the rest.
  if (hz && *hz >= 30.0f && *hz <= 240.0f) return RefreshRate{false, *hz};
  return std::unexpected("`refresh_hz` needs system or 30..240");
}

quor_engine::window::PresentMode window_mode(PresentMode mode) noexcept {
  switch (mode) {
    case PresentMode::auto_vsync: return quor_engine::window::PresentMode::auto_vsync;
    case PresentMode::auto_no_vsync: return quor_engine::window::PresentMode::auto_no_vsync;
    // Leaves the switch for the shared return, which also covers a value outside the enumeration.
    case PresentMode::fifo: break;
  }
  return quor_engine::window::PresentMode::fifo;
}

// Gives the words that `present_mode` accepts, so a mode written out can be read back; keep the
// two in step.
std::string_view name(PresentMode mode) noexcept {
  switch (mode) {
    case PresentMode::fifo: return "fifo";
    case PresentMode::auto_vsync: return "auto_vsync";
    case PresentMode::auto_no_vsync: return "auto_no_vsync";
  }
  return "fifo";
}

// Writes the form that `RenderHeight::parse` reads, unlike `record`, which gives the spelling for
// the trace.
std::string text(const RenderHeight& height) {
  switch (height.kind) {
    case RenderHeight::Kind::automatic: return "auto";
    case RenderHeight::Kind::native: return "native";
    case RenderHeight::Kind::lines: return std::to_string(height.lines);
  }
  return "auto";
}

std::string text(const RefreshRate& rate) {
  return rate.system ? std::string("system") : quor_base::text::plain(rate.hz);
}

}  // namespace quor_app::render_scale

namespace quor_app::render_scale {

namespace {

using quor_base::text::fixed;
using quor_base::text::plain;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The 32-bit minimum that takes the other operand when one is not a number.
float min_number(float a, float b) noexcept {
  // Lets a usable cut survive in `step_down` when the square root there is not a number;
  // `std::min` alone would depend on the order of its arguments.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// Half the ceiling, rounded up to a multiple of 24: 1080 gives 552, 1440 gives 720.
std::uint32_t floor_of(std::uint32_t ceiling) noexcept { return (ceiling / 2 + 23) / 24 * 24; }

// Reads the state after the change, so the rows printed are the new ones and `from` has to be
// handed in by the caller.
std::string decision(const Dynamic& d, std::uint32_t from, std::string_view reason) {
  return "render_dynamic version=3 rows=" + std::to_string(d.rows) + " from=" + std::to_string(from) +
         " reason=" + std::string(reason) + " frame_ms=" + fixed(d.frame_ms, 1) + " work_ms=" + fixed(d.work_ms, 1) +
         " probe_gain_ms=" + fixed(d.probe_gain_ms, 2) + " pixel_gain_ms=" + fixed(d.pixel_gain_ms, 2) +
         " floor=" + std::to_string(d.floor) + " ceiling=" + std::to_string(d.ceiling);
}

}  // namespace

std::string record(const RenderHeight& height) {
  switch (height.kind) {
    case RenderHeight::Kind::automatic: return "Auto";
    case RenderHeight::Kind::native: return "Native";
    case RenderHeight::Kind::lines: return "Rows(" + std::to_string(height.lines) + ")";
  }
  return "Auto";
}

// Works out the next lower height without storing it; the caller sets the rows.
std::uint32_t Dynamic::step_down() const noexcept {
  const auto h = static_cast<float>(rows);
  // The cost is taken to follow the pixel count, which goes with the square of the rows, hence the
  // square root. A frame time four times the target asks for half the rows, but one step takes at
  // most a quarter before the minimum below is applied.
  const float cut = min_number(h - h * std::sqrt(target_ms / frame_ms), h / 4.0f);
  // Rounded down to a multiple of 24: at 1080 rows the quarter is 270, which becomes 264.
  std::uint32_t rows_cut = quor_base::saturating_cast<std::uint32_t>(cut) / 24 * 24;
  rows_cut = std::max(rows_cut, down_rows_min);
  // The comparison keeps the unsigned subtraction from wrapping when the minimum cut is larger
  // than the rows left.
  const std::uint32_t left = rows > rows_cut ? rows - rows_cut : 0;
  return std::max(left, floor);
}

// Takes one frame's measurements, moves the rows by at most one decision and returns the trace
// lines for it. The checks run in a fixed order: range, averages, ceiling, warm-up, judgement of
// the last cut, a new cut, the work-bound notice, then a climb. Most of them return early, so
// moving one changes which of the others still run that frame.
std::vector<std::string> Dynamic::adjust(std::uint32_t window_height, float factor, bool mobile,
                                         quor_engine::time::Duration delta, float work) {
  std::vector<std::string> out;
  // The range follows the window.
  std::uint32_t top = 720;
  // Mobile keeps a fixed range of 480 to 720 whatever the window's height.
  std::uint32_t bottom = 480;
  if (!mobile) {
    // On a scaled display the ceiling is capped, since the window's height there counts the denser
    // physical pixels.
    top = factor > 1.0f ? std::min(window_height, hidpi_ceiling) : window_height;
    bottom = floor_of(top);
  }
  // Rounding up can pass the top in a tiny window: a height of 20 gives a floor of 24, which is
  // brought back to 20.
  bottom = std::min(bottom, top);
  // A new range makes the old hold, probe and timers meaningless, so they are dropped and the rows
  // restart at the ceiling. The frame-time averages and `elapsed` stay, so the warm-up is not
  // repeated.
  if (bottom != floor || top != ceiling) {
    hold.reset();
    probe_pending = false;
    floor = bottom;
    ceiling = top;
    rows = ceiling;
    work_ms = since_change = on_time = cpu_late = cooldown = 0.0f;
    late_frames = 0;
    probe_gain_ms = pixel_gain_ms = 0.0f;
    out.push_back("render_dynamic version=3 event=range floor=" + std::to_string(floor) +
                  " ceiling=" + std::to_string(ceiling) + " scale_factor=" + plain(factor));
  }

  // Taken after the range step, which reports its own jump; a decision below is measured from the
  // rows in force now.
  const std::uint32_t from = rows;
  const auto ms = static_cast<float>(quor_engine::time::milliseconds(delta));
  // A hitch (or a clock that went back) says nothing about the rows.
  if (!(ms >= 0.0f && ms < hitch_ms)) return out;
  const float dt = ms / 1000.0f;
  // Both averages move by a share per frame, not per second. When frames jump from 16 to 26 ms,
  // the slow one reads 17 after a frame and the fast one 18.5. The slow one drives the decisions;
  // the fast one judges a probe, which has little time to settle.
  frame_ms += (ms - frame_ms) * 0.1f;
  fast_frame_ms += (ms - fast_frame_ms) * 0.25f;
  work_ms += (work - work_ms) * 0.1f;
  elapsed += dt;
  since_change += dt;

  if (hold) {
    hold->remaining -= dt;
    // The negated comparison also drops a hold whose remaining time is not a number.
    if (!(hold->remaining > 0.0f)) hold.reset();
  }
  // Clamped to exactly 0, which the equality test before a cut depends on.
  cooldown = std::max(cooldown - dt, 0.0f);

  // Call it after the fields are updated, since the line is built from the current state. It
  // returns the whole list, so a caller can leave with its result, the range line included.
  auto record = [&](std::string_view reason) {
    out.push_back(decision(*this, from, reason));
    return out;
  };
  if (rows > ceiling) {
    rows = ceiling;
    since_change = 0.0f;
    probe_pending = false;
    return record("ceiling");
  }
  // The averages above still take in these frames. `elapsed` leaves hitches out, so a slow start
  // lengthens the warm-up.
  if (elapsed < up_after_s) return out;  // warming up

  // A cut is on trial until `probe_s` has passed, and no further cut or climb happens meanwhile.
  if (probe_pending) {
    if (since_change < probe_s) return out;
    probe_pending = false;
    probe_gain_ms = probe_before_ms - fast_frame_ms;
    const float kept = static_cast<float>(probe_to) / static_cast<float>(probe_from);
    // The columns follow the rows, so the pixels fall with the square. From 960 to 720 rows 0.75
    // is kept, 0.5625 of the pixels, so a 20 ms frame should gain 8.75 ms if pixels were its whole
    // cost.
    pixel_gain_ms = probe_before_ms * (1.0f - kept * kept);
    // A frame time that rose by more than the expected gain is not judged.
    if (probe_gain_ms >= -pixel_gain_ms && probe_gain_ms < gpu_share * pixel_gain_ms) {
      // Fewer pixels bought too little time, so the sharpness comes back in full, up to the
      // ceiling and not just to the height before the cut. The cooldown then stops further cuts
      // for `hold_s`.
      rows = ceiling;
      hold.reset();
      cooldown = hold_s;
      since_change = on_time = 0.0f;
      return record("ineffective");
    }
  }

  // Counts late frames in a row; a single one at or below the limit starts it again.
  late_frames = frame_ms > late_ms ? late_frames + 1 : 0;
  // True when the fixed loop's time passes the smaller of a share of the frame and an absolute
  // limit. Fewer pixels would not shorten that work, so it blocks a cut.
  const bool simulation_bound = std::min(cpu_share * frame_ms, cpu_ms) < work_ms;
  on_time = frame_ms < on_time_ms ? on_time + dt : 0.0f;

  // The count filters out spikes, and the time since the last change gives the averages a chance
  // to follow it before another cut.
  if (late_frames >= 20 && !simulation_bound && cooldown == 0.0f && since_change >= down_after_s && rows > floor) {
    const std::uint32_t next = step_down();
    // The state before the cut has to be saved before `rows` is overwritten: the probe compares
    // against it, and the hold remembers the height that proved too slow.
    probe_before_ms = fast_frame_ms;
    probe_from = rows;
    probe_to = next;
    hold = Hold{rows, block_s};
    probe_pending = true;
    rows = next;
    since_change = on_time = 0.0f;
    return record("late");
  }

  // Ten seconds of late, work-bound frames are reported without touching the rows. The timer
  // restarts, so the line comes at most once in ten seconds.
  cpu_late = frame_ms > late_ms && simulation_bound ? cpu_late + dt : 0.0f;
  if (cpu_late >= 10.0f) {
    cpu_late = 0.0f;
    return record("cpu_bound");
  }
  const std::uint32_t up = std::min(ceiling, rows + up_rows);
  // A climb needs both timers, and while a hold lasts it may not reach the height that was late.
  // After a cut from 960 rows, a step to 960 or above waits for the hold to end, which stops the
  // height from swinging back and forth.
  if (up > rows && since_change >= up_after_s && on_time >= up_after_s && !(hold && up >= hold->from)) {
    rows = up;
    since_change = on_time = 0.0f;
    return record("on_time");
  }
  return out;
}

// No value means the height is not adjusted at run time. Only the exact text "0" switches the
// controller off; an unset variable or another text leaves it on.
std::optional<Dynamic> auto_dynamic(const RenderHeight& height, const std::optional<std::string>& dynamic_res,
                                     bool mobile) {
  if (height.kind != RenderHeight::Kind::automatic || dynamic_res == std::optional<std::string>("0")) {
    return std::nullopt;
  }
  Dynamic d;
  if (mobile) {
    d.floor = 480;
    d.ceiling = 720;
  }
  // Starts at the top. Off mobile this is the default ceiling until the first `adjust` fits the
  // range to the window.
  d.rows = d.ceiling;
  return d;
}

// Reads the environment and the platform here, so the overload above depends on its arguments
// alone.
std::optional<Dynamic> auto_dynamic(const RenderHeight& height) {
  return auto_dynamic(height, quor_base::env::var("QUOR_DYNAMIC_RES"), mobile::enabled());
}

std::string install_record(const Dynamic& d) {
  return "render_dynamic version=3 event=install floor=" + std::to_string(d.floor) +
         " ceiling=" + std::to_string(d.ceiling) + " target_ms=" + fixed(target_ms, 2) + " late_ms=" + plain(late_ms) +
         " on_time_ms=" + plain(on_time_ms) + " down_rows=" + std::to_string(down_rows_min) + ".." +
         plain(down_share_max) + "/" + plain(down_after_s) + "s hidpi_ceiling=" + std::to_string(hidpi_ceiling) +
         " hitch_ms=" + plain(hitch_ms) + " up_rows=" + std::to_string(up_rows) + "/" + plain(up_after_s) +
         "s block_s=" + plain(block_s) + " cpu_share=" + plain(cpu_share) + " cpu_ms=" + plain(cpu_ms) +
         " probe_s=" + plain(probe_s) + " gpu_share=" + plain(gpu_share) + " hold_s=" + plain(hold_s);
}

// Works on its arguments alone and changes nothing; `apply` carries out the result. Its `height`
// is the label for the trace.
Choice choose(const RenderHeight& height, const std::optional<Dynamic>& dynamic, bool mobile, std::uint32_t width,
              std::uint32_t window_height) {
  std::optional<std::uint32_t> target;
  Choice out;
  out.height = record(height);
  switch (height.kind) {
    case RenderHeight::Kind::automatic:
      if (dynamic && dynamic->rows != 0) {
        target = dynamic->rows;
      } else if (mobile) {
        // Without a controller, mobile still gets a reduced height; elsewhere the automatic
        // setting falls back to the window's own size.
        target = 720;
      }
      out.height = target ? record(RenderHeight{RenderHeight::Kind::lines, *target}) : "Native";
      break;
    case RenderHeight::Kind::lines: target = height.lines; break;
    case RenderHeight::Kind::native: break;
  }
  // A target equal to or above the window's height draws natively, so the image is not scaled
  // down. The strict comparison also means the window's height is above 0, which the division
  // below needs.
  out.upscaled = target && width != 0 && *target < window_height;
  if (out.upscaled) {
    // The columns to the nearest whole number of the window's aspect.
    const std::uint64_t w = width;
    // 64 bits, since width times rows can pass the 32-bit range.
    const std::uint64_t h = window_height;
    // Adding half the divisor rounds to nearest: a 1366 x 768 window at 720 rows gives (983520 +
    // 384) / 768 = 1281 columns. A very narrow window still gets one column.
    const std::uint64_t columns = std::max<std::uint64_t>(1, (w * *target + h / 2) / h);
    out.render = {static_cast<std::uint32_t>(columns), *target};
  } else {
    out.render = {width, window_height};
  }
  return out;
}

namespace {

std::optional<Entity> first_viewer_camera(World& world) {
  for (const Entity e : world.query<const ViewerCamera>().entities()) return e;
  return std::nullopt;
}

const quor_engine::window::Window* primary_window(World& world) {
  using quor_engine::window::PrimaryWindow;
  using quor_engine::window::Window;
  for (const Entity e : world.query<const Window, const PrimaryWindow>().entities()) return world.get<Window>(e);
  return nullptr;
}

Entity spawn_display_camera(World& world) {
  namespace view = quor_engine::render::view;
  quor_engine::camera::Camera camera;
  camera.order = 1;
  // A 2-D camera that draws no 3-D layer: only the UI, the upscaled image under everything.
  return world.spawn_with(camera, view::Projection{view::Orthographic{}}, quor_engine::camera::Msaa::Off,
                          view::RenderLayers{0}, quor_engine::ui::node::DefaultUiCamera{}, DisplayCamera{});
}

Entity spawn_display_image(World& world, const quor_engine::assets::Handle<quor_engine::image::Image>& image,
                           Entity camera) {
  namespace ui = quor_engine::ui::node;
  ui::Node node;
  node.width = ui::Val::percent(100.0f);
  node.height = ui::Val::percent(100.0f);
  // The z-index is the lowest 32-bit integer, which puts the picture behind the rest of the UI. It
  // is written as a subtraction because 2147483648 does not fit an int before the minus applies.
  return world.spawn_with(node, ui::ImageNode{image}, ui::GlobalZIndex{-2147483647 - 1}, ui::TargetCamera{camera},
                          DisplayImage{});
}

}  // namespace

// Brings the cameras and the target image in line with the current choice. It runs each frame but
// rebuilds only when the window's size or the render size has changed.
void apply(World& world) {
  namespace view = quor_engine::render::view;
  using quor_engine::image::Image;
  auto* scale = world.resource_mut<RenderScale>();
  const quor_engine::window::Window* window = primary_window(world);
  const std::optional<Entity> viewer = first_viewer_camera(world);
  // Nothing is recorded when a part is absent, so a later run still sees a change and does the
  // work.
  if (scale == nullptr || window == nullptr || !viewer) return;
  const std::uint32_t width = window->settings.width;
  const std::uint32_t height = window->settings.height;
  const float factor = quor_engine::window::scale_factor(*window);
  // Stored ahead of the early return below, because `adjust_height` reads it from the resource.
  if (factor != scale->scale_factor) scale->scale_factor = factor;

  const Choice choice = choose(scale->height, scale->dynamic, mobile::enabled(), width, height);
  // Both sizes count: the controller can change the render size in an unchanged window, and a
  // native view changes along with the window.
  if (scale->window_size == std::array{width, height} && scale->render_size == choice.render) return;
  scale->window_size = {width, height};

  auto& images = world.insert_resource_if_absent<quor_engine::assets::Assets<Image>>();
  // The old image leaves the store before a new one is made, so resizing does not pile up render
  // targets. The reset also leaves no stale handle in native mode.
  if (scale->image) images.remove(*scale->image);
  scale->image.reset();
  if (choice.upscaled) {
    Image target;
    target.width = choice.render[0];
    target.height = choice.render[1];
    target.format = quor_engine::image::TextureFormat::Rgba8UnormSrgb;
    target.render_target = true;
    const auto handle = images.add(std::move(target));
    scale->image = handle;
    // The image is addressed in its own pixels, hence a factor of 1; the window branch passes the
    // display's factor.
    view::retarget(world, *viewer, view::ImageTarget{handle}, 1.0f);
    if (scale->display_camera) {
      // A change of size keeps the display camera and swaps the picture in its node. The entities
      // are collected first, so the loop does not walk the query while the world is being changed.
      std::vector<Entity> nodes = world.query<const DisplayImage>().entities();
      for (const Entity e : nodes) world.insert(e, quor_engine::ui::node::ImageNode{handle});
    } else {
      const Entity camera = spawn_display_camera(world);
      spawn_display_image(world, handle, camera);
      scale->display_camera = camera;
    }
  } else {
    view::retarget(world, *viewer, view::WindowTarget{}, factor);
    if (scale->display_camera) {
      world.despawn(*scale->display_camera);
      scale->display_camera.reset();
      // The image node goes with its camera, so toggling leaves no node behind.
      for (const Entity e : world.query<const DisplayImage>().entities()) world.despawn(e);
    }
  }
  // Stored once the switch is done; together with the window's size it is what the early return
  // compares next time.
  scale->render_size = choice.render;
  // The UI scale is left alone when the touch controls' resource is present.
  if (!world.contains_resource<touch_controls::Mobile>()) world.insert_resource(quor_engine::ui::node::UiScale{1.0f});

  if (choice.upscaled) {
    quor_base::trace::line("render_scale height=" + choice.height + " render=" + std::to_string(choice.render[0]) +
                           "x" + std::to_string(choice.render[1]) + " screen=" + std::to_string(width) + "x" +
                           std::to_string(height) + " mode=upscaled-image hud=window");
  } else {
    quor_base::trace::line("render_scale height=" + choice.height + " render=" + std::to_string(width) + "x" +
                           std::to_string(height) + " screen=" + std::to_string(width) + "x" +
                           std::to_string(height) + " mode=native");
  }
}

// Moves UI roots from the viewer camera to the display camera while upscaling, so the HUD is drawn
// at the window's resolution, and moves them back afterwards. It looks at the roots on every run,
// so one created later is caught too.
void ui_on_window(World& world) {
  using quor_engine::ui::node::TargetCamera;
  const std::optional<Entity> viewer = first_viewer_camera(world);
  const auto* scale = world.resource<RenderScale>();
  if (!viewer || scale == nullptr) return;
  const std::optional<Entity> display = scale->display_camera;
  std::uint32_t to_window = 0;
  std::uint32_t back = 0;
  // The upscaled picture is left out, since it belongs to the display camera and must not be
  // treated as a HUD root.
  const std::vector<Entity> roots = world.query<const TargetCamera>().without<DisplayImage>().entities();
  for (const Entity e : roots) {
    // Copied, because the inserts below replace this component.
    const TargetCamera target = *world.get<TargetCamera>(e);
    if (display && target.camera == *viewer) {
      world.insert(e, TargetCamera{*display});
      // The tag records that this root was moved, so the way back leaves alone roots that were
      // aimed elsewhere from the start.
      world.insert(e, OnWindow{});
      ++to_window;
    } else if (!display && world.has<OnWindow>(e)) {
      world.insert(e, TargetCamera{*viewer});
      world.remove<OnWindow>(e);
      ++back;
    }
  }
  if (to_window + back > 0) {
    quor_base::trace::line("render_scale ui_roots to_window=" + std::to_string(to_window) +
                           " back_to_view=" + std::to_string(back));
  }
}

void adjust_height(World& world) {
  float work = 0.0f;
  // Drained before the early return, so time from skipped frames does not build up and look like
  // one heavy frame later.
  if (auto* w = world.resource_mut<Work>()) work = std::exchange(w->ms, 0.0f);
  auto* scale = world.resource_mut<RenderScale>();
  // The stored window height is 0 until `apply` has run, and a range cannot be derived from that.
  if (scale == nullptr || scale->height.kind != RenderHeight::Kind::automatic || scale->window_size[1] == 0 ||
      !scale->dynamic) {
    return;
  }
  const auto* real = world.resource<quor_engine::time::RealTime>();
  // Without a clock the step is 0, so the controller's timers stand still.
  const quor_engine::time::Duration delta = real == nullptr ? quor_engine::time::Duration{0} : real->delta;
  // The rows changed here reach the picture at the next `apply`, which sees a different render
  // size.
  for (const std::string& line :
       scale->dynamic->adjust(scale->window_size[1], scale->scale_factor, mobile::enabled(), delta, work)) {
    quor_base::trace::line(line);
  }
}

// Sets up the resources first, then the systems that use them. The order is measure around the
// fixed loop, apply, move the UI roots, lay out the UI, and adjust in the last stage.
void install(quor_engine::App& app, const RenderHeight& height) {
  std::optional<Dynamic> dynamic = auto_dynamic(height);
  if (dynamic) quor_base::trace::line(install_record(*dynamic));
  World& world = app.world();
  RenderScale scale;
  scale.height = height;
  scale.dynamic = std::move(dynamic);
  world.insert_resource(std::move(scale));
  world.insert_resource_if_absent<Work>();
  using quor_engine::Stage;
  // This system and the next bracket the fixed main loop; their order relative to it is what makes
  // the measured time the loop's own.
  app.add_system(Stage::fixed_loop_driver, "quor_app::render_scale::work_start", [](World& w) {
       if (auto* work = w.resource_mut<Work>()) work->started = std::chrono::steady_clock::now();
     }).before(quor_engine::labels::fixed_main_loop);
  app.add_system(Stage::fixed_loop_driver, "quor_app::render_scale::work_end", [](World& w) {
       auto* work = w.resource_mut<Work>();
       if (work == nullptr || !work->started) return;
       // Taking the start time clears it, so an end without a new start adds nothing.
       const auto spent = std::chrono::steady_clock::now() - *std::exchange(work->started, std::nullopt);
       // Added up rather than assigned; `adjust_height` takes the total and sets it back to 0.
       work->ms += static_cast<float>(quor_engine::time::milliseconds(
           std::chrono::duration_cast<quor_engine::time::Duration>(spent)));
     }).after(quor_engine::labels::fixed_main_loop);
  app.add_system(Stage::last, "quor_app::render_scale::adjust_height", adjust_height);
  // Must come before the layout, so the UI is laid out for the cameras and targets of the same
  // frame.
  app.add_system(Stage::post_update, "quor_app::render_scale::apply", apply).before("ui_layout");
  app.add_system(Stage::post_update, "quor_app::render_scale::ui_on_window", ui_on_window)
      .after("quor_app::render_scale::apply")
      .before("ui_layout");
}

}  // namespace quor_app::render_scale
