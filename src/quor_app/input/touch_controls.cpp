/*
 * Turns screen touches and device tilt into the held flags and steer kept in `Mobile`, and draws
 * the matching buttons. Ahead of the input sampler, update_system() gathers one `Frame` from the
 * world and update() applies it to `Mobile`. In the later update stage, present_system() reads
 * that state to show, tint and move the nodes that spawn_system() created. Hit testing and drawing
 * share the `zones` table, and each zone node carries its index into it.
 */
#include "quor_app/input/touch_controls.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/platform/gamepad.hpp"
#include "quor_engine/platform/window.hpp"
#include "quor_engine/ui/layout.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::touch_controls {

namespace {

bool inside(const Zone& z, float x, float y) { return x >= z.x0 && x <= z.x1 && y >= z.y0 && y <= z.y1; }

// The live zones in the order a touch is tested against them.
bool live(std::size_t index, ZoneSet set, bool gear_zones_live) {
  if (zones[index].set != set) return false;
  // The gear zones are recognised by their position in `zones`, so reordering that table means
  // changing the two index constants as well.
  if (index == gear_up_zone || index == gear_down_zone) return gear_zones_live;
  return true;
}

void tilt(Mobile& m, const Frame& frame) {
  if (m.tilt_mode == TiltMode::off || !frame.tilt_sample) return;
  const float first = (*frame.tilt_sample)[0];
  const float second = (*frame.tilt_sample)[1];
  const float length = std::sqrt(first * first + second * second);
  // A short vector gives no dependable direction, so the frame is skipped and the previous steer
  // and angle stay. The finite check is needed because a NaN length would pass the `<` comparison.
  if (!std::isfinite(length) || length < 0.25f) return;
  const float angle = std::atan2(first, second) * 57.29578f;
  // The reference is whichever of +90 or -90 matches the way the device is held, and it changes
  // only past 135 degrees of difference. With reference 90, an angle of -40 (130 away) keeps it,
  // while -50 (140 away) switches it to -90. The wide margin stops it flipping back and forth near
  // 0.
  if (!m.orientation_reference || std::fabs(wrap_degrees(angle - *m.orientation_reference)) > 135.0f) {
    m.orientation_reference = angle >= 0.0f ? 90.0f : -90.0f;
  }
  const float relative = wrap_degrees(*m.orientation_reference - angle);
  m.last_tilt_angle = relative;
  // With an automatic neutral, the first usable sample becomes straight ahead. A fixed neutral was
  // already filled in by make(), so it is not overwritten here.
  if (!m.neutral) m.neutral = relative;
  // With reference 90, angle 75, neutral 0 and a maximum of 30, the relative angle is 15 and the
  // target 0.5.
  const float target = std::clamp(wrap_degrees(relative - *m.neutral) / m.tilt_max_angle, -1.0f, 1.0f);
  if (std::isfinite(frame.dt) && m.tilt_smoothing > 0.0f) {
    // Exponential smoothing closes a share of the gap that depends on elapsed time, not on the
    // frame count: a step equal to the smoothing time covers about 63 percent. A zero step leaves
    // the steer unchanged, and zero smoothing takes the other branch and jumps to the target.
    m.steer = m.steer + (1.0f - std::exp(-frame.dt / m.tilt_smoothing)) * (target - m.steer);
  } else {
    m.steer = target;
  }
}

}  // namespace

