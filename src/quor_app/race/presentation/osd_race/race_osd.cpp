/*
 * Draws the race display each frame by turning a HudView into operations on a Scene. drive
 * collects the view and the frame's inputs from the world and calls run, which lays out the
 * display, fills its parts in turn and returns trace records. The Driver keeps what earlier frames
 * showed, so that one-off animations, held ranges and records follow changes instead of repeating
 * every frame. The lap stack must come before the record pill, which needs to know whether the lap
 * time row shows. Functions that turn values into texts, digits and row places keep no state and
 * touch no scene. install adds the systems and chains the other displays after this one.
 */
#include "quor_app/race/presentation/osd_race/race_osd.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "quor_app/input/touch_controls.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_app/race/presentation/osd_race/drift_osd.hpp"
#include "quor_app/race/presentation/osd_race/minimap.hpp"
#include "quor_app/race/presentation/osd_race/name_tags.hpp"
#include "quor_app/race/presentation/osd_race/speed_advice.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::race_osd {

namespace {

using Kind = Group::Kind;

constexpr std::string_view layout_node = "implementation_osd/osd_layout=layout";
constexpr std::string_view minimap_node = "object/minimap_main=minimap";
constexpr std::string_view dial_node = "object/dial_main=dial";
constexpr std::string_view stacker_node = "lap_time_stacker";
constexpr std::string_view record_node = "object/pb_wr=lap_record";
constexpr std::string_view penalty_node = "object/penalty_pill=penalty";
constexpr std::string_view brake_node = "brake_light";
// Sideways shift per unit of aspect ratio beyond 16:9; see side_offset.
constexpr double wide_unit = 297.1125;
constexpr float minimap_touch_lift = 321.416f;
constexpr float dial_touch_lift = 330.816f;
constexpr float best_flash_seconds = 5.0f;
// The blink timer counts down from the period and the light shows while it is under the lit time,
// so a cycle is 0.09 s dark and then 0.21 s lit.
constexpr float brake_blink_period = 0.3f;
constexpr float brake_blink_lit = 0.21f;
constexpr float brake_blink_severity = 0.5f;
// The largest time that still fits the text, "99:59.99".
constexpr double max_time = 5999.999;
// Divides a digit to get its place on a digit node's timeline: digit 3 sits at 0.5.
constexpr float digit_step = 6.0f;

// Changes ASCII letters only and ignores the locale. The bytes of multi-byte UTF-8 characters pass
// through untouched, so an accented small letter stays small.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string two(std::uint64_t value) { return fmt::format("{:02}", value); }

// "lap_group" gives "lap", from which lap_stack builds "lap_title" and "lap_time". A name without
// the suffix comes back whole. The result points into the argument's characters, which must
// outlive it.
std::string_view prefix_of(std::string_view group) {
  const auto at = group.rfind("_group");
  return at == std::string_view::npos ? group : group.substr(0, at);
}

// NaN is caught first because std::clamp cannot bring it into range; a ratio of 0 / 0 thus becomes
// 0.
float fraction(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

// The text of `text`'s child `child` under `node`, when the scene has it.
void set_child_text(Scene& scene, std::string_view node, std::string_view child, std::string_view text) {
  if (const auto path = scene.find(node, child)) scene.set_text(*path, text);
}

// The aspect range is applied only when its key changes, while the offsets are set each frame, so
// a change of size or touch mode takes effect at once. A target with a zero side has no key and
// keeps the last range.
void layout(Driver& d, Scene& scene, bool touch) {
  const auto [w, h] = scene.target_size();
  if (const auto key = layout_key(w, h); key && key != d.aspect_key) {
    if (scene.has_range(layout_node, *key)) {
      scene.hold(layout_node, *key);
    } else {
      scene.seek(layout_node, 0.0f);
    }
    // Stored even when the scene lacks the range, so the fallback to the start is also applied
    // once per key and not every frame.
    d.aspect_key = key;
  }
  const float e = side_offset(w, h);
  scene.offset("anim_left", -e, 0.0f, 0.0f);
  scene.offset("anim_right", e, 0.0f, 0.0f);
  scene.offset(minimap_node, 0.0f, touch ? minimap_touch_lift : 0.0f, 0.0f);
  scene.offset(dial_node, 0.0f, touch ? dial_touch_lift : 0.0f, 0.0f);
}

// Visibility is set anew from the view each frame. The nodes in the two hiding loops are switched
// off whatever the view says.
void panels(Scene& scene, const race_hud::HudView& v) {
  scene.show(layout_node, !v.overlay);
  for (const std::string_view side : {"implementation_osd/osd_left=left", "implementation_osd/osd_right=right",
                                      "implementation_osd/osd_top=top", "implementation_osd/osd_bottom=bottom"}) {
    scene.play_once(side, "on");
  }
  scene.show("object/lap_time=lap_time", v.show_timing);
  scene.show("object/position_main=position", v.show_standing);
  scene.show(dial_node, v.show_speed);
  scene.show(minimap_node, v.show_map);
  for (const std::string_view hidden :
       {"object/pc_chat_whole=pc_chat", "object/drift_message=drift_message", "offers_group", "object/boost=boost"}) {
    scene.show(hidden, false);
  }
  for (int i = 1; i <= 7; ++i) {
    for (const std::string_view name : {"driver_id", "driver_id_team", "driver_id_wrongway"}) {
      scene.show(fmt::format("object/{}=driver_id_{:02}", name, i), false);
    }
  }
}

// Whether the best-lap group flashes this frame.
bool best_flash(Driver& d, const race_hud::HudView& v, float dt) {
  // A zero step under an overlay freezes the countdown, so the flash resumes with its remaining
  // time afterwards.
  const float step = v.overlay ? 0.0f : dt;
  if (v.best_lap) {
    // The first best lap counts as new, and after that only a lower one does; an equal time does
    // not restart the flash.
    if (!d.best_known || *v.best_lap < d.best) {
      d.best_known = true;
      d.best = *v.best_lap;
      // The current step is added because it is taken off again below in the same call, which
      // leaves a full 5 s after the first frame.
      d.best_countdown = step + best_flash_seconds;
    }
  } else {
    // Forgetting the best lap lets the next one flash even if it is slower than the one lost.
    d.best_known = false;
    d.best_countdown = 0.0f;
  }
  d.best_countdown = std::max(d.best_countdown - step, 0.0f);
  return d.best_countdown > 0.0f;
}

// Fills and shows the groups; whether the lap group (the lap time, prefix "lap") shows.
bool lap_stack(Driver& d, Scene& scene, const race_hud::HudView& v, float dt, std::vector<std::string>& records) {
  const auto list = groups(v.event_kind, v.le_mans_remaining.has_value());
  // The stacker's children are read once and kept, so their base heights are the reference for
  // every later frame.
  if (!d.rows) d.rows = scene.children(stacker_node);
  for (const StackRow& row : stack(*d.rows, list)) {
    // The offset is relative to the row's base, hence target minus base. Every row is hidden here
    // and the listed groups are shown again below, so a row that leaves the list disappears.
    scene.offset(row.name, 0.0f, row.target - row.base, 0.0f);
    scene.show(row.name, false);
  }
  std::vector<std::string> names;
  for (const Group& g : list) names.emplace_back(g.name);
  // A record is written when the list differs from the last one, for example "osd_stack
  // groups=main_group,race_group".
  if (names != d.last_groups) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
    records.push_back("osd_stack groups=" + joined);
    d.last_groups = std::move(names);
  }

  // The row of each group: the first row of its name, as the stack placed it.
  const auto row_of = [&](std::string_view name) -> std::optional<std::string> {
    for (const Child& row : *d.rows) {
      // A row may carry a suffix after "!", so "race_group!x" stands for "race_group"; without a
      // "!" the whole name is compared. This has to match the test in stack, or the row shown
      // would not be the row placed. The full row name is returned because the scene knows it by
      // that.
      if (row.name == name || std::string_view(row.name).substr(0, row.name.find('!')) == name) return row.name;
    }
    return std::nullopt;
  };
  bool lap_shown = false;
  for (const Group& g : list) {
    const std::string prefix(prefix_of(g.name));
    const std::string title = prefix + "_title";
    const std::string time = prefix + "_time";
    bool shown = true;
    switch (g.kind) {
      case Kind::lap_counter:
        // The lap counter has its own fixed nodes and does not use the names built from the
        // prefix. An unknown total empties the slash and total texts, which also clears what an
        // earlier frame wrote there.
        scene.set_text("big_lap_title", upper(v.label("osd_lap")));
        scene.set_text("big_lap_number", std::to_string(v.lap));
        scene.set_text("big_lap_slash", v.lap_total_known ? "/" : "");
        scene.set_text("big_lap_total", v.lap_total_known ? std::to_string(v.lap_total) : "");
        break;
      case Kind::race_time:
        scene.set_text(title, upper(v.label("osd_time")));
        scene.set_text(time, time_text(v.race_time));
        // The text was already set to dashes, but the row itself is hidden until there is a time.
        shown = v.race_time.has_value();
        break;
      case Kind::clock:
        scene.set_text(title, upper(v.label("osd_time")));
        scene.set_text(time, clock_text(v.le_mans_remaining, g.short_clock));
        break;
      case Kind::lap_time:
        scene.set_text(title, upper(v.label("osd_laptime")));
        scene.set_text(time, time_text(v.lap_time));
        // Under a clock the "lap" row holds the best lap and takes the other case, so the flag
        // stays false and the record pill stays off.
        if (prefix == "lap") lap_shown = true;
        break;
      case Kind::best_lap:
        scene.set_text(title, upper(v.label("osd_best")));
        scene.set_text(time, time_text(v.best_lap));
        // A flashing group is visible only during its countdown, so the best lap appears for about
        // 5 s after it is set and then goes.
        if (g.flash) shown = best_flash(d, v, dt);
        break;
    }
    if (const auto row = row_of(g.name)) scene.show(*row, shown);
  }
  return lap_shown;
}

// The record mark belongs to the lap time row, so it needs both a mark to show and that row. The
// two sibling pills are kept off.
void record_pill(Scene& scene, const race_hud::HudView& v, bool lap_shown) {
  set_child_text(scene, record_node, "multiplier_text", upper(v.label(v.best_mark_record ? "osd_wr" : "osd_pb")));
  scene.play_once(record_node, v.best_mark_shown && lap_shown ? "on" : "off");
  scene.play_once("object/pb_wr=best__record", "off");
  scene.play_once("object/pb_wr=race_record", "off");
}

// The serial tells one penalty from the next. The texts, the animation and the record are done
// once per serial, and the pill then stays up until its animation has finished.
void penalty_pill(Driver& d, Scene& scene, const race_hud::HudView& v, std::vector<std::string>& records) {
  if (!v.penalty) {
    // With the serial forgotten, a penalty that appears after a gap is announced again even if its
    // serial is the same.
    d.penalty_known = false;
    scene.show(penalty_node, false);
    return;
  }
  const auto& p = *v.penalty;
  if (!d.penalty_known || p.serial != d.penalty_serial) {
    d.penalty_known = true;
    d.penalty_serial = p.serial;
    const std::string text = "+" + std::to_string(quor_base::saturating_cast<std::int64_t>(p.seconds));
    set_child_text(scene, penalty_node, "header_text", v.label(p.major ? "osd_major" : "osd_minor"));
    set_child_text(scene, penalty_node, "penalty_text", text);
    scene.play(penalty_node, p.major ? "big" : "small");
    records.push_back("osd_penalty serial=" + std::to_string(p.serial) + " major=" + (p.major ? "true" : "false") +
                      " text=" + text);
  }
  // Must follow the play call above: finished then answers for the new penalty's animation and not
  // for the previous one.
  scene.show(penalty_node, !scene.finished(penalty_node));
}

// Without a standing the function leaves the board as it was. Otherwise it writes the player's
// position and fills up to four rows of splits.
void board(Driver& d, Scene& scene, const race_hud::HudView& v, std::vector<std::string>& records) {
  if (!v.standing) return;
  const auto& s = *v.standing;
  // Holds the visible rows as "position:gap" joined by commas. It is empty while the list is
  // hidden, so hiding the list also counts as a change and writes "shown=0 rows=".
  std::string key;
  if (v.standing_list_shown) {
    for (const auto& split : s.splits) {
      key += (key.empty() ? "" : ",") + std::to_string(split.position) + ":" + split.gap;
    }
  }
  if (key != d.splits_key) {
    const std::size_t shown = v.standing_list_shown ? s.splits.size() : 0;
    records.push_back("osd_splits shown=" + std::to_string(shown) + " rows=" + key);
    d.splits_key = key;
  }
  scene.set_text("pos_number", std::to_string(s.position));
  scene.set_text("pos_slash", "/");
  scene.set_text("pos_total", std::to_string(s.field_size));
  for (std::size_t i = 1; i <= 4; ++i) {
    const std::string player = "player" + std::to_string(i);
    bool& revealed = d.revealed[i - 1];
    if (v.standing_list_shown && s.splits.size() >= i) {
      // Rows fill from the end of the list: with three splits, player1 takes the third, player2
      // the second and player3 the first, and player4 has none. The size check before it keeps the
      // unsigned subtraction from wrapping.
      const auto& split = s.splits[s.splits.size() - i];
      scene.show(player, true);
      revealed = true;
      // The first half of the "in" range brings the row in; the second half, used below, takes it
      // out.
      scene.play_part_once(player, "in", 0.0f, 0.5f);
      scene.play_once("splittime" + std::to_string(i), "in");
      // The player's own style wins over the leader's when the player is first.
      const std::string_view style = split.player ? "player" : split.position == 1 ? "first" : "normal";
      const std::string pill = "object/position_pill=" + std::to_string(i);
      const std::string split_node = "object/position_split=" + std::to_string(i);
      scene.hold(pill, style);
      scene.play_once(split_node, style);
      set_child_text(scene, pill, "name", split.name);
      set_child_text(scene, pill, "position", std::to_string(split.position));
      set_child_text(scene, split_node, "split", split.gap);
    } else {
      // The row stays visible while its way out plays, and the flag drops only when that has
      // finished. Without the flag the row would vanish at once.
      if (revealed) {
        scene.play_part_once(player, "in", 0.5f, 1.0f);
        if (scene.finished(player)) revealed = false;
      }
      scene.show(player, revealed);
    }
  }
}

void seek_fraction(Scene& scene, std::string_view node, float f) { scene.seek(node, f * scene.duration(node)); }

// Maps the level onto the "start" range only: from 0.2 to 1.2, level 0.5 seeks to 0.7. A node
// without that range is left alone.
void pedal(Scene& scene, std::string_view node, float level) {
  const auto start = scene.range_start(node, "start");
  const auto end = scene.range_end(node, "start");
  if (start && end) scene.seek(node, *start + fraction(level) * (*end - *start));
}

void dial(Driver& d, Scene& scene, const race_hud::HudView& v, float dt) {
  // Without a late shift light value the whole dial keeps its last state. Past this point the
  // optional can be read directly.
  if (!v.shift_light_late) return;
  const float scale = v.tacho_scale;
  if (!d.face_known || scale != d.face_scale) {
    // The face is named by the scale in whole thousands, so 8000 holds "8". It is held again only
    // when the scale changes.
    scene.hold("outer_face", std::to_string(quor_base::saturating_cast<std::int64_t>(std::round(scale / 1000.0f))));
    d.face_known = true;
    d.face_scale = scale;
  }
  const float f = fraction(v.engine_rpm / scale);
  seek_fraction(scene, "needle", f);
  // The needle closes part of its gap to f each frame, and the power of dt makes this independent
  // of the frame rate: 1/30 s leaves 0.6 of the gap, and two steps of 1/60 s leave the same.
  d.needle += (f - d.needle) * (1.0f - std::pow(0.6f, 30.0f * std::max(dt, 0.0f)));
  // A NaN would otherwise feed itself from frame to frame, so the needle jumps to the target
  // instead.
  if (!std::isfinite(d.needle)) d.needle = f;
  // The gap left after smoothing stands in for the needle's speed: 0.01 behind gives 0.3. The two
  // lines below split it by sign into the upward and downward blur, with values near 0 and 1
  // snapped to them.
  const float speed = (f - d.needle) * 30.0f;
  const float up = speed < 0.01f ? 0.0f : speed > 0.99f ? 1.0f : speed;
  const float down = speed > -0.01f ? 0.0f : speed < -0.99f ? 1.0f : -speed;
  seek_fraction(scene, "needle_blur_up", up);
  seek_fraction(scene, "needle_blur_down", down);
  // A scale of 8000 gives (0.75 * 240 - 120) / 135, about 0.44. At 4000 and below the result is 0.
  seek_fraction(scene, "redzone", fraction(((scale - 2000.0f) / scale * 240.0f - 120.0f) / 135.0f));

  // Both lamps are played only on a change, so that their animation is not restarted every frame.
  if (v.shift_light_early != d.gear_lamp) {
    scene.play("light_gear", v.shift_light_early ? "on" : "off");
    d.gear_lamp = v.shift_light_early;
  }
  if (*v.shift_light_late != d.rev_lamp) {
    scene.play("light_revs", *v.shift_light_late ? "on" : "off");
    d.rev_lamp = *v.shift_light_late;
  }
  // Anything but a single character, the empty text included, holds "9".
  scene.hold("gear", v.gear.size() == 1 ? std::string_view(v.gear) : std::string_view("9"));

  const auto digits = speed_digits(v.speed);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string node = "speedo_" + std::to_string(i + 1);
    scene.show(node, digits[i].has_value());
    // A blank digit is hidden and also wound back to 0.
    scene.seek(node, digits[i] ? static_cast<float>(*digits[i]) / digit_step : 0.0f);
  }
  const auto units = v.imperial ? Driver::Units::miles : Driver::Units::kilometres;
  if (d.units != units) {
    scene.hold("mph_kmh", v.imperial ? "mph" : "kmh");
    d.units = units;
  }
  const auto odometer = odometer_digits(v.trip_metres, v.imperial);
  for (std::size_t i = 0; i < odometer.size(); ++i) {
    scene.seek(fmt::format("odo_{:02}", i + 1), static_cast<float>(odometer[i]) / digit_step);
  }
  pedal(scene, "object/dial_pressure=accelerate", v.input_levels[0]);
  pedal(scene, "object/dial_pressure=brake", v.input_levels[1]);
}

