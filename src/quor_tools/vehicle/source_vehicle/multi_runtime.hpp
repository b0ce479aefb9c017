#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_tools/race/reset_line_crossing.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_tools/vehicle/body_impacts.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_tools/vehicle/source_vehicle/car_state.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/step/grouped_physical_frame.hpp"
#include "quor_world/vehicle/wheel/wheel_cast.hpp"
#include "quor_world/vehicle/wheel/wheel_contacts.hpp"

// Up to twenty cars of the source game in one shared physical world on one route. Each car is
// loaded as a single car and keeps its own runtime for its vehicle state, lap timing and damage,
// whose tick state the world stages each tick from and writes the tick into; the bodies of all
// cars are solved together, so that cars touch each other. A car whose own
// work fails is retired: frozen where it stands while the others race on.
namespace quor_tools::source_vehicle::multi {

inline constexpr std::size_t max_cars = 20;
// The identity of car 0; car i takes the next ones.
inline constexpr std::uint32_t first_identity = single_car_identity;

// The shared wheel contact list of a world of `cars` cars: min(max(24 n, 64), 256) records.
std::size_t wheel_contact_pool(std::size_t cars) noexcept;

// One car of the field: which car, on which grid slot.
struct Entry {
  car::Car car = car::Car::default_car();
  std::string slot = "slot_00";
};

// What the shared world is loaded from.
struct LoadRequest {
  std::filesystem::path game_root;
  route::Route route = route::Route::default_route();
  std::vector<Entry> cars;                  // 1..20, in car order
  std::vector<std::uint8_t> body_contacts;  // the CD01 sampling record of the body geometry
  // The DF01 record: present, the cars' bodies deform.
  std::optional<std::vector<std::uint8_t>> deformation;
  // Present: every car takes body impacts from its contacts, with these parameters.
  std::optional<quor_world::vehicle_world::ImpactSettings> impacts;
  // Loads each car; none: `Runtime::load`.
  CarLoad load_car;
};

// A retired car: why, when (the tick number it was retired in) and where it is held.
struct Retirement {
  std::string message;
  std::uint64_t tick = 0;
  quor_world::body_record::Record pose{};  // the body record it is frozen at, velocities zero
};

// The other party of a car's impact, as a car alone has it.
using source_vehicle::Contacted;

// The car-against-prop contacts of a tick: each contact record's index in the world's list and
// the prop box it touched, in rising index order (the order the callback appends them). A flat
// list that keeps its room, where a map would ask the heap for a node a contact.
using PropContacts = std::vector<std::pair<std::size_t, std::size_t>>;

// A reset line a car crossed in the last tick.
struct ResetCrossing {
  std::uint32_t line = 0;  // the line's triangle
  std::uint8_t kind = 0;
  std::size_t car = 0;
  bool backwards = false;  // against the line's normal

