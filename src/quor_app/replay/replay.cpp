/*
 * Records the race as a stream of encoded samples and turns any held sample back into a full
 * snapshot. After each drive tick, record() notes impacts and lap starts, and on the ticks that
 * are due it samples the cars and props, trims them to the format's limits, encodes them and
 * pushes them. Replay::snapshot() goes the other way: it walks back to a keyframe, applies the
 * records forwards and follows references to earlier entries. The stream, the encoder, the marks
 * and the cache of decoded frames describe one recording, so restart() and cut() must change them
 * together.
 */
#include "quor_app/replay/replay.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/tyre_sound.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/playback.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_tools/tyre_smoke/car_input.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_world/core/word_record.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_app::replay {

namespace {

namespace si = quor_world::standard_image;
namespace sv = quor_tools::source_vehicle;
namespace ts = quor_tools::tyre_smoke;

// The limit of the cache in held(). Inside Replay's member functions the same name means the cache
// itself.
constexpr std::size_t held_frames = 8;
// Counts the entry itself, so a keyframe 63 records before it is the farthest that is still found.
constexpr std::size_t keyframe_reach = 64;

// Samples 12 of every 25 ticks: at 0.016 s a tick, 25 ticks last 0.4 s, which makes 30 samples a
// second. Whole-number division numbers the samples, and a tick is due when its number has grown.
// After a sample at tick 0, tick 2 gives 24 / 25 = 0 and waits, tick 3 gives 36 / 25 = 1 and is
// due, then tick 5 with 60 / 25 = 2. With no last sample any tick is due.
bool due(std::optional<std::uint64_t> last, std::uint64_t tick) {
  return !last || *last * 12 / 25 < tick * 12 / 25;
}

// Keeps the upper three rows, column by column, so the position, column 3, lands in v[9] to v[11].
// The leader's position is read from there later.
frame::Pose pose_of(const sv::Pose& p) {
  frame::Pose out;
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t r = 0; r < 3; ++r) out.v[c * 3 + r] = p[c][r];
  return out;
}

// The same twelve values out of a flat matrix of sixteen: m[12] to m[14] become v[9] to v[11], and
// every fourth value is left out.
frame::Pose pose_of(const std::array<float, 16>& m) {
  frame::Pose out;
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t r = 0; r < 3; ++r) out.v[c * 3 + r] = m[c * 4 + r];
  return out;
}

// The deforming body's lattice: the position of every node inside a strength box, in node order.
std::optional<frame::Deformation> lattice_of(const sv::Runtime& runtime) {
  namespace lr = quor_world::lattice_region;
  const auto counters = runtime.deformation_counters();
  if (!counters) return std::nullopt;
  const std::span<const std::uint32_t> words(runtime.world().outer.image);
  // An image too short to hold the whole region gives no lattice, since subspan past the end would
  // be undefined.
  if (words.size() < lr::image_word + lr::words_in_region) return std::nullopt;
  const auto region = words.subspan(lr::image_word, lr::words_in_region);
  frame::Deformation d;
  d.tag = counters->flag ? 1 : 0;
  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    // Nodes without strength are skipped and no node number is stored, so entries are packed: if
    // nodes 0 and 2 have strength, they become entries 0 and 1.
    if (quor_world::word_record::get(region, lr::node_field(k, lr::node::strength)) == 0.0f) continue;
    const auto at = quor_world::word_record::get(region, lr::node_field(k, lr::node::position));
    d.entries.push_back({at.x, at.y, at.z, at.w});
  }
  return d;
}

