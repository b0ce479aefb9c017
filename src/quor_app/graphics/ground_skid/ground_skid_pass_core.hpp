#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "quor_app/core/result.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_engine/ecs/entity.hpp"
#include "quor_engine/render/phase.hpp"

// The machinery of the early ground-skid pass that needs no renderer: the copy of a phase item
// the pass keeps, the check that an item heads a batch of its own, and the gate that proves each
// replay of the retained skid draws begins, meets exactly one terminal marker and ends, in order.
namespace quor_app::ground_skid_pass_core {

namespace phase = quor_engine::render::phase;
using quor_engine::ecs::Entity;

// One item of the transparent phase as copied for the replay: its keys and its sort and batch
// fields, so that the frame's end can prove that the phase got back exactly what it had.
struct Entry {
  Entity entity;
  Entity main;
  std::uint64_t sort_key = 0;
  float distance = 0.0f;
  phase::Range batch;
  std::uint32_t extra_index = 0;
  phase::DrawFunctionId draw_function = 0;
  std::uint64_t batch_key = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};
Entry entry_of(const phase::Item& item) noexcept;

// The item at `index` heads a batch of exactly itself; else "invalid batch span".
[[nodiscard]] Result<> singleton_head(std::span<const phase::Item> items, std::size_t index);

// What the gate knows of the replay in flight.
struct Replay {
  bool open = false;
  Entity view;
  std::uint32_t terminals = 0;
};

// The gate's contents: the first failure of the run, the current frame's ticket (the pass's own
// record of what it took out), and the replay in flight.
template <class Ticket>
struct GateState {
  std::optional<std::string> failure;
  std::optional<Ticket> ticket;
  Replay replay;

  // Keeps the first failure; returns `text` as the error.
  std::unexpected<std::string> record(std::string text) {
    if (!failure) failure = text;
    return std::unexpected(std::move(text));
  }

  // A replay for `view` begins. Refused once a failure is held (with that failure), and while an
  // earlier replay is still open: its end was never seen, "unexpected replay end".
  Result<> begin(Entity view) {
    if (failure) return std::unexpected(*failure);
    if (replay.open) return record("unexpected replay end");
    replay = Replay{true, view, 0};
    return {};
  }

  // The terminal marker of a replay drew for `view`: "unexpected terminal marker" outside a
  // replay, "terminal scope mismatch" for another view, "duplicate terminal marker" for a second.
  Result<> terminal(Entity view) {
    if (!replay.open) return record("unexpected terminal marker");
    if (replay.view != view) return record("terminal scope mismatch");
    if (replay.terminals > 0) return record("duplicate terminal marker");
    ++replay.terminals;
    return {};
  }

  // The replay ends: "unexpected replay end" when none began. Returns whether its terminal
  // marker drew (a replay whose draw was skipped ends without one).
  Result<bool> end(Entity view) {
    if (!replay.open || replay.view != view) return record("unexpected replay end");
    const bool terminal = replay.terminals == 1;
    replay = Replay{};
    return terminal;
  }
};

// The gate shared by the render-side steps and the main-side failure report. A holder that
// leaves by an exception poisons it.
template <class Ticket>
class Gate {
 public:
  static constexpr std::string_view poisoned_message = "ground skid gate mutex poisoned";

  // Runs `fn(state)` under the lock; poisoned: "ground skid gate mutex poisoned".
  template <class F>
  auto with(F&& fn) -> Result<std::invoke_result_t<F, GateState<Ticket>&>> {
    auto done = lock_.with(std::forward<F>(fn));
    if (!done) return std::unexpected(std::string(poisoned_message));
    if constexpr (std::is_void_v<std::invoke_result_t<F, GateState<Ticket>&>>) {
      return {};
    } else {
      return std::move(*done);
    }
  }
  bool poisoned() const noexcept { return lock_.poisoned(); }

 private:
  quor_base::PoisonLock<GateState<Ticket>> lock_;
};

}  // namespace quor_app::ground_skid_pass_core
