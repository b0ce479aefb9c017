/*
 * Runs an options panel drawn over the race: menu presses change one FrontEnd resource, and
 * separate systems carry those changes outward. In a frame, update() reads the actions, moves the
 * cursor and hands the presses to the current page's handler; save_video() then writes changed
 * video settings, and later systems draw the panel and apply the video. Driver aids go a shorter
 * way, straight from their page to the car, and are saved when the page is left. The row tables,
 * change(), value() and view() agree by row index alone, so a reordered row has to move in all of
 * them.
 */
#include "quor_app/menus/front_end/screen.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/frame/fps_counter.hpp"
#include "quor_app/graphics/render_scale.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/pause_menu/navigation.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/pause_menu/presentation.hpp"
#include "quor_app/menus/pause_menu/update.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/settings/writers.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/platform/window.hpp"

namespace quor_app::front_end {
namespace {

using quor_engine::ecs::World;
using pause_menu::Direction;
using RenderHeight = render_scale::RenderHeight;

// One line of a page's table. The tables below fill it from string literals, so the views stay
// valid; leaving `keyed` out means the text is shown as written, which is how the video and test
// rows are built.
struct Row {
  std::string_view label;  // a language key, or the row's own English text
  std::string_view help;   // the same; empty for none
  bool keyed = false;      // label and help are language keys
};

// The index picks the action in options_page(): rows 0 to 2 lead to pages, and the last falls to
// the default case, which closes the screen. A row put in before the last needs its own case there
// and a new count in rows().
constexpr std::array<Row, 4> option_rows{{
    {"Performance test", "Diagnostics: turn parts of the frame off live; the FPS log line names them (not saved).",
     false},
    {"event_options_driver_aids_button_title", "help_info_event_options_driver_aids_button", true},
    {"Video", "Frame-rate counter, render resolution, vsync and refresh rate (this port's options).", false},
    {"event_options_exit_to_race_button_title", "help_info_event_options_race_button", true},
}};

// The order is shared with change(Assists&, row) and with the values that view() adds one by one:
// traction, gearbox, braking, stability.
constexpr std::array<Row, 4> aid_rows{{
    {"driver_aids_traction_control_toggle_title", "help_info_driver_aids_traction_toggle", true},
    {"driver_aids_transmission_control_toggle_title", "", true},
    {"driver_aids_braking_assist_toggle_title", "help_info_driver_aids_breaking_toggle", true},
    {"driver_aids_steering_assist_toggle_title", "help_info_driver_aids_steering_toggle", true},
}};

// Row i here is case i in both change() and value(). The panel is also spawned with this table's
// size, as this is the page with the most rows.
constexpr std::array<Row, 8> video_rows{{
    {"FPS counter",
     "Shows frames per second, the average and the slowest frame of the last second at the top of the screen, and "
     "writes them to the log once a second."},
    {"Render height",
     "The rows the race is drawn at: Native (the window's own), Auto (follows the frame time), 720, 900 or 1080. "
     "Applies at once."},
    {"Present mode", "Auto vsync, Auto no vsync or Fifo (vsync): how finished frames reach the screen. Applies at once."},
    {"Refresh rate", "System, 60, 90 or 120 Hz: the display rate the frame pacing aims at. Applies at once."},
    {"Frame latency", "Default (2), 1, 2 or 3 frames queued ahead of the display. Applies at the next start."},
    {"Cockpit view FOV", "Degrees added to the cockpit view's field of view, -10 to +30; Original keeps it. "
                         "Applies at once."},
    {"Bonnet and bumper FOV", "Degrees added to the bonnet and bumper views' field of view, -10 to +30; Original "
                              "keeps it. Applies at once."},
    {"Chase view FOV", "Degrees added to the chase views' field of view, -10 to +30; Original keeps it. "
                       "Applies at once."},
}};

// Row i shows and flips FrontEnd::perf[i]. The size comes from perf_switch_count, so raising that
// count without adding texts here still compiles and gives blank rows.
constexpr std::array<Row, perf_switch_count> perf_rows{{
    {"Shadows", "Shadow casting of every mesh (the sun keeps its shadow maps, empty)."},
    {"Foliage", "Camera-facing tree and bush billboards."},
    {"Ground cover", "Grass and ground detail sprites."},
    {"Smoke, debris, skid marks", "Tyre smoke, wheel debris and skid marks."},
    {"HUD", "The race HUD and its OSD camera (touch zones stay)."},
    {"Sample logging", "The periodic drive_*_sample log lines."},
    {"Whole scene", "Off: only your car is drawn."},
}};

// Offsets in cycling order: 30 wraps forward to -10, and -10 wraps backward to 30. The first entry
// is also where a value outside the list lands.
constexpr std::array<std::int32_t, 9> fov_steps{-10, -5, 0, 5, 10, 15, 20, 25, 30};

// The next of `cycle` after `current` (forward) or before it; a value not in it goes to `other`.
template <class T, std::size_t N>
T step(const std::array<T, N>& cycle, const T& current, bool forward, const T& other) {
  // The search is by equality, so callers first clear the fields that have no meaning for the
  // current kind; a leftover number there would make a listed choice look unlisted.
  const auto at = std::ranges::find(cycle, current);
  // Both directions end here alike: a height of 1000 lines becomes Auto whether stepped left or
  // right.
  if (at == cycle.end()) return other;
  const auto i = static_cast<std::size_t>(at - cycle.begin());
  // N is added before the subtraction because the index is unsigned: backward from the first of 9
  // steps gives (0 + 9 - 1) % 9 = 8, the last one.
  return cycle[forward ? (i + 1) % N : (i + N - 1) % N];
}

std::string on_off(bool on) { return on ? "On" : "Off"; }
bool on(const quor_tools::source_vehicle::assists::Level& level) { return level.percent > 0; }
// A partial level counts as on and is not remembered: 40 goes to 0, and the next toggle gives 100.
void toggle(quor_tools::source_vehicle::assists::Level& level) { level.percent = on(level) ? 0 : 100; }

// The `+` in the format prints the sign of positive numbers too: 5 gives "+5°" and -10 gives
// "-10°".
std::string fov_text(std::int32_t degrees) { return degrees == 0 ? "Original" : fmt::format("{:+}°", degrees); }

// The page's enum number is the index, so Page and the four slots of the array have to grow
// together. Each page keeps its own place when it is left and entered again.
std::uint32_t& cursor(FrontEnd& f) { return f.cursor[static_cast<std::size_t>(f.page)]; }
std::uint32_t cursor(const FrontEnd& f) { return f.cursor[static_cast<std::size_t>(f.page)]; }

// The aids to the player's car, which drives as car 0 of the shared world in a race.
void apply_aids(World& w, FrontEnd& f) {
  auto* d = w.resource_mut<Driving>();
  if (d == nullptr) return;
  // Starts out as a failure, so a drive without its world reports an error along the same path as
  // a refusal from set_assists().
  quor_tools::source_vehicle::Result applied = std::unexpected(std::string("the drive has no player car"));
  if (d->world) applied = d->set_assists(f.aids);
  if (applied) {
    // Reached only when the car took the aids. After a refusal `aids` still holds the player's
    // choice, so the panel and `applied_aids` can differ.
    f.applied_aids = f.aids;
    quor_base::trace::line("drive_assists " + f.aids.text());
  } else {
    quor_base::trace::error_line("driver aids not applied: " + applied.error());
  }
  // Written after a refusal as well, with the aids shown on the screen.
  quor_base::trace::line(fmt::format("drive_front_end version=1 event=race tick={} assists={}", d->ticks(), f.aids.text()));
}

void save_aids(FrontEnd& f) {
  // Compares the end result, so an aid toggled there and back writes nothing.
  if (f.aids == f.saved_aids) return;
  // On failure `saved_aids` is left alone: the next Back from the aids page tries again, and Undo
  // still returns to the last saved aids.
  if (auto saved = settings::save_driver_aids(f.settings_path, f.aids); !saved) {
    quor_base::trace::line("drive_front_end version=1 event=save_failed error=" + saved.error());
    quor_base::trace::warning("driver aids not saved: " + saved.error());
    return;
  }
  f.saved_aids = f.aids;
  quor_base::trace::line("drive_front_end version=1 event=save assists=" + f.aids.text() +
                         " path=" + f.settings_path.string());
}

// Saves the shown video settings when they differ from the saved ones; a value whose save
// failed is not tried again every frame.
void save_video(FrontEnd& f, std::optional<Video>& failed) {
  // This runs every frame, so without the second test a failing save would log on each one.
  // `failed` holds a single value: after A fails, a different B is still tried, and if B fails
  // too, A may be tried again.
  if (f.video == f.saved_video || failed == f.video) return;
  if (auto saved = settings::save_video(f.settings_path, f.video); !saved) {
    failed = f.video;
    quor_base::trace::line("drive_front_end version=1 event=save_video_failed error=" + saved.error());
    quor_base::trace::warning("video settings not saved: " + saved.error());
    return;
  }
  // A success clears the remembered failure, so the value that failed before gets a new try when
  // it is chosen again.
  failed.reset();
  f.saved_video = f.video;
  quor_base::trace::line("drive_front_end version=1 event=save_video video=" + text(f.video) +
                         " path=" + f.settings_path.string());
}

// A missing replay resource counts as not playing. A replay can also be on show outside playback
// mode, hence the second test.
bool replay_playing(const World& w) {
  const auto* r = w.resource<replay::Replay>();
  return r != nullptr && (r->mode == replay::Mode::playback || r->showing.has_value());
}

// Must be called only on a closed screen, as update() does: a second call would find the race
// paused by the first and store that as the state to return to.
void open(World& w, FrontEnd& f) {
  f.open = true;
  f.withhold_keys = true;
  f.page = Page::options;
  f.repeat_active = false;
  if (auto* d = w.resource_mut<Driving>()) {
    // Read before it is overwritten, so a race that was already paused is still paused after
    // close().
    f.race_was_paused = d->paused;
    d->paused = true;
  }
}

// The keys stay withheld to the end of the frame: the Escape that closed the screen must not
// also open the pause menu.
void close(World& w, FrontEnd& f) {
  f.open = false;
  if (auto* d = w.resource_mut<Driving>()) d->paused = f.race_was_paused;
}

// Back wins when it arrives together with Select. A page chosen here gets its first input in the
// next frame, since update() calls one page handler per frame.
void options_page(World& w, FrontEnd& f, const pause_menu::Presses& p) {
  if (p.back) return close(w, f);
  if (!p.select) return;
  switch (cursor(f)) {
    case 0: f.page = Page::perf_test; break;
    case 1: f.page = Page::driver_aids; break;
    case 2: f.page = Page::video; break;
    default: close(w, f); break;
  }
}

// The chain takes one action a frame: a change first, then Undo, then Back. Left and right do the
// same, as each aid here has two states. A change goes to the car at once but to the file only on
// Back.
void aids_page(World& w, FrontEnd& f, const pause_menu::Presses& p) {
  if (p.left() || p.right()) {
    change(f.aids, cursor(f));
    apply_aids(w, f);
  } else if (p.extra && f.aids != f.saved_aids) {
    // Undo has to go through apply_aids() too, or the car would keep the aids that were just taken
    // back.
    f.aids = f.saved_aids;
    apply_aids(w, f);
  } else if (p.back) {
    save_aids(f);
    f.page = Page::options;
  }
}

// Nothing is saved or applied here. The systems added in install() compare `video` with the saved
// and the applied settings each frame and act on a difference.
void video_page(FrontEnd& f, const pause_menu::Presses& p) {
  if (p.left() || p.right()) {
    change(f.video, cursor(f), p.right());
  } else if (p.extra) {
    // Goes to the built-in defaults, unlike Undo on the aids page, which goes to the saved values.
    // The result is then saved like any other change.
    f.video = Video{};
  } else if (p.back) {
    f.page = Page::options;
  }
}

void perf_page(FrontEnd& f, const pause_menu::Presses& p) {
  if (p.left() || p.right()) {
    // The index stays in range because update() wraps the cursor by rows(), which for this page is
    // the size of the switch array.
    f.perf[cursor(f)] = !f.perf[cursor(f)];
  } else if (p.extra) {
    f.perf.fill(true);
  } else if (p.back) {
    f.page = Page::options;
  }
}

// The render height in use while automatic scaling sets it.
std::optional<std::uint32_t> auto_height(const World& w) {
  const auto* scale = w.resource<render_scale::RenderScale>();
  // A height is given only while scaling is free to move it; otherwise the empty result makes
  // value() show a plain "Auto".
  if (scale == nullptr || !scale->dynamic || scale->height.kind != RenderHeight::Kind::automatic) return std::nullopt;
  return scale->render_size[1];
}

}  // namespace

// update() takes the cursor modulo this count, so it must not be 0 and must match the page's
// table. The literal 4 stands for both option_rows and aid_rows.
std::size_t rows(Page page) noexcept {
  switch (page) {
    case Page::video: return video_rows.size();
    case Page::perf_test: return perf_rows.size();
    case Page::options:
    case Page::driver_aids: break;
  }
  return 4;
}

// Steps one setting in place. Row 0 has two states and ignores the direction, and a row past the
// last changes nothing.
void change(Video& v, std::size_t row, bool forward) {
  switch (row) {
    case 0: v.fps_counter = !v.fps_counter; break;
    case 1: {
      using K = RenderHeight::Kind;
      const std::array<RenderHeight, 5> cycle{RenderHeight{K::native, 0}, RenderHeight{K::automatic, 0},
                                              RenderHeight{K::lines, 720}, RenderHeight{K::lines, 900},
                                              RenderHeight{K::lines, 1080}};
      RenderHeight current = v.render_height;
      // Native and automatic stand in the cycle with 0 lines. An automatic height still carrying
      // 720 would not be found and would fall back to Auto again instead of moving on to 720.
      if (current.kind != K::lines) current.lines = 0;
      v.render_height = step(cycle, current, forward, RenderHeight{K::automatic, 0});
      break;
    }
    case 2: {
      using M = render_scale::PresentMode;
      v.present_mode = step(std::array{M::auto_vsync, M::auto_no_vsync, M::fifo}, v.present_mode, forward, M::auto_vsync);
      break;
    }
    case 3: {
      using R = render_scale::RefreshRate;
      R current = v.refresh;
      // The rate means nothing while the system's is in use, so it is cleared to match the first
      // entry of the cycle.
      if (current.system) current.hz = 0.0f;
      // Exact float comparison works because stepping stores these same literals. A rate such as
      // 75 is not among them and goes to System.
      v.refresh = step(std::array{R{true, 0.0f}, R{false, 60.0f}, R{false, 90.0f}, R{false, 120.0f}}, current,
                       forward, R{true, 0.0f});
      break;
    }
    case 4: {
      using L = std::optional<std::uint32_t>;
      // The empty optional is the default setting and the first entry: forward from it gives 1,
      // backward gives 3, and an unlisted 7 falls back to it.
      v.frame_latency = step(std::array{L{}, L{1u}, L{2u}, L{3u}}, v.frame_latency, forward, L{});
      break;
    }
    // An unlisted offset is not rounded to its neighbour: 7 goes to -10, in either direction.
    case 5: v.cockpit_fov = step(fov_steps, v.cockpit_fov, forward, fov_steps.front()); break;
    case 6: v.bonnet_fov = step(fov_steps, v.bonnet_fov, forward, fov_steps.front()); break;
    case 7: v.chase_fov = step(fov_steps, v.chase_fov, forward, fov_steps.front()); break;
    default: break;
  }
}

void change(Assists& aids, std::size_t row) {
  switch (row) {
    case 0: toggle(aids.traction); break;
    case 1: aids.manual_gearbox = !aids.manual_gearbox; break;
    case 2: toggle(aids.braking); break;
    case 3: aids.stability = !aids.stability; break;
    default: break;
  }
}

// Follows the row order of change(); a row past the last gives an empty text. `auto_height`
// matters to the render height row alone, and there only for the automatic kind.
std::string value(const Video& v, std::size_t row, std::optional<std::uint32_t> auto_height) {
  switch (row) {
    case 0: return on_off(v.fps_counter);
    case 1:
      switch (v.render_height.kind) {
        case RenderHeight::Kind::native: return "Native";
        case RenderHeight::Kind::lines: return std::to_string(v.render_height.lines);
        case RenderHeight::Kind::automatic: break;
      }
      return auto_height ? fmt::format("Auto ({})", *auto_height) : "Auto";
    case 2:
      switch (v.present_mode) {
        case render_scale::PresentMode::auto_vsync: return "Auto vsync";
        case render_scale::PresentMode::auto_no_vsync: return "Auto no vsync";
        case render_scale::PresentMode::fifo: break;
      }
      return "Fifo (vsync)";
    case 3: return v.refresh.system ? "System" : fmt::format("{} Hz", v.refresh.hz);
    case 4: return v.frame_latency ? std::to_string(*v.frame_latency) : "Default (2)";
    case 5: return fov_text(v.cockpit_fov);
    case 6: return fov_text(v.bonnet_fov);
    case 7: return fov_text(v.chase_fov);
    default: return "";
  }
}

// Used in the log lines for saving and applying, so a change of field order or spelling changes
// those records. The doubled braces print as single ones, and an unset latency reads "default"
// here, not "Default (2)" as on the panel.
std::string text(const Video& v) {
  return fmt::format(
      "Video{{fps_counter: {}, render_height: {}, present_mode: {}, refresh_hz: {}, frame_latency: {}, "
      "cockpit_fov: {}, bonnet_fov: {}, chase_fov: {}}}",
      v.fps_counter, render_scale::text(v.render_height), render_scale::name(v.present_mode),
      render_scale::text(v.refresh), v.frame_latency ? std::to_string(*v.frame_latency) : "default", v.cockpit_fov,
      v.bonnet_fov, v.chase_fov);
}

// Builds the panel's content from the state alone and changes nothing, so it can run every frame
// while the screen is open.
menus::PanelView view(const FrontEnd& f, const pause_menu::Labels* labels, std::optional<std::uint32_t> auto_height) {
  // A local that has to outlive `table`, which refers to it when there are no labels. The keys
  // themselves then appear as the texts.
  const pause_menu::Labels none;
  const pause_menu::Labels& table = labels != nullptr ? *labels : none;
  const auto get = [&](std::string_view key) { return std::string(table.get(key)); };
  const auto text_of = [&](const Row& row, std::string_view what) {
    // An empty help text skips the lookup and stays empty, as on the gearbox row.
    return row.keyed && !what.empty() ? get(what) : std::string(what);
  };
  menus::PanelView v;
  const std::uint32_t at = cursor(f);
  const auto add = [&](const Row& row, std::string value, std::size_t i) {
    v.rows.push_back({text_of(row, row.label), std::move(value), true, i == at});
    // Only the row under the cursor sets the subtitle, so a page shows one help text at a time.
    if (i == at) v.subtitle = text_of(row, row.help);
  };
  const std::string back = get("default_buttontext_back");
  switch (f.page) {
    case Page::options:
      v.title = get("event_options_screen_title");
      for (std::size_t i = 0; i < option_rows.size(); ++i) add(option_rows[i], "", i);
      v.help = pause_menu::hint_line(table, true, "default_buttontext_back", std::nullopt);
      break;
    case Page::driver_aids: {
      v.title = get("driver_aids_screen_title");
      const auto onoff = [&](bool on) { return get(on ? "on_off_on" : "on_off_off"); };
      add(aid_rows[0], onoff(on(f.aids.traction)), 0);
      add(aid_rows[1], get(f.aids.manual_gearbox ? "transmission_manual" : "transmission_automatic"), 1);
      add(aid_rows[2], onoff(on(f.aids.braking)), 2);
      add(aid_rows[3], onoff(f.aids.stability), 3);
      v.help = "Left/Right: change    Esc/B: " + back + " (saves)    Ctrl/X: " + get("default_buttontext_undo");
      break;
    }
    case Page::video:
      v.title = "Video";
      for (std::size_t i = 0; i < video_rows.size(); ++i) add(video_rows[i], value(f.video, i, auto_height), i);
      v.help = "Left/Right: change    Esc/B: " + back + "    Ctrl/X: reset";
      break;
    case Page::perf_test:
      v.title = "Performance test";
      for (std::size_t i = 0; i < perf_rows.size(); ++i) add(perf_rows[i], on_off(f.perf[i]), i);
      v.help = "Left/Right: change    Esc/B: " + back + "    Ctrl/X: reset";
      break;
  }
  return v;
}

// The FrontEnd and the actions are both required; without either the frame is skipped. Everything
// after the closed-screen branch can assume that the screen is open.
void update(World& w) {
  auto* f = w.resource_mut<FrontEnd>();
  const auto* actions = w.resource<input::Actions>();
  if (f == nullptr || actions == nullptr) return;
  if (!f->open) {
    // Released here, one frame after close(), so the key that closed the screen stays hidden from
    // the systems that run later in that frame.
    f->withhold_keys = false;
    const pause_menu::Presses p = pause_menu::pressed(*actions);
    const auto* menu = w.resource<pause_menu::PauseMenu>();
    if (p.extra && (menu == nullptr || !menu->open) && !replay_playing(w)) open(w, *f);
    // Leaves even when the screen has just opened; otherwise the same press would also count as
    // Undo or reset on a page.
    return;
  }
  // Real time is used because the race is held while the screen is open. Without that clock the
  // held direction sees no time pass.
  float dt = 0.0f;
  if (const auto* real = w.resource<quor_engine::time::RealTime>()) {
    dt = static_cast<float>(quor_engine::time::seconds(real->delta));
  }
  pause_menu::Presses p = pause_menu::pressed(*actions);
  // Overwrites the plain press with the auto-repeat's answer, so holding a direction keeps moving.
  // Select, Back and the extra key still come from pressed().
  p.direction = pause_menu::fire(pause_menu::Repeat{f->repeat_active, f->repeat_direction, f->repeat_timer},
                                 pause_menu::held_direction(*actions), dt);
  // No gear request of the keys pressed on the screen reaches the car.
  if (auto* shifts = w.resource_mut<input::ShiftQueue>()) *shifts = input::ShiftQueue{};
  const auto count = static_cast<std::uint32_t>(rows(f->page));
  // Adding the count first keeps the unsigned cursor from passing below 0: on a page of 4, up from
  // row 0 gives (0 + 4 - 1) % 4 = 3.
  if (p.up()) cursor(*f) = (cursor(*f) + count - 1) % count;
  if (p.down()) cursor(*f) = (cursor(*f) + 1) % count;
  // Runs after the cursor has moved, so a handler acts on the row now selected.
  switch (f->page) {
    case Page::options: options_page(w, *f, p); break;
    case Page::driver_aids: aids_page(w, *f, p); break;
    case Page::video: video_page(*f, p); break;
    case Page::perf_test: perf_page(*f, p); break;
  }
}

void apply_video(World& w, std::optional<Video>& applied) {
  const auto* f = w.resource<FrontEnd>();
  // Compared as a whole: one changed field sends all the settings below out again, and an
  // unchanged frame costs one comparison.
  if (f == nullptr || applied == f->video) return;
  const Video& v = f->video;
  if (auto* fps = w.resource_mut<fps_counter::FpsCounter>()) fps->visible = v.fps_counter;
  // Touched only when the height differs, so a change of another row, such as a field of view,
  // does not reset `dynamic`.
  if (auto* scale = w.resource_mut<render_scale::RenderScale>(); scale != nullptr && !(scale->height == v.render_height)) {
    scale->height = v.render_height;
    scale->dynamic = render_scale::auto_dynamic(v.render_height);
  }
  for (const auto e : w.query<const quor_engine::window::PrimaryWindow>().entities()) {
    if (auto* window = w.get_mut<quor_engine::window::Window>(e)) window->settings.present_mode = render_scale::window_mode(v.present_mode);
  }
  if (auto* cameras = w.resource_mut<camera::Cameras>()) {
    cameras->fov = camera::Fov{static_cast<float>(v.cockpit_fov), static_cast<float>(v.bonnet_fov),
                               static_cast<float>(v.chase_fov)};
  }
  quor_base::trace::line("drive_video version=1 event=apply video=" + text(v));
  // Recorded even if some of the resources above were absent; those are skipped without an error.
  applied = v;
}

void install(quor_engine::App& app, const Assists& aids, const Video& video, std::filesystem::path settings_path) {
  FrontEnd f;
  f.settings_path = std::move(settings_path);
  // All three copies start equal, so the aids page has nothing to undo or save until the player
  // changes something.
  f.aids = f.applied_aids = f.saved_aids = aids;
  f.video = f.saved_video = video;
  quor_base::trace::line("drive_front_end version=1 event=open assists=" + aids.text());
  app.world().insert_resource(std::move(f));
  // `failed` lives in the closure and so lasts from frame to frame. Updating and saving share one
  // system, so a change is written in the frame it is made.
  app.add_system_fn(quor_engine::Stage::update, "quor_app::front_end::update",
                    [failed = std::optional<Video>{}](World& w) mutable -> quor_engine::SystemResult {
                      update(w);
                      if (auto* f = w.resource_mut<FrontEnd>()) save_video(*f, failed);
                      return {};
                    })
      // Before the keys' other readers. (The replay's control runs after the frame's presentation,
      // which follows the driving keys: the screen reads the replay as the last frame left it.)
      .before(std::string(pause_menu::update_label))
      .before("quor_app::drive_actions");
  app.add_system_fn(quor_engine::Stage::update, "quor_app::front_end::spawn",
                    [done = false](World& w) mutable -> quor_engine::SystemResult {
                      if (done) return {};
                      // The viewer camera may appear some frames after install(), so the system
                      // looks again each frame until it finds one, then spawns the panel once.
                      const auto cameras = w.query<const ViewerCamera>().entities();
                      if (cameras.empty()) return {};
                      done = true;
                      // Eight rows and their help fit a small window: a wider box, smaller type.
                      menus::spawn_panel<FrontEnd>(
                          w, cameras.front(), menus::PanelStyle{video_rows.size(), 11, 600.0f, 22.0f, 13.0f, 16.0f, 12.0f, 4.0f, 14.0f});
                      return {};
                    })
      .after("quor_app::front_end::update");
  app.add_system(quor_engine::Stage::update, "quor_app::front_end::present",
                 quor_engine::with_resources([last = std::optional<menus::PanelView>{}](
                                                 World& w, const FrontEnd& f, const pause_menu::Labels* labels) mutable {
                   // Stays empty while the screen is closed, which is how show_panel() is told
                   // that there is nothing to show.
                   std::optional<menus::PanelView> shown;
                   if (f.open) shown = view(f, labels, auto_height(w));
                   menus::show_panel<FrontEnd>(w, last, std::move(shown));
                 }))
      .after("quor_app::front_end::spawn");
  // `applied` starts as the settings passed to install(), so the first frame applies nothing and a
  // log line appears only after a real change.
  app.add_system_fn(quor_engine::Stage::update, "quor_app::front_end::apply_video",
                    [applied = std::optional<Video>(video)](World& w) mutable -> quor_engine::SystemResult {
                      apply_video(w, applied);
                      return {};
                    })
      .after("quor_app::front_end::update");
  // The starting value matches the default of FrontEnd::perf, so nothing is reported until a
  // switch is flipped.
  app.add_system_fn(quor_engine::Stage::update, "quor_app::front_end::apply_perf",
                    [applied = PerfSwitches{true, true, true, true, true, true, true},
                     said = false](World& w) mutable -> quor_engine::SystemResult {
                      const auto* f = w.resource<FrontEnd>();
                      if (f == nullptr || f->perf == applied) return {};
                      // Stored on each difference, so a frame with unchanged switches returns
                      // early; `said` separately limits the message to one.
                      applied = f->perf;
                      // Nothing in this build turns the frame's parts off: say so once, plainly.
                      if (!said) {
                        said = true;
                        quor_base::trace::error_line(
                            "the performance test's switches (perf_test::Switches) are not built yet; "
                            "the frame keeps every part");
                      }
                      return {};
                    })
      .after("quor_app::front_end::update");
}

}  // namespace quor_app::front_end
