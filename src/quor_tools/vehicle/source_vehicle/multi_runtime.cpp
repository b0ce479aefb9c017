#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "quor_tools/runtime/parallel.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"
#include "quor_tools/vehicle/deformation_parameters.hpp"
#include "quor_world/deformation/frame_writes.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/step/contact_record.hpp"
#include "quor_world/step/physical_world.hpp"
#include "quor_world/step/vehicle_world.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/frame/vehicle_manager.hpp"
#include "quor_world/vehicle/wheel/wheel_cast.hpp"
#include "quor_world/vehicle/wheel/wheel_contacts.hpp"

// Loading, ticking and reading the shared world. Every per-car job reads only shared data and
// writes only its own slot; results are joined in car order and pairs in (i, j) order, so the
// outcome never depends on how many threads ran them.
namespace quor_tools::source_vehicle::multi {
namespace {

namespace qw = quor_world;
namespace si = qw::standard_image;
namespace body = qw::body_record;
namespace cr = qw::contact_record;
using qw::word_record::get;
using qw::word_record::set;
using BodyRecord = qw::contact_groups::BodyRecord;
using ContactRecord = qw::contact_groups::ContactRecord;

// Each further car's entry of the body shape list: the word 0x10000.
constexpr qw::contact_groups::Shape car_shape{0, 0, 1, 0};
constexpr float unbounded = 3.4028235e38f;
// The room a car's kept contact lists take when they are made, at the world's first tick: a few
// track parts' worth of contacts, so that a race's first touches do not grow them later. A tick
// with more grows a list once, and it keeps that room.
constexpr std::size_t car_contact_room = 4 * body_geometry::max_track_contacts;

// A body held still at the pose of `at`: both poses taken, both velocities zero. The record's
// own island and chain links stay, since they belong to the world it is in.
void hold(BodyRecord& record, const BodyRecord& at) {
  set(record, body::physical_pose, get(at, body::physical_pose));
  set(record, body::published_pose, get(at, body::published_pose));
  set(record, body::angular_velocity, qw::Vec4{});
  set(record, body::linear_velocity, qw::Vec4{});
}

// Everything of a world into `to` but its contact pool, the frame's working arrays, which a
// copied manager never takes, and the first `cars` bodies, which each car's stage copies on its
// own thread.
void copy_but_pool(qw::grouped_physical_frame::Output& to, const qw::grouped_physical_frame::Output& from,
                   std::size_t cars) {
  to.manager = from.manager;
  const auto& bodies = from.groups.bodies;
  to.groups.bodies.resize(bodies.size());
  const auto first = static_cast<std::ptrdiff_t>(std::min(cars, bodies.size()));
  std::copy(bodies.begin() + first, bodies.end(), to.groups.bodies.begin() + first);
  to.groups.joints = from.groups.joints;
  to.groups.island_joints = from.groups.island_joints;
  to.groups.header = from.groups.header;
  to.summaries = from.summaries;
  to.frame_records = from.frame_records;
}

float length3(const qw::Vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

qw::Vec4 position(const BodyRecord& record) { return get(record, body::published_pose)[3]; }

// Asks for the cache lines of `record` ahead of their first read here (`Locality` as the
// processor's prefetch hint: 3 into every level, 2 not into the first): a record another thread
// wrote would otherwise come from that thread's core one line at a time as it is read. Changes
// nothing but timing.
template <int Locality>
void fetch_ahead(const BodyRecord& record) {
  constexpr std::uintptr_t line = 64;
  const auto first = reinterpret_cast<std::uintptr_t>(record.data()) & ~(line - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(record.data() + record.size());
  for (std::uintptr_t at = first; at < end; at += line) {
    __builtin_prefetch(reinterpret_cast<const void*>(at), 0, Locality);
  }
}

// The same for a record about to be written here: its lines are asked for to be owned, so that a
// record another thread has read since this one wrote it (its lines then shared) is not written
// one line at a time, each write waiting for the other copy to be dropped. Timing only.
void fetch_to_write(const BodyRecord& record) {
  constexpr std::uintptr_t line = 64;
  const auto first = reinterpret_cast<std::uintptr_t>(record.data()) & ~(line - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(record.data() + record.size());
  for (std::uintptr_t at = first; at < end; at += line) {
    __builtin_prefetch(reinterpret_cast<const void*>(at), 1, 3);
  }
}

// One car's stage result. The state is the car's own, which the stage worked on in place; the
// car's undo keeps what a failure puts back. Each car's result is written by the thread that runs
// its stage, so a list of them keeps each on cache lines of its own.
struct alignas(64) Staged {
  qw::vehicle_outer::State* state = nullptr;
  std::span<const ContactRecord> contacts;  // at most 4, in the car's own wheel contact pool
  qw::rectangle_cull::Cache hint;
  // A deforming car's registration, which the advance works on, and the body geometry that its
  // deformation is published into after it.
  std::optional<qw::deformation_world::Registration> registration;
  std::optional<body_geometry::BodyGeometry> geometry;
};

}  // namespace

std::size_t wheel_contact_pool(std::size_t cars) noexcept {
  return std::min<std::size_t>(std::max<std::size_t>(24 * cars, 64), 256);
}

std::uint32_t MultiRuntime::body_id(std::size_t car) const noexcept {
  if (car == 0) return 1;
  return static_cast<std::uint32_t>(track_parts_ + car + 1);
}

std::expected<MultiRuntime, std::string> MultiRuntime::load_deforming_on(const LoadRequest& request) {
  const std::size_t n = request.cars.size();
  if (n < 1 || n > max_cars) return fail("unsupported shared-world car count");
  auto props = entity_geometry::Props::read_route(request.game_root, request.route);
  if (!props) return fail(props.error().text());

  const CarLoad load = request.load_car ? request.load_car : CarLoad(&Runtime::load);
  MultiRuntime rt;
  rt.runtimes_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& entry = request.cars[i];
    QUOR_TRY(auto car, load(request.game_root, request.route, entry.car, entry.slot,
                                     first_identity + static_cast<std::uint32_t>(i)));
    QUOR_TRY(auto geometry, car.prepare_body_geometry_with(request.game_root, request.body_contacts, *props));
    if (request.deformation) {
      const auto parameters = deformation_parameters::read(*request.deformation);
      if (!parameters) return fail(parameters.error());
      QUOR_TRY(car.enable_deformation(request.game_root, geometry));
      QUOR_TRY(car.register_deformation_callbacks(parameters->registration_blocks(), 1));
    }
    QUOR_TRY(car.enable_lap_timing(request.game_root));
    if (request.impacts) car.set_body_impacts(*request.impacts);
    rt.geometries_.push_back(std::make_shared<body_geometry::BodyGeometry>(std::move(geometry)));
    rt.runtimes_.push_back(std::move(car));
  }

  rt.assemble();
  return rt;
}

MultiRuntime MultiRuntime::alone(Runtime car, std::optional<body_geometry::BodyGeometry> geometry) {
  MultiRuntime rt;
  // The car's breakable props, armed on its track, become the shared world's.
  rt.props_ = car.take_prop_world();
  rt.geometries_.push_back(geometry ? std::make_shared<body_geometry::BodyGeometry>(std::move(*geometry)) : nullptr);
  rt.runtimes_.push_back(std::move(car));
  rt.assemble();
  return rt;
}

void MultiRuntime::assemble() {
  const std::size_t n = runtimes_.size();
  // The first car's world becomes the shared one: its shapes, then one entry per further car.
  const auto& first = runtimes_[0].world();
  shapes_ = first.shapes;
  track_parts_ = shapes_.size() - 1;
  shapes_.insert(shapes_.end(), n - 1, car_shape);

  // Every car is an island of its own, and all of them form one active chain in car order.
  output_ = first.physical;
  auto& groups = output_.groups;
  groups.bodies.clear();
  for (std::size_t k = 0; k < n; ++k) {
    BodyRecord b = runtimes_[k].world().physical.groups.bodies.at(0);
    const auto link = static_cast<std::uint32_t>(k + 1);
    set(b, body::first_member, link);
    set(b, body::last_member, link);
    set(b, body::island_head, link);
    b[body::active_next.word()] = k + 1 < n ? link + 1 : 0u;
    b[body::active_previous.word()] = static_cast<std::uint32_t>(k);
    groups.bodies.push_back(b);
  }
  groups.island_joints.assign(n, {});
  groups.header.heads[0] = 1;
  groups.header.tails[0] = static_cast<std::uint32_t>(n);
  output_.summaries.clear();
  // Room for one summary a body, as every island has a head body of its own: this world becomes
  // the spare after the first tick and takes that tick's summaries in its own buffers.
  output_.summaries.reserve(n);
  output_.frame_records = 0;
  auto& manager = output_.manager;
  manager.effective.resize(n);
  manager.pairs.resize(n);
  // The wheel contacts come first; the callback's contacts fill the rest of the list.
  const std::size_t pool = wheel_contact_pool(n);
  groups.records.assign(4 * pool, ContactRecord{});
  manager.row_capacity = std::min<std::size_t>(4 * groups.records.size(), qw::grouped_physical_frame::max_rows);
  manager.rows.assign(manager.row_capacity, qw::impact_step::CompactRow{});

  // Every car of the route read the same reset lines: the first car's serve the world.
  reset_lines_ = runtimes_[0].reset_lines();
  // A tick's crossings: at most one a car.
  crossings_.reserve(n);

  undos_.resize(n);
  // A deforming car's work area takes room for its bounded lists now, before a race grows them.
  for (std::size_t k = 0; k < n; ++k) {
    if (!runtimes_[k].deformation_enabled()) continue;
    undos_[k].work.reserve(groups.records.size());
    // The words a frame keeps and the log of its lattice writes (each node's two vectors and each
    // edge's rest, a word and its value before each).
    undos_[k].room.reserve(qw::deformation_world::frame_writes::kept_words +
                           2 * (8 * qw::lattice_region::max_nodes + qw::lattice_region::max_edges));
  }
  wheel_pools_.resize(n);
  cast_memory_.resize(n);
  obstructions_.assign(n, Vec3{});
  counters_.assign(n, 0);
  speeds_.assign(n, 0.0f);
  retirements_.assign(n, std::nullopt);
  tracker_ = reset_line_crossing::Tracker::make(n);
  for (std::size_t k = 0; k < n; ++k) {
    const qw::Vec4 p = position(output_.groups.bodies[k]);
    tracker_.cars[k] = {qw::bits(p.x), qw::bits(p.y), qw::bits(p.z)};
  }
  initial_output_ = std::make_shared<const qw::grouped_physical_frame::Output>(output_);
  for (const auto& geometry : geometries_) {
    initial_geometries_.push_back(geometry ? std::make_shared<const body_geometry::BodyGeometry>(*geometry) : nullptr);
  }
  initial_shapes_ = std::make_shared<const std::vector<qw::contact_groups::Shape>>(shapes_);
}

Result MultiRuntime::enable_dynamic_props(const std::filesystem::path& game_root) {
  if (ticks_ != 0 || props_) return fail("dynamic props must be enabled once before the first tick");
  const Runtime& first = runtimes_.at(0);
  if (first.track().prop_boxes() == nullptr) return fail("dynamic props require prepared body geometry");
  QUOR_TRY(auto catalog, dynamic_props::Catalog::read(game_root, first.route(), *first.track().prop_boxes()));
  auto world = dynamic_props::PropWorld::make(std::move(catalog));
  // Armed on copies of the tracks, which replace the cars' only when every arming succeeded.
  std::vector<std::shared_ptr<track::Track>> tracks;
  for (const Runtime& car : runtimes_) {
    auto track = std::make_shared<track::Track>(car.track());
    if (auto armed = world.arm(*track); !armed) return fail(armed.error());
    tracks.push_back(std::move(track));
  }
  for (std::size_t i = 0; i < runtimes_.size(); ++i) runtimes_[i].tick_state().track = std::move(tracks[i]);
  // The pieces of every wheel a car may lose, made now rather than at the first launch.
  for (const Runtime& car : runtimes_) car.keep_loose_wheel_pieces(world.wheel_shapes);
  // The room the props' contacts and road depths take for every piece of the route and every
  // wheel and panel the cars may lose, taken now and by the tick's copy of the prop world as its
  // lists are made, rather than grown through the first race. A loose part is one shape: a
  // wheel's cylinder or a panel's box (8 vertices, 12 triangles).
  std::size_t loose = 0;
  for (const Runtime& car : runtimes_) loose += 4 + (car.panel_nodes() ? car.panel_nodes()->panels.size() : 0);
  const auto [wheel_triangles, wheel_vertices] = world.wheel_shapes.largest_mesh();
  const dynamic_props::RoomBounds bounds =
      world.room_bounds(runtimes_.size(), output_.groups.records.size(), loose, std::max<std::size_t>(wheel_triangles, 12),
                        std::max<std::size_t>(wheel_vertices, 8));
  world.keep_room(bounds);
  // The shared world grows by one body a part as they spawn, and its contact pool and rows with
  // them (as the prop world grows its capacities): both buffers of the world, and the frame's
  // working arrays when they are made, take that room now.
  const std::size_t joints = bounds.joints;
  const std::size_t spawned = bounds.pieces + bounds.loose;
  const std::size_t bodies = output_.groups.bodies.size() + spawned;
  const std::size_t contacts =
      std::max(output_.groups.records.size(),
               std::min(output_.groups.records.size() + 12 * spawned, dynamic_props::max_contact_capacity));
  const std::size_t rows = std::min(4 * contacts + 16 * joints, dynamic_props::max_row_capacity);
  for (qw::grouped_physical_frame::Output* kept : {&output_, &spare_output_}) {
    kept->groups.bodies.reserve(bodies);
    kept->groups.island_joints.reserve(bodies);
    kept->groups.joints.reserve(joints);
    kept->groups.records.reserve(contacts);
    kept->summaries.reserve(bodies);
    kept->manager.effective.reserve(bodies);
    kept->manager.pairs.reserve(bodies);
    kept->manager.rows.own().reserve(std::min(rows, 4 * contacts));
    kept->manager.room_bodies = bodies;
    kept->manager.room_contacts = contacts;
    kept->manager.room_rows = rows;
  }
  shapes_.reserve(shapes_.size() + bounds.parts);
  // The frame's working arrays go with the world from tick to tick, and their per-advance lists
  // trade storage with the world's: made now, with the same room.
  auto& scratch = output_.manager.working.get();
  scratch.records.reserve(contacts);
  scratch.summaries.reserve(bodies);
  scratch.marks.reserve(bodies);
  scratch.order.reserve(bodies);
  // A restart takes the loaded world again, with the same room to grow into.
  auto initial = std::make_shared<qw::grouped_physical_frame::Output>(*initial_output_);
  initial->manager.room_bodies = bodies;
  initial->manager.room_contacts = contacts;
  initial->manager.room_rows = rows;
  initial_output_ = std::move(initial);
  props_ = std::move(world);
  return {};
}

Result MultiRuntime::reset() {
  for (Runtime& car : runtimes_) {
    QUOR_TRY(car.reset());
    // A car alone rebuilds its deformed body from the loaded lattice at its next publication; here
    // the shared world gives each car its loaded body geometry back below, so nothing is left to
    // rebuild, and the car's first tick after the reset publishes as any other.
    if (car.deformation_enabled()) {
      TickState& state = car.tick_state();
      set(si::View(state.world.outer.image), si::field::rebuild_pending, std::uint8_t{0});
      if (state.registration) set(si::View(state.registration->image), si::field::rebuild_pending, std::uint8_t{0});
    }
  }
  output_ = *initial_output_;
  spare_agrees_from_ = spare_apart;
  shapes_ = *initial_shapes_;
  // A deformed body takes its loaded shape again.
  for (std::size_t i = 0; i < geometries_.size(); ++i) {
    if (initial_geometries_[i]) geometries_[i] = std::make_shared<body_geometry::BodyGeometry>(*initial_geometries_[i]);
  }
  if (props_) {
    std::vector<track::Track*> tracks;
    for (Runtime& car : runtimes_) tracks.push_back(car.tick_state().track.get());
    if (auto r = props_->reset(tracks); !r) return fail(r.error());
  }
  ticks_ = 0;
  callback_counters_ = {};
  total_contacts_ = 0;
  std::fill(obstructions_.begin(), obstructions_.end(), Vec3{});
  std::fill(counters_.begin(), counters_.end(), 0);
  std::fill(speeds_.begin(), speeds_.end(), 0.0f);
  pairs_.clear();
  prop_contacts_.clear();
  settle_times_.clear();
  std::fill(retirements_.begin(), retirements_.end(), std::nullopt);
  retired_now_.clear();
  crossings_.clear();
  tracker_ = reset_line_crossing::Tracker::make(runtimes_.size());
  for (std::size_t k = 0; k < runtimes_.size(); ++k) {
    const qw::Vec4 p = position(output_.groups.bodies[k]);
    tracker_.cars[k] = {qw::bits(p.x), qw::bits(p.y), qw::bits(p.z)};
  }
  return {};
}

Result MultiRuntime::add_loose_wheels(std::size_t car, const std::array<bool, 4>& wheels) {
  if (car >= runtimes_.size()) return fail("no such car");
  Runtime& rt = runtimes_[car];
  // Without a prop world a wheel that comes off has no piece to become and is only marked; with
  // one it is launched into the shared world as a loose wheel, and stays on when there is no room.
  auto& outer = rt.tick_state().world.outer;
  // The launch is called in place, so a wheel knocked off in a tick asks nothing of the heap
  // once its piece is kept.
  auto released = release_wheels(outer, wheels, [&](std::size_t wheel) -> std::expected<bool, std::string> {
    if (!props_ || rt.wheel_nodes() == nullptr) return true;
    QUOR_TRY(auto launch, rt.loose_wheel_launch(wheel, &props_->wheel_shapes));
    // A new body may grow the world's pool: the spare's is brought up to date as a whole.
    spare_agrees_from_ = spare_apart;
    return props_->add_wheel(output_, shapes_, car, wheel, std::move(launch.description), launch.pose,
                             launch.velocity, std::nullopt, launch.angular_velocity);
  });
  // The new bodies join the shared chain behind the cars: the car's record takes its links again.
  outer.head = output_.groups.bodies.at(car);
  return released;
}

std::expected<std::vector<dynamic_props::PostCar>, std::string> post_cars(
    std::span<const body_geometry::BodyGeometry* const> geometries, std::span<const BodyRecord> before,
    std::span<const BodyRecord> after) {
  if (geometries.size() != before.size() || geometries.size() != after.size()) {
    return fail("one body geometry and two body records per car are required");
  }
  std::vector<dynamic_props::PostCar> out;
  out.reserve(geometries.size());
  for (std::size_t i = 0; i < geometries.size(); ++i) {
    auto box = geometries[i]->car_box(after[i]);
    if (!box) return fail(std::string(box.error().text()));
    const qw::Vec4 from = position(before[i]);
    const qw::Vec4 to = position(after[i]);
    out.push_back({{box->axes, box->centre, box->half_extents}, {to.x - from.x, to.y - from.y, to.z - from.z, 0.0f}});
  }
  return out;
}

Result body_events(qw::vehicle_outer::State& state, std::span<const ContactRecord> records, std::uint32_t body,
                   const qw::Vec4& velocity, const qw::vehicle_world::ImpactSettings& impacts, float delta) {
  BodyEventBuffers buffers;
  return body_events(state, records, body, velocity, impacts, delta, buffers);
}

namespace {

// The body events on the image alone: the step record's prefix is left for the caller. With
// `whole`, the impacts damage a copy that the state takes only once every one succeeded; without,
// the state's image itself (the shared world puts back a car that fails).
// With `touching`, the indices of every record naming the body, only those records are read.
Result damage_from_impacts(qw::vehicle_outer::State& state, std::span<const ContactRecord> records, std::uint32_t body,
                           const qw::Vec4& velocity, const qw::vehicle_world::ImpactSettings& impacts, float delta,
                           BodyEventBuffers& buffers, bool whole,
                           std::optional<std::span<const std::uint32_t>> touching = std::nullopt) {
  if (touching) {
    body_impacts::collect_into(records, *touching, body, buffers.impacts);
  } else {
    body_impacts::collect_into(records, body, buffers.impacts);
  }
  const auto& found = buffers.impacts;
  if (found.empty()) return {};
  if (state.words.size() < 2) return fail("body impact requires owned damage RNG");
  std::vector<std::uint32_t>& image = whole ? buffers.image : state.image;
  if (whole) image.assign(state.image.begin(), state.image.end());
  auto random = static_cast<std::uint32_t>(state.words[qw::vehicle_outer::damage_random_word]);
  for (const body_impacts::Impact& impact : found) {
    auto outcome = qw::body_impact::calculate_in_place(image, velocity, body_impacts::world_impact(impact, delta),
                                                       impact.second ? 1u : 0u, impacts.parameters, impacts.kinds, random);
    if (!outcome) return fail(std::string(outcome.error().text()));
    random = outcome->random;
  }
  if (whole) state.image.swap(image);
  state.words[qw::vehicle_outer::damage_random_word] = random;
  return {};
}

}  // namespace

Result body_events(qw::vehicle_outer::State& state, std::span<const ContactRecord> records, std::uint32_t body,
                   const qw::Vec4& velocity, const qw::vehicle_world::ImpactSettings& impacts, float delta,
                   BodyEventBuffers& buffers) {
  QUOR_TRY(damage_from_impacts(state, records, body, velocity, impacts, delta, buffers, true));
  std::copy_n(state.image.begin(), si::prefix_words, state.record.prefix.begin());
  return {};
}

// A driven car's state word 7 becomes 6 (out), its drive flag (the event wheel word's low byte)
// cleared; whether it was driven.
bool take_out_image(std::span<std::uint32_t> image) {
  namespace hb = si::handling_block;
  const si::View view(image);
  if (get(view, si::in_image(hb::event_code)) != 7u) return false;
  set(view, si::in_image(hb::event_code), 6u);
  set(view, si::in_image(hb::event_wheel), get(view, si::in_image(hb::event_wheel)) & ~0xFFu);
  return true;
}

std::optional<ResetCrossing> reset_line_step(const reset_line_crossing::ResetLines& lines,
                                             std::array<std::uint32_t, 3>& last, const qw::Vec4& p,
                                             std::span<std::uint32_t> image, std::size_t car) {
  const qw::Vec4 from{qw::from_bits(last[0]), qw::from_bits(last[1]), qw::from_bits(last[2]), 1.0f};
  const qw::Vec4 move{p.x - from.x, p.y - from.y, p.z - from.z, 0.0f};
  const float d2 = move.x * move.x + move.y * move.y + move.z * move.z;
  if (std::isnan(d2) || d2 <= 0.001f) return std::nullopt;
  last = {qw::bits(p.x), qw::bits(p.y), qw::bits(p.z)};
  // A car that moved 5 m or more in one tick was placed, not driven across a line.
  if (!(d2 < 25.0f)) return std::nullopt;
  const auto hit = lines.first_hit({from.x, from.y, from.z}, {p.x, p.y, p.z});
  if (!hit) return std::nullopt;
  const auto& reset = lines.resets().at(hit->triangle);
  const std::uint8_t kind = reset ? reset->kind : std::uint8_t{255};
  if (kind == 255) return std::nullopt;
  const bool backwards = hit->normal[0] * move.x + hit->normal[1] * move.y + hit->normal[2] * move.z < 0.0f;
  if (kind == 2) take_out_image(image);
  return ResetCrossing{hit->triangle, kind, car, backwards};
}

std::span<const ContactRecord> MultiRuntime::tick_contacts() const {
  const auto& records = output_.groups.records;
  return std::span<const ContactRecord>(records).first(std::min<std::size_t>(total_contacts_, records.size()));
}

namespace {

// What a tick writes of a car's image: the prefix's tick spans, the deformation's lattice and the
// spans beyond it (`tick_upper`: the published effect, the strain ring and the handling block,
// which the body impacts' damage and the handling write). The other words are the car's
// construction, which a tick only reads. The lattice is written only by deforming frames, and the
// first frame of a tick hands back the words a frame may write as they were before it
// (deformation_world::take_back puts them back); the undo keeps the words of the spans beyond the
// lattice, one after another.
constexpr std::size_t lattice_words_begin = si::lattice_base / 4;
constexpr std::size_t lattice_words_end = (si::lattice_base + si::lattice_nodes * si::lattice_stride) / 4;
static_assert(si::prefix_words <= lattice_words_begin && 4 * lattice_words_end <= si::tick_upper::spans[0].begin);

// The image's words of the spans beyond the lattice into `kept`, and back.
void keep_upper(std::span<const std::uint32_t> image, std::vector<std::uint32_t>& kept) {
  kept.resize(si::tick_upper::words);
  auto out = kept.begin();
  for (const qw::word_record::Extent& span : si::tick_upper::spans) {
    out = std::copy(image.begin() + span.begin / 4, image.begin() + span.end / 4, out);
  }
}
void put_back_upper(std::span<const std::uint32_t> kept, std::span<std::uint32_t> image) {
  auto in = kept.begin();
  for (const qw::word_record::Extent& span : si::tick_upper::spans) {
    const std::size_t n = (span.end - span.begin) / 4;
    std::copy(in, in + static_cast<std::ptrdiff_t>(n), image.begin() + span.begin / 4);
    in += static_cast<std::ptrdiff_t>(n);
  }
}

// The step record's members besides its prefix, from `from` to `to`. The size check stops a member
// added to the record from being left out here unseen.
static_assert(sizeof(qw::vehicle_step::Record) == 14048, "keep every member of the step record");
void copy_all_but_prefix(const qw::vehicle_step::Record& from, qw::vehicle_step::Record& to) {
  to.driven_wheels = from.driven_wheels;
  to.wheel_grip_factors = from.wheel_grip_factors;
  to.scratch = from.scratch;
  to.equations = from.equations;
  to.lateral_slip = from.lateral_slip;
  to.lateral_limit = from.lateral_limit;
}

// Before a car's tick: what the tick may change, kept in `undo`. The image's prefix is kept by the
// step record's own copy, which the tick leaves alone; a writer between ticks that changed the
// image alone is caught up with here, whichever words it wrote. A deforming car's registration is
// told to hand back the image its first frame replaces.
void keep_undo(qw::vehicle_outer::State& car, std::optional<qw::deformation_world::Registration>& registration,
               TickUndo& undo) {
  const auto image = car.image.begin();
  if (!std::equal(car.record.prefix.begin(), car.record.prefix.end(), image)) {
    std::copy_n(image, si::prefix_words, car.record.prefix.begin());
  }
  keep_upper(car.image, undo.before.image);
  undo.before.words = car.words;
  undo.before.head = car.head;
  copy_all_but_prefix(car.record, undo.before.record);
  undo.replaced.clear();
  if (registration) {
    registration->replaced = &undo.replaced;
    registration->room = &undo.room;
    registration->work = &undo.work;
  }
}

// The end of a car's tick, whatever became of it: its registration hands nothing back any more,
// and the image handed back is let go.
void end_undo(std::optional<qw::deformation_world::Registration>& registration, TickUndo& undo) {
  if (registration) {
    registration->replaced = nullptr;
    registration->room = nullptr;
    registration->work = nullptr;
  }
  if (undo.room.capacity() == 0) undo.room.swap(undo.replaced);
  undo.room.clear();
  undo.replaced = {};
}

// A car whose tick failed, put back as it was before the tick.
void undo_tick(qw::vehicle_outer::State& car, const TickUndo& undo) {
  if (car.image.size() != si::image_words || undo.before.image.size() != si::tick_upper::words) return;
  // What the deformation's frames wrote first: some of those words lie in the prefix and the
  // spans beyond the lattice, which then go back as they were before the tick.
  qw::deformation_world::take_back(undo.replaced, car.image);
  std::copy_n(car.record.prefix.begin(), si::prefix_words, car.image.begin());
  put_back_upper(undo.before.image, car.image);
  car.words = undo.before.words;
  car.head = undo.before.head;
  copy_all_but_prefix(undo.before.record, car.record);
}

// A car whose tick succeeded: its step record's prefix is its image's again. The record's prefix
// was the image's before the tick, and the tick writes only the prefix's tick spans, so those
// alone are copied. Were a tick ever to write a word outside them, the next tick's `keep_undo`
// would still find the two apart and copy the whole prefix, and a failing tick is put back from
// the record's whole prefix: the spans decide only how much a good tick copies.
void keep_tick(qw::vehicle_outer::State& car) {
  const auto image = car.image.begin();
  const auto record = car.record.prefix.begin();
  for (const qw::word_record::Extent& span : si::tick_prefix::spans) {
    std::copy(image + span.begin / 4, image + span.end / 4, record + span.begin / 4);
  }
}

// One car's stage: its controls staged into its own state, its head block replaced by the shared
// world's body record, and its vehicle stage run against its own track with a fresh pool, all in
// place; what a failure must put back is kept in `undo` first.
std::expected<Staged, std::string> vehicle_stage(Runtime& car, const Controls& controls, const BodyRecord& record,
                                                 std::uint32_t shape_count, float delta,
                                                 const track::Track& track, const contact_surfaces::Surfaces& surfaces,
                                                 qw::rectangle_cull::Cache hint, TickUndo& undo,
                                                 qw::wheel_contacts::Pool& pool, qw::wheel_cast::Memory& memory) {
  qw::vehicle_outer::State& state = car.tick_state().world.outer;
  if (state.image.size() != si::image_words) return fail("inconsistent manager ownership");
  keep_undo(state, car.tick_state().registration, undo);
  QUOR_TRY(car.stage_in_place(controls));
  state.head = record;
  pool.records.assign(qw::vehicle_world::max_pool_plain, ContactRecord{});
  pool.used = 0;
  pool.shape_count = shape_count;
  const track::ChunkShapes shapes(track.chunks());
  qw::wheel_cast::TrackCast cast(track.population(), shapes, {surfaces.codes(), surfaces.mechanics()}, hint, &memory);
  const qw::vehicle_controls::Input input;
  const qw::vehicle_job::Services services{cast, input, surfaces.forces(), std::nullopt};
  if (auto out = qw::vehicle_manager::contacts_in_place(state, pool, services, delta, gravity); !out) {
    return fail(std::string(out.error().text()));
  }
  Staged staged;
  const std::size_t used = std::min(pool.used, pool.records.size());
  staged.contacts = std::span<const ContactRecord>(pool.records).first(used);
  staged.state = &state;
  staged.hint = hint;
  return staged;
}

// The prop box of the entry for contact `index`, made where the rising order puts it when the list
// has none.
std::size_t& prop_contact_at(PropContacts& list, std::size_t index) {
  const auto at = std::lower_bound(list.begin(), list.end(), index,
                                   [](const auto& entry, std::size_t i) { return entry.first < i; });
  if (at != list.end() && at->first == index) return at->second;
  return list.insert(at, {index, 0})->second;
}

// The callback's per-tick results.
struct Accumulated {
  std::vector<Vec3> obstructions;
  std::vector<std::uint64_t> counters;
  std::vector<CarPair> pairs;
  std::vector<std::optional<std::string>> errors;  // per car
  PropContacts prop_contacts;  // contact index to prop box
  std::vector<dynamic_props::Impact> prop_impacts;    // the route boxes the cars hit
  std::uint64_t calls = 0;
  std::uint64_t records = 0;

  // Empty again for a tick of `cars` cars, the room of every list kept.
  void reset(std::size_t cars) {
    obstructions.assign(cars, Vec3{});
    counters.assign(cars, 0);
    pairs.clear();
    errors.assign(cars, std::nullopt);
    prop_contacts.clear();
    prop_impacts.clear();
    calls = 0;
    records = 0;
  }
};

// What the bodies' contacts are worked out in on every call of the solver, kept from tick to tick.
struct ContactScratch {
  // One car's own part, on cache lines of its own, since each car's is written by the thread that
  // runs its stage or its share of the call.
  struct alignas(64) Car {
    qw::Result<body_geometry::PlacedPose> placed = qw::fail("car not placed");
    // Its track contacts of the last call, their room kept, and why they failed.
    std::vector<body_geometry::TrackContact> fixed;
    std::optional<std::string> error;
    entity_geometry::ContactCache cache;  // for the whole tick
    // The room its track contacts are found in, kept with the car's other lists on the thread
    // that works them out (a room lent by the track's shelf would come from any thread).
    track::ContactRoom track_room;
    // What its stage worked out ahead for the solver's first call: the body as the frame predicts
    // it before that call, the room it assumed for the call, and whether its hull, placement and
    // track contacts were found for that body and room.
    BodyRecord foreseen{};
    std::uint64_t room = 0;
    bool ready = false;
    // The step it predicted `foreseen` for, when it predicted one: the advance takes the prediction
    // when `predicts_to` finds the body it predicts gives it.
    float delta = 0.0f;
    bool predicted = false;

    // Nothing foreseen: the car's stage starts with this, on its own thread.
    void forget() {
      ready = false;
      predicted = false;
    }
  };
  std::vector<Car> cars;
  // Per car, what the calling thread's callback writes, apart from the lines the cars' threads
  // write: whether the advance took the car's prediction for its body (which then is `foreseen`
  // to the bit), and whether the call works its geometry out anew. Written on a car's line, these
  // would make the car's next stage take that line back from the calling thread.
  std::vector<std::uint8_t> taken;
  std::vector<std::uint8_t> fresh;
  std::vector<bool> awake;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  // Per car pair of the call, the room its manifold is found and left in, kept, and the outcome.
  // Made for every pair the cars can form, each with room for a manifold's most contacts, when the
  // first pair is tested.
  std::vector<qw::packed_contacts::Room> manifolds;
  // The candidate triangles' lists the pair tests work in, one test after another, each pair's
  // room lending them in turn: room for the most triangles of any car's hull, made as the
  // hulls are.
  std::vector<std::uint64_t> pair_overlapping;
  std::vector<std::uint64_t> pair_visited;
  std::vector<qw::Result<void>> manifold_results;
  std::vector<dynamic_props::CarHull> hulls_of_cars;
  std::optional<std::uint64_t> first_room;  // the room the solver's last first call left

  // Every car's part there for `n` cars, before a tick's stage fills any of them; no prediction
  // taken yet. Each car's stage forgets what its car foresaw (`Car::forget`) on its own thread.
  void prepare(std::size_t n) {
    prepare_kept(n);
    std::fill(taken.begin(), taken.end(), std::uint8_t{0});
  }
  // The same, keeping what was foreseen.
  void prepare_kept(std::size_t n) {
    if (taken.size() < n) taken.resize(n, 0);
    if (fresh.size() < n) fresh.resize(n, 0);
    if (cars.size() < n) {
      cars.resize(n);
      for (Car& car : cars) {
        car.fixed.reserve(car_contact_room);
        car.track_room.make_ready();
      }
    }
  }
};

// Car `i`'s hull in the world built in its kept buffers, its placement, and, when it is awake, its
// contacts with the track's walls, route props and archive chunks with room for `remaining`
// records, into its kept list; why those contacts failed, if they did. The same for the solver's
// calls and for the stage that works them out ahead.
std::optional<std::string> car_geometry(const body_geometry::BodyGeometry& geometry, const track::Track& track,
                                        const contact_surfaces::Surfaces& surfaces, const BodyRecord& body,
                                        std::uint64_t remaining, HullBuffers& kept, ContactScratch::Car& mine) {
  kept.error.reset();
  if (auto r = geometry.hull_world_triangles_into(body, kept.points, kept.triangles); !r) {
    kept.error = std::string(r.error().text());
  } else {
    kept.hull.rebuild(kept.triangles);
  }
  mine.placed = geometry.placed(body);
  mine.fixed.clear();
  if (body[body::chain.word()] == qw::contact_groups::none) return std::nullopt;
  if (auto r = geometry.contacts_with_props_into(track, body, 1, remaining, surfaces, &mine.cache, mine.track_room,
                                                  mine.fixed);
      !r) {
    return std::move(r.error());
  }
  return std::nullopt;
}

// The bodies' contacts with each other, asked for by the solver: car i's body against car j's
// hull for every pair i < j in order.
// What the solver asks of the bodies each time it needs their contacts: each car's body against
// the track's boundary walls, route props and archive chunks, then car i's body against car j's
// hull for every pair i < j in order.
class CarContacts final : public qw::grouped_physical_frame::GeometryProvider {
 public:
  // One entry per car of each list; `pool` is the length of the world's contact list.
  struct Car {
    const body_geometry::BodyGeometry* geometry = nullptr;
    const track::Track* track = nullptr;
    const contact_surfaces::Surfaces* surfaces = nullptr;
    std::uint32_t id = 0;
  };

  // `hulls`: one kept buffer a car, which its hull is built in on every call; `acc` is emptied
  // for this tick and takes its results; `scratch` is worked in.
  CarContacts(std::span<const Car> cars, const dynamic_props::PropWorld* props, std::size_t pool, bool parallel,
              std::vector<HullBuffers>& hulls, Accumulated& accumulated, ContactScratch& scratch)
      : acc(accumulated), cars_(cars), props_(props), pool_(pool), parallel_(parallel), hulls_(hulls), scratch_(scratch) {
    if (hulls_.size() < cars_.size()) hulls_.resize(cars_.size());
    acc.reset(cars_.size());
    scratch_.prepare_kept(cars_.size());
    // The advance's prediction compares each body with the prediction its stage made and takes
    // it, written on the car's thread: asked for now, it arrives during the advance's checks.
    for (std::size_t i = 0; i < cars_.size() && i < scratch_.cars.size(); ++i) {
      const ContactScratch::Car& car = scratch_.cars[i];
      if (car.predicted) fetch_ahead<3>(car.foreseen);
    }
  }

  Accumulated& acc;

  [[nodiscard]] qw::Result<void> contacts(std::span<const BodyRecord> bodies, std::uint64_t remaining,
                                          std::vector<ContactRecord>& out) override {
    ++acc.calls;
    const std::size_t n = cars_.size();
    std::fill(acc.obstructions.begin(), acc.obstructions.end(), Vec3{});
    std::fill(acc.counters.begin(), acc.counters.end(), 0);
    acc.pairs.clear();
    acc.prop_contacts.clear();
    acc.prop_impacts.clear();
    if (bodies.size() < n) return {};
    // The records this call appended, behind those the world already holds.
    const std::size_t before = out.size();
    const auto added = [&] { return static_cast<std::uint64_t>(out.size() - before); };
    // A car at rest that has fallen asleep takes no contacts from here: the solver asks only
    // for the awake bodies' contacts.
    std::vector<bool>& awake = scratch_.awake;
    awake.assign(n, false);
    for (std::size_t i = 0; i < n; ++i) awake[i] = bodies[i][body::chain.word()] != qw::contact_groups::none;

    // Each car against the track, limited by the room left; a normal that pushes the car more
    // sideways than up is an obstruction. Each car's hull in the world is built in its kept
    // buffers for the car-pair tests below, and each car placed once for all its pair tests.
    std::vector<HullBuffers>& hulls = hulls_;
    std::vector<ContactScratch::Car>& mine = scratch_.cars;
    // A car's stage worked all three out ahead for the body and room it foresaw: in the first call
    // they stand when the body is that body to the bit and the room that room, and the contact
    // cache is as that call would have left it. Any other car's cache starts the tick empty.
    std::size_t anew = 0;
    for (std::size_t i = 0; i < n; ++i) {
      ContactScratch::Car& car = mine[i];
      const bool foreseen =
          first_ && car.ready && car.room == remaining && (scratch_.taken[i] || car.foreseen == bodies[i]);
      scratch_.fresh[i] = !foreseen;
      if (!foreseen) {
        if (first_) car.cache.clear();
        ++anew;
      }
    }
    if (first_) scratch_.first_room = remaining;
    first_ = false;
    parallel::each(n, parallel_ && anew > 1, [&](std::size_t i) {
      if (!scratch_.fresh[i]) return;
      mine[i].error = car_geometry(*cars_[i].geometry, *cars_[i].track, *cars_[i].surfaces, bodies[i], remaining,
                                   hulls[i], mine[i]);
    });
    for (std::size_t i = 0; i < n; ++i) {
      if (mine[i].error) {
        if (!acc.errors[i]) acc.errors[i] = mine[i].error;
        continue;
      }
      const qw::Vec4 centre = position(bodies[i]);
      for (const body_geometry::TrackContact& c : mine[i].fixed) {
        if (added() >= remaining) break;
        ContactRecord r = c.record;
        set(r, cr::body_a, static_cast<std::uint32_t>(i + 1));
        set(r, cr::shape_a, cars_[i].id);
        qw::Vec4 normal = get(r, cr::normal);
        const qw::Vec4 point = get(r, cr::point);
        const qw::Vec4 towards{centre.x - point.x, centre.y - point.y, centre.z - point.z, 0.0f};
        if (normal.x * towards.x + normal.y * towards.y + normal.z * towards.z < 0.0f) normal = -normal;
        if (normal.y < 0.1f) {
          Vec3& o = acc.obstructions[i];
          o = {o[0] + normal.x, o[1] + normal.y, o[2] + normal.z};
        }
        // Where the record lands in the world's contact list.
        if (c.prop) {
          const std::size_t index = pool_ - remaining + added();
          // The indices rise with the records appended, so the list stays in order; an index met
          // again takes its last box, as the map this list replaced did.
          if (acc.prop_contacts.empty() || acc.prop_contacts.back().first < index) {
            acc.prop_contacts.emplace_back(index, *c.prop);
          } else {
            prop_contact_at(acc.prop_contacts, index) = *c.prop;
          }
          if (props_ != nullptr) acc.prop_impacts.push_back({index, dynamic_props::identity_of(r), *c.prop, i});
        }
        ++acc.counters[i];
        out.push_back(r);
      }
    }

    for (std::size_t i = 0; i < n; ++i) {
      if (hulls[i].error && !acc.errors[i]) acc.errors[i] = hulls[i].error;
    }
    auto& pairs = scratch_.pairs;
    pairs.clear();
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = i + 1; j < n; ++j) {
        if (!acc.errors[i] && !acc.errors[j] && awake[i] && awake[j] && hulls[j].hull.usable()) pairs.emplace_back(i, j);
      }
    }
    // As `car_contacts_hull` of car i's body against car j's hull, with car i placed once, into
    // the pair's kept room.
    auto& rooms = scratch_.manifolds;
    const std::size_t all = n * (n - 1) / 2;
    if (rooms.size() < pairs.size()) [[unlikely]] {
      rooms.resize(std::max(all, pairs.size()));
      for (auto& r : rooms) r.contacts.reserve(qw::contact_manifold::max_contacts);
    }
    // Room for every pair the cars can form in touch (the commit gives the runtime's list, which
    // trades places with this one, as much).
    if (acc.pairs.capacity() < all) [[unlikely]] acc.pairs.reserve(all);
    {
      std::size_t most = 0;
      for (std::size_t j = 0; j < n; ++j) {
        if (hulls[j].hull.usable()) most = std::max(most, hulls[j].hull.shape.triangles.size());
      }
      most = std::min<std::size_t>(most, qw::packed_candidates::max_budget);
      if (scratch_.pair_overlapping.capacity() < most) [[unlikely]] scratch_.pair_overlapping.reserve(most);
      if (scratch_.pair_visited.capacity() < most) [[unlikely]] scratch_.pair_visited.reserve(most);
    }
    const auto manifold = [&](std::size_t k, std::uint64_t room) -> qw::Result<void> {
      const auto [i, j] = pairs[k];
      rooms[k].contacts.clear();
      if (room == 0 || !hulls[j].hull.usable()) return {};
      const auto& placed = mine[i].placed;
      if (!placed) return std::unexpected(placed.error());
      // Most pairs are far apart, which the test tells first and finds nothing: told here, the pair's
      // room lends no candidate lists and is not called for. The room's contacts stay cleared.
      if (body_geometry::apart(hulls[j].hull.shape.bounds, placed->min, placed->max)) return {};
      // The lists are the candidates' working room only, read by no one after the test.
      qw::packed_candidates::Collected& candidates = rooms[k].candidates;
      candidates.overlapping.swap(scratch_.pair_overlapping);
      candidates.visited.swap(scratch_.pair_visited);
      auto found = cars_[i].geometry->car_contacts_hull_into(*placed, hulls[j].hull, room, rooms[k]);
      candidates.overlapping.swap(scratch_.pair_overlapping);
      candidates.visited.swap(scratch_.pair_visited);
      return found;
    };
    // The pair tests are small next to a fork-join: they run on the calling thread.
    auto& precomputed = scratch_.manifold_results;
    parallel::map_into(precomputed, pairs.size(), false, [&](std::size_t k) { return manifold(k, remaining); });

    for (std::size_t k = 0; k < pairs.size(); ++k) {
      const auto [i, j] = pairs[k];
      const std::uint64_t room = remaining - added();
      if (room == 0) break;
      qw::Result<void>& found = precomputed[k];
      const std::vector<qw::contact_manifold::Contact>& contacts = rooms[k].contacts;
      if (room < 16 || (found && contacts.size() > room)) found = manifold(k, room);
      if (!found) {
        if (!acc.errors[i]) acc.errors[i] = std::string(found.error().text());
        continue;
      }
      CarPair pair{i, j, {}};
      for (const auto& c : contacts) {
        if (added() >= remaining) break;
        ContactRecord r{};
        set(r, cr::body_a, static_cast<std::uint32_t>(i + 1));
        set(r, cr::body_b, static_cast<std::uint32_t>(j + 1));
        set(r, cr::fixed, std::uint8_t{0});
        set(r, cr::tag, std::uint8_t{1});
        set(r, cr::shape_a, cars_[i].id);
        set(r, cr::shape_b, cars_[j].id);
        set(r, cr::depth, c.depth);
        set(r, cr::limit, unbounded);
        set(r, cr::point, c.point);
        set(r, cr::normal, c.normal);
        set(r, cr::feature, c.reversed);
        // The manifold's normal points from car i into car j's hull: car i is pushed against it.
        const qw::Vec4 push = c.signed_normal();
        pair.push = {pair.push[0] - push.x, pair.push[1] - push.y, pair.push[2] - push.z};
        ++acc.counters[i];
        ++acc.counters[j];
        out.push_back(r);
      }
      if (!contacts.empty()) acc.pairs.push_back(pair);
    }
    // The cars' hulls against the props' pieces.
    if (props_ != nullptr && added() < remaining) {
      auto& hulls_of_cars = scratch_.hulls_of_cars;
      hulls_of_cars.clear();
      for (std::size_t i = 0; i < n; ++i) {
        if (!acc.errors[i] && awake[i]) hulls_of_cars.push_back({cars_[i].geometry, i, cars_[i].id});
      }
      qw::packed_contacts::PackedContactControls settings;
      settings.max_contacts = body_geometry::max_track_contacts;
      settings.triangle_budget = body_geometry::max_world_triangles;
      settings.directions = cars_[0].geometry->directions;
      auto more = props_->contacts(*cars_[0].track, *cars_[0].surfaces, bodies, hulls_of_cars, settings,
                                   remaining - added(), parallel_, out);
      if (!more) {
        failure = more.error();
        return qw::fail("prop contacts failed");
      }
    }
    acc.records = added();
    return {};
  }

  // The prediction a car's stage made of its body, when it made it from `before` to the bit for
  // this step: the frame takes it instead of predicting the body again on the calling thread.
  [[nodiscard]] const BodyRecord* predicted(std::size_t body, const BodyRecord& before, float delta) override {
    if (body >= cars_.size()) return nullptr;
    ContactScratch::Car& car = scratch_.cars[body];
    // Compared with the prediction itself, not with the body it was made from: the body the car's
    // thread wrote is then not read here a second time.
    if (!car.predicted || std::bit_cast<std::uint32_t>(car.delta) != std::bit_cast<std::uint32_t>(delta) ||
        !qw::grouped_physical_frame::predicts_to(before, car.foreseen)) {
      return nullptr;
    }
    scratch_.taken[body] = 1;
    return &car.foreseen;
  }

  // The prop world's own message when its contacts failed the advance.
  std::optional<std::string> failure;

 private:
  std::span<const Car> cars_;
  const dynamic_props::PropWorld* props_;
  std::size_t pool_ = 0;
  bool parallel_;
  std::vector<HullBuffers>& hulls_;
  ContactScratch& scratch_;
  bool first_ = true;  // no call has been answered yet
};

}  // namespace

// What one tick carries from stage to stage: each car's state as its stages leave it (none for a
// car that stands this tick), why it stands, the pose it is held at, and the advanced world with
// the callback's results and the props' step, all on copies until the commit.
struct MultiRuntime::TickWork {
  std::size_t n = 0;
  std::vector<std::uint32_t> ids;
  float delta = 0.0f;
  bool spread = false;
  // Each car's small slots (its error, flags and body event buffers) sit on cache lines of their
  // own: they are written by the car's thread, and neighbouring cars run on different threads.
  std::vector<OwnLines<std::optional<std::string>>> errors;
  std::vector<std::optional<Staged>> states;
  // Each car's on cache lines of its own: written by the thread of the car's stage.
  std::vector<OwnLines<BodyRecord>> held;
  qw::grouped_physical_frame::Output next;
  std::size_t wheel_contacts = 0;  // the wheel contacts leading the world's contact list
  std::uint64_t total = 0;         // the contact records the advance counted
  Accumulated acc;
  // The props' step works on this second prop world, kept from tick to tick: the commit swaps it
  // with the world's, so each keeps its room for the next step's copy.
  std::optional<dynamic_props::PropWorld> props;
  bool props_stepped = false;  // whether this tick's props' step ran into `props`
  std::vector<qw::contact_groups::Shape> shapes;
  std::vector<std::uint32_t> disabled;
  std::vector<OwnLines<std::uint8_t>> timed;  // per car, whether its lap timing advanced into its kept lap buffers
  // Per car, whether its state is worked on in this tick.
  std::vector<OwnLines<std::uint8_t>> touched;