// What the tyre sound and smoke read of each wheel, read as their live inputs read it.
void effects_of(const sv::Runtime& runtime, frame::Effects& effects) {
  namespace we = frame::wheel_effect;
  const auto rims = tyre_sound::rim_speeds(runtime);
  const auto images = ts::wheel_images(runtime);
  const auto v = runtime.velocity();
  const auto smoke = ts::car_input(runtime.pose(), {v[0], v[1], v[2]}, runtime.wheels(), images, false);
  for (std::size_t k = 0; k < 4; ++k) {
    frame::WheelEffect& e = effects.wheels[k];
    frame::Surfaces surfaces{tyre_sound::surface_entry(runtime, k), std::nullopt};
    // The contact surface stays none when no surface is found under the wheel, while the sound's
    // entry is kept on its own.
    if (const auto under = ts::wheel_surface(runtime, smoke, images[k], k)) surfaces.contact = under->entry;
    e.values = {};
    e.values[we::surfaces] = frame::pack_surfaces(surfaces);
    e.values[we::rim_speed] = rims[k];
    e.values[we::spin_speed] = images[k].spin_speed;
    e.values[we::radius] = images[k].radius;
    e.values[we::load] = images[k].load;
    e.values[we::heat] = images[k].heat;
    e.flag = images[k].grounded;
  }
}

frame::Car car_of(const sv::Runtime& runtime) {
  frame::Car car;
  car.deformation = lattice_of(runtime);
  car.body = pose_of(runtime.pose());
  const auto velocity = runtime.velocity();
  car.velocity = {velocity[0], velocity[1], velocity[2]};
  const auto angular = runtime.angular_velocity();
  car.effects.angular_velocity = {angular[0], angular[1], angular[2]};
  const std::span<const std::uint32_t> image(runtime.world().outer.image);
  // A car whose image is too short is still recorded, with all its wheels marked as without
  // contact.
  const bool has_image = image.size() >= si::image_words;
  const auto wheels = runtime.wheels();
  for (std::size_t k = 0; k < 4; ++k) {
    const sv::WheelPose& w = wheels[k];
    float contact = 0.0f;
    if (has_image) contact = get(si::ConstView(image), si::suspension(k, si::suspension_field::contact)) != 0 ? 1.0f : 0.0f;
    auto& sample = car.wheels[k];
    sample[frame::wheel_sample::travel] = w.travel;
    sample[frame::wheel_sample::spin] = w.spin;
    sample[frame::wheel_sample::steer_cos] = w.steering[0];
    sample[frame::wheel_sample::steer_sin] = w.steering[1];
    sample[frame::wheel_sample::contact] = std::isfinite(contact) ? contact : 0.0f;
    // Fills 25 values: the rotation in 0 to 15, the pivot in 16 to 18, the suspension axis in 19
    // to 21 and the extra offset in 22 to 24. The order is part of the record, so a reader depends
    // on it.
    auto& block = car.wheel_blocks[k];
    for (std::size_t c = 0; c < 4; ++c)
      for (std::size_t r = 0; r < 4; ++r) block[c * 4 + r] = w.extra_rotation[c][r];
    for (std::size_t i = 0; i < 3; ++i) {
      block[16 + i] = w.pivot[i];
      block[19 + i] = w.suspension_axis[i];
      block[22 + i] = w.extra_offset[i];
    }
  }
  effects_of(runtime, car.effects);
  return car;
}

// The director's cuts: each zone the leading car entered between two samples (a zone it stood
// in already does not cut again; the first sample counts every zone it starts in).
void cut_zones(Replay& r, std::uint64_t tick, const std::array<float, 3>& from, const std::array<float, 3>& to) {
  const director::Vec3 a{from[0], from[1], from[2]};
  const director::Vec3 b{to[0], to[1], to[2]};
  // True only for the first sample, because record() sets last_leader after this call. Both ends
  // of the path are then the same point.
  const bool first = !r.last_leader;
  for (const std::size_t zone : r.director->crossed(a, b)) {
    if (!first && r.director->zones[zone].contains(a)) continue;
    r.director_cuts.push_back(Cut{tick, zone});
    quor_base::trace::line(cut_line(tick, zone, r.director->names, *r.director));
  }
}

}  // namespace

std::string cut_line(std::uint64_t tick, std::size_t zone, const std::vector<std::string>& names,
                     const director::Director& d) {
  // A target wins over a camera when a zone names both; a zone or camera number out of range
  // leaves "none".
  std::string camera = "none";
  if (zone < d.zones.size()) {
    const director::Activation& act = d.zones[zone].activates;
    if (act.camera && *act.camera < names.size()) camera = names[*act.camera];
    if (act.target) camera = "target." + *act.target;
  }
  return "drive_race_replay version=1 event=cut tick=" + std::to_string(tick) + " zone=" + std::to_string(zone) +
         " camera=" + camera;
}