// Above the severity limit the light blinks; at or below it the light is steady and its look comes
// from the seek alone. A record is written when blinking starts, not when it ends.
void brake_light(Driver& d, Scene& scene, float severity, float dt, std::vector<std::string>& records) {
  seek_fraction(scene, brake_node, severity);
  const bool flashing = severity > brake_blink_severity;
  if (flashing) {
    // The timer wraps to the full period, which lies above the lit time, so each cycle opens with
    // its dark part.
    d.brake_timer -= dt;
    if (d.brake_timer < 0.0f) d.brake_timer = brake_blink_period;
    scene.show(brake_node, d.brake_timer < brake_blink_lit);
    if (!d.brake_flashing) {
      records.push_back("osd_brake flashing=true severity=" + quor_base::text::fixed(severity, 2));
    }
  } else {
    scene.show(brake_node, true);
  }
  d.brake_flashing = flashing;
}

// The box expands anew whenever its text changes, as a countdown from "3" to "2" would do.
// Clearing the remembered text when there is none lets the same message expand again later.
void message_box(Driver& d, Scene& scene, const race_hud::HudView& v) {
  if (v.centre_text) {
    if (d.last_message != v.centre_text) {
      scene.play("messagebox_anim", "expand");
      d.last_message = v.centre_text;
    }
  } else {
    d.last_message.reset();
  }
  scene.show("object/messagebox=counter", v.centre_text.has_value());
  scene.set_text("number_text", v.centre_text.value_or(""));
  scene.set_text("message_text", "");
}

}  // namespace

