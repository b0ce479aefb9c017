#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/solver/impact_correction.hpp"
#include "quor_world/solver/impact_step.hpp"
#include "quor_world/body/physical_pose.hpp"
#include "quor_world/core/vector.hpp"

// One island solved for one step: sleep timers run, gravity and drag become forces, a quiet
// island rests without a solve, masses are normalised by the heaviest body, the contacts and
// joints are solved, penetration is corrected, and velocities are damped and limited before any
// pending translation is applied.
namespace quor_world::impact_frame {

inline constexpr float never = 3.4028235e38f;  // sleep time of a body that never sleeps; no limit
inline constexpr std::size_t max_bodies = 1000;

struct Correction {
  std::uint64_t iterations = 0;  // at most 32
  float correction_compliance = 0.0f;
  float correction_rate = 0.0f;
  float allowed_penetration = 0.0f;
  float correction_scale = 0.0f;
};

// The frame's view of one body: its settings and the state that carries between frames.
struct Body {
  Pose pose;  // physical pose; row 3 is the step body's position
  Mat4 inertia;
  Mat4 inverse_inertia;
  Vec4 centre_offset;
  float sleep_timer = 0.0f;
  float sleep_linear = 0.0f;   // squared speeds below which the body may rest
  float sleep_angular = 0.0f;
  float sleep_force = 0.0f;    // squared applied force and torque above which it may not
  float sleep_torque = 0.0f;
  float sleep_time = never;
  std::array<float, 3> max_angular{never, never, never};
  float max_linear = never;
  std::array<float, 3> angular_damping{};
  float linear_damping = 0.0f;
  std::array<float, 3> drag_positive{};
  std::array<float, 3> drag_negative{};
  float mass = 0.0f;
  float gravity_scale = 0.0f;
  Vec4 pending_translation;
  std::uint8_t pending = 0;
};

// The sleep reference of an island that touches fixed world geometry.
struct Wake {
  std::vector<float> distances;  // squared wake distance per body
  Vec4 reference;
  float scale = 0.0f;
};

// A body as its record holds it: every field is written.
void read_body(const body_record::Record& record, Body& body);

// The records the frame reads its bodies from, when its caller holds them there: the i-th body
// is `bodies[members[i]]`.
struct Records {
  std::span<const body_record::Record> bodies;
  std::span<const std::uint32_t> members;
};

struct Input {
  impact_step::Input step;
  std::optional<Correction> correction;
  std::vector<Body> bodies;  // in step-body order
  // When it names members, the bodies are read from these records and `bodies` is sized and
  // written by the frame: copied out for each island, they were written whole into arrays long
  // cold, and then read only.
  Records records;
  std::optional<Wake> wake;
  Vec4 gravity;
  // What checks the caller ran earlier vouch for, so that the frame's and its step's checks leave
  // it out (see impact_step::Vouched). The `settings` part stands for the frame's own settings as
  // well (the correction's, the delta's bounds and the gravity), which `settings_ok` tests with
  // the step's. Honoured by `prepare_owned` and `calculate_owned_into` only: every other entry
  // checks in full.
  impact_step::Vouched vouched;
};

enum Status : std::uint32_t { island_solved = 0, rests = 1, distant = 2 };

struct Output {
  impact_step::Output step;
  std::vector<Body> bodies;
  std::vector<std::optional<physical_pose::Output>> poses;  // bodies whose pose was moved
  std::uint32_t status = island_solved;
  std::uint8_t stepped = 0;
  std::uint8_t correction_ran = 0;
  std::uint8_t correction_flag = 0;
};

// What a deforming island adds around the solve: `prepare` may change the assembled step input
// (lowering contact limits) and `solved` reads the result right after the velocity solve.
class Callbacks {
 public:
  virtual ~Callbacks() = default;
  [[nodiscard]] virtual Result<void> prepare(impact_step::Input& step, std::span<const Body> bodies) = 0;
  [[nodiscard]] virtual Result<void> solved(Output& output, std::span<const Body> bodies) = 0;
};

class NoCallbacks final : public Callbacks {
 public:
  [[nodiscard]] Result<void> prepare(impact_step::Input&, std::span<const Body>) override { return {}; }
  [[nodiscard]] Result<void> solved(Output&, std::span<const Body>) override { return {}; }
};

[[nodiscard]] Result<void> validate_rows(const Input& input, const std::vector<impact_step::CompactRow>& rows);
// The part of validate_rows on the settings and materials, the frame's and its step's: what
// `Input::vouched.settings` stands for.
[[nodiscard]] bool settings_ok(const Input& input);

// Advances the body's sleep timer; true when it reaches the sleep time.
bool asleep(Body& body, const impact_step::Body& step_body, float delta) noexcept;

// The frame on copies of the input; `rows` replaces the input's row table when given.
[[nodiscard]] Result<Output> run(const Input& input, std::optional<std::vector<impact_step::CompactRow>> rows,
                                 Callbacks& callbacks);

// Validates against the input's own table, then runs without callbacks.
[[nodiscard]] Result<Output> calculate_owned(Input input);
// Working arrays the frame reuses from island to island.
struct Scratch {
  impact_step::Scratch step;
  impact_correction::Input correction;
  contact_bias::Input bias;  // the correction's operands, kept rather than cleared for each island
  std::vector<impact_step::CompactRow> window;  // an island's own rows when islands are solved side by side
  std::vector<std::optional<physical_pose::Output>> poses;  // a solved frame's list, handed back for its storage
  std::vector<impact_step::ContactRowCount> contact_rows;  // a solved frame's row counts, likewise
};

// A frame stopped before the passes of its velocity solve (impact_step::Prepared), for islands
// solved side by side.
struct Prepared {
  Output out;
  impact_step::Prepared solve;  // its output is `out.step`
  std::optional<Correction> correction;  // the settings the frame ends with
  float delta = 0.0f;
  // Every body's pose, tensors and centre were found, when the frame was validated, small enough
  // that the correction's check of the poses it makes of them can only pass.
  bool poses_plain = false;
  // The frame read its bodies from records and has not needed their poses, tensors and centres
  // yet (only a wake reference, a drag, a damping or limit, a pending move or a correction past
  // its quiet path reads them): the output's bodies lack those until then, when they are read
  // from `records`, which must be left as they are until `complete`. What the frame writes of a
  // body (its sleep timer and pending translation) is always there.
  bool heads_in_records = false;
  Records records;
  std::vector<contact_rows::Material> materials;  // the step's, handed back for their storage

