/*
 * Shows a recorded race again over the paused one. Each frame, control starts, steps or ends a
 * Session; a step moves the player's time, rebuilds the snapshot at that time and gathers the
 * shots passed on the way. After it, present puts the cars and the text panel on screen, and the
 * frame camera follows either the director's shot or a driving view. They share the Replay
 * resource, whose `showing` holds the session and is empty when nothing plays. Start saves what it
 * changes in the race, and exit puts it back.
 */
#include "quor_app/replay/playback.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/menus/pause_menu/labels.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/presentation/drive_present.hpp"
#include "quor_app/replay/exported.hpp"
#include "quor_app/race/presentation/driving_text.hpp"
#include "quor_app/race/tick/pose_motion.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"

namespace quor_app::replay::playback {

namespace {

using player::tick_seconds;

// Rounds down to a whole tick; a time below zero counts as tick 0, since a negative double must
// not be cast to an unsigned integer.
std::uint64_t tick_of(double time) {
  const double t = std::floor(std::max(time, 0.0) / tick_seconds);
  return static_cast<std::uint64_t>(t);
}

// The interpolated snapshot at the player's time; a frame that cannot be rebuilt leaves the
// previous snapshot.
void update_snapshot(Replay& r, Session& s) {
  // The entry is chosen by whole tick, but the blend uses the time with its fraction. Between
  // records at ticks 100 and 102, a time of 101.5 ticks gives t = 1.5 / 2 = 0.75.
  if (!r.stream) return;
  const double ticks = s.player.time / tick_seconds;
  const auto entry = r.stream->at_or_before(tick_of(s.player.time));
  if (!entry) return;
  auto a = r.snapshot(*entry);
  if (!a) return;
  if (*entry + 1 < r.stream->size()) {
    // The later tick must be greater, or the span would be zero or wrap. Without a usable next
    // record, as at the end of the stream, the sample is shown unblended.
    if (const auto b = r.snapshot(*entry + 1); b && b->tick > a->tick) {
      const double span = static_cast<double>(b->tick - a->tick);
      const double t = std::clamp((ticks - static_cast<double>(a->tick)) / span, 0.0, 1.0);
      s.snapshot = frame::interpolate(*a, *b, static_cast<float>(t));
      return;
    }
  }
  s.snapshot = std::move(*a);
}

// The shots of the records after tick `from` up to tick `to`, in record order: what playing
// forward through them sounds again.
std::vector<frame::Shot> shots_through(Replay& r, std::uint64_t from, std::uint64_t to) {
  // The range leaves out `from` and includes `to`, so calls that follow one another neither repeat
  // nor lose a shot. With records at ticks 10, 12 and 14, going from 10 to 14 gives the shots of
  // 12 and 14. When `from` lies before the first record, the walk begins at the first valid entry;
  // a record that cannot be rebuilt adds nothing.
  std::vector<frame::Shot> out;
  if (!r.stream) return out;
  const auto last = r.stream->at_or_before(to);
  if (!last) return out;
  const auto before = r.stream->at_or_before(from);
  std::size_t entry = before ? *before + 1 : r.stream->first_valid();
  for (; entry <= *last; ++entry) {
    if (r.stream->entries()[entry].tick <= from) continue;
    if (auto snapshot = r.snapshot(entry)) {
      for (auto& shot : snapshot->shots) out.push_back(std::move(shot));
    }
  }
  return out;
}

void publish(Replay& r, const Session& s) {
  r.playback_time = s.player.time;
}

}  // namespace

// Puts the director first, then the hidden views made for replays, then the ordinary ones; other
// hidden views are left out. Entries hold indices into `views`, not positions in this list: with a
// visible view 0 and a hidden "replay_a" as view 1, the list is director, 1, 0.
std::vector<CameraEntry> camera_list(bool director, const std::vector<ViewEntry>& views) {
  std::vector<CameraEntry> list;
  if (director) list.push_back({true, 0});
  for (std::size_t i = 0; i < views.size(); ++i)
    if (views[i].hidden && views[i].name.starts_with("replay_")) list.push_back({false, i});
  for (std::size_t i = 0; i < views.size(); ++i)
    if (!views[i].hidden) list.push_back({false, i});
  return list;
}

// Builds the whole session in a local and moves it into `showing` at the end, so a refusal for
// lack of records leaves the replay and the race's pause as they were. On success the race is
// paused until exit.
bool start(Replay& r, Driving& driving, const Request& request, const Frame& f, const std::vector<ViewEntry>& views) {
  if (!r.stream || r.stream->size() <= r.stream->first_valid()) {
    quor_base::trace::line(player::empty_line(request.kind));
    return false;
  }
  const auto& entries = r.stream->entries();
  Session s;
  s.kind = request.kind;
  s.origin = request.origin;
  s.race_over = f.race_over;
  // Must be read before the race is paused below, because exit restores this value; read later, it
  // would leave the race paused for good.
  s.paused = driving.paused;
  s.terminal = request.terminal;
  s.cameras = camera_list(r.director.has_value(), views);
  player::Player& p = s.player;
  // Old entries may have been dropped, so the range runs from the first one still valid to the
  // last, in seconds.
  p.start = static_cast<double>(entries[r.stream->first_valid()].tick) * tick_seconds;
  p.end = static_cast<double>(entries.back().tick) * tick_seconds;
  p.time = p.loop_to = player::start_time(request.kind, request.origin, request.at, p.start, p.end);
  p.speed = 1.0f;
  p.mode = player::Mode::playing;
  p.slow = f.slow;
  for (const std::uint64_t t : r.lap_ticks) s.laps.push_back(static_cast<double>(t) * tick_seconds);
  driving.paused = true;
  quor_base::trace::line(player::start_line({request.kind, request.origin, driving.segment, driving.ticks(), p.time,
                                             p.start, p.end, p.slow, s.terminal, r.stream->size() - r.stream->first_valid(),
                                             r.stream->memory_bytes(), r.stream->spooled_bytes()}));
  // Fills the first picture now, because control returns right after a start and does not step the
  // player until its next call.
  update_snapshot(r, s);
  r.mode = Mode::playback;
  r.playback = Playback::playing;
  r.playing = true;
  r.playback_time = r.playback_began = p.time;
  r.request.reset();
  r.showing = std::move(s);
  return true;
}

// Does nothing when no replay shows. The pause state and the trace values are read from the
// session, so they come before it is destroyed.
void exit(Replay& r, Driving& driving) {
  if (!r.showing) return;
  driving.paused = r.showing->paused;
  quor_base::trace::line(player::exit_line(r.showing->origin, r.showing->player.time));
  r.showing.reset();
  r.mode = Mode::recording;
  r.playback = Playback::idle;
  r.playing = false;
}

// Has two halves. With nothing showing it may start a replay: a pending request comes first, then
// the replay key, then the scripted tick. With a session showing it handles exit, camera choice
// and time, in that order, so that an exit frame does no further work.
void control(Replay& r, Driving& driving, const Frame& f, const std::vector<ViewEntry>& views) {
  if (!r.showing) {
    if (r.request) {
      // Copied before the reset, which destroys the original. Resetting first also means that a
      // request that cannot start is dropped and not tried again every frame.
      const Request request = *r.request;
      r.request.reset();
      start(r, driving, request, f, views);
      return;
    }
    // Holds back the key only; a pending request, such as one from a menu, must be able to start
    // while the race is paused or over.
    const bool blocked = driving.paused || f.race_over || f.reset_pending || f.menu_open || f.post_race_shown;
    if (f.replay_key && !blocked) {
      start(r, driving, Request{Kind::instant, Origin::race, std::nullopt, false}, f, views);
      return;
    }
    // Uses >= in case a frame runs past the exact tick, and clears the tick at once so that the
    // script fires a single time, even if the start fails.
    if (r.scripted_tick && driving.ticks() >= *r.scripted_tick) {
      r.scripted_tick.reset();
      const Request request{Kind::instant, f.terminal ? Origin::results : Origin::race, std::nullopt, f.terminal};
      if (start(r, driving, request, f, views)) r.showing->scripted = true;
    }
    return;
  }
  Session& s = *r.showing;
  // A window-less run ends its scripted playback so that the race goes on; a run that draws keeps
  // showing it while the picture of that moment is taken.
  const bool scripted_done =
      s.scripted && driving.window_less && r.scripted_length && r.advanced() >= *r.scripted_length;
  if (f.exit || scripted_done) {
    exit(r, driving);
    return;
  }
  // At least 1, so that the remainder below is defined when the camera list is empty.
  const std::size_t count = std::max<std::size_t>(s.cameras.size(), 1);
  if (f.next_camera) s.camera = (s.camera + 1) % count;
  // `count` is added before 1 is taken away because the index is unsigned: from camera 0 of 3, (0
  // + 3 - 1) % 3 = 2.
  if (f.previous_camera) s.camera = (s.camera + count - 1) % count;
  const bool any = f.input.any() || f.next_camera || f.previous_camera;
  // Seconds since the last input. The panel shows its help line while this is small, so any key
  // brings the help back.
  s.idle = any ? 0.0f : s.idle + static_cast<float>(f.dt);

  // Taken before the step, as the shots and the advance are measured from the old time to the new
  // one.
  const std::uint64_t old_tick = tick_of(s.player.time);
  const bool wrapped = s.player.step(f.input, s.laps, f.dt);
  if (wrapped) quor_base::trace::line(player::loop_line(s.player.time));
  // A scripted playback ends where it would start over.
  if (wrapped && s.scripted && driving.window_less) {
    exit(r, driving);
    return;
  }
  const std::uint64_t new_tick = tick_of(s.player.time);
  s.advanced_ticks = 0;
  // Only a short move forward counts as playing. A rewind, a wrap or a jump of 61 ticks or more
  // leaves the advance at 0 and so sounds nothing. The order test comes before the subtraction,
  // which would wrap on a rewind.
  if (!wrapped && new_tick > old_tick && new_tick - old_tick < 61) {
    s.advanced_ticks = static_cast<std::uint32_t>(std::min<std::uint64_t>(new_tick - old_tick, most_advanced_ticks));
  }
  // Cleared on each step, so a shot is handed on for one frame and does not sound again while the
  // player stands still.
  s.shots.clear();
  if (s.advanced_ticks > 0) s.shots = shots_through(r, old_tick, new_tick);
  update_snapshot(r, s);
  publish(r, s);
}

std::string Panel::text() const {
  std::string out = title + "\n" + status;
  if (help) out += "\n" + *help;
  // Added without a newline because the flashback text brings its own.
  if (flashback) out += *flashback;
  return out;
}

// Makes the panel's words from the session alone and touches no world state. Without a label table
// it falls back to fixed English text.
Panel panel(const Session& s, const pause_menu::Labels* labels, std::optional<std::uint32_t> flashbacks_left) {
  Panel out;
  const std::string_view key =
      s.kind == Kind::full ? "post_race_menu_replay_button_header" : "pause_mainmenu_button_instant_replay";
  out.title = labels != nullptr && labels->table ? std::string(labels->get(key)) : "INSTANT REPLAY";
  const player::Player& p = s.player;
  // Stays for the director's entry. A view is named by its index among the cameras' views, not by
  // its place in the replay's list.
  std::string camera = "Replay Director";
  if (s.camera < s.cameras.size() && !s.cameras[s.camera].director) {
    camera = "view " + std::to_string(s.cameras[s.camera].view);
  } else if (s.cameras.empty()) {
    camera = "view 0";
  }
  // Times count from the start of the recording: with a start of 30 s, an end of 90 s and a time
  // of 45 s, it shows 15 s of 60 s.
  out.status = driving_text::time_text(std::max(p.time - p.start, 0.0)) + " / " +
               driving_text::time_text(std::max(p.end - p.start, 0.0)) + "   " + player::state_text(p) + "   " + camera;
  if (s.idle < help_seconds) out.help = std::string(help_line);
  // A full replay has no flashback line. A count of 0 is still shown; only an unknown count hides
  // the line.
  if (s.kind == Kind::instant && flashbacks_left) {
    const std::string label = labels != nullptr && labels->table ? std::string(labels->get("flashbacks_available"))
                                                                 : std::string("FLASHBACKS AVAILABLE:");
    out.flashback = "\nF12 flashback   " + label + " " + std::to_string(*flashbacks_left);
  }
  return out;
}

}  // namespace quor_app::replay::playback

