#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/core/result.hpp"
#include "quor_tools/geometry/body_geometry.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/race/reset_line_crossing.hpp"
#include "quor_tools/race/route.hpp"
#include "quor_tools/track/dynamic_props/prop_world.hpp"
#include "quor_tools/track/track.hpp"
#include "quor_tools/vehicle/body_impacts.hpp"
#include "quor_tools/vehicle/car.hpp"
#include "quor_tools/vehicle/contact_surfaces.hpp"
#include "quor_tools/vehicle/loose/loose_panel.hpp"
#include "quor_tools/vehicle/loose/loose_parts.hpp"
#include "quor_tools/vehicle/loose/loose_wheel.hpp"
#include "quor_tools/vehicle/source_deformation.hpp"
#include "quor_tools/vehicle/source_vehicle/assists.hpp"
#include "quor_tools/vehicle/source_vehicle/car_state.hpp"
#include "quor_tools/vehicle/source_vehicle/controls.hpp"
#include "quor_tools/vehicle/source_vehicle/wheel_pose.hpp"
#include "quor_world/deformation/callback/deformation_callback_state.hpp"
#include "quor_world/race/ground_placement.hpp"
#include "quor_world/step/vehicle_world.hpp"
#include "quor_world/timing/lap_timing.hpp"
#include "quor_world/track/rectangle_cull.hpp"

// One car of the source game on one starting-grid slot of one route: loaded from the car's and
// the route's files, extended before its first tick with optional features, advanced one fixed
// tick at a time by the shared world it drives in and read between ticks.
namespace quor_tools::source_vehicle {

using Result = quor_tools::Result<>;

// The fixed tick of the runtime and the gravity it drives under.
inline constexpr float tick_length = 0.016f;
inline constexpr float gravity = 9.81f;
// The identity the single-car caller hands the car construction.
inline constexpr std::uint32_t single_car_identity = 200679;

// Size limits of the files the loader reads.
inline constexpr std::size_t max_tuning_bytes = 4u << 20;
inline constexpr std::size_t max_description_bytes = 16u << 20;
inline constexpr std::size_t max_archive_bytes = 256u << 20;
inline constexpr std::size_t max_surface_bytes = 16u << 20;
inline constexpr std::size_t max_boundary_bytes = 2u << 20;

// The whole file `relative` (joined to the root with "/"), at most `limit` bytes: a file of
// exactly the limit is read, one byte more is "source resource exceeds bound", a file that cannot
// be opened is "{relative}: {system error}".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> read(const std::filesystem::path& game_root,
                                                                         std::string_view relative, std::size_t limit);

// The ground under a point of the track for the car placements: the first hit of the segment
// from a metre above the point down to the lowest height asked for. It borrows both.
quor_world::spawn::GroundCast ground_cast(const track::Track& track, quor_world::rectangle_cull::Cache& hint);
// The height the placements' ground search keeps above.
inline constexpr float placement_floor = -1000.0f;

// The four wheels of a Standard image as the ground placement takes them: each wheel's rest
// position, its radius and its travel.
std::array<quor_world::spawn::Wheel, 4> placement_wheels(std::span<const std::uint32_t> image);

// The two wheel indices that the image's steered-wheel words name.
std::array<std::uint32_t, 2> steered_wheels(std::span<const std::uint32_t> image);

// What the loader adjusts in a freshly constructed image before the car is placed: the wheel
// contacts and the engine switched on, the idle speed set, the suspensions unlinked from their
// wheel records. "invalid source idle engine speed", "invalid initialized suspension wheel
// identity".
[[nodiscard]] Result prepare_image(std::span<std::uint32_t> image);

// The single-car physical world's settings (gravity, the tick, solver iterations and
// corrections), for a world whose contact pool holds `pool` records.
quor_world::grouped_physical_frame::Manager world_manager(std::size_t pool);

// A body impact of one tick in world terms: where, along which normal and how hard.
struct WheelHit {
  quor_world::Vec4 point;
  quor_world::Vec4 normal;
  float strength = 0.0f;
};