  // Scratch of the stages, kept with the rest: the cars' stage results, the callback's parties
  // and lists, the deforming cars' registrations, the body events' failures and the cars the
  // commit retires.
  std::vector<std::optional<std::expected<Staged, std::string>>> staged;
  std::vector<CarContacts::Car> parties;
  ContactScratch contacts;
  std::vector<qw::deformation_world::Registration*> registrations;
  std::vector<OwnLines<BodyEventBuffers>> body_buffers;  // per car
  // Per car, the indices of the tick's contact records that name its body, in record order:
  // gathered once on the calling thread, whose advance wrote the records, so that each car's end
  // reads its own few records instead of every record of the tick crossing to its thread.
  std::vector<OwnLines<std::vector<std::uint32_t>>> touching;
  std::vector<std::size_t> queued;
  std::vector<body_impacts::Impact> impacts;  // one car's impacts at a time, after the commit
  std::vector<WheelHit> hits;

  // Ready for a tick of `cars` cars with body ids `id`: nothing of the last tick is left but the
  // room of its lists.
  template <class Id>
  void begin(std::size_t cars, Id id) {
    n = cars;
    ids.resize(cars);
    for (std::size_t i = 0; i < cars; ++i) ids[i] = id(i);
    delta = 0.0f;
    spread = false;
    // Each car's own slots are emptied by its stage, on its own thread (`empty_car`).
    errors.resize(cars);
    states.resize(cars);
    held.resize(cars);
    wheel_contacts = 0;
    total = 0;
    props_stepped = false;
    disabled.clear();
    timed.resize(cars);
    touched.resize(cars);
    if (impacts.capacity() < car_contact_room) impacts.reserve(car_contact_room);
    if (hits.capacity() < car_contact_room) hits.reserve(car_contact_room);
  }