// The list's order is the order down the stack, and the names must match the stacker's rows.
std::vector<Group> groups(std::uint8_t event_kind, bool clock) {
  switch (event_kind) {
    case 1:
      return {{"main_group", Kind::lap_counter}};
    case 2:
      if (clock) return {{"race_group", Kind::clock, false, true}};
      return {};
    case 3:
      return {{"main_group", Kind::lap_counter}, {"race_group", Kind::race_time}};
    default:
      // With a clock, "lap_group" is given to the best lap and no row shows the current lap time.
      if (clock) return {{"race_group", Kind::clock}, {"lap_group", Kind::best_lap, true}};
      return {{"main_group", Kind::lap_counter},
              {"race_group", Kind::race_time},
              {"lap_group", Kind::lap_time},
              {"best_group", Kind::best_lap, true}};
  }
}

// Rounds to milliseconds and then cuts to hundredths, so 83.456 reads "01:23.45". A missing time
// gives dashes, a negative one loses its sign, and NaN reads as the largest time.
std::string time_text(std::optional<double> seconds) {
  if (!seconds) return "--:--.--";
  const double t = std::isnan(*seconds) ? max_time : std::min(*seconds, max_time);
  const auto ms = quor_base::saturating_cast<std::uint64_t>(std::round(std::abs(t) * 1000.0));
  return two(ms / 60000) + ":" + two((ms / 1000) % 60) + "." + two((ms / 10) % 100);
}