// The wheels this tick's impacts knock off, not yet marked: the impacts, carried into the body's
// frame, are sorted to the wheels (and added to the run's sums); a wheel still on comes off when
// this tick's hits on it pass the speed (at least `wheel_release_floor_speed`) times the
// configuration's detach scales. Nothing comes off without an impact, without collision damage,
// while the wheels are locked on, or when that threshold is not a positive finite number: a car
// without a detach level keeps its wheels whatever touches it.
inline constexpr float wheel_release_floor_speed = 1.0f;  // m/s
std::array<bool, 4> wheels_to_release(std::span<const std::uint32_t> image, const quor_world::Mat4& body_pose,
                                      float speed, std::span<const WheelHit> hits, const loose_parts::Config& config,
                                      loose_parts::Parts& parts, bool locked);

// Releases the chosen wheels: each one's loose prop is made first, and only a wheel whose prop
// exists is marked detached (in the image and its mirror), so a failed prop loses no wheel. A
// prop that answers false had no room: that wheel stays on and the release goes on. The first
// failure ends the release with its message. `prop` is any callable of that signature, called in
// place (no function object wraps it).
using WheelProp = std::function<std::expected<bool, std::string>(std::size_t wheel)>;
// Marks one wheel detached in the image and its mirror.
void mark_wheel_released(quor_world::vehicle_outer::State& car, std::size_t wheel);
template <class Prop>
[[nodiscard]] Result release_wheels(quor_world::vehicle_outer::State& car, const std::array<bool, 4>& wheels,
                                    Prop&& prop) {
  for (std::size_t k = 0; k < 4; ++k) {
    if (!wheels[k]) continue;
    QUOR_TRY(const bool made, prop(k));
    if (made) mark_wheel_released(car, k);
  }
  return {};
}

// The push a loose wheel leaves the car with, in the body frame: three draws of the generator
// from `seed` give its direction, a fourth its size, scaled by the image's kick speed; zero unless
// the image asks for a kick.
quor_world::Vec4 loose_wheel_kick(std::span<const std::uint32_t> image, std::uint32_t seed);

// A made placement, installed only by commit_placement.
struct Placement {
  std::vector<std::uint32_t> image;  // a complete image
  quor_world::body_record::Record body{};
  quor_world::rectangle_cull::Cache hint;
};

// A gear request waiting for the tick it was stamped with.
struct PendingShift {
  std::uint64_t stamp = 0;
  std::uint8_t kind = 255;  // 0 up, 1 down, 2 select, 255 none
  std::int32_t gear = 0;    // -1 for reverse
};

// The other party of a car's impact.
struct Contacted {
  enum class Kind : std::uint8_t { prop, car, track, other };
  Kind kind = Kind::other;
  std::size_t index = 0;  // the prop or car index; 0 otherwise

  bool operator==(const Contacted&) const = default;
};

// What a tick changes of a car. The runtime holds it and reads it between ticks; the shared world
// the car drives in (multi::MultiRuntime) stages each tick from it and writes the tick into it
// once the tick succeeded; the runtime itself writes it only on loading, before the first tick,
// on a placement and on a reset.
struct TickState {
  // The car's own world: its vehicle state (`outer`), which every tick advances, with the one-car
  // physical world and shape list it was loaded into, which placements and resets start from.
  quor_world::vehicle_world::State world;
  // The track the car's wheels and body are cast against. The world arms its breakable props in
  // it and takes out the boxes they break.
  std::shared_ptr<track::Track> track;
  // What the car's casts remember of the track's grid.
  quor_world::rectangle_cull::Cache hint;
  // A deforming body's registration as its last tick left it; none without deformation callbacks.
  std::optional<quor_world::deformation_world::Registration> registration;
  // The lap timing's state and what it saw in the last tick, in order; none without lap timing.
  std::optional<quor_world::lap_timing::State> lap;
  std::vector<quor_world::lap_timing::Event> lap_events;
  // What the hits of the run did to the car's loose parts, with the last tick's changes.
  loose_parts::Parts loose_parts;
  std::uint64_t ticks = 0;
  // The contact records of the last tick with the car's body on a side: its wheels' contacts and
  // its body's with the track, the props and the other cars.
  std::uint64_t body_contacts = 0;
  // The car's impacts of the last tick: one per contact record with the car on exactly one side,
  // in record order, each with what it met.
  std::vector<std::pair<body_impacts::Impact, Contacted>> impacts;
};