  // Car i's slots as a tick starts: no error, no state, neither worked on nor timed.
  void empty_car(std::size_t i) {
    errors[i].value.reset();
    states[i].reset();
    timed[i].value = 0;
    touched[i].value = 0;
  }

  // Car i stands this tick for `error`, unless it stands already.
  void drop(std::size_t i, const std::optional<std::string>& error) {
    if (!errors[i].value) errors[i].value = error;
    states[i].reset();
  }
};

MultiRuntime::KeptWork::KeptWork() noexcept = default;
MultiRuntime::KeptWork::KeptWork(const KeptWork&) noexcept {}
MultiRuntime::KeptWork::KeptWork(KeptWork&&) noexcept = default;
MultiRuntime::KeptWork& MultiRuntime::KeptWork::operator=(const KeptWork& other) noexcept {
  if (this != &other) work_.reset();
  return *this;
}
MultiRuntime::KeptWork& MultiRuntime::KeptWork::operator=(KeptWork&&) noexcept = default;
MultiRuntime::KeptWork::~KeptWork() = default;

MultiRuntime::TickWork& MultiRuntime::KeptWork::get() {
  if (!work_) work_ = std::make_unique<TickWork>();
  return *work_;
}

Result MultiRuntime::tick(std::span<const Controls> controls) {
  const std::size_t n = runtimes_.size();
  if (controls.size() != n) return fail("one control set per car is required");
  TickWork& work = work_.get();
  work.begin(n, [&](std::size_t i) { return body_id(i); });
  // A field of one or two cars is worked on the calling thread: handing its cars out costs more
  // than the workers give back; from three cars on, one fork-join a stage gains more than it costs.
  work.spread = parallel_ && n > 2;

  // The cars are worked on in their own states: a tick that fails puts every one back.
  auto working = stage_cars(controls, work);
  if (!working) {
    roll_back(work);
    return std::unexpected(working.error());
  }
  Result advanced = advance_world(std::move(*working), work);
  if (advanced) advanced = step_props(work);
  if (!advanced) {
    roll_back(work);
    return advanced;
  }
  finish_cars(work);
  commit(work);
  settle_loose_panels();
  cross_reset_lines();
  return knock_off_wheels(work.ids);
}

std::expected<qw::grouped_physical_frame::Output, std::string> MultiRuntime::stage_cars(
    std::span<const Controls> controls, TickWork& work) {
  const std::size_t n = work.n;
  // The world's copy for this tick is made in the buffers of the world the last tick replaced.
  // Its contact pool is that world's where it still equals this one's (from `spare_agrees_from_`
  // on): of the rest the stage overwrites the front with the wheel contacts and only what lies
  // between those and that index is copied, below. Any other spare takes the whole pool.
  qw::grouped_physical_frame::Output working = std::move(spare_output_);
  const std::size_t agrees_from = spare_agrees_from_;
  spare_agrees_from_ = spare_apart;
  const bool pool_kept = agrees_from != spare_apart && working.groups.records.size() == output_.groups.records.size();
  copy_but_pool(working, output_, n);
  if (!pool_kept) working.groups.records = output_.groups.records;
  // The frame's working arrays go on with the world from tick to tick: a copy starts without
  // them, so the two buffers would each make and grow their own.
  working.manager.working.borrow(output_.manager.working);
  // With props the world wakes round the first car.
  if (props_ && prop_anchor_ && !working.groups.bodies.empty()) {
    working.manager.sleep_reference = qw::grouped_physical_frame::SleepReference{position(output_.groups.bodies[0]), 1.0f};
  } else {
    working.manager.sleep_reference.reset();
  }
  work.delta = working.manager.delta;
  const auto wheel_shapes = static_cast<std::uint32_t>(qw::vehicle_world::leading_wheel_shapes(shapes_));

  // Each car's hull, placement and track contacts depend on its body after its stage alone: on the
  // pool its stage works them out ahead, on the same thread, for the body the frame will predict
  // and the room the solver's first call left in the last tick, which saves the call a fork-join.
  // The callback takes them when its body and room are those to the bit. On the calling thread
  // alone there is nothing to save.
  const bool foresee = work.spread && has_body_geometry() && work.contacts.first_room.has_value();
  const std::uint64_t room = work.contacts.first_room.value_or(0);
  if (has_body_geometry()) {
    work.contacts.prepare(n);
    if (hulls_.size() < n) hulls_.resize(n);
  }
  const auto foresee_geometry = [&](std::size_t i, const BodyRecord& staged_body) {
    ContactScratch::Car& mine = work.contacts.cars[i];
    mine.foreseen = staged_body;
    if (mine.foreseen[body::chain.word()] != qw::contact_groups::none) {
      if (!qw::grouped_physical_frame::predict_body(mine.foreseen, work.delta)) return;
      // The advance takes this prediction when the body it predicts gives it, so the prediction is
      // not worked out again on the calling thread.
      mine.delta = work.delta;
      mine.predicted = true;
    }
    mine.room = room;
    mine.cache.clear();
    const Runtime& car = runtimes_[i];
    mine.error = car_geometry(*geometries_[i], car.track(), car.surface_table(), mine.foreseen, room, hulls_[i], mine);
    mine.ready = true;
  };

  // Each car's stage, then, on the same thread, what the car's own slots take of it: a car whose
  // stage failed is put back at once and held where it was; a deforming car's registration
  // borrows the staged image for the advance (between ticks the registration keeps no image of
  // its own, so taking it copies none). Only the wheel contacts are joined after the fork-join.
  // Everything a car's stage writes, its slots emptied, its body copied into the tick's world,
  // is written on the car's own thread, which its end of the tick and its next stage run on too:
  // written on the calling thread, those lines would cross to the car's thread and back each tick.
  auto& staged = work.staged;
  staged.resize(n);
  const bool geometry = has_body_geometry();
  parallel::each(n, work.spread, [&](std::size_t i) {
    work.empty_car(i);
    // What the car foresaw in the last tick is forgotten on its own thread, which writes the rest
    // of its part too.
    if (geometry) work.contacts.cars[i].forget();
    staged[i].reset();
    // The car's body in the tick's world is written once: its staged head block, or its body of
    // the last world held still. The stage reads the last world's body itself.
    if (!retirements_[i]) {
      Runtime& car = runtimes_[i];
      staged[i] = vehicle_stage(car, controls[i], output_.groups.bodies[i], wheel_shapes, work.delta, car.track(),
                                car.surface_table(), car.tick_state().hint, undos_[i], wheel_pools_[i].value,
                                cast_memory_[i].value);
      if (foresee && *staged[i]) foresee_geometry(i, (*staged[i])->state->head);
    }
    if (!staged[i] || !*staged[i]) {
      if (staged[i]) {
        undo_tick(runtimes_[i].tick_state().world.outer, undos_[i]);
        work.errors[i].value = staged[i]->error();
      }
      work.held[i].value = retirements_[i] ? retirements_[i]->pose : output_.groups.bodies[i];
      working.groups.bodies[i] = output_.groups.bodies[i];
      hold(working.groups.bodies[i], work.held[i].value);
      return;
    }
    work.touched[i].value = 1;
    Staged& s = **staged[i];
    working.groups.bodies[i] = s.state->head;
    work.held[i].value = output_.groups.bodies[i];
    // A restart from the grid, or a command between ticks, leaves the car's registration holding a
    // copy of its image, which the shared world never reads (the staged image takes its place
    // below): emptied first, so the copy taken here asks nothing of the heap in the restart's first
    // tick either. Between ticks the registration then holds no image, as after any other tick.
    auto& registration = runtimes_[i].tick_state().registration;
    if (registration) registration->image.clear();
    s.registration = registration;
    if (s.registration) s.registration->image.swap(s.state->image);
    work.states[i] = std::move(s);
  });

  // The bodies the cars' threads wrote, which the advance's checks read first on this thread:
  // asked for now, they arrive while the wheel contacts are joined.
  if (work.spread) {
    for (std::size_t i = 0; i < n; ++i) fetch_ahead<2>(working.groups.bodies[i]);
  }
  // Joined in car order into the shared wheel contact list.
  const std::size_t pool = wheel_contact_pool(n);
  std::size_t c = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (staged[i] && c + 4 > pool) return fail("shared wheel contact pool exhausted");
    if (!work.states[i]) continue;
    for (const ContactRecord& contact : work.states[i]->contacts) {
      // The car's own record, as the single-car world carries it: whatever the slot held last
      // tick (another car's wheel, a body contact) has no part in it.
      ContactRecord& slot = working.groups.records.at(c);
      slot = contact;
      set(slot, cr::body_a, static_cast<std::uint32_t>(i + 1));
      set(slot, cr::shape_a, work.ids[i]);
      ++c;
    }
  }
  work.wheel_contacts = c;
  if (pool_kept && c < agrees_from) {
    const auto from = output_.groups.records.begin();
    std::copy(from + static_cast<std::ptrdiff_t>(c), from + static_cast<std::ptrdiff_t>(agrees_from),
              working.groups.records.begin() + static_cast<std::ptrdiff_t>(c));
  }
  return working;
}

