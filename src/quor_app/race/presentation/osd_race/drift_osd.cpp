/*
 * Turns the first entry of the drift event into operations on the display scene, once per update.
 * `drive` gathers the display, the event, the clock and the labels, `read` reduces the entry to a
 * Reading, and `DriftOsd::frame` compares that with the values kept from earlier frames and sends
 * the changes to a Sink. The order inside `frame` matters: restart, pending hide, meter, failure,
 * opening, digits, type, timer and banking, then bonus and total. The state lives in the closure
 * made by `install`, so it lasts between frames.
 */
#include "quor_app/race/presentation/osd_race/drift_osd.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/osd/osd.hpp"
#include "quor_app/race/events/drift_event.hpp"
#include "quor_base/text/convert.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_tools/events/drift.hpp"

namespace quor_app::drift_osd {

namespace {

constexpr std::string_view drift_main = "object/drift_main=drift";
constexpr std::string_view points_main = "object/points_main=points";
constexpr std::string_view combo_box = "object/driftcombo_main=drift_combo";
constexpr std::string_view combo_text = "object/driftcombo_combo_text=combo_text";
// The two nodes take turns: the outgoing one plays "off" while the other plays "on" with the new
// digits. `DriftOsd::multiplier` is the index of the current one and also picks the row of
// `strips`.
constexpr std::array<std::string_view, 2> multipliers{"object/driftcombo_multi_whole=multiplier_1",
                                                      "object/driftcombo_multi_whole=multiplier_2"};
constexpr std::array<std::string_view, 2> type_nodes{"object/driftcombo_drift_type_whole=drift_type_1",
                                                     "object/driftcombo_drift_type_whole=drift_type_2"};
constexpr std::array<std::array<std::string_view, 2>, 2> type_texts{
    {{"drift_text", "drift_text_echo"}, {"drift_text!0", "drift_text_echo!0"}}};
// In lighting order, so a falling timer puts cells out from the end of this list. The count of
// eight is also written into the timer arithmetic and the opening state in `frame`; they must
// change together.
constexpr std::array<std::string_view, 8> timer_cells{
    "object/driftcombo_timer_a=1", "object/driftcombo_timer_b=2", "object/driftcombo_timer_b=3",
    "object/driftcombo_timer_a=4", "object/driftcombo_timer_a=5", "object/driftcombo_timer_b=6",
    "object/driftcombo_timer_b=7", "object/driftcombo_timer_a=8"};
// Per multiplier node: the double layout pair, the treble layout pair, then the digit pairs for
// one digit, the units and the tens.
constexpr std::array<std::array<std::string_view, 10>, 2> strips{
    {{"main_stash_double", "echo_stash_double", "main_stash_treble", "echo_stash_treble", "text_single", "text_echo",
      "text_single!1", "text_echo!1", "text_single!3", "text_echo!3"},
     {"main_stash_double!0", "echo_stash_double!0", "main_stash_treble!0", "echo_stash_treble!0", "text_single!4",
      "text_echo!4", "text_single!6", "text_echo!6", "text_single!8", "text_echo!8"}}};
// One digit's step on a digit strip.
constexpr float digit_step = 0.091f;
constexpr float combo_hide = 2.0f;
constexpr float bonus_shown = 1.0f;

// Cuts toward zero before the conversion: 321.9 shows as 321, not 322.
std::string whole(double value) {
  return std::to_string(quor_base::saturating_cast<std::int64_t>(std::trunc(value)));
}

std::string grouped(double value) {
  return drift_event::grouped(quor_base::saturating_cast<std::int64_t>(std::trunc(value)));
}

// Called from the zero crossing, the comparisons further down `frame` raise the side now filling
// in the same frame; called on opening, they do so a frame later.
void reset_maxima(DriftOsd& s, Sink& sink) {
  s.max_left = 0.0f;
  s.max_right = 0.0f;
  sink.seek("meter_max_left", 0.0f);
  sink.seek("meter_max_right", 0.0f);
}

// Uses the low 16 bits as a fraction, so the result runs from 0 up to but not including 1.
float draw(std::uint32_t& state) {
  state = next_state(state);
  return static_cast<float>(state % 65536u) / 65536.0f;
}

}  // namespace

std::uint32_t next_state(std::uint32_t state) noexcept {
  // `shake` starts at 0 and a restart puts it back there, so the jitter sequence is repeatable,
  // which the test relies on.
  if (state == 0) return 1510414672u;
  return state * 1103515245u + 1079528463u;
}

Reading read(const quor_tools::drift::Entry& entry, const quor_tools::drift::Settings& settings) {
  const auto& s = entry.scorer;
  Reading r;
  // The slide angle against a right angle, signed by the side the car slides to.
  r.meter = entry.detector.angle / (std::numbers::pi_v<float> / 2.0f);
  r.failed = s.fresh;
  r.combo = s.combo_count;
  r.rating = static_cast<std::uint32_t>(s.level_index);
  r.drift_score = s.drift_score;
  r.total = s.total;
  // The clamp must come before the unsigned cast: -1 would otherwise become 4294967295 and look
  // like a new bonus to `frame`.
  r.bonus_counter = static_cast<std::uint32_t>(std::max(s.close_count, 0));
  r.bonus_amount = s.last_close_bonus;
  r.perfect = s.last_close_bonus >= settings.max_close_drift_bonus;
  r.combo_timer = s.combo_timer;
  r.combo_window = settings.combo_time;
  return r;
}

void DriftOsd::stop_shaking(Sink& sink) {
  // The flag makes the zero offsets go out once per shaking spell instead of on each steady frame.
  if (!shaking) return;
  shaking = false;
  for (const auto node : multipliers) sink.offset(node, 0.0f, 0.0f);
  for (const auto node : timer_cells) sink.offset(node, 0.0f, 0.0f);
}

// Plays the closing animations on the current nodes, then starts the two-second wait after which
// `frame` hides the box. `total` matters when banking alone. The offsets are put back last,
// because a combo that banks has just had its cells jolted.
void DriftOsd::end(bool banked, Sink& sink, float total) {
  const std::string_view multiplier_node = multipliers[multiplier];
  const std::string_view type = type_nodes[type_node];
  if (banked) {
    sink.play(multiplier_node, "complete");
    sink.play(combo_text, "complete");
    sink.play(type, "off");
    sink.play("drift_bg", "off");
    sink.play("driftcombo_anim", "off");
    sink.set_text("points_total", grouped(total));
    sink.set_text("points_total_echo", grouped(total));
    sink.show("multiplier_bag", true);
    sink.play("multiplier_bag", "on");
  } else {
    sink.play(multiplier_node, "drop");
    sink.play(type, "drop");
    sink.play("driftcombo_timer_anim_notes", "drop");
    sink.play(combo_text, "drop");
    sink.play("driftcombo_anim", "drop");
    sink.play("drift_bg", "off");
    sink.play("points_anim", "fail");
  }
  hide_delay = combo_hide;
  combo_shown = false;
  stop_shaking(sink);
}

std::vector<std::string> DriftOsd::frame(Sink& sink, const Reading& r, float dt, const Label& label,
                                         std::uint32_t types,
                                         const std::function<std::string(std::uint32_t)>& type_name) {
  // Taken before a restart can wipe the state, so a combo that a restart closes still counts as a
  // change for the records at the end.
  const bool was_shown = combo_shown;
  const std::int32_t was_combo = seen_combo;
  sink.show(drift_main, true);
  sink.show(points_main, true);

  // A first frame, or a restart (the total fell): everything from the start.
  if (!initialised || r.total < last_total) {
    *this = DriftOsd{};
    // The defaults do part of the work: fills and maxima of -1 lie below the clamped range, so the
    // comparisons further down send the meter positions in this frame even when they are 0. The
    // flag has to follow the assignment, which clears it.
    initialised = true;
    const std::string points = label("osd_points");
    sink.set_text("points_title", points);
    sink.set_text("points_title_echo", points);
    sink.set_text("points_total", "0");
    sink.set_text("points_total_echo", "0");
    sink.play("points_anim", "out");
    sink.show(combo_box, false);
  }
  last_total = r.total;

  // Stands before the combo code, so a box closed later in this frame starts its wait with the
  // next frame's dt.
  if (hide_delay > 0.0f) {
    hide_delay -= dt;
    if (hide_delay <= 0.0f) {
      hide_delay = 0.0f;
      sink.show(combo_box, false);
    }
  }

  // The meter: a smoothed needle, its two fills and their maxima.
  const float aim = std::clamp(r.meter, -1.0f, 1.0f);
  const float before = smoothed;
  // Closes 30% of the gap per 1/60 s whatever the frame rate: one step of 1/30 s leaves 0.7 x 0.7
  // = 0.49 of it, the same as two steps of 1/60 s. A dt of 0 leaves the needle still.
  smoothed = before + (1.0f - std::pow(0.7f, 60.0f * dt)) * (aim - before);
  // Clears the maxima when one step carries the needle from beyond a quarter to the other side:
  // from 0.3 toward -1 at 1/60 s it lands on -0.09. A crossing that starts at 0.2 keeps them.
  if (std::abs(before) > 0.25f && (before > 0.0f) != (smoothed > 0.0f)) reset_maxima(*this, sink);
  previous = before;
  // Maps -1 .. 1 to 0 .. 1 along the needle's animation. A smoothed value of 0.5 gives p = 0.75, a
  // right fill of 0.5 and a left fill of 0; at rest p is 0.5 and both fills are 0.
  const float p = std::clamp((smoothed + 1.0f) / 2.0f, 0.0f, 1.0f);
  sink.seek("car", p * sink.duration("car"));
  const float left = std::clamp(1.0f - 2.0f * p, 0.0f, 1.0f);
  const float right = std::clamp(2.0f * p - 1.0f, 0.0f, 1.0f);
  if (left != fill_left) {
    fill_left = left;
    sink.seek("meter_left", left * sink.duration("meter_left"));
  }
  if (right != fill_right) {
    fill_right = right;
    sink.seek("meter_right", right * sink.duration("meter_right"));
  }
  if (left > max_left) {
    max_left = left;
    sink.seek("meter_max_left", left * sink.duration("meter_max_left"));
  }
  if (right > max_right) {
    max_right = right;
    sink.seek("meter_max_right", right * sink.duration("meter_max_right"));
  }

  // Comes before the opening test, so the old combo is dropped before a count above zero in the
  // same reading can open a new one.
  if (r.failed && combo_shown) end(false, sink, r.total);

  if (r.combo > 0 && !combo_shown) {
    sink.show(combo_box, true);
    // Cancels a hide still pending from the previous combo, which would otherwise take the new box
    // away.
    hide_delay = 0.0f;
    for (const auto node : multipliers) sink.play(node, "off");
    for (const auto node : type_nodes) sink.play(node, "off");
    sink.play("drift_bg", "on");
    sink.play(combo_text, "on");
    sink.set_text("multiplier_text!2", "X1");
    sink.play("points_anim", "in");
    sink.show("multiplier_bag", false);
    reset_maxima(*this, sink);
    // Counts the eight cells as lit without playing them; the timer code below then puts out those
    // the fraction does not cover. `last_combo` of 1 matches the "X1" just written, so a first
    // count of 1 skips the digit change.
    cells = 8;
    last_combo = 1;
    combo_shown = true;
  }

  if (r.combo >= 1 && r.combo != last_combo) {
    sink.set_text("multiplier_text!2", fmt::format("X{}", r.combo));
    // The strips hold two digits, so from 100 on the text alone changes and the current node stays
    // as it is.
    if (r.combo >= 2 && r.combo <= 99) {
      sink.play(multipliers[multiplier], "off");
      multiplier ^= 1;
      const auto& s = strips[multiplier];
      const bool single = r.combo < 10;
      sink.show(s[0], single);
      sink.show(s[1], single);
      sink.show(s[2], !single);
      sink.show(s[3], !single);
      // Pair 0 starts at index 4 of the row, pair 1 at 6 and pair 2 at 8; the second of a pair is
      // the echo. A count of 42 scrolls pair 1 to 2 x 0.091 = 0.182 and pair 2 to 0.364.
      const auto scroll = [&](std::size_t pair, std::int32_t digit) {
        sink.scroll_y(s[4 + 2 * pair], static_cast<float>(digit) * digit_step);
        sink.scroll_y(s[5 + 2 * pair], static_cast<float>(digit) * digit_step);
      };
      if (single) {
        scroll(0, r.combo);
      } else {
        scroll(1, r.combo % 10);
        scroll(2, r.combo / 10);
      }
      sink.play(multipliers[multiplier], "on");
      sink.play("driftcombo_anim", "on");
    }
    last_combo = r.combo;
  }

  if (r.rating != last_type) {
    if (r.rating >= 1 && r.rating <= types) {
      sink.play(type_nodes[type_node], "off");
      type_node ^= 1;
      const std::string name = type_name(r.rating);
      sink.set_text(type_texts[type_node][0], name);
      sink.set_text(type_texts[type_node][1], name);
      sink.play(type_nodes[type_node], "on");
    }
    // Stored even when the rating is 0 or past the known types: no animation plays then, and the
    // points text stops being updated.
    last_type = r.rating;
  }
  if (last_type >= 1 && last_type <= types) sink.set_text("points_text", whole(r.drift_score));

  if (combo_shown) {
    // A window of 0 counts as run out, which avoids the division. Rounding up keeps the last cell
    // lit until the timer reaches 0: f = 0.01 lights one cell, f = 0.25 two.
    const float f = r.combo_window > 0.0f ? std::clamp(r.combo_timer / r.combo_window, 0.0f, 1.0f) : 0.0f;
    const auto lit = static_cast<std::uint32_t>(std::ceil(8.0f * f));
    // At most one of the two loops runs. Going from 8 to 2 plays "off" on indices 7 down to 2.
    for (std::uint32_t c = cells; c < lit; ++c) sink.play(timer_cells[c], "on");
    for (std::uint32_t c = cells; c > lit; --c) sink.play(timer_cells[c - 1], "off");
    cells = lit;
    if (f < 0.5f) {
      // The jolt grows from 0 at half the window to 8 when it is empty; a quarter left gives 4.
      const float amplitude = (1.0f - 2.0f * f) * 8.0f;
      const auto jolt = [&](std::string_view node) {
        const float x = (2.0f * draw(shake) - 1.0f) * amplitude;
        const float y = (2.0f * draw(shake) - 1.0f) * amplitude;
        sink.offset(node, x, y);
      };
      for (const auto node : multipliers) jolt(node);
      for (const auto node : timer_cells) jolt(node);
      shaking = true;
    } else {
      stop_shaking(sink);
    }
    // Read before it is overwritten. A combo whose timer is 0 while the stored fraction is still 1
    // is not banked in that frame unless its count is 0; the next frame sees the stored 0 and
    // banks it.
    const bool running_down = last_fraction < 1.0f;
    last_fraction = f;
    if (f == 0.0f && (r.combo == 0 || running_down)) end(true, sink, r.total);
  }

  // A further bonus restarts the one-second display. A counter that falls shows nothing, and the
  // assignment below makes it the new base.
  if (r.bonus_counter > bonus_seen && r.bonus_amount != 0.0f) {
    sink.set_text("bonus", r.perfect ? label("osd_perfect") : whole(r.bonus_amount));
    sink.play("redflag", "bonus");
    bonus_time = bonus_shown;
  } else if (bonus_time > 0.0f) {
    bonus_time -= dt;
    if (bonus_time <= 0.0f) {
      bonus_time = 0.0f;
      sink.play("redflag", "bonus_off");
    }
  }
  bonus_seen = r.bonus_counter;

  // The total counts up to a new value over one second.
  if (r.total != target) {
    target = r.total;
    // Starts from the figure on screen, so a total that changes in mid-count goes on without a
    // jump.
    from = shown_total;
    to = std::trunc(static_cast<double>(r.total));
    t = 0.0;
  }
  if (t <= 1.0) {
    // Shows the value for the time so far and then advances, so the first frame still writes the
    // old figure. The final step sets the exact target; once t is past 1 the texts are left alone.
    shown_total = from + t * (to - from);
    t += dt;
    if (t >= 1.0) shown_total = to;
    sink.set_text("numbers", grouped(shown_total));
    sink.set_text("points_total_echo", grouped(shown_total));
  }

  std::vector<std::string> records;
  seen_combo = r.combo;
  if (was_shown != combo_shown || was_combo != r.combo) {
    std::string scroll;
    for (std::size_t pair = 0; pair < 3; ++pair) {
      if (pair > 0) scroll += ",";
      // The first node of each pair stands for both, as they scroll together; "-" marks a strip
      // that has no scroll position.
      const auto at = sink.scroll_of(strips[multiplier][4 + 2 * pair]);
      scroll += at ? quor_base::text::fixed(*at, 3) : "-";
    }
    records.push_back(fmt::format("osd_drift open={} combo={} total={} scroll={}", combo_shown, r.combo,
                                  whole(r.total), scroll));
  }
  return records;
}

namespace {

class OsdSink final : public Sink {
 public:
  explicit OsdSink(osd_scene::Osd& osd) : osd_(&osd) {}
  void play(std::string_view node, std::string_view range) override { osd_->play(node, range); }
  void set_text(std::string_view node, std::string_view text) override { osd_->set_text(node, text); }
  void show(std::string_view node, bool shown) override { osd_->show(node, shown); }
  void offset(std::string_view node, float x, float y) override { osd_->offset(node, {x, y, 0.0f}); }
  float duration(std::string_view node) const override { return osd_->duration(node); }
  void seek(std::string_view node, float seconds) override { osd_->seek(node, seconds); }
  void scroll_y(std::string_view node, float fraction) override { osd_->scroll_y(node, fraction); }
  std::optional<float> scroll_of(std::string_view node) const override { return osd_->scroll_of(node); }