// The shared world keeps its cars side by side and works each on a thread of its own: a car
// starts on a cache line of its own, so that neighbours' writes never meet on one.
class alignas(64) Runtime final : public CarRuntime {
 public:
  // Loads the car onto its slot ("slot_00" for pole). No partial runtime survives a failure.
  [[nodiscard]] static std::expected<Runtime, std::string> load(const std::filesystem::path& game_root,
                                                               const route::Route& route, const car::Car& car,
                                                               std::string_view grid_slot, std::uint32_t identity);

  // Optional features, each only before the first tick.
  [[nodiscard]] std::expected<body_geometry::BodyGeometry, std::string> prepare_body_geometry(
      const std::filesystem::path& game_root, std::span<const std::uint8_t> body_contacts);
  [[nodiscard]] std::expected<body_geometry::BodyGeometry, std::string> prepare_body_geometry_with(
      const std::filesystem::path& game_root, std::span<const std::uint8_t> body_contacts,
      const entity_geometry::Props& props);
  [[nodiscard]] Result reserve_geometry_pool(std::size_t n);
  [[nodiscard]] Result enable_lap_timing(const std::filesystem::path& game_root);
  [[nodiscard]] Result enable_dynamic_props(const std::filesystem::path& game_root);
  [[nodiscard]] Result enable_deformation(const std::filesystem::path& game_root, body_geometry::BodyGeometry& geometry);
  // The deformation word settings (the contact limits' block) and the callback settings (the
  // deforming frame's block), and the damage generator's seed.
  [[nodiscard]] Result register_deformation_callbacks(const quor_world::registration_parameters::Blocks& settings,
                                                      std::uint32_t value);
  // Body impacts from the solver's body contacts, with their parameters; off after loading.
  void set_body_impacts(const quor_world::vehicle_world::ImpactSettings& impacts) { impacts_ = impacts; }

  // The car's breakable props, which the shared world the car joins takes as its own; none
  // without them, or once taken.
  [[nodiscard]] std::optional<dynamic_props::PropWorld> take_prop_world();

  // The car is ticked by the shared world it drives in (multi::MultiRuntime; a field of one for a
  // car alone), which stages it from its tick state and writes each tick into it.
  const TickState& tick_state() const noexcept { return state_; }
  TickState& tick_state() noexcept { return state_; }
  // The car's state with the controls and this tick's requests written in.
  [[nodiscard]] std::expected<quor_world::vehicle_outer::State, std::string> staged_car(const Controls& controls) const;
  // The same written into `out`, whose buffers are reused: a tick that stages into last tick's
  // state allocates nothing.
  [[nodiscard]] std::expected<void, std::string> stage_car_into(const Controls& controls,
                                                                quor_world::vehicle_outer::State& out) const;
  // The same written into the car's own image, which its stage then works on in place; the step
  // record's own prefix is left as it was (the shared world keeps it as the prefix the tick
  // started from). Invalid controls write nothing.
  [[nodiscard]] std::expected<void, std::string> stage_in_place(const Controls& controls);

  // Queries, as of the last committed tick or the load.
  Pose pose() const override;
  Vec4 velocity() const override;
  Vec4 angular_velocity() const override;
  VehicleState vehicle_state() const override;
  std::array<WheelPose, 4> wheels() const;
  std::array<bool, 4> detached_wheels() const;
  static bool terminal_wheel(std::span<const std::uint32_t> image);
  bool ground_below(float x, float y, float z) const;
  // The height of the track under a point (looked for from half a metre above it to 100 m
  // below); none where the track has nothing there.
  std::optional<float> ground_height(float x, float y, float z) const;
  // The car's mass (kg) as its state block holds it.
  float mass() const;
  // The track surface a quarter of `direction` either side of `point`: the code and the tyre
  // mechanics name of the first material hit that the contact-surface table knows with its
  // mechanics (and that entry's place in the table); nothing elsewhere.
  struct TrackSurface {
    std::uint32_t code = 0;
    std::string name;
    std::size_t entry = 0;
    bool operator==(const TrackSurface&) const = default;
  };
  std::optional<TrackSurface> track_surface_at(const std::array<float, 3>& point,
                                               const std::array<float, 3>& direction) const;
  // The contact-surface table the surfaces above come from.
  const contact_surfaces::Surfaces& surface_table() const noexcept { return *surfaces_; }
  std::optional<std::size_t> lap_gate_count() const;
  std::optional<std::size_t> lap_required_gate_count() const;
  const std::optional<quor_world::lap_timing::State>& lap_timing() const noexcept { return state_.lap; }
  // What the lap timing saw in the last tick, in order; none after a reset.
  const std::vector<quor_world::lap_timing::Event>& lap_events() const noexcept { return state_.lap_events; }
  // The lap course of the lap timing; none without it.
  const lap_progress::Prepared* lap_course() const noexcept { return course_.get(); }