Result MultiRuntime::advance_world(qw::grouped_physical_frame::Output working, TickWork& work) const {
  const std::size_t n = work.n;
  const std::size_t c = work.wheel_contacts;
  if (!has_body_geometry()) return advance_plain(std::move(working), work);
  auto& parties = work.parties;
  parties.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    parties[i] = {geometries_[i].get(), &runtimes_[i].track(), &runtimes_[i].surface_table(), work.ids[i]};
  }
  CarContacts callback(parties, props_ ? &*props_ : nullptr, working.groups.records.size(), work.spread, hulls_,
                       work.acc, work.contacts);
  // Deforming cars deform inside the advance, each on its own copy of its registration; the
  // bodies after the cars (loose wheels and panels) are rigid.
  auto& registrations = work.registrations;
  // One a body: the props' parts lengthen the list up to the room the world was given.
  if (registrations.capacity() < output_.manager.room_bodies) registrations.reserve(output_.manager.room_bodies);
  registrations.assign(std::max(n, working.groups.bodies.size()), nullptr);
  bool deforming = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (work.states[i] && work.states[i]->registration) {
      registrations[i] = &*work.states[i]->registration;
      deforming = true;
    }
  }
  auto advanced = qw::physical_world::advance_counted(
      std::move(working), std::nullopt, c, shapes_, c, &callback,
      deforming ? qw::physical_world::Registrations(registrations) : qw::physical_world::Registrations{});
  if (!advanced) return fail(callback.failure.value_or(std::string(advanced.error().text())));
  // A deforming car keeps what its frames did to its body: its state takes the image back.
  for (std::size_t i = 0; i < n; ++i) {
    if (!work.states[i] || !work.states[i]->registration) continue;
    auto& state = *work.states[i]->state;
    auto& registration = *work.states[i]->registration;
    state.image.swap(registration.image);
    registration.image = {};
  }
  work.next = std::move(advanced->world);
  work.total = std::min<std::uint64_t>(advanced->count, work.next.groups.records.size());
  return {};
}