namespace quor_app::replay::playback {

namespace {

namespace ui = quor_engine::ui::node;
namespace text = quor_engine::ui::text;
using quor_engine::ecs::World;

// Empty marker types, used to find the panel's entities again by query.
struct PanelRoot {};
struct PanelTitle {};
struct PanelStatus {};
struct PanelHelp {};

// Inserts only when the component is missing or differs, so showing the same panel frame after
// frame writes nothing.
template <class T>
void put(World& world, quor_engine::ecs::Entity e, const T& value) {
  if (const T* current = world.get<T>(e); current == nullptr || !(*current == value)) world.insert(e, value);
}

template <class Marker>
void put_text(World& world, const std::string& value) {
  for (const auto e : world.query<const Marker>().entities()) put(world, e, text::Text{value});
}

// Gathers the inputs that control needs, so that control itself reads no world resources. A
// resource that is absent leaves its field at the default. Keys are read as just pressed, so
// holding one acts once.
Frame frame_of(World& w, const Driving& d) {
  Frame f;
  if (const auto* a = w.resource<input::Actions>()) {
    using A = input::Action;
    f.input = player::PlayerInput::from(*a);
    f.replay_key = a->state(A::instant_replay).just_pressed;
    f.exit = a->state(A::replay_exit).just_pressed;
    f.next_camera = a->state(A::replay_next_camera).just_pressed;
    f.previous_camera = a->state(A::replay_prev_camera).just_pressed;
  }
  // A long stall moves the replay by at most 0.1 s, so a frame that took 2 s does not skip two
  // seconds of it.
  if (const auto* t = w.resource<quor_engine::time::Time>()) f.dt = std::clamp(t->delta_secs_f64(), 0.0, 0.1);
  if (const auto* m = w.resource<pause_menu::PauseMenu>()) f.menu_open = m->open;
  if (const auto* p = w.resource<post_race::PostRace>()) f.post_race_shown = !(p->stage == post_race::Stage::hidden());
  f.race_over = d.opponents && d.opponents->standings && d.opponents->standings->over();
  f.reset_pending = d.reset.requested() || d.reset.under_way();
  const auto& diagnostics = settings::diagnostics();
  f.slow = diagnostics.replay_slow;
  f.terminal = diagnostics.replay_terminal;
  return f;
}

// Keeps the order of the cameras' own list, because the indices later go back to them for
// selection.
std::vector<ViewEntry> views_of(const World& w) {
  std::vector<ViewEntry> out;
  if (const auto* c = w.resource<camera::Cameras>())
    for (const camera::View& v : c->views()) out.push_back({v.name, v.hidden});
  return out;
}

// Runs control first, since that decides whether a replay shows; the steps after it bring the rest
// of the world in line with the outcome.
void control_system(World& w) {
  auto* r = w.resource_mut<Replay>();
  auto* d = w.resource_mut<Driving>();
  if (r == nullptr || d == nullptr) return;
  const Frame f = frame_of(w, *d);
  // Called even when there is no input, as it also steps the player's time and fires scripted
  // starts.
  control(*r, *d, f, views_of(w));
  // The replayed engine, wheel and effect values stand in the cars' tables while it shows.
  if (auto* e = w.resource_mut<exported::Exported>()) {
    if (r->showing) {
      exported::begin(*e, d->cars());
      exported::write_back(r->showing->snapshot, *e);
    } else {
      exported::end(*e);
    }
  }
  // Gives the player back the view chosen before the replay, which frame_view noted when it first
  // selected another.
  if (!r->showing && r->driving_view) {
    if (auto* cameras = w.resource_mut<camera::Cameras>()) cameras->select(*r->driving_view);
    r->driving_view.reset();
  }
  // Empties the queue on every frame that shows a replay, so shifts made meanwhile do not pile up
  // for the race.
  if (r->showing) {
    if (auto* q = w.resource_mut<input::ShiftQueue>())
      while (q->take()) {
      }
  }
}

// The panel: a dark box at the foot of the screen, over the race.
void spawn_panel(World& w) {
  ui::Node root;
  root.position = ui::Position::absolute;
  root.width = ui::Val::percent(100.0f);
  root.height = ui::Val::percent(100.0f);
  root.direction = ui::Direction::column;
  root.justify = ui::Align::end;
  root.align = ui::Align::centre;
  root.padding = ui::Edges::all(ui::Val::px(16.0f));
  const auto panel = w.spawn_with(root, PanelRoot{}, ui::Visibility::hidden, ui::GlobalZIndex{8});
  if (const auto cameras = w.query<const ViewerCamera>().entities(); !cameras.empty()) {
    w.insert(panel, ui::TargetCamera{cameras.front()});
  }
  ui::Node box_node;
  box_node.direction = ui::Direction::column;
  box_node.align = ui::Align::centre;
  box_node.padding = ui::Edges::all(ui::Val::px(10.0f));
  box_node.row_gap = ui::Val::px(4.0f);
  const auto box = w.spawn_with(box_node, ui::BackgroundColour{ui::Colour::srgb(0.02f, 0.03f, 0.05f, 0.8f)});
  quor_engine::ecs::set_parent(w, box, panel);
  // The marker is taken by value and its type tells the three lines apart. The calls below set
  // their order from top to bottom.
  const auto add = [&](auto marker, float size) {
    const auto e = w.spawn_with(ui::Node{}, marker, text::Text{}, text::TextFont{text::default_font(), size},
                                text::TextColour{ui::Colour::white()});
    quor_engine::ecs::set_parent(w, e, box);
  };
  add(PanelTitle{}, 24.0f);
  add(PanelStatus{}, 18.0f);
  add(PanelHelp{}, 13.0f);
}

// Spreads the 12 floats over four vectors. The three axes get w = 0 and the translation, v[9] to
// v[11], gets w = 1, so that it moves points but axes only turn.
quor_world::Mat4 matrix_of(const frame::Pose& p) {
  quor_world::Mat4 m;
  for (std::size_t c = 0; c < 4; ++c) {
    m[c] = quor_world::Vec4{p.v[c * 3], p.v[c * 3 + 1], p.v[c * 3 + 2], c == 3 ? 1.0f : 0.0f};
  }
  return m;
}

// The recorded wheels as the car's runtime gave them: the sample's five values and the block.
std::array<quor_world::Mat4, 4> recorded_wheels(const frame::Car& car) {
  return wheel_motions(frame::wheel_poses(car));
}

// The cars where the snapshot has them, over what the drive's presentation placed this frame.
void place_cars(World& w, const frame::Snapshot& snapshot) {
  // Car 0 is the player's and the others are opponents in recorded order. An empty snapshot leaves
  // the cars where the drive put them.
  if (snapshot.cars.empty()) return;
  pose_player_parts(w, matrix_of(snapshot.cars.front().body), recorded_wheels(snapshot.cars.front()));
  std::vector<std::pair<quor_world::Mat4, std::array<quor_world::Mat4, 4>>> others;
  for (std::size_t c = 1; c < snapshot.cars.size(); ++c) {
    others.emplace_back(matrix_of(snapshot.cars[c].body), recorded_wheels(snapshot.cars[c]));
  }
  pose_opponent_parts(w, others);
}

}  // namespace

// Runs after control and so shows this frame's snapshot. The panel is made the first time a replay
// shows, then only hidden and shown again.
void present(World& w) {
  const auto* r = w.resource<Replay>();
  if (r == nullptr) return;
  if (!r->showing) {
    for (const auto e : w.query<const PanelRoot>().entities()) put(w, e, ui::Visibility::hidden);
    return;
  }
  place_cars(w, r->showing->snapshot);
  if (w.query<const PanelRoot>().entities().empty()) spawn_panel(w);
  const Panel p = panel(*r->showing, w.resource<pause_menu::Labels>(), r->flashbacks_left);
  for (const auto e : w.query<const PanelRoot>().entities()) put(w, e, ui::Visibility::inherited);
  put_text<PanelTitle>(w, p.title);
  put_text<PanelStatus>(w, p.status);
  // Both share one text entity, so the flashback line stays when the help has timed out.
  put_text<PanelHelp>(w, p.help.value_or("") + p.flashback.value_or(""));
}

namespace {

// A driving view while a replay shows: the view's own shot, posed from the replayed car.
void frame_view(World& w, quor_engine::ecs::Entity viewer, Replay& r, ShownShots& shots) {
  auto* cameras = w.resource_mut<camera::Cameras>();
  const auto* d = w.resource<Driving>();
  if (cameras == nullptr || d == nullptr) return;
  // The view the replay's camera list has selected, the player's own choice kept for the end.
  const Session& s = *r.showing;
  // False for the director's entry, which comes here when it has no shot yet, as before the first
  // cut. The cameras' present selection is then used as it stands.
  if (s.camera < s.cameras.size() && !s.cameras[s.camera].director) {
    const std::size_t view = s.cameras[s.camera].view;
    if (view < cameras->views().size() && view != cameras->selected()) {
      // Noted only once per replay. If the player drove with view 0 and the replay goes through
      // views 3 and 4, this stays 0; without the test it would become 3.
      if (!r.driving_view) r.driving_view = cameras->selected();
      cameras->select(view);
    }
  }
  std::optional<quor_tools::body_geometry::CarBox> box;
  if (d->body_geometry) {
    if (auto b = d->body_geometry->car_box(d->car().world().outer.head)) box = *b;
  }
  const auto sample = view_sample(r, box);
  if (!sample) return;
  present_camera(w, viewer, *cameras, *sample, r.showing->snapshot.tick, shots);
}

// Lets the director's shot place the viewer when there is one, and otherwise falls back to a
// driving view.
void frame_camera_system(World& w, ShownShots& shots) {
  auto* r = w.resource_mut<Replay>();
  if (r == nullptr || !r->showing) return;
  const auto cameras = w.query<const ViewerCamera>().entities();
  if (cameras.empty()) return;
  const auto e = cameras.front();
  const auto shot = frame_shot(*r);
  if (!shot) {
    frame_view(w, e, *r, shots);
    return;
  }
  quor_engine::transform::Transform placed;
  placed.translation = shot->position;
  placed.rotation = shot->rotation;
  put(w, e, placed);
  quor_engine::render::view::Perspective perspective;
  const auto* current = w.get<quor_engine::render::view::Projection>(e);
  // Starts from the viewer's present perspective, so that only the field of view changes and its
  // other settings are kept.
  if (const auto* was = current ? std::get_if<quor_engine::render::view::Perspective>(&current->kind) : nullptr) {
    perspective = *was;
  }
  if (perspective.fov_y != shot->fov) {
    perspective.fov_y = shot->fov;
    w.insert(e, quor_engine::render::view::Projection{perspective});
  }
}

}  // namespace

// Goes from the snapshot's tick to the cut in force, from the cut to its zone and from the zone to
// its camera, with each index checked before use. It changes the camera and the session, so it is
// meant to run once per frame.
std::optional<director::Shot> frame_shot(Replay& r) {
  if (!r.showing || !r.director) return std::nullopt;
  Session& s = *r.showing;
  if (s.camera >= s.cameras.size() || !s.cameras[s.camera].director || s.snapshot.cars.empty()) return std::nullopt;
  const std::uint64_t tick = s.snapshot.tick;
  std::optional<std::size_t> cut;
  // Keeps the last match, which relies on the cuts being in tick order. With cuts at 0, 300 and
  // 700, tick 450 gives the second.
  for (std::size_t i = 0; i < r.director_cuts.size(); ++i)
    if (r.director_cuts[i].tick <= tick) cut = i;
  if (!cut) return std::nullopt;
  const Cut& c = r.director_cuts[*cut];
  if (c.zone >= r.director->zones.size()) return std::nullopt;
  const auto camera = r.director->zones[c.zone].activates.camera;
  if (!camera || *camera >= r.director->cameras.size()) return std::nullopt;
  director::TrackCamera& tc = r.director->cameras[*camera];
  const frame::Car& car = s.snapshot.cars.front();
  const director::Vec3 velocity{car.velocity[0], car.velocity[1], car.velocity[2]};
  director::Shot shot;
  // A new cut starts its shot afresh, also when the player rewinds into it from a later one.
  if (s.shot_cut != cut) {
    s.shot_cut = cut;
    shot = tc.start(car.body, velocity);
  } else {
    // The step is the time since the cut less what the shot has already run, so the shot follows
    // the replay's clock and not the frame rate. If the cut is 120 ticks old and the shot has run
    // 118, it moves by two ticks. The chosen cut is never later than `tick`, so the subtraction
    // cannot wrap.
    shot = tc.step(static_cast<float>(static_cast<double>(tick - c.tick) * player::tick_seconds) - tc.shot_time,
                   car.body, velocity);
  }
  s.shot = shot;
  return shot;
}

// Gives none when there is no player car to pose from, and frame_view then leaves the viewer
// alone. The velocity is a direction, so its w is 0.
std::optional<camera::Sample> view_sample(const Replay& r, std::optional<quor_tools::body_geometry::CarBox> car_box) {
  const auto car = r.player_in();
  if (!car) return std::nullopt;
  const auto& [pose, velocity] = *car;
  return camera::Sample::from(matrix_of(pose), {velocity[0], velocity[1], velocity[2], 0.0f}, {}, car_box);
}

// Control comes after the drive's presentation so that the replayed poses overwrite the placed
// ones, not the reverse. The panel and the camera both follow control but have no set order
// between them. An Exported resource already in the world is kept.
void install(quor_engine::App& app) {
  if (app.world().resource<exported::Exported>() == nullptr) app.world().insert_resource(exported::Exported{});
  app.add_system(quor_engine::Stage::update, "quor_app::replay::control", control_system)
      .after(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, "quor_app::replay::present", present)
      .after("quor_app::replay::control");
  // The lambda owns the shots shown so far, and is mutable so that they last from one frame to the
  // next.
  app.add_system_fn(quor_engine::Stage::update, "quor_app::replay::frame_camera",
                    [shots = ShownShots{}](World& w) mutable -> quor_engine::SystemResult {
                      frame_camera_system(w, shots);
                      return {};
                    })
      .after("quor_app::replay::control");
}

}  // namespace quor_app::replay::playback