  // Driver commands.
  [[nodiscard]] Result request_shift(const assists::Shift& request);
  [[nodiscard]] Result set_assists(const assists::Assists& aids);
  const assists::Assists& assists() const noexcept { return assists_; }

  // Placing the car at a new spot and back to the loaded state.
  [[nodiscard]] std::expected<Placement, std::string> placement(const std::array<float, 3>& target,
                                                                const std::array<float, 3>& direction) const;
  [[nodiscard]] std::expected<Placement, std::string> posed_moving(std::vector<std::uint32_t> image,
                                                                   const quor_world::spawn::Pose& pose,
                                                                   const quor_world::Vec4& linear,
                                                                   const quor_world::Vec4& angular) const;
  void commit_placement(const Placement& placement);
  [[nodiscard]] Result reset();

  std::uint64_t ticks() const noexcept { return state_.ticks; }
  // The contact records of the last tick with the car's body on a side (its wheels' and its
  // body's); none after a reset.
  std::uint64_t body_contacts() const noexcept { return state_.body_contacts; }
  // The car's impacts of the last tick: one per contact record with the car on exactly one side,
  // in record order, each with what it met (a prop box by its index, another car by its index,
  // the track for any of the track's shapes); none after a reset or from a tick without body
  // geometry.
  std::vector<std::pair<body_impacts::Impact, Contacted>> contact_impacts() const { return state_.impacts; }
  // Whether the ticks turn the body's contacts into impacts (body events), and with what.
  bool body_events() const noexcept { return impacts_.enabled; }
  const quor_world::vehicle_world::ImpactSettings& impact_settings() const noexcept { return impacts_; }
  const quor_world::vehicle_world::State& world() const noexcept { return state_.world; }
  const PendingShift& pending_shift() const noexcept { return shift_; }
  const std::string& car() const noexcept { return car_; }
  bool deformation_enabled() const noexcept { return deformation_; }
  // The deforming body's counters as its registration keeps them: the frames in which it
  // deformed, the deformation counts reported, the damage generator of its frames and the group
  // frames' parity flag; none without deformation callbacks.
  struct DeformationCounters {
    std::uint64_t deformed_frames = 0;
    std::uint64_t deformation_total = 0;
    std::uint32_t seed = 0;
    bool flag = false;
    bool operator==(const DeformationCounters&) const = default;
  };
  std::optional<DeformationCounters> deformation_counters() const {
    if (!deformation_ || !state_.registration) return std::nullopt;
    const auto& registration = *state_.registration;
    return DeformationCounters{registration.deformed_frames, registration.deformation_total, registration.seed,
                               registration.seed_flag != 0};
  }
  // The words the deforming body's frames kept of its image before they wrote and logged as they
  // wrote, as its registration counts them; none without deformation callbacks. For figures.
  std::optional<std::uint64_t> deformation_kept_words() const {
    if (!deformation_ || !state_.registration) return std::nullopt;
    return state_.registration->kept_words;
  }
  bool body_boundary_attached() const noexcept { return state_.track->boundary() != nullptr; }
  // The track collision the car drives on.
  const track::Track& track() const noexcept { return *state_.track; }
  // The route the car was loaded on, and the route's reset lines (none where it has none).
  const route::Route& route() const noexcept { return route_; }
  const std::shared_ptr<const reset_line_crossing::ResetLines>& reset_lines() const noexcept { return reset_lines_; }
  bool has_prop_world() const noexcept { return props_.has_value(); }
  // The breakable props of the car's world, with their break events; none without them.
  const dynamic_props::PropWorld* prop_world() const noexcept { return props_ ? &*props_ : nullptr; }
  const loose_parts::Parts& loose_parts() const noexcept { return state_.loose_parts; }
  // How the car's parts come off to its hits; none for a car whose parts stay on.
  const std::optional<loose_parts::Config>& loose_config() const noexcept { return loose_config_; }
  // Whether the car's wheels are locked on whatever hits them.
  bool wheels_locked() const noexcept { return wheels_locked_; }
  const loose_wheel::WheelNodes* wheel_nodes() const noexcept { return wheel_nodes_.get(); }
  const loose_panel::PanelNodes* panel_nodes() const noexcept { return panel_nodes_.get(); }
  // The loose wheel that wheel `wheel` (0..3) becomes when it comes off now: its tyre, or its rim
  // once the tyre is gone, at its place on the car, moving with the body and the car's kick and
  // spinning as the wheel did; "loose wheels require prepared body geometry" without the car's
  // wheel nodes, or the launch's own refusal. The wheel's shape comes from `shapes` when given (see
  // `loose_wheel::spawn`).
  [[nodiscard]] std::expected<loose_wheel::Launch, std::string> loose_wheel_launch(
      std::size_t wheel, dynamic_props::WheelShapes* shapes = nullptr) const;
  // Keeps in `shapes` the pieces this car's loose wheels will take (`loose_wheel::keep_pieces`);
  // nothing without the car's wheel nodes.
  void keep_loose_wheel_pieces(dynamic_props::WheelShapes& shapes) const;
  // The panels the last tick's hits detached, in the order they came off.
  std::vector<std::string> released_panels() const;
  // The loose part that the panel becomes when it comes off now, at its place on the car and
  // moving with the body there; "loose panels require prepared body geometry" without the car's
  // panel nodes, or the launch's own refusal. The panel's piece comes from `pieces` when given (see
  // `loose_panel::spawn`).
  [[nodiscard]] std::expected<loose_panel::Launch, std::string> loose_panel_launch(
      std::string_view panel, dynamic_props::PanelPieces* pieces = nullptr) const;