Result MultiRuntime::advance_plain(qw::grouped_physical_frame::Output working, TickWork& work) const {
  // Cars without body geometry meet nothing but the ground under their wheels: the advance asks
  // for no body contacts.
  const std::size_t n = work.n;
  const std::size_t c = work.wheel_contacts;
  auto advanced = qw::physical_world::advance_counted(std::move(working), std::nullopt, c, shapes_, c, nullptr, {});
  if (!advanced) return fail(std::string(advanced.error().text()));
  work.next = std::move(advanced->world);
  work.total = std::min<std::uint64_t>(c, work.next.groups.records.size());
  work.acc.reset(n);
  return {};
}

Result MultiRuntime::step_props(TickWork& work) const {
  // The props' step on a copy of the prop world and of the shape list, committed with the rest,
  // so that a tick that fails leaves the props as they were; each copy is made in the room of the
  // one the last step replaced.
  if (!props_) return {};
  if (work.props) {
    *work.props = *props_;
  } else {
    work.props = props_;
    // The copy's lists take the room the props were enabled with, as the world's did.
    if (const auto& bounds = work.props->kept_room()) work.props->keep_room(*bounds);
  }
  work.props_stepped = true;
  if (work.shapes.capacity() < shapes_.capacity()) work.shapes.reserve(shapes_.capacity());
  work.shapes.assign(shapes_.begin(), shapes_.end());
  const std::size_t n = work.n;
  auto& props = *work.props;
  auto& next = work.next;
  const std::span<const ContactRecord> records(next.groups.records.data(), work.total);
  auto boxes = props.after_advance(next, work.shapes, records, work.acc.prop_impacts, runtimes_[0].track(), parallel_,
                                   static_cast<std::size_t>(ticks_ + 1));
  if (!boxes) return fail(boxes.error());
  work.disabled = std::move(*boxes);
  // The phantom posts take each car's box and how far it moved in this tick.
  if (!props.posts.empty()) {
    std::vector<const body_geometry::BodyGeometry*> boxes_of(n);
    for (std::size_t i = 0; i < n; ++i) boxes_of[i] = geometries_[i].get();
    QUOR_TRY(const auto movers, post_cars(boxes_of, std::span<const BodyRecord>(output_.groups.bodies).first(n),
                                          std::span<const BodyRecord>(next.groups.bodies).first(n)));
    if (auto touched = props.update_posts(next, movers); !touched) return fail(touched.error());
  }
  return {};
}