// Returns a decoded record from the cache, or reads, decodes and caches it; null when either
// fails. The pointer lasts only until the next call, which may erase or move the cached frames.
const frame::Frame* held(std::vector<std::pair<std::uint32_t, frame::Frame>>& cache, std::uint32_t entry,
                         stream::Stream& stream) {
  for (const auto& [index, f] : cache)
    if (index == entry) return &f;
  const auto bytes = stream.read(entry);
  if (!bytes) return nullptr;
  auto decoded = frame::decode(*bytes);
  if (!decoded) return nullptr;
  // The frame cached first goes first, however lately it was used.
  if (cache.size() >= held_frames) cache.erase(cache.begin());
  // References need only wheel blocks, deformation and prop flags, so the encoded words are
  // dropped to keep the cache small.
  decoded->word_bytes.clear();
  cache.emplace_back(entry, std::move(*decoded));
  return &cache.back().second;
}

// Gives a whole snapshot or none: a record that can't be read, decoded or resolved fails the
// entire call, so a caller never sees a partly filled car.
std::optional<frame::Snapshot> Replay::snapshot(std::size_t entry) {
  if (!stream || entry < stream->first_valid() || entry >= stream->size()) return std::nullopt;
  // The nearest keyframe at or before the entry, never more than 64 records back; the records
  // decoded on the way are applied from it forwards.
  std::vector<frame::Frame> chain;
  // The index is unsigned, so the test against first_valid() must end the walk before it could
  // step below zero.
  for (std::size_t back = 0, at = entry;; ++back, --at) {
    const auto bytes = stream->read(at);
    if (!bytes) return std::nullopt;
    auto f = frame::decode(*bytes);
    if (!f) return std::nullopt;
    const bool keyframe = f->keyframe;
    chain.push_back(std::move(*f));
    if (keyframe) break;
    if (back + 1 >= keyframe_reach || at == stream->first_valid()) return std::nullopt;
  }
  frame::History history;
  std::optional<std::vector<frame::Words>> raw;
  // Each record builds on the words of the one before, so the chain, collected newest first, is
  // applied from its far end. After the last round raw holds the words of the wanted entry.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    raw = history.apply(*it);
    if (!raw) return std::nullopt;
  }
  const frame::Frame* last = &chain.front();
  frame::Snapshot s;
  s.tick = last->tick;
  s.shots = last->shots;
  for (std::size_t c = 0; c < last->cars.size(); ++c) {
    const frame::FrameCar& fc = last->cars[c];
    frame::Car car = frame::from_words((*raw)[c]);
    // Wheel blocks are stored in the record itself or as a reference to an earlier entry that has
    // them. A reference goes one step only: if the entry it names holds another reference, the
    // snapshot fails.
    if (const auto* blocks = std::get_if<frame::WheelBlocks>(&fc.wheel_blocks)) {
      car.wheel_blocks = *blocks;
    } else {
      const frame::Frame* h = held(held_frames, std::get<frame::Reference>(fc.wheel_blocks).entry, *stream);
      if (h == nullptr || c >= h->cars.size()) return std::nullopt;
      const auto* blocks_there = std::get_if<frame::WheelBlocks>(&h->cars[c].wheel_blocks);
      if (blocks_there == nullptr) return std::nullopt;
      car.wheel_blocks = *blocks_there;
    }
    if (fc.deformation) {
      if (const auto* d = std::get_if<frame::Deformation>(&*fc.deformation)) {
        car.deformation = *d;
      } else {
        const frame::Frame* h = held(held_frames, std::get<frame::Reference>(*fc.deformation).entry, *stream);
        if (h == nullptr || c >= h->cars.size() || !h->cars[c].deformation) return std::nullopt;
        // The same rule of one step holds for the lattice, so a chain of references can't send the
        // decoder around.
        const auto* there = std::get_if<frame::Deformation>(&*h->cars[c].deformation);
        if (there == nullptr) return std::nullopt;
        car.deformation = *there;
      }
    }
    car.loose_wheels = fc.loose_wheels;
    car.parts = fc.parts;
    s.cars.push_back(std::move(car));
  }
  if (last->props) {
    frame::Props props;
    if (const auto* flags = std::get_if<std::vector<bool>>(&last->props->flags)) {
      props.flags = *flags;
    } else {
      const frame::Frame* h = held(held_frames, std::get<frame::Reference>(last->props->flags).entry, *stream);
      if (h == nullptr || !h->props) return std::nullopt;
      const auto* there = std::get_if<std::vector<bool>>(&h->props->flags);
      if (there == nullptr) return std::nullopt;
      props.flags = *there;
    }
    props.pieces = last->props->pieces;
    s.props = std::move(props);
  }
  return s;
}