// Fractions of a second are dropped, and a missing or negative time reads as zero. The short form
// shows minutes and seconds, the long one hours and minutes.
std::string clock_text(std::optional<double> remaining, bool short_clock) {
  const std::uint64_t s = remaining ? quor_base::saturating_cast<std::uint64_t>(std::max(*remaining, 0.0)) : 0;
  if (short_clock) return two((s / 60) % 60) + ":" + two(s % 60);
  std::uint64_t h = s / 3600;
  std::uint64_t m = (s / 60) % 60;
  // A started minute counts as a whole one: 3541 s is 59 min 1 s, which becomes 60 minutes and is
  // carried over to "01:00". An exact 3600 s reads the same.
  if (s % 60 != 0) ++m;
  if (m == 60) {
    ++h;
    m = 0;
  }
  return two(h) + ":" + two(m);
}

// Digits sit to the right, with none for leading blanks: 57 gives none, 5, 7, and 0 gives none,
// none, 0. The cap at 999 keeps the text to three characters, which the index below relies on.
std::array<std::optional<std::uint32_t>, 3> speed_digits(double speed) {
  const auto n = std::min<std::uint64_t>(quor_base::saturating_cast<std::uint64_t>(std::round(std::max(speed, 0.0))), 999);
  const std::string text = std::to_string(n);
  std::array<std::optional<std::uint32_t>, 3> out;
  for (std::size_t i = 0; i < text.size(); ++i) out[3 - text.size() + i] = static_cast<std::uint32_t>(text[i] - '0');
  return out;
}