void MultiRuntime::finish_cars(TickWork& work) {
  const std::size_t n = work.n;
  // A car whose contacts failed in the callback stands.
  for (std::size_t i = 0; i < n; ++i) {
    if (work.acc.errors[i] && work.states[i]) work.drop(i, work.acc.errors[i]);
  }
  work.body_buffers.resize(n);
  // Each car's impacts are gathered in its own buffer, kept with room for a car's contacts.
  for (OwnLines<BodyEventBuffers>& buffers : work.body_buffers) {
    if (buffers.value.impacts.capacity() < car_contact_room) {
      buffers.value.impacts.reserve(std::max(car_contact_room, output_.manager.room_contacts));
    }
  }
  if (lap_work_.size() < n) lap_work_.resize(n);
  if (gates_taken_.size() < n) gates_taken_.resize(n);
  gather_touching(work);
  // Each car's end of the tick works on its own state and its own slots alone, on the thread that
  // is likely to have run its stage, and commits the car there: nothing after the cars' ends can
  // fail the tick.
  parallel::each(n, work.spread, [&](std::size_t i) {
    // The commit copies the car's body, which the advance wrote on the calling thread, into the
    // car's head block, which the advance read there (its prediction comes from the head block):
    // asked for now, both arrive while the car's end runs.
    if (work.spread) {
      fetch_ahead<3>(work.next.groups.bodies[i]);
      fetch_to_write(runtimes_[i].tick_state().world.outer.head);
    }
    finish_car(i, work);
    commit_car(i, work);
  });
}