float wrap_degrees(float degrees) {
  // fmod keeps the sign of its dividend, hence the correction below: -190 gives -10, then 350,
  // then 170. An input of exactly 180 comes out as -180.
  float r = std::fmod(degrees + 180.0f, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r - 180.0f;
}

TiltSettings tilt_settings(const input::Settings& settings) {
  TiltSettings out;
  // A neutral angle given without tilt switched on has no effect, since the mode stays off.
  if (settings.tilt.value_or(false)) {
    out.mode = settings.tilt_neutral ? TiltMode::fixed_neutral : TiltMode::automatic_neutral;
    out.neutral = settings.tilt_neutral.value_or(0.0f);
  }
  out.max_angle = settings.tilt_max_angle.value_or(30.0f);
  out.smoothing = settings.tilt_smoothing.value_or(0.05f);
  return out;
}

Mobile make(const TiltSettings& tilt, bool pad_takeover_allowed) {
  Mobile m;
  m.tilt_mode = tilt.mode;
  m.configured_neutral = tilt.neutral;
  m.tilt_max_angle = tilt.max_angle;
  m.tilt_smoothing = tilt.smoothing;
  if (tilt.mode == TiltMode::fixed_neutral) m.neutral = tilt.neutral;
  m.pad_takeover_allowed = pad_takeover_allowed;
  return m;
}

std::vector<std::string> update(Mobile& m, const Frame& frame) {
  std::vector<std::string> lines;
  // 1. A connected player pad takes over from the touch zones.
  const bool takeover = m.pad_takeover_allowed && frame.player_pad_connected;
  const bool takeover_changed = takeover != m.pad_takeover;
  if (takeover_changed) {
    m.pad_takeover = takeover;
    lines.push_back(std::string("drive_input_pad takeover=") + (takeover ? "on" : "off"));
  }
  // 2, 3. A finger resting on the screen when the mode changes stays blocked until it is lifted.
  const bool menu_changed = frame.menu_mode != m.menu_mode;
  std::vector<std::uint64_t> blocked;
  // The list is rebuilt from the touches present now, so a lifted finger's id drops out by itself.
  // Blocking keeps a finger resting on GAS, for example, from pressing OK when the menu set
  // replaces the driving set.
  for (const auto& touch : frame.touches) {
    const bool was_blocked = std::find(m.blocked.begin(), m.blocked.end(), touch.id) != m.blocked.end();
    if (takeover_changed || menu_changed || was_blocked) blocked.push_back(touch.id);
  }
  m.blocked = std::move(blocked);
  m.menu_mode = frame.menu_mode;
  m.gear_zones_live = frame.gear_zones_live;
  // 4, 5, 6. The unblocked touches as fractions of the window hold the first live zone under them.
  m.previously_held = m.held;
  // Flags are rebuilt from nothing each frame, so lifting a finger, a pad takeover or a missing
  // window releases every action. The copy into `previously_held` has to come first, or the press
  // test for CENTRE would lose its history.
  m.held.fill(false);
  if (frame.window_width > 0.0f && frame.window_height > 0.0f && !m.pad_takeover) {
    const ZoneSet set = m.menu_mode ? ZoneSet::menu : ZoneSet::driving;
    for (const auto& touch : frame.touches) {
      if (std::find(m.blocked.begin(), m.blocked.end(), touch.id) != m.blocked.end()) continue;
      // In a 1920 by 1080 window, a touch at 1800, 800 becomes about 0.94, 0.74 and lands in GAS.
      // The current position counts, so a sliding finger changes zones.
      const float x = touch.x / frame.window_width;
      const float y = touch.y / frame.window_height;
      for (std::size_t i = 0; i < zones.size(); ++i) {
        if (live(i, set, m.gear_zones_live) && inside(zones[i], x, y)) {
          m.held[zones[i].action] = true;
          // One finger holds at most one action; separate fingers can hold several together.
          break;
        }
      }
    }
  }
  // 7. The tilt steer.
  tilt(m, frame);
  // 8. Recentre on the press of CENTRE.
  if (m.tilt_mode != TiltMode::off && m.held[recentre_action] && !m.previously_held[recentre_action]) {
    // This follows tilt() so that the angle is this frame's if a usable sample came in. The new
    // neutral also replaces a fixed one, and the steer drops to zero at once, bypassing the
    // smoothing. Before any usable sample the neutral stays as it was, but the trace line is still
    // returned.
    if (m.last_tilt_angle) {
      m.neutral = m.last_tilt_angle;
      m.steer = 0.0f;
    }
    lines.push_back("drive_tilt recentre neutral_deg=" + quor_base::text::optional(m.neutral));
  }
  return lines;
}

}  // namespace quor_app::touch_controls