// Counts tenths of a kilometre or mile, leading zeros included: 12345.6 m is 12.3 km and gives
// 0000123. The remainder makes the count start again from zero after seven digits.
std::array<std::uint32_t, 7> odometer_digits(double metres, bool imperial) {
  const double unit = imperial ? 1609.344 : 1000.0;
  std::uint64_t n = quor_base::saturating_cast<std::uint64_t>(std::floor(metres / unit * 10.0)) % 10000000;
  std::array<std::uint32_t, 7> out{};
  // Testing before the decrement lets the unsigned index reach 0 without wrapping; the lowest
  // digit goes in last place.
  for (std::size_t i = out.size(); i-- > 0;) {
    out[i] = static_cast<std::uint32_t>(n % 10);
    n /= 10;
  }
  return out;
}

std::optional<std::string> layout_key(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  // Cuts after the first decimal instead of rounding to it: 1920 by 1080 gives "1.7", not "1.8".
  // The range names in the scene have to follow the same cut.
  return quor_base::text::fixed(static_cast<double>(width) / static_cast<double>(height), 2).substr(0, 3);
}

// Moves the side panels apart on wide targets: 21:9 exceeds 16:9 by 0.556, which gives about 165.
// At 16:9 or narrower the result is 0.
float side_offset(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return 0.0f;
  const double aspect = static_cast<double>(width) / static_cast<double>(height);
  return static_cast<float>(std::max(aspect - 16.0 / 9.0, 0.0) * wide_unit);
}