std::optional<std::pair<frame::Pose, std::array<float, 3>>> Replay::player_in() const {
  if (!showing || showing->snapshot.cars.empty()) return std::nullopt;
  const frame::Car& car = showing->snapshot.cars.front();
  return std::pair{car.body, car.velocity};
}

// Forgets all that belongs to the recording, but keeps the director, the mode and the trimmed
// flag, so the warning about trimmed samples is not repeated. The cached frames must go too, since
// entry numbers start over and would find the old race's frames.
void Replay::restart() {
  if (stream) stream->clear();
  encoder.reset();
  impact_ticks.clear();
  director_cuts.clear();
  lap_ticks.clear();
  last_lap.reset();
  last_sample_tick.reset();
  last_leader.reset();
  held_frames.clear();
}

// Takes the recording back to the newest sample at or before the tick so that the race can go on
// from there. False when there is no such sample or the stream can't be truncated; the marks are
// then untouched.
bool Replay::cut(std::uint64_t tick) {
  if (!stream) return false;
  const auto entry = stream->at_or_before(tick);
  if (!entry || !stream->truncate(*entry)) return false;
  // Marks at the tick itself stay; only later ones belong to the undone part.
  std::erase_if(impact_ticks, [&](std::uint64_t t) { return t > tick; });
  std::erase_if(director_cuts, [&](const Cut& c) { return c.tick > tick; });
  std::erase_if(lap_ticks, [&](std::uint64_t t) { return t > tick; });
  last_lap.reset();
  // Without this the next call to record() would see time going back and start over: after a cut
  // from 900 to 600, tick 601 is below 900 but not below 600.
  last_tick_seen = tick;
  last_sample_tick = tick;
  encoder.reset();
  // Dropped entry numbers are used again, so the cache has to be emptied before the snapshot below
  // reads through it.
  held_frames.clear();
  // The leader stands where the kept record has it: the recording that goes on from here must
  // not take the way back from the undone race's last sample for a crossing.
  last_leader.reset();
  if (stream->size() > stream->first_valid()) {
    if (const auto kept = snapshot(stream->size() - 1); kept && !kept->cars.empty()) {
      const auto& v = kept->cars.front().body.v;
      last_leader = std::array<float, 3>{v[9], v[10], v[11]};
    }
  }
  return true;
}

frame::Snapshot sample(const Driving& driving, std::vector<frame::Shot> shots) {
  frame::Snapshot s;
  s.tick = driving.ticks();
  const auto& world = *driving.world;
  // Cars keep the world's order, so an index means the same car in the world and in the snapshot,
  // which the loose wheels below rely on.
  for (std::size_t i = 0; i < world.cars(); ++i) s.cars.push_back(car_of(world.runtime(i)));
  if (const auto* props = driving.prop_world()) {
    // The pieces and loose wheels are bodies of the world the props live in.
    const auto& bodies = world.world().groups.bodies;
    frame::Props recorded{props->broken, {}};
    for (const auto& [breakable, piece, pose] : props->poses(bodies)) {
      // A record names a piece by two 16-bit numbers; one past them cannot be recorded.
      if (breakable > 0xFFFF || piece > 0xFFFF) continue;
      recorded.pieces.push_back(
          frame::Piece{static_cast<std::uint16_t>(breakable), static_cast<std::uint16_t>(piece), pose_of(pose)});
    }
    for (const auto& [car, wheel, description, pose] : props->wheel_poses(bodies)) {
      // A loose wheel is stored with its car, not among the pieces; one whose car or wheel number
      // is out of range is left out.
      if (car < s.cars.size() && wheel < 4) s.cars[car].loose_wheels[wheel] = pose_of(pose);
    }
    s.props = std::move(recorded);
  }
  s.shots = std::move(shots);
  return s;
}