void MultiRuntime::gather_touching(TickWork& work) const {
  const std::size_t n = work.n;
  if (work.touching.size() < n) work.touching.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::uint32_t>& list = work.touching[i].value;
    list.clear();
    if (list.capacity() < car_contact_room) list.reserve(std::max(car_contact_room, output_.manager.room_contacts));
  }
  // The car whose body id is `id`, or n: car 0 is body 1, car i > 0 body `track_parts_ + i + 1`.
  const auto car_of = [&](std::uint32_t id) {
    const std::size_t car = id == 1 ? 0 : static_cast<std::size_t>(id) - track_parts_ - 1;
    return car < n && work.ids[car] == id ? car : n;
  };
  const std::size_t total = std::min<std::size_t>(work.total, work.next.groups.records.size());
  for (std::size_t k = 0; k < total; ++k) {
    const ContactRecord& r = work.next.groups.records[k];
    const std::size_t a = car_of(get(r, cr::shape_a));
    const std::size_t b = car_of(get(r, cr::shape_b));
    if (a < n) work.touching[a].value.push_back(static_cast<std::uint32_t>(k));
    if (b < n && b != a) work.touching[b].value.push_back(static_cast<std::uint32_t>(k));
  }
}

void MultiRuntime::finish_car(std::size_t i, TickWork& work) {
  const Runtime& car = runtimes_[i];
  // The body impacts of a car still racing.
  if (work.states[i] && car.body_events()) {
    const std::span<const ContactRecord> records(work.next.groups.records.data(), work.total);
    const qw::Vec4 velocity = get(work.next.groups.bodies[i], body::linear_velocity);
    if (auto r = damage_from_impacts(*work.states[i]->state, records, work.ids[i], velocity, car.impact_settings(),
                                     work.delta, work.body_buffers[i].value, false, work.touching[i].value);
        !r) {
      work.drop(i, r.error());
    }
  }
  // A deforming car's new shape published: the published image is not kept, so the publication
  // only judges the image, and the body geometry changes (and is copied) only when the image asks
  // for it to be rebuilt; otherwise the car keeps the geometry it has.
  if (work.states[i] && car.deformation_enabled()) {
    if (auto r = geometries_[i]->deformation_rebuilt(work.states[i]->state->image, tick_length); !r) {
      work.errors[i].value = r.error().text();
      work.states[i].reset();
    } else if (*r) {
      work.states[i]->geometry = std::move(**r);
    }
  }
  // Lap timing at the tick's end, counted in double from the single-precision step, into the
  // car's kept lap buffers.
  if (work.states[i] && car.lap_timing() && car.lap_course() != nullptr) {
    const double time = static_cast<double>(ticks_ + 1) * static_cast<double>(tick_length);
    const qw::Vec4 p = position(work.next.groups.bodies[i]);
    if (auto lap = car.lap_timing()->advance_into(car.lap_course()->course, {p.x, p.y, p.z}, time, lap_work_[i].value,
                                                  gates_taken_[i].value);
        !lap) {
      work.errors[i].value = std::string(lap.error().text());
      work.states[i].reset();
    } else {
      work.timed[i].value = 1;
    }
  }
  // The car's tick worked on its own state: it keeps it.
  if (work.states[i]) keep_tick(*work.states[i]->state);
}

void MultiRuntime::roll_back(TickWork& work) {
  for (std::size_t i = 0; i < work.n; ++i) {
    if (!work.touched[i].value) continue;
    work.touched[i].value = 0;
    qw::vehicle_outer::State& car = runtimes_[i].tick_state().world.outer;
    // A deforming car's image may still be lent to its registration.
    if (work.states[i] && work.states[i]->registration && car.image.empty()) {
      car.image.swap(work.states[i]->registration->image);
    }
    undo_tick(car, undos_[i]);
  }
  for (std::size_t i = 0; i < work.n; ++i) end_undo(runtimes_[i].tick_state().registration, undos_[i]);
}

void MultiRuntime::commit_car(std::size_t i, TickWork& work) {
  auto& next = work.next;
  TickState& car = runtimes_[i].tick_state();
  // A car without a state this tick stands where it was, still; one that failed after its stage
  // is put back as it was before the tick.
  if (!work.states[i]) {
    if (work.touched[i].value) undo_tick(car.world.outer, undos_[i]);
    work.touched[i].value = 0;
    hold(next.groups.bodies[i], work.held[i].value);
  }
  ++car.ticks;
  // A car that stood still saw nothing of its laps in this tick. A timed car takes its new lap
  // state and events, and its kept lap buffers the old ones' room.
  if (work.states[i] && work.timed[i].value) {
    std::swap(*car.lap, lap_work_[i].value.state);
    car.lap_events.swap(lap_work_[i].value.events);
  } else {
    car.lap_events.clear();
  }
  if (work.states[i]) {
    Staged& staged = *work.states[i];
    // The car's tick worked on its own state, which its end of the tick has kept.
    qw::vehicle_outer::State& outer = car.world.outer;
    work.touched[i].value = 0;
    outer.head = next.groups.bodies[i];
    car.hint = staged.hint;
    if (staged.registration) car.registration = std::move(staged.registration);
    if (staged.geometry) geometries_[i] = std::make_shared<body_geometry::BodyGeometry>(std::move(*staged.geometry));
  }
  end_undo(car.registration, undos_[i]);
  // The car's contacts and impacts of the tick, as the committed world will hold them.
  const auto& records = next.groups.records;
  record_contacts(i, std::span<const ContactRecord>(records).first(std::min<std::size_t>(work.total, records.size())),
                  work.touching[i].value, work.acc.prop_contacts, work.body_buffers[i].value.impacts);
}

void MultiRuntime::commit(TickWork& work) {
  const std::size_t n = work.n;
  auto& next = work.next;
  // Each car's own part was committed at its end of the tick; the cars that failed are retired
  // here, in car order.
  auto& queued = work.queued;
  queued.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (!work.states[i] && work.errors[i].value) queued.push_back(i);
  }
  retired_now_.clear();
  for (const std::size_t i : queued) {
    runtimes_[i].tick_state().world.outer.head = next.groups.bodies[i];
    retirements_[i] = Retirement{*work.errors[i].value, ticks_ + 1, next.groups.bodies[i]};
    retired_now_.push_back(i);
  }
  if (work.props_stepped) {
    std::swap(*props_, *work.props);
    work.props_stepped = false;
    for (Runtime& car : runtimes_) dynamic_props::PropWorld::disable(*car.tick_state().track, work.disabled);
    shapes_.swap(work.shapes);
  }
  // The world the tick replaced keeps its buffers for the next tick's copy. Its pool differs from
  // the new world's only in the records the frame wrote and the wheel contacts the stage wrote
  // in front: the rest of the new pool is the tick's working copy of it, behind the frame's.
  std::swap(output_, next);
  spare_output_ = std::move(next);
  spare_agrees_from_ = std::max<std::size_t>(static_cast<std::size_t>(work.total), work.wheel_contacts);
  ++ticks_;
  callback_counters_ = {work.acc.calls, work.acc.records};
  // The callback's lists taken by swapping: the next tick empties the ones left behind.
  obstructions_.swap(work.acc.obstructions);
  counters_.swap(work.acc.counters);
  // The two lists trade places each tick: each has the room the tick's contacts gave theirs.
  if (pairs_.capacity() < work.acc.pairs.capacity()) [[unlikely]] pairs_.reserve(work.acc.pairs.capacity());
  pairs_.swap(work.acc.pairs);
  prop_contacts_.swap(work.acc.prop_contacts);
  total_contacts_ = work.total;
  for (std::size_t i = 0; i < n; ++i) {
    qw::Vec4 v = get(output_.groups.bodies[i], body::linear_velocity);
    speeds_[i] = length3(v);
  }
}