// Closes up the listed rows from the top. With bases 300, 200, 140 and 80 the gaps are 100, 60, 60
// and 60; listing the second and third rows puts them at 300 and 240, since each row takes its own
// gap along.
std::vector<StackRow> stack(const std::vector<Child>& rows, const std::vector<Group>& list) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so rows of equal height keep the scene's order.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return rows[a].base_height > rows[b].base_height; });
  std::vector<float> gap(rows.size(), 0.0f);
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    gap[order[k]] = rows[order[k]].base_height - rows[order[k + 1]].base_height;
  }
  // The lowest row has nothing below it and borrows the gap of the row above; a single row keeps
  // 0.
  if (order.size() >= 2) gap[order.back()] = gap[order[order.size() - 2]];

  std::vector<StackRow> out;
  out.reserve(rows.size());
  // Target starts equal to base, so an unlisted row gets no offset.
  for (const Child& row : rows) out.push_back({row.name, row.base_height, row.base_height, false});
  float cursor = order.empty() ? 0.0f : rows[order.front()].base_height;
  for (const Group& g : list) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string_view name = rows[i].name;
      if (name != g.name && name.substr(0, name.find('!')) != g.name) continue;
      out[i].target = cursor;
      out[i].listed = true;
      cursor -= gap[i];
      // Only the first matching row is placed, and the cursor moves once per group found. A group
      // without a row takes up no space.
      break;
    }
  }
  return out;
}

