/*
 * Carries a race over to the career screen as a small text file. One system keeps the highest
 * speed of the player's car in `TopSpeed`; when the application leaves with code 21, the other
 * reduces the classification rows to a `RaceOutcome` and saves its text at `ResultPath`.
 * `read_result` takes that text apart again and refuses unknown keys, so its keys and those of
 * `result_text` have to change together.
 */
#include "quor_app/menus/career_screen/race_result.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/flashback/flashback.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/transition/fade.hpp"
#include "quor_base/save.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_tools/flashback/flashback.hpp"

namespace quor_app::career_screen {
namespace {

namespace rules = quor_tools::career::rules;
using quor_base::text::plain;

// The career races at one difficulty; its star level is the race's.
constexpr float career_difficulty = 0.606f;

}  // namespace

// A flag is true when the player does without the aid: traction at 0 percent sets `tc`, any other
// percentage leaves it false, and `stability` is inverted because it is true while the aid is on.
// Difficulty 0.606 comes out as one star.
DriverSettings driver_settings(const quor_tools::source_vehicle::assists::Assists& assists) {
  DriverSettings s;
  s.star = static_cast<std::int32_t>(quor_tools::flashback::star_level(career_difficulty));
  s.manual = assists.manual_gearbox;
  s.tc = assists.traction.percent == 0;
  s.steer = !assists.stability;
  s.brake = assists.braking.percent == 0;
  return s;
}

std::optional<RaceOutcome> outcome(const std::vector<post_race::Row>& rows, const DriverSettings& settings,
                                   float top_speed, std::optional<Flashbacks> flashbacks) {
  RaceOutcome out;
  std::optional<std::size_t> player;
  std::int32_t opponent = 0;
  for (const post_race::Row& row : rows) {
    rules::Classified line;
    if (row.player) {
      line.entrant = rules::Entrant::player();
      // Only the first player row sets the position and the best lap. The position is taken before
      // the row is added: with one line already in the list it is 1 + 1 = 2.
      if (!player) {
        player = out.order.lines.size() + 1;
        out.best = row.best;
      }
    } else {
      // The race knows its opponents by their grid order only: the career screen maps them.
      line.entrant = rules::Entrant::field(++opponent, 0);
    }
    line.classified = row.time.has_value();
    out.order.lines.push_back(line);
  }
  if (!player) return std::nullopt;
  out.position = *player;
  out.settings = settings;
  // Zero means that no speed was kept, and `top` then stays empty instead of reading 0 mph.
  if (top_speed > 0.0f) out.top = top_speed * mph_per_metre_second;
  out.flashbacks = flashbacks;
  return out;
}

std::string result_text(const RaceOutcome& o) {
  std::string text = std::string(result_magic) + "\n";
  text += "settings " + settings_text(o.settings) + "\n";
  text += "order " + order_text(o.order) + "\n";
  if (o.best) text += "best " + plain(*o.best) + "\n";
  if (o.top) text += "top " + plain(*o.top) + "\n";
  if (o.flashbacks) text += "flashbacks " + plain(o.flashbacks->used) + " " + plain(o.flashbacks->allowed) + "\n";
  return text;
}

Result<ResultFile> read_result(std::string_view text) {
  // The magic must be the whole first line: `quor-career-race 12` starts with it, but is refused
  // because the next character is `2` and not a line break.
  if (!text.starts_with(result_magic) || (text.size() > result_magic.size() && text[result_magic.size()] != '\n')) {
    return fail("not a career race result");
  }
  ResultFile file;
  // A text that is the magic alone passes the check above. One character further would be past its
  // end, where `substr` throws, hence the `min`.
  std::string_view rest = text.substr(std::min(text.size(), result_magic.size() + 1));
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view l = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    // A line without a blank is all key, with an empty value. An empty line has an empty key and
    // fails as unknown; a key that comes twice keeps its last value.
    const std::size_t blank = l.find(' ');
    const std::string_view key = l.substr(0, blank);
    const std::string_view value = blank == std::string_view::npos ? std::string_view{} : l.substr(blank + 1);
    if (key == "settings") {
      QUOR_TRY(file.settings, parse_settings(value));
    } else if (key == "order") {
      QUOR_TRY(file.order, parse_order(value));
    } else if (key == "best") {
      const auto best = quor_base::parse::f64(value);
      if (!best) return fail("bad best lap");
      file.best = *best;
    } else if (key == "top") {
      const auto top = quor_base::parse::f32(value);
      if (!top) return fail("bad top speed");
      file.top = *top;
    } else if (key == "flashbacks") {
      QUOR_TRY(file.flashbacks, flashbacks(value));
    } else {
      return fail("unknown line " + std::string(l));
    }
  }
  return file;
}