 private:
  // The controls, already checked, and this tick's requests written into `image`.
  void write_controls(const Controls& controls, std::span<std::uint32_t> image) const;
  Runtime() = default;

  // The body as a part leaving it sees it now.
  loose_panel::BodyState leaving_body() const;
  void replace_snapshot() { snapshot_ = std::make_shared<const quor_world::vehicle_world::State>(state_.world); }
  std::size_t loaded_shapes() const noexcept { return loaded_shapes_; }

  TickState state_;
  std::shared_ptr<const quor_world::vehicle_world::State> snapshot_;
  contact_surfaces::Entry body_surface_;
  std::shared_ptr<const contact_surfaces::Surfaces> surfaces_;
  std::array<std::uint32_t, 2> wheel_indices_{};
  std::string car_;
  route::Route route_ = route::Route::default_route();
  std::size_t loaded_shapes_ = 0;
  PendingShift shift_;
  assists::Assists assists_;
  bool deformation_ = false;
  quor_world::rectangle_cull::Cache placed_hint_;
  quor_world::vehicle_world::ImpactSettings impacts_;

  std::optional<quor_world::lap_timing::State> lap_initial_;
  std::shared_ptr<const lap_progress::Prepared> course_;
  std::optional<dynamic_props::PropWorld> props_;
  std::shared_ptr<const source_deformation::SourceDeformation> deformation_setup_;
  std::shared_ptr<const quor_world::deformation_world::Registration> registration_;
  // The callback chain the registration points at; shared so that the pointer survives moves.
  std::shared_ptr<const quor_world::deformation_callback_state::Chain> chain_;
  std::shared_ptr<const loose_wheel::WheelNodes> wheel_nodes_;
  std::shared_ptr<const loose_panel::PanelNodes> panel_nodes_;
  std::optional<loose_parts::Config> loose_config_;
  bool wheels_locked_ = false;
  // The route's reset lines, read with the car; none where the route has none.
  std::shared_ptr<const reset_line_crossing::ResetLines> reset_lines_;
};

// What loads one car onto its slot: `Runtime::load` itself, or in tests a double that counts the
// loads it passes on.
using CarLoad = std::function<std::expected<Runtime, std::string>(
    const std::filesystem::path& game_root, const route::Route& route, const car::Car& car,
    std::string_view grid_slot, std::uint32_t identity)>;

}  // namespace quor_tools::source_vehicle