  bool operator==(const ResetCrossing&) const = default;
};

// A pair of cars pushing each other in the last tick: car a, car b and the push on a.
struct CarPair {
  std::size_t a = 0;
  std::size_t b = 0;
  Vec3 push{};
};

// One car's body events of the tick: each impact of the body `body` in the contact records, in
// record order, damages the car as the body impact model says, with the body's velocity and the
// car's impact settings; the damage generator is the state's second word. The state changes only
// when every impact succeeded; nothing happens without impacts; "body impact requires owned
// damage RNG" for impacts on a car without its generator.
[[nodiscard]] Result body_events(quor_world::vehicle_outer::State& state,
                                 std::span<const quor_world::contact_groups::ContactRecord> records, std::uint32_t body,
                                 const quor_world::Vec4& velocity, const quor_world::vehicle_world::ImpactSettings& impacts,
                                 float delta);

// What one car's body events work in, kept from tick to tick: its impacts, and the image the
// impacts damage until every one of them succeeded (the state then takes it by swapping).
struct BodyEventBuffers {
  std::vector<body_impacts::Impact> impacts;
  std::vector<std::uint32_t> image;
};
// As `body_events`, in `buffers`.
[[nodiscard]] Result body_events(quor_world::vehicle_outer::State& state,
                                 std::span<const quor_world::contact_groups::ContactRecord> records, std::uint32_t body,
                                 const quor_world::Vec4& velocity, const quor_world::vehicle_world::ImpactSettings& impacts,
                                 float delta, BodyEventBuffers& buffers);

// One car's reset-line step at the end of a tick, from its last recorded position `last` (as bits)
// to its body position `p`: a car that moved at most sqrt(0.001) m keeps its last position and
// crosses nothing; otherwise `last` becomes `p`, and a car that moved less than 5 m crosses the
// first reset line between the two unless that line's kind is 255. A kind-2 line turns the car's
// handling event 7 into 6 and clears its wheel byte.
std::optional<ResetCrossing> reset_line_step(const reset_line_crossing::ResetLines& lines,
                                             std::array<std::uint32_t, 3>& last, const quor_world::Vec4& p,
                                             std::span<std::uint32_t> image, std::size_t car);

// The cars as the phantom posts see them, in car order: each car's box on its body geometry at
// its body record after the tick, and how far its body moved in the tick (its position after
// minus its position before, w = 0); "one body geometry and two body records per car are
// required" for lists of different lengths, or the box's own refusal.
[[nodiscard]] std::expected<std::vector<dynamic_props::PostCar>, std::string> post_cars(
    std::span<const body_geometry::BodyGeometry* const> geometries,
    std::span<const quor_world::body_record::Record> before, std::span<const quor_world::body_record::Record> after);

// One car's slot of a per-car list on cache lines of its own: the cars' stages run on several
// threads at once, and slots of neighbouring cars sharing a line would make their threads wait
// on each other's writes.
template <class T>
struct alignas(64) OwnLines {
  T value;
};

// One car's hull in the world as the car-pair tests take it, and the buffers it is built from,
// kept from call to call; why it could not be built, when it could not. Written by the thread that
// runs the car's stage, so on cache lines of its own.
struct alignas(64) HullBuffers {
  std::vector<std::array<float, 3>> points;
  std::vector<body_geometry::WorldHull::Triangle> triangles;
  body_geometry::WorldHull hull;
  std::optional<std::string> error;
};

// What a car whose tick fails is put back from, kept by the shared world for each car. The
// image's prefix before the tick is the step record's own copy, which the tick leaves alone.
// Written by the thread that runs the car's stage, so on cache lines of its own.
struct alignas(64) TickUndo {
  // What the tick may change of the state besides the image's prefix and deformation lattice, as
  // it was before the tick: the image words of the tick spans beyond the lattice, one after
  // another (`standard_image::tick_upper`), the head words, the head block and the step record's
  // members but its prefix.
  quor_world::vehicle_outer::State before;
  // The image that the car's first deforming frame of the tick replaced, which the deformation
  // world hands back here: its lattice is the one before the tick (only those frames write the
  // lattice). Empty between ticks and in a tick without such a frame.
  std::vector<std::uint32_t> replaced;
  // The room the car's deforming frames copy its image into, lent to its registration: the image
  // that a tick's first frame replaced becomes the room of the next tick's, so a deforming car's
  // frames ask nothing of the heap. Empty but for its capacity between ticks.
  std::vector<std::uint32_t> room;
  // The work area lent to the car's registration with the room, in which its deformation
  // callbacks and frames keep their lists from tick to tick.
  quor_world::deformation_callback_state::Work work;
};

class MultiRuntime final : public FieldRuntime {
 public:
  // "unsupported shared-world car count" before anything is read; a reader's or a car's load
  // error passes through and nothing is kept.
  [[nodiscard]] static std::expected<MultiRuntime, std::string> load_deforming_on(const LoadRequest& request);
  // A field of one: the car, loaded and given its features alone, with its body geometry when it
  // has one, as the shared world's only car. Its breakable props become the world's. Without body
  // geometry the car meets nothing but the ground under its wheels.
  static MultiRuntime alone(Runtime car, std::optional<body_geometry::BodyGeometry> geometry);

  // Breakable props for every car, only before the first tick and once.
  [[nodiscard]] Result enable_dynamic_props(const std::filesystem::path& game_root);

  // One tick of every car: one control set per car, in car order.
  [[nodiscard]] Result tick(std::span<const Controls> controls);

  // Every car and the world back to the loaded state.
  [[nodiscard]] Result reset();

  // Marks the car's wheels that came off in this tick, each only once its loose wheel exists:
  // with a prop world each is launched into the shared world first (a wheel without room stays
  // on); without one it is only marked.
  [[nodiscard]] Result add_loose_wheels(std::size_t car, const std::array<bool, 4>& wheels);

  // Launches the car's panels that came off in this tick into the prop world as loose parts;
  // nothing without a prop world. "no such car" past the field, or the launch's refusal.
  [[nodiscard]] Result add_loose_panels(std::size_t car, std::span<const std::string> panels);

  // Queries over the last tick.
  std::vector<std::pair<body_impacts::Impact, Contacted>> contact_impacts(std::size_t car) const;
  std::vector<std::pair<std::size_t, std::size_t>> contact_pairs() const;
  bool touched_post(std::size_t post) const;
  [[nodiscard]] Result place_at_rest(std::size_t car, const std::array<float, 3>& target,
                                     const std::array<float, 3>& direction);
  [[nodiscard]] std::expected<bool, std::string> overlaps_other_car(std::size_t car) const;

  // The car's own obstruction plus the pushes of nearly stopped cars against it; zero for an
  // index out of range.
  Vec3 obstruction(std::size_t car) const override;