std::size_t player_impacts(const Driving& driving) {
  return driving.world->contact_impacts(driving.player_index).size();
}

// Shortens the lists to the most a record can hold, dropping from the end, and tells whether
// anything was dropped.
bool fit(frame::Snapshot& s) {
  bool cut = false;
  const auto trim = [&](auto& list, std::size_t most) {
    if (list.size() > most) {
      list.resize(most);
      cut = true;
    }
  };
  trim(s.cars, frame::max_cars);
  for (frame::Car& car : s.cars) {
    trim(car.parts, frame::max_parts);
    if (car.deformation) trim(car.deformation->entries, frame::max_lattice);
  }
  if (s.props) {
    trim(s.props->flags, frame::max_props);
    trim(s.props->pieces, frame::max_props);
  }
  return cut;
}

// Meant to run after each tick, not only on sampled ones: impacts and lap starts are marked at
// their exact tick, and the sample rate is applied further down.
void record(Replay& r, const Driving& driving, PendingShots* pending) {
  const auto drop_shots = [&] {
    if (pending != nullptr) pending->shots.clear();
  };
  if (r.mode != Mode::recording || !r.stream) {
    // Shots fired while nothing is recorded are thrown away, or they would turn up in the first
    // sample of a later recording.
    drop_shots();
    return;
  }
  const std::uint64_t tick = driving.ticks();
  const Recording session{driving.segment, driving.started};
  // A restart or time going back without a cut: the recording starts again.
  const bool fresh = !r.session || *r.session != session || tick < r.last_tick_seen;
  if (r.session && fresh) r.restart();
  // A second call at the same tick is not an advance and marks no impact twice.
  const bool advanced = fresh || tick > r.last_tick_seen;
  r.session = session;
  r.last_tick_seen = tick;
  // Each impact of the player's car in this tick marks it once, while the recording still takes
  // ticks: a full stream records nothing more, so a car leaning on a wall grows nothing then.
  if (advanced && !r.stream->full()) r.impact_ticks.insert(r.impact_ticks.end(), player_impacts(driving), tick);
  if (const auto lap = lap_sample(driving.car())) {
    const std::pair<std::uint32_t, bool> now{lap->laps, lap->started};
    // A lap is marked when the first one starts or when the count grows. The first look only sets
    // what later ones are compared with, so joining a race in its third lap marks nothing.
    if (r.last_lap && ((now.second && !r.last_lap->second) || now.first > r.last_lap->first)) r.lap_ticks.push_back(tick);
    r.last_lap = now;
  }
  // Shots pending on a tick that is not due stay there and go into the next sample.
  if (!due(r.last_sample_tick, tick) || r.stream->full()) return;

  std::vector<frame::Shot> shots;
  if (pending != nullptr) shots = std::exchange(pending->shots, {});
  frame::Snapshot s = sample(driving, std::move(shots));
  // fit() has to come first in this condition: after r.trimmed is set, the other order would skip
  // it and leave samples untrimmed.
  if (fit(s) && !r.trimmed) {
    r.trimmed = true;
    quor_base::trace::error_line("warning: a replay sample held more than a record holds; the excess is not recorded");
  }
  if (!s.cars.empty()) {
    const frame::Pose& leader = s.cars.front().body;
    const std::array<float, 3> at{leader.v[9], leader.v[10], leader.v[11]};
    if (r.director) cut_zones(r, tick, r.last_leader.value_or(at), at);
    r.last_leader = at;
  }
  // The number the sample will have once pushed; the encoder needs it so that later records can
  // refer to this one.
  const auto entry = static_cast<std::uint32_t>(r.stream->size());
  auto bytes = r.encoder.encode(s, entry);
  // Every chunk begins with a keyframe, so a chunk read alone decodes.
  if (!r.stream->fits_in_newest(bytes.size())) {
    r.encoder.reset();
    bytes = r.encoder.encode(s, entry);
  }
  (void)r.stream->push(tick, bytes);
  // Pushing may drop the oldest records, and the encoder must not refer to an entry that is gone.
  r.encoder.drop_before(static_cast<std::uint32_t>(r.stream->first_valid()));
  r.last_sample_tick = tick;
  // Marks before the oldest frame held go with it.
  if (r.stream->first_valid() < r.stream->size()) {
    const std::uint64_t oldest = r.stream->entries()[r.stream->first_valid()].tick;
    // The search needs the ascending order kept above. With 500 as the oldest tick, marks 480, 500
    // and 510 become 500 and 510.
    r.impact_ticks.erase(r.impact_ticks.begin(), std::ranges::lower_bound(r.impact_ticks, oldest));
  }
}