void MultiRuntime::record_contacts(std::size_t car, std::span<const ContactRecord> records,
                                   std::span<const std::uint32_t> touching,
                                   const PropContacts& prop_contacts,
                                   std::vector<body_impacts::Impact>& found) {
  TickState& state = runtimes_[car].tick_state();
  const std::uint32_t id = body_id(car);
  state.body_contacts = static_cast<std::uint64_t>(touching.size());
  body_impacts::collect_into(records, touching, id, found);
  state.impacts.clear();
  if (state.impacts.capacity() < car_contact_room) {
    state.impacts.reserve(std::max(car_contact_room, output_.manager.room_contacts));
  }
  for (const body_impacts::Impact& impact : found) {
    Contacted other;
    if (const auto prop = std::lower_bound(prop_contacts.begin(), prop_contacts.end(), impact.record,
                                           [](const auto& entry, std::size_t record) { return entry.first < record; });
        prop != prop_contacts.end() && prop->first == impact.record) {
      other = {Contacted::Kind::prop, prop->second};
    } else if (const auto hit = std::find_if(runtimes_.begin(), runtimes_.end(),
                                             [&, i = std::size_t{0}](const Runtime&) mutable {
                                               return body_id(i++) == impact.other;
                                             });
               hit != runtimes_.end()) {
      other = {Contacted::Kind::car, static_cast<std::size_t>(hit - runtimes_.begin())};
    } else if (impact.other >= 2 && impact.other <= track_parts_ + 1) {
      other = {Contacted::Kind::track, 0};
    }
    state.impacts.emplace_back(impact, other);
  }
}

void MultiRuntime::settle_loose_panels() {
  // Loose panels lying on the road are helped to rest; the cars' records follow the world.
  if (!props_ || props_->loose.empty()) return;
  const track::Track& track = runtimes_[0].track();
  qw::rectangle_cull::Cache hint = runtimes_[0].tick_state().hint;
  const loose_panel::GroundQuery ground = [&](const qw::Vec4& p) -> std::optional<float> {
    const qw::Vec4 from{p.x, p.y + 0.5f, p.z, 1.0f};
    const qw::Vec4 to{p.x, p.y - 100.0f, p.z, 1.0f};
    const auto hit = track.query(from, to, hint);
    if (!hit || !hit->found) return std::nullopt;
    return from.y + hit->fraction * (to.y - from.y);
  };
  if (loose_panel::settle(*props_, output_, settle_times_, ground, tick_length)) {
    for (std::size_t i = 0; i < runtimes_.size(); ++i) {
      runtimes_[i].tick_state().world.outer.head = output_.groups.bodies[i];
    }
  }
}

void MultiRuntime::cross_reset_lines() {
  // Reset lines crossed by cars that moved less than 5 m.
  if (!reset_lines_) return;
  crossings_.clear();
  for (std::size_t i = 0; i < runtimes_.size(); ++i) {
    if (retirements_[i]) continue;
    const auto crossed = reset_line_step(*reset_lines_, tracker_.cars[i], position(output_.groups.bodies[i]),
                                         runtimes_[i].tick_state().world.outer.image, i);
    if (crossed) crossings_.push_back(*crossed);
  }
}

Result MultiRuntime::knock_off_wheels(std::span<const std::uint32_t> ids) {
  // Wheels knocked off by this tick's impacts, each car's gathered in the tick's kept lists.
  TickWork& work = work_.get();
  for (std::size_t i = 0; i < runtimes_.size(); ++i) {
    if (retirements_[i]) continue;
    Runtime& car = runtimes_[i];
    if (!car.loose_config()) continue;
    std::vector<WheelHit>& hits = work.hits;
    hits.clear();
    // A car's impacts are at most the world's contacts, which the props grow up to their room.
    if (hits.capacity() < output_.manager.room_contacts) hits.reserve(output_.manager.room_contacts);
    if (work.impacts.capacity() < output_.manager.room_contacts) work.impacts.reserve(output_.manager.room_contacts);
    body_impacts::collect_into(tick_contacts(), ids[i], work.impacts);
    for (const auto& impact : work.impacts) {
      hits.push_back({impact.point, body_impacts::push(impact), impact.strength});
    }
    TickState& state = car.tick_state();
    const qw::Mat4 pose = get(state.world.outer.head, body::published_pose);
    // Only what this tick's hits decide comes off in it: a tick without hits takes no decision and
    // must not release the last one's panels again.
    state.loose_parts.changes.clear();
    const auto released = wheels_to_release(state.world.outer.image, pose, speeds_[i], hits, *car.loose_config(),
                                            state.loose_parts, car.wheels_locked());
    if (std::any_of(released.begin(), released.end(), [](bool b) { return b; })) {
      // A car whose wheels cannot come off as they should retires; the others race on.
      if (auto loosed = add_loose_wheels(i, released); !loosed) {
        retirements_[i] = Retirement{loosed.error(), ticks_, state.world.outer.head};
        retired_now_.push_back(i);
      }
    }
    QUOR_TRY(add_loose_panels(i, car.released_panels()));
  }
  return {};
}

Result MultiRuntime::add_loose_panels(std::size_t car, std::span<const std::string> panels) {
  if (car >= runtimes_.size()) return fail("no such car");
  Runtime& rt = runtimes_[car];
  if (!props_ || rt.panel_nodes() == nullptr || panels.empty()) return {};
  for (const std::string& panel : panels) {
    // The panel's piece is kept by size and mass, so a panel that came off before asks nothing of
    // the heap.
    QUOR_TRY(auto launch, rt.loose_panel_launch(panel, &props_->panel_pieces));
    spare_agrees_from_ = spare_apart;
    auto added = props_->add_wheel(output_, shapes_, car, dynamic_props::no_wheel, std::move(launch.description),
                                   launch.pose, launch.velocity, panel, launch.angular_velocity);
    if (!added) return fail(added.error());
  }
  // The new bodies join the shared chain behind the cars: the car's record takes its links again.
  rt.tick_state().world.outer.head = output_.groups.bodies.at(car);
  return {};
}

std::vector<std::pair<body_impacts::Impact, Contacted>> MultiRuntime::contact_impacts(std::size_t car) const {
  if (car >= runtimes_.size()) return {};
  return runtimes_[car].contact_impacts();
}

std::vector<std::pair<std::size_t, std::size_t>> MultiRuntime::contact_pairs() const {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto car_of = [&](std::uint32_t id) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < runtimes_.size(); ++i) {
      if (body_id(i) == id) return i;
    }
    return std::nullopt;
  };
  for (const ContactRecord& r : tick_contacts()) {
    const auto a = car_of(get(r, cr::shape_a));
    const auto b = car_of(get(r, cr::shape_b));
    if (a && b) out.emplace_back(*a, *b);
  }
  return out;
}

Result MultiRuntime::set_assists(std::size_t car, const assists::Assists& aids) {
  if (car >= runtimes_.size()) return fail("no such car");
  return runtimes_[car].set_assists(aids);
}

Result MultiRuntime::request_shift(std::size_t car, const assists::Shift& request) {
  if (car >= runtimes_.size()) return fail("no such car");
  return runtimes_[car].request_shift(request);
}

void MultiRuntime::write_pacing(std::size_t car, float power_factor, const std::array<float, 4>& grip_factors) {
  if (car >= runtimes_.size()) return;
  auto& outer = runtimes_[car].tick_state().world.outer;
  set(si::View(outer.image), si::field::power_scale, power_factor);
  std::copy_n(outer.image.begin(), si::prefix_words, outer.record.prefix.begin());
  for (std::size_t w = 0; w < 4; ++w) outer.record.wheel_grip_factors[w] = grip_factors[w];
}

Vec3 MultiRuntime::obstruction(std::size_t car) const {
  if (car >= runtimes_.size()) return {};
  Vec3 out = obstructions_[car];
  for (const CarPair& pair : pairs_) {
    if (pair.a != car && pair.b != car) continue;
    const float sign = pair.a == car ? 1.0f : -1.0f;
    const std::size_t other = pair.a == car ? pair.b : pair.a;
    const Vec3 push{pair.push[0] * sign, pair.push[1] * sign, pair.push[2] * sign};
    if (speeds_[other] < 2.0f && push[1] < 0.1f) {
      for (std::size_t k = 0; k < 3; ++k) out[k] += push[k];
    }
  }
  return out;
}

std::uint32_t MultiRuntime::state_word(std::size_t car) const {
  if (car >= runtimes_.size()) return 0;
  namespace hb = si::handling_block;
  return get(si::ConstView(std::span<const std::uint32_t>(runtimes_[car].world().outer.image)), si::in_image(hb::event_code));
}

bool MultiRuntime::take_out(std::size_t car) {
  if (car >= runtimes_.size()) return false;
  return take_out_image(runtimes_[car].tick_state().world.outer.image);
}

bool MultiRuntime::touched_post(std::size_t post) const {
  if (!props_) return false;
  return std::find(props_->post_touches.begin(), props_->post_touches.end(), post) != props_->post_touches.end();
}

Result MultiRuntime::place_at_rest(std::size_t car, const std::array<float, 3>& target,
                                   const std::array<float, 3>& direction) {
  if (car >= runtimes_.size() || retirements_[car]) return fail("no racing car to re-place");
  Runtime& rt = runtimes_[car];
  QUOR_TRY(auto placed, rt.placement(target, direction));
  BodyRecord& shared = output_.groups.bodies[car];
  set(shared, body::published_pose, get(placed.body, body::published_pose));
  set(shared, body::physical_pose, get(placed.body, body::physical_pose));
  set(shared, body::linear_velocity, get(placed.body, body::linear_velocity));
  set(shared, body::angular_velocity, get(placed.body, body::angular_velocity));
  placed.body = shared;
  rt.commit_placement(placed);
  speeds_[car] = 0.0f;
  return {};
}

std::expected<bool, std::string> MultiRuntime::overlaps_other_car(std::size_t car) const {
  if (car >= runtimes_.size()) return fail("no such car");
  // A car without body geometry touches no other.
  if (!geometries_[car]) return false;
  const auto& bodies = output_.groups.bodies;
  const body_geometry::BodyGeometry& geometry = *geometries_[car];
  auto pose = geometry.pose(bodies[car]);
  if (!pose) return fail(std::string(pose.error().text()));
  auto bounds = geometry.mesh.world_bounds(*pose, geometry.directions.radius);
  if (!bounds) return fail(std::string(bounds.error().text()));
  const body_geometry::PlacedPose placed{*pose, bounds->first, bounds->second};
  for (std::size_t j = 0; j < runtimes_.size(); ++j) {
    if (j == car) continue;
    auto triangles = geometries_[j]->hull_world_triangles(bodies[j]);
    if (!triangles) return fail(triangles.error().text());
    const auto hull = body_geometry::WorldHull::make(*triangles);
    if (!hull.usable()) continue;
    auto contacts = geometry.car_contacts_hull_at(placed, hull, 1);
    if (!contacts) return fail(std::string(contacts.error().text()));
    if (!contacts->empty()) return true;
  }
  return false;
}

}  // namespace quor_tools::source_vehicle::multi