std::vector<std::string> run(Driver& d, Scene& scene, const race_hud::HudView& v, const Frame& frame) {
  d.initialised = true;
  std::vector<std::string> records;
  layout(d, scene, frame.touch);
  panels(scene, v);
  const bool lap_shown = lap_stack(d, scene, v, frame.dt, records);
  record_pill(scene, v, lap_shown);
  penalty_pill(d, scene, v, records);
  board(d, scene, v, records);
  dial(d, scene, v, frame.dt);
  brake_light(d, scene, frame.severity, frame.dt, records);
  message_box(d, scene, v);
  // The helper animation starts on the change of direction only, while the pill's visibility is
  // set every frame.
  if (v.wrong_way != d.wrong_way) {
    scene.play("anim_helper", v.wrong_way ? "in" : "out");
    d.wrong_way = v.wrong_way;
  }
  scene.show("object/wrong_way_pill=wrong_way", v.wrong_way);
  scene.play_once("object/flag=flag", v.yellow_flag ? "in" : "out");
  return records;
}

// Does nothing until both the view and the display exist. A missing clock or speed advice leaves
// the frame's default values in place.
void drive(quor_engine::ecs::World& world, Driver& driver) {
  const auto* view = world.resource<race_hud::HudView>();
  auto* osd = world.resource_mut<osd_scene::Osd>();
  if (view == nullptr || osd == nullptr) return;
  Frame frame;
  // Touch mode is the mere presence of the resource; its content is not read.
  frame.touch = world.contains_resource<touch_controls::Mobile>();
  if (const auto* clock = world.resource<quor_engine::time::RealTime>()) {
    frame.dt = static_cast<float>(quor_engine::time::seconds(clock->delta));
  }
  if (const auto* advice = world.resource<speed_advice::SpeedAdvice>()) frame.severity = advice->level;
  OsdScene scene(*osd);
  for (const auto& record : run(driver, scene, *view, frame)) quor_base::trace::line(record);
}

void place_help(quor_engine::ecs::World& world) {
  namespace ui = quor_engine::ui::node;
  namespace text = quor_engine::ui::text;
  const bool touch = world.contains_resource<touch_controls::Mobile>();
  // Matches entities that have just gained DrivingHud, so the placement is applied once and later
  // changes to the node are kept.
  world.query<const DrivingHud, ui::Node, text::TextFont, ui::BackgroundColour>().added<DrivingHud>().for_each(
      [&](quor_engine::ecs::Entity, const DrivingHud&, ui::Node& node, text::TextFont& font,
          ui::BackgroundColour& background) {
        node.offsets.left = ui::Val::percent(50.0f);
        node.offsets.right = ui::Val::automatic();
        node.width = ui::Val::px(560.0f);
        node.margin = ui::Edges::px(0.0f);
        // With the left edge at 50%, a margin of minus half the 560 px width centres the box.
        node.margin.left = ui::Val::px(-280.0f);
        node.padding = ui::Edges::px(6.0f);
        // The edge not in use is set to automatic, so that the box is held at the top for touch
        // and at the bottom otherwise, and is not tied to both.
        if (touch) {
          node.offsets.top = ui::Val::percent(8.0f);
          node.offsets.bottom = ui::Val::automatic();
        } else {
          node.offsets.top = ui::Val::automatic();
          node.offsets.bottom = ui::Val::px(15.0f);
        }
        font.size = 13.0f;
        background.colour = ui::Colour::srgb(0.025f, 0.04f, 0.065f, 0.55f);
      });
}

void install(quor_engine::App& app, const std::string& after) {
  // Kept in a variable because the next display is installed after the system of this name.
  const std::string drive_name = "quor_app::race_osd::drive";
  app.add_system(quor_engine::Stage::update, drive_name,
                 [driver = Driver{}](quor_engine::ecs::World& world) mutable { drive(world, driver); })
      .after(after);
  // Then the drift display, the minimap and the name tags over it.
  name_tag::install(app, install_minimap(app, drift_osd::install(app, drive_name)));
  app.add_system(quor_engine::Stage::update, "quor_app::race_osd::place_help",
                 [](quor_engine::ecs::World& world) { place_help(world); });
}

}  // namespace quor_app::race_osd