namespace {

// A car held on the grid through the countdown has not driven: its settling on the springs is no
// top speed.
void keep_top_speed(const Driving& driving, TopSpeed& top, const time_trial::Trial* trial) {
  if (trial != nullptr && std::holds_alternative<time_trial::Countdown>(trial->phase())) return;
  const auto v = driving.car().velocity();
  const float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // An infinite speed would beat all later ones, so only a finite one may replace the maximum.
  if (std::isfinite(speed) && speed > top.value) top.value = speed;
}

}  // namespace

quor_engine::SystemResult track_top_speed(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(keep_top_speed)(world);
}

quor_engine::SystemFn write_result_system(DriverSettings settings) {
  // The cursor and `done` live in the closure and last from frame to frame, which is why it is
  // `mutable`.
  return [settings, cursor = quor_engine::ecs::MessageCursor{}, done = false](
             quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    bool leaving = false;
    world.messages<quor_engine::AppExit>().read(cursor, [&](const quor_engine::AppExit& exit) {
      if (exit.code == 21) leaving = true;
    });
    // A fade towards code 21 already counts as leaving, so the write need not wait for the exit
    // message.
    if (const auto* fade = world.resource<transition::Fade>()) {
      if (fade->next == transition::Next::with_code(21)) leaving = true;
    }
    if (done || !leaving) return {};
    // Set before anything can fail, so a missing resource, a missing player row or a failed save
    // is reported once and not tried again in later frames.
    done = true;
    const auto* path = world.resource<ResultPath>();
    const auto* driving = world.resource<Driving>();
    if (path == nullptr || driving == nullptr) return quor_engine::resource_missing();
    const auto* top = world.resource<TopSpeed>();
    std::optional<Flashbacks> pair;
    if (const auto* fb = world.resource<flashback::Flashback>()) pair = Flashbacks{fb->used, fb->allowed_at_install};
    const auto rows = post_race::table(*driving, world.resource<time_trial::Trial>());
    const auto result = outcome(rows, settings, top ? top->value : 0.0f, pair);
    if (!result) {
      quor_base::trace::line("drive_career version=1 event=race_result_missing");
      return {};
    }
    if (auto saved = quor_base::save::file(path->path, result_text(*result)); !saved) {
      quor_base::trace::line("drive_career version=1 event=race_result_failed error=" + saved.error());
      return {};
    }
    // Without a flashback resource the trace shows 0 for both counts, where the file leaves the
    // line out.
    quor_base::trace::line("drive_career version=1 event=race_result position=" + plain(result->position) +
                           " cars=" + plain(result->order.lines.size()) +
                           " flashbacks_used=" + plain(pair ? pair->used : 0u) +
                           " flashbacks_maximum=" + plain(pair ? pair->allowed : 0u));
    return {};
  };
}

void install(quor_engine::App& app, std::filesystem::path path, DriverSettings settings) {
  app.world().insert_resource(ResultPath{std::move(path)});
  app.world().insert_resource(TopSpeed{});
  app.add_system(quor_engine::Stage::update, std::string(track_top_speed_label), track_top_speed);
  app.add_system_fn(quor_engine::Stage::last, std::string(write_result_label), write_result_system(settings));
}

}  // namespace quor_app::career_screen