  // Driver commands to one car, taken as its own runtime takes them: its driver aids only before
  // its first tick, and a gear request for its next tick. "no such car" past the field.
  [[nodiscard]] Result set_assists(std::size_t car, const assists::Assists& aids);
  [[nodiscard]] Result request_shift(std::size_t car, const assists::Shift& request);

  // What the car's lap timing saw in the last tick, in order: none for a car that did not move
  // in it (retired, or failing in it), after a reset, or without lap timing.
  const std::vector<quor_world::lap_timing::Event>& lap_events(std::size_t car) const {
    return runtimes_.at(car).lap_events();
  }

  std::size_t cars() const noexcept override { return runtimes_.size(); }
  const CarRuntime& car(std::size_t index) const override { return runtimes_.at(index); }
  // The pacing's factors for the car's next ticks: the power factor scales its engine's power and
  // each grip factor its wheel's lateral grip, until written again. Ignored past the field.
  void write_pacing(std::size_t car, float power_factor, const std::array<float, 4>& grip_factors) override;

  const Runtime& runtime(std::size_t index) const { return runtimes_.at(index); }
  // The car's state word: 7 while it is driven, 6 once it is out (a final reset line or an
  // event's disqualification); 0 past the field.
  std::uint32_t state_word(std::size_t car) const;
  // Takes a driven car out of the race: its state word 7 becomes 6 and its drive flag clears;
  // whether it did (false for a car not driven, or past the field).
  bool take_out(std::size_t car);
  // Whether the cars have body geometry: every car of a race has, a car alone may not.
  bool has_body_geometry() const noexcept { return !geometries_.empty() && geometries_[0] != nullptr; }
  // The car's body geometry as the shared world holds it now (a deforming car's as last
  // published); only with body geometry.
  const body_geometry::BodyGeometry& geometry(std::size_t index) const { return *geometries_.at(index); }
  const quor_world::grouped_physical_frame::Output& world() const noexcept { return output_; }
  const std::vector<quor_world::contact_groups::Shape>& shapes() const noexcept { return shapes_; }
  const std::optional<Retirement>& retirement(std::size_t car) const { return retirements_.at(car); }
  const std::vector<std::size_t>& retired_this_tick() const noexcept { return retired_now_; }
  const std::vector<ResetCrossing>& reset_crossings() const noexcept { return crossings_; }
  // 1-based: car 0 is 1, the track's parts 2..N+1, car i (i >= 1) N + i + 1.
  std::uint32_t body_id(std::size_t car) const noexcept;
  std::size_t track_parts() const noexcept { return track_parts_; }
  std::uint64_t ticks() const noexcept { return ticks_; }
  std::uint64_t total_contacts() const noexcept { return total_contacts_; }
  float speed(std::size_t car) const { return speeds_.at(car); }
  bool has_prop_world() const noexcept { return props_.has_value(); }
  // The breakable props of the shared world, with their break events; none without them.
  const dynamic_props::PropWorld* prop_world() const noexcept { return props_ ? &*props_ : nullptr; }
  const std::vector<CarPair>& car_pairs() const noexcept { return pairs_; }
  // Off: every parallel map runs on the calling thread.
  void set_parallel(bool on) noexcept { parallel_ = on; }
  bool parallel() const noexcept { return parallel_; }

 private:
  MultiRuntime() = default;

  // The shared world made from the loaded cars: one island each, one active chain in car order.
  void assemble();

  std::span<const quor_world::contact_groups::ContactRecord> tick_contacts() const;

  // The stages of a tick, in order; each works on the tick's copies until the commit. The work is
  // kept from tick to tick: its buffers are cleared, not freed, so that a steady tick allocates
  // nothing.
  struct TickWork;
  // The kept work, made at the first tick. A copy of the world starts with none of its own: the
  // work holds nothing between ticks but room.
  class KeptWork {
   public:
    KeptWork() noexcept;
    KeptWork(const KeptWork&) noexcept;
    KeptWork(KeptWork&&) noexcept;
    KeptWork& operator=(const KeptWork&) noexcept;
    KeptWork& operator=(KeptWork&&) noexcept;
    ~KeptWork();
    TickWork& get();