std::string install_line(bool spool, std::size_t cameras, std::size_t zones) {
  // The 30 is plain text and has to agree with the 12 in 25 of due().
  return "drive_race_replay version=1 event=install sample_hz=30 memory_bytes=" + std::to_string(limits.memory_budget) +
         " spool=" + (spool ? "true" : "false") + " director_cameras=" + std::to_string(cameras) +
         " zones=" + std::to_string(zones);
}

void install(quor_engine::App& app, const std::filesystem::path& data_dir, const std::filesystem::path& game_root,
             const quor_tools::route::Route& route) {
  Replay replay;
  // Without a director the race is still recorded, only with no cuts; the reason goes to the error
  // trace.
  auto loaded = director::Director::load(game_root, route);
  if (loaded) {
    replay.director = std::move(*loaded);
  } else {
    quor_base::trace::error_line(std::string(director_unavailable) + loaded.error());
  }
  const std::size_t cameras = replay.director ? replay.director->cameras.size() : 0;
  const std::size_t zones = replay.director ? replay.director->zones.size() : 0;
  // A scripted run with a replay capture time plays its replay by itself. A window-less run
  // starts it once a second more than that has been recorded (so that the playback runs that
  // long before it reaches the end), or at its last tick when it is bounded sooner, and ends it
  // once that much has played so that the race goes on. A run that draws starts it where its
  // drive ends, which its picture waits for anyway.
  const auto& diagnostics = settings::diagnostics();
  if (const auto* driving = app.world().resource<Driving>();
      diagnostics.replay_capture && *diagnostics.replay_capture > 0.0 && driving != nullptr && driving->script) {
    const std::uint64_t last = driving->script->tick_limit;
    // For a capture time of 4 s this is (4 + 1) / 0.016 = 312.5, rounded up to tick 313. With a
    // limit of 250 ticks the replay starts at 250 instead.
    const double at = std::ceil((*diagnostics.replay_capture + 1.0) / player::tick_seconds);
    replay.scripted_tick =
        driving->window_less && at < static_cast<double>(last) ? static_cast<std::uint64_t>(at) : last;
    replay.scripted_length = *diagnostics.replay_capture;
  }
  replay.stream.emplace(limits, data_dir / "replay-cache" / "replay.spool");
  // Read before the replay is moved into the world, after which the local one must not be used.
  const bool spool = replay.stream->spooled();
  auto& world = app.world();
  world.insert_resource(std::move(replay));
  // Shots already pending are kept when the resource exists.
  if (world.resource<PendingShots>() == nullptr) world.insert_resource(PendingShots{});
  quor_base::trace::line(install_line(spool, cameras, zones));
  // Ordered after the drive tick, so a sample shows the state that tick left and carries its
  // number.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::replay::record", [](quor_engine::ecs::World& w) {
       auto* r = w.resource_mut<Replay>();
       const auto* driving = w.resource<Driving>();
       if (r == nullptr || driving == nullptr) return;
       record(*r, *driving, w.resource_mut<PendingShots>());
     }).after(assembly::drive_tick_label);
  playback::install(app);
}

}  // namespace quor_app::replay
