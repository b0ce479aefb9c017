#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_engine/app/app.hpp"

// The smoke boundary on every frame of an ordinary drive: each frame the five tyre-smoke groups
// are held back from the main view's transparent phase, drawn again after the transparent pass
// and the phase put back exactly. No ledger and no screenshots: trace records, a summary at 240
// and 360 counted frames and, on failure, one failure record and exit status 1.
//
// Kinds: 0 the grouped-live fixture scope (its replay a node after "transparent"); 1 native
// DLAA, refused in this build; 2 automatic (its replay piped behind the transparent pass by a
// one-time surgery before the first render, with the reduced smoke passes).
//
// The frame's transaction is the boundary core's, run by the boundary's frame steps with this
// state: the extraction refuses "live previous frame missed finalizer" while a transaction is
// open; the barrier takes the ordinary way (no masking, a fallback counted) when the view, the
// phase (at most 50,000 items) or the five groups do not qualify, and records "live validated
// barrier unexpectedly failed" when the core refuses what those checks passed; preparation
// records "live prevalidated prepare unexpectedly failed"; an unsuccessful replay prints
// "smoke_boundary_live event=replay_failure frame={frame}" and records "live smoke terminal
// replay failed/skipped/incomplete"; the finalizer records "live masked retained phase
// disappeared" and "live finalizer left owned/saved transaction", and prints
// "smoke_boundary_live event=first_replayed frame={frame}" once. Every error is recorded once,
// after ordinary drawing is back (the restoration runs whatever happened before). The replay
// takes the way the view draws its smoke (the core's automatic form): into the scene's colour
// and depth, or, with the reduced smoke buffer, into it and composed over the scene; a view whose
// attachments allow neither (the reduced buffer in a multisampled view) is not masked and counts
// under `attachment`, which kind 2 says once ("smoke_boundary_live event=unsupported_capability
// mode=automatic frame={frame}").
namespace quor_app::smoke_boundary::live {

// The seven reasons a frame takes the ordinary way, in the order of `fallback_counts`.
enum class Fallback : std::uint8_t { no_groups, view, phase_limit, group_count, duplicate_groups, draw, attachment };
inline constexpr std::size_t fallback_count = 7;
inline constexpr std::size_t phase_limit = 50'000;
inline constexpr std::uint64_t no_transaction = std::numeric_limits<std::uint64_t>::max();

struct Counters {
  std::uint64_t calls = 0;  // frames the transaction counted
  std::array<std::uint64_t, fallback_count> fallback_counts{};
  std::uint64_t replayed = 0;  // frames whose smoke was replayed
  std::optional<std::string> error;  // set once
  // The transaction's own: the extract frame of the open transaction (none: at its maximum).
  std::uint64_t open_frame = no_transaction;
  bool first_replayed_printed = false;
};

// Shared by the main and render worlds (copies share the record). A poisoned lock is never
// passed on: whoever meets it reads "live boundary state poisoned" as the error.
class State {
 public:
  static constexpr std::string_view poisoned_message = "live boundary state poisoned";

  State() : shared_(std::make_shared<quor_base::PoisonLock<Counters>>()) {}

  // Runs `fn(counters)` under the lock; false when the lock is poisoned.
  template <class F>
  bool with(F&& fn) const {
    return shared_->with(std::forward<F>(fn)).has_value();
  }
  // The record as it stands; a poisoned one with the poisoned message as its error.
  Counters counters() const;
  // The error, when one is held (the poisoned message for a poisoned record).
  std::optional<std::string> error() const;
  bool failed() const { return error().has_value(); }
  // Keeps `message` when no error is held.
  void fail(std::string message) const;

 private:
  std::shared_ptr<quor_base::PoisonLock<Counters>> shared_;
};

// Main world: a native kind (1 or 2) was installed; the early ground-skid pass refuses to install
// beside it.
struct NativeLatePolicy {};
// Render world: the kind.
struct LiveProfile {
  std::uint8_t kind = 0;
};
// Render world, native kinds: the one-time surgery's outcome.
struct NativeLateState {
  enum class Kind : std::uint8_t { pending, installed, refused, failed };
  Kind kind = Kind::pending;
  std::string message;
};
inline constexpr std::string_view native_late_label = "quor_app::smoke_boundary::live::install_native_late";
inline constexpr std::string_view try_native_replay_name = "try_native_replay";

// Installs kind `kind` with `scope`. Refuses, in this order: kind 2 "native late boundary
// requires early ground pass OFF", "native late renderer absent", "render schedule order absent",
// "native late install/Render order unsupported"; kind 1 "native live boundary requires dlaa
// feature"; "boundary already installed" beside a live or capture boundary; "live boundary kind
// {n} unsupported"; the register's messages, "live boundary renderer absent". Prints kind 0's
// "smoke_boundary mode=grouped-live scope=..." or kind 2's "smoke_boundary mode=automatic ..."
// record; kind 2 then installs the reduced smoke passes.
[[nodiscard]] Result<> install_kind(quor_engine::App& app, std::uint8_t kind, std::string_view scope);

// "smoke_boundary_live event=summary calls={calls} replayed={replayed} fallback_counts=[...]
// screenshot_ledger=false expected_shots=none error=None" (or error=Some("...")).
std::string summary_line(const Counters& counters);

// Main world, every frame: a held error is logged as "smoke_boundary_live failed={error}
// ordinary_state_restoration_attempted=true" and the app exits with 1, once; the summary prints
// when the calls reach 240 and again at 360, and no more.
quor_engine::SystemFn publish();

// Render world, before the first frame's render stage (native kinds): splices the replay behind
// the transparent pass, or refuses and leaves ordinary drawing ("smoke_boundary_live
// event=automatic_pipe_refused ordinary_fallback=true reason={message}"); a failure after the
// graph changed stops the process with "native late boundary postmutation failure BEFORE Render:
// {message}".
quor_engine::SystemResult install_native_late(quor_engine::ecs::World& render_world);

}  // namespace quor_app::smoke_boundary::live