   private:
    std::unique_ptr<TickWork> work_;
  };
  KeptWork work_;
  // Each car's vehicle stage, on the car's own state, joined in car order into the world's copy
  // it returns.
  [[nodiscard]] std::expected<quor_world::grouped_physical_frame::Output, std::string> stage_cars(
      std::span<const Controls> controls, TickWork& work);
  // Every car the tick has worked on put back as it was before the tick (the tick failed).
  void roll_back(TickWork& work);
  // One advance of the shared world, with the cars' body contacts asked of the callback.
  [[nodiscard]] Result advance_world(quor_world::grouped_physical_frame::Output working, TickWork& work) const;
  // The same for cars without body geometry: no body contacts are asked for.
  [[nodiscard]] Result advance_plain(quor_world::grouped_physical_frame::Output working, TickWork& work) const;
  [[nodiscard]] Result step_props(TickWork& work) const;
  // Each car's end of the tick, on the pool when the tick is spread: its body events, its
  // deformation's publication and its lap timing, in that order; a car that fails in one stands.
  // Each car is committed right after its end, on the same thread (`commit_car`).
  void finish_cars(TickWork& work);
  void finish_car(std::size_t car, TickWork& work);
  // One car's part of the commit: its new state kept, or, when it failed, put back as it was; its
  // tick counted, its laps, its contacts and impacts recorded. It writes the car's own state and
  // slots alone.
  void commit_car(std::size_t car, TickWork& work);
  // The world committed and the cars that failed retired.
  void commit(TickWork& work);
  // The car's contacts and impacts among the tick's `records` (with the props' contacts of the
  // tick), written into its tick state; `touching` holds the indices of every record naming the
  // car's body, in order; `found` is worked in.
  void record_contacts(std::size_t car, std::span<const quor_world::contact_groups::ContactRecord> records,
                       std::span<const std::uint32_t> touching,
                       const PropContacts& prop_contacts,
                       std::vector<body_impacts::Impact>& found);
  // Each car's list of the tick's contact records naming its body (`TickWork::touching`).
  void gather_touching(TickWork& work) const;
  // After the commit: the loose panels, the reset lines and the wheels the impacts knocked off.
  void settle_loose_panels();
  void cross_reset_lines();
  [[nodiscard]] Result knock_off_wheels(std::span<const std::uint32_t> ids);

  quor_world::grouped_physical_frame::Output output_;
  // The world a tick replaced, whose buffers the next tick's copy of the world is made in.
  mutable quor_world::grouped_physical_frame::Output spare_output_;
  // The first record from which the spare's contact pool equals the world's, when the pools are
  // the same size; `spare_apart` when the spare is not the world a tick replaced.
  static constexpr std::size_t spare_apart = static_cast<std::size_t>(-1);
  std::size_t spare_agrees_from_ = spare_apart;
  std::optional<dynamic_props::PropWorld> props_;
  std::vector<Runtime> runtimes_;
  // Per car, what a tick that fails puts back.
  std::vector<TickUndo> undos_;
  // Per car, the wheel contact pool its stage fills, kept so that no stage allocates one.
  mutable std::vector<OwnLines<quor_world::wheel_contacts::Pool>> wheel_pools_;
  // Per car, what its wheel casts remember of the track's grid; it depends on the grid alone, so
  // it stays right whatever the car's stage makes of it.
  mutable std::vector<OwnLines<quor_world::wheel_cast::Memory>> cast_memory_;
  // Per car, the buffers its hull is built in whenever the solver asks for the bodies' contacts.
  mutable std::vector<HullBuffers> hulls_;
  // Per car, the lap state and events its lap timing advances into; the commit swaps them with
  // the car's own. Per car, the gates a step took, as scratch, on lines of its own: each step
  // rewrites the list's header, and side by side the headers of cars ending on different threads
  // shared lines.
  mutable std::vector<OwnLines<quor_world::lap_timing::Advance>> lap_work_;
  mutable std::vector<OwnLines<std::vector<bool>>> gates_taken_;
  std::vector<std::shared_ptr<body_geometry::BodyGeometry>> geometries_;
  std::vector<quor_world::contact_groups::Shape> shapes_;
  std::vector<Vec3> obstructions_;
  std::vector<std::uint64_t> counters_;
  std::vector<CarPair> pairs_;
  PropContacts prop_contacts_;
  loose_panel::SettleTimes settle_times_;
  std::vector<float> speeds_;
  std::vector<std::optional<Retirement>> retirements_;
  std::vector<std::size_t> retired_now_;
  reset_line_crossing::Tracker tracker_;
  std::vector<ResetCrossing> crossings_;
  std::shared_ptr<const quor_world::grouped_physical_frame::Output> initial_output_;
  std::shared_ptr<const std::vector<quor_world::contact_groups::Shape>> initial_shapes_;
  std::vector<std::shared_ptr<const body_geometry::BodyGeometry>> initial_geometries_;
  std::size_t track_parts_ = 0;
  std::uint64_t ticks_ = 0;
  std::array<std::uint64_t, 2> callback_counters_{};
  std::uint64_t total_contacts_ = 0;
  std::shared_ptr<const reset_line_crossing::ResetLines> reset_lines_;
  bool prop_anchor_ = true;
  bool parallel_ = true;
};

}  // namespace quor_tools::source_vehicle::multi