  bool passes() const noexcept { return solve.passes; }
};

// `calculate_owned` up to the passes of the velocity solve, validated against the shared row
// table `table`, which it leaves alone: the island's rows are a window in the scratch. Bodies
// given as records are read there (see `Prepared::heads_in_records`); every other entry reads them whole
// from the records before it runs. The frame
// is prepared into `prepared`, in place of whatever it held, its velocity solve's output made in
// `prepared.out.step` (and `prepared.solve.out` left alone). A frame that ends before its solve, or whose step cannot be prepared apart from
// the table, is left without passes: the caller solves it afresh by `calculate_owned`.
// `finite_rows`: as impact_step::prepare_owned_into's.
[[nodiscard]] Result<void> prepare_owned(Input&& input, const std::vector<impact_step::CompactRow>& table,
                                         Scratch& scratch, Prepared& prepared, std::uint64_t finite_rows = 0);
// The frame after the passes ran on the scratch it was prepared with; its output is left in
// `prepared.out`.
[[nodiscard]] Result<void> complete(Prepared& prepared, Scratch& scratch);

// The same, with working arrays kept by the caller.
[[nodiscard]] Result<Output> calculate_owned(Input&& input, Scratch& scratch);
// The same, made in `into`, which the caller keeps from island to island: made where it is
// returned, each island's output was cleared whole first and then moved into the caller's.
// Every part of `into` is replaced; the storage of its pose list and row counts goes to the
// scratch, for the next island. Refused, `into` holds no island's output.
[[nodiscard]] Result<void> calculate_owned_into(Input&& input, Scratch& scratch, Output& into);

// Validates against `rows` when given (else the input's table) and runs with the context.
[[nodiscard]] Result<Output> calculate_with_callbacks_rows(const Input& input,
                                                           std::optional<std::vector<impact_step::CompactRow>> rows,
                                                           Callbacks& context);
// The same on the input itself, which it takes apart, made in `into` with working arrays kept by
// the caller, as `calculate_owned_into` (every part of `into` is replaced; the storage of its pose
// list and row counts goes to the scratch). Refused, `into` holds no island's output.
[[nodiscard]] Result<void> calculate_with_callbacks_into(Input&& input,
                                                         std::optional<std::vector<impact_step::CompactRow>> rows,
                                                         Callbacks& context, Scratch& scratch, Output& into);

}  // namespace quor_world::impact_frame