namespace quor_app::touch_controls {

namespace {

namespace ui = quor_engine::ui::node;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

constexpr float idle_alpha = 0.1f;
constexpr float pressed_alpha = 0.32f;
// Backgrounds of zones get this only until present_system() first shows them; the borders and the
// tilt bar keep it.
constexpr float spawn_alpha = 0.35f;

ui::Colour zone_colour(float alpha) { return ui::Colour::srgb(0.85f, 0.85f, 0.9f, alpha); }

std::optional<Entity> viewer_camera(World& world) {
  for (const Entity e : world.query<const ViewerCamera>().entities()) return e;
  return std::nullopt;
}

// The primary window's physical and logical size.
struct WindowSize {
  float width = 0.0f;
  float height = 0.0f;
  float logical_height = 0.0f;
};
WindowSize primary_window(World& world) {
  WindowSize out;
  for (const Entity e : world.query<const quor_engine::window::Window>().with<quor_engine::window::PrimaryWindow>().entities()) {
    const auto& s = world.get<quor_engine::window::Window>(e)->settings;
    out.width = static_cast<float>(s.width);
    out.height = static_cast<float>(s.height);
    // A height of 2160 at scale factor 1.5 gives 1440 logical; a factor that is not positive
    // counts as 1.
    out.logical_height = out.height / (s.scale_factor > 0.0f ? s.scale_factor : 1.0f);
  }
  return out;
}

Entity spawn_node(World& world, Entity camera, float left, float top, float width, float height) {
  ui::Node n;
  n.position = ui::Position::absolute;
  n.offsets.left = ui::Val::percent(left);
  n.offsets.top = ui::Val::percent(top);
  n.width = ui::Val::percent(width);
  n.height = ui::Val::percent(height);
  n.justify = ui::Align::centre;
  n.align = ui::Align::centre;
  return world.spawn_with(n, ui::TargetCamera{camera});
}

}  // namespace

DriveState drive_state(const World& world) {
  DriveState out;
  const auto* driving = world.resource<Driving>();
  const auto* replay = world.resource<replay::Replay>();
  // No drive, a stopped or paused one, or a replay that does more than record: the menus have
  // the screen.
  out.menu_mode = driving == nullptr || driving->paused || driving->stop_message.has_value() ||
                  (replay != nullptr && !replay->plainly_recording());
  // This does not depend on the menu mode: a paused manual drive still reports live gear zones,
  // and the zone set check is what disables them.
  out.gear_zones_live = driving != nullptr && driving->car().assists().manual_gearbox;
  return out;
}

namespace {

void update_system(World& world, Mobile& mobile) {
  Frame frame;
  frame.player_pad_connected =
      world.query<const quor_engine::input::Gamepad>().with<input::PlayerPad>().count() > 0;
  const DriveState drive = drive_state(world);
  frame.menu_mode = drive.menu_mode;
  frame.gear_zones_live = drive.gear_zones_live;
  // Missing resources leave the frame's defaults: no touches, no tilt sample, and a zero step.
  if (const auto* touches = world.resource<quor_engine::input::Touches>()) frame.touches = touches->active;
  const WindowSize window = primary_window(world);
  frame.window_width = window.width;  // the touches' pixels
  frame.window_height = window.height;
  if (const auto* reading = world.resource<TiltReading>()) frame.tilt_sample = reading->latest();
  if (const auto* clock = world.resource<quor_engine::time::RealTime>()) {
    frame.dt = static_cast<float>(quor_engine::time::seconds(clock->delta));
  }
  for (const std::string& line : update(mobile, frame)) quor_base::trace::line(line);
}

quor_engine::SystemResult ui_scale_system(World& world) {
  std::optional<Entity> camera = viewer_camera(world);
  if (!camera) camera = quor_engine::ui::layout::default_camera(world);
  if (!camera) return {};
  const auto viewport = quor_engine::ui::layout::camera_viewport(world, *camera);
  if (!viewport) return {};
  const WindowSize window = primary_window(world);
  // Dividing the two window heights recovers the window's scale factor, which brings the viewport
  // height into logical units for ui_scale_for().
  const float scale_factor = window.logical_height > 0.0f ? window.height / window.logical_height : 1.0f;
  const auto scale = ui_scale_for(viewport->height / scale_factor, window.logical_height);
  if (!scale) return {};
  const auto* current = world.resource<ui::UiScale>();
  // Differences up to 0.001 are ignored so that the resource is not replaced every frame.
  if (current != nullptr && std::fabs(current->scale - *scale) <= 0.001f) return {};
  world.insert_resource(ui::UiScale{*scale});
  return {};
}

quor_engine::SystemFn spawn_system() {
  return [spawned = false](World& world) mutable -> quor_engine::SystemResult {
    if (spawned) return {};
    const auto camera = viewer_camera(world);
    if (!camera) return {};
    // Set only once a viewer camera exists, so the system retries each frame until then and builds
    // the nodes a single time.
    spawned = true;
    const auto* mobile = world.resource<Mobile>();
    for (std::size_t i = 0; i < zones.size(); ++i) {
      const Zone& z = zones[i];
      const Entity node = spawn_node(world, *camera, z.x0 * 100.0f, z.y0 * 100.0f, (z.x1 - z.x0) * 100.0f,
                                     (z.y1 - z.y0) * 100.0f);
      world.insert(node, ZoneNode{static_cast<std::uint8_t>(i)});
      world.insert(node, ui::BackgroundColour{zone_colour(spawn_alpha)});
      world.insert(node, ui::Border{2.0f, zone_colour(spawn_alpha)});
      world.insert(node, ui::Visibility::hidden);
      const Entity label = world.spawn_with(ui::Node{}, quor_engine::ui::text::Text{std::string(z.label)});
      quor_engine::ecs::set_parent(world, label, node);
    }
    if (mobile != nullptr && mobile->tilt_mode != TiltMode::off) {
      // The bar spans 39 to 61 percent, centred on the view, and is built only if tilt is on at
      // this moment.
      const Entity bar = spawn_node(world, *camera, 39.0f, 82.0f, 22.0f, 2.0f);
      world.insert(bar, TiltBar{});
      world.insert(bar, ui::BackgroundColour{zone_colour(spawn_alpha)});
      ui::Node marker;
      marker.position = ui::Position::absolute;
      marker.offsets.left = ui::Val::percent(49.0f);
      marker.width = ui::Val::percent(2.0f);
      marker.height = ui::Val::percent(100.0f);
      const Entity m = world.spawn_with(marker, TiltMarker{}, ui::BackgroundColour{ui::Colour::white()});
      quor_engine::ecs::set_parent(world, m, bar);
    }
    return {};
  };
}

quor_engine::SystemResult present_system(World& world) {
  const auto* mobile = world.resource<Mobile>();
  if (mobile == nullptr) return {};
  for (const Entity e : world.query<const ZoneNode>().entities()) {
    const std::size_t index = world.get<ZoneNode>(e)->index;
    if (index >= zones.size()) continue;
    const bool visible = zone_visible(*mobile, index);
    const ui::Visibility wanted = visible ? ui::Visibility::visible : ui::Visibility::hidden;
    // Visibility is written only when it differs, which avoids needless component changes on idle
    // frames.
    if (const auto* current = world.get<ui::Visibility>(e); current == nullptr || *current != wanted) {
      world.insert(e, wanted);
    }
    if (visible) {
      const float alpha = mobile->held[zones[index].action] ? pressed_alpha : idle_alpha;
      world.set_if_neq(e, ui::BackgroundColour{zone_colour(alpha)});
    }
  }
  if (mobile->tilt_mode != TiltMode::off) {
    for (const Entity e : world.query<const TiltMarker>().entities()) {
      const auto* node = world.get<ui::Node>(e);
      if (node == nullptr) continue;
      ui::Node moved = *node;
      // Steer -1, 0 and 1 give offsets of 0, 49 and 98 percent, so the marker, 2 percent wide,
      // stays within the bar.
      moved.offsets.left = ui::Val::percent(mobile->steer * 49.0f + 49.0f);
      world.set_if_neq(e, moved);
    }
  }
  return {};
}

}  // namespace

std::optional<std::array<float, 2>> TiltReading::latest() const {
  if (!shared) return std::nullopt;
  // The sample is copied out under the lock, so a writer that takes the same lock cannot change it
  // halfway through the read.
  std::lock_guard<std::mutex> hold(shared->lock);
  return shared->sample;
}

std::optional<float> ui_scale_for(float height, float window_height) {
  // Written as a negated comparison so that NaN is rejected along with zero and negative heights.
  if (!(height > 0.0f)) return std::nullopt;
  const float second = window_height > 0.0f ? height / window_height : 1.0f;
  // A view filling a 1440 high window gets min(2, 1) = 1, and one filling a 360 high window gets
  // 0.5. A view covering half of a 1080 high window gets min(0.75, 0.5) = 0.5.
  return std::min(height / 720.0f, second);
}

bool zone_visible(const Mobile& m, std::size_t index) {
  // These checks have to agree with live() and the takeover test in update(), or the buttons drawn
  // would differ from those that respond.
  if (m.pad_takeover || index >= zones.size()) return false;
  const Zone& z = zones[index];
  if (z.set != (m.menu_mode ? ZoneSet::menu : ZoneSet::driving)) return false;
  if ((index == gear_up_zone || index == gear_down_zone) && !m.gear_zones_live) return false;
  if (z.action == recentre_action && m.tilt_mode == TiltMode::off) return false;
  return true;
}

void install(quor_engine::App& app, const TiltSettings& tilt, bool pad_takeover_allowed) {
  app.world().insert_resource(make(tilt, pad_takeover_allowed));
  app.add_system(quor_engine::Stage::pre_update, "quor_app::touch_controls::update", quor_engine::with_resources(update_system))
      .before("quor_app::input::sample");
  // Spawning precedes presenting because the nodes start hidden and present_system() is what
  // reveals them.
  app.add_chain(quor_engine::Stage::update, {{"quor_app::touch_controls::ui_scale", ui_scale_system},
                                             {"quor_app::touch_controls::spawn", spawn_system()},
                                             {"quor_app::touch_controls::present", present_system}});
}

}  // namespace quor_app::touch_controls