 private:
  osd_scene::Osd* osd_;
};

}  // namespace

void drive(quor_engine::ecs::World& world, DriftOsd& state) {
  auto* osd = world.resource_mut<osd_scene::Osd>();
  const auto* event = world.resource<drift_event::DriftEvent>();
  // Leaves the state untouched, so the display resumes from its old values when the entries
  // return.
  if (osd == nullptr || event == nullptr || event->entries.empty()) return;
  float dt = 0.0f;
  if (const auto* clock = world.resource<quor_engine::time::RealTime>()) {
    dt = static_cast<float>(quor_engine::time::seconds(clock->delta));
  }
  const auto* labels = world.resource<pause_menu::Labels>();
  const Label label = [labels](std::string_view key) {
    return labels != nullptr ? std::string(labels->get(key)) : std::string(key);
  };
  const auto& types = event->settings.types;
  const auto type_name = [&](std::uint32_t rating) {
    // The rating is 1-based, hence the shift; 0 and numbers past the list give an empty name.
    return rating >= 1 && rating <= types.size() ? label(types[rating - 1].name) : std::string();
  };
  OsdSink sink(*osd);
  for (const auto& record : state.frame(sink, read(event->entries[0], event->settings), dt, label,
                                        static_cast<std::uint32_t>(types.size()), type_name)) {
    quor_base::trace::line(record);
  }
}

std::string install(quor_engine::App& app, const std::string& after) {
  const std::string name = "quor_app::drift_osd::drive";
  // The closure owns the display state, so each call of `install` has its own.
  app.add_system(quor_engine::Stage::update, name,
                 [state = DriftOsd{}](quor_engine::ecs::World& world) mutable { drive(world, state); })
      .after(after);
  return name;
}

}  // namespace quor_app::drift_osd
