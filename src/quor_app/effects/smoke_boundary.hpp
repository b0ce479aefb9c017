#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_app/trials/motion_capture.hpp"

namespace quor_app {
struct RunOptions;
}

// The tyre-smoke boundary trials: grouped smoke drawn directly or live, and the Derby fixture.
namespace quor_app::smoke_boundary {

struct Mode {
  enum class Kind : std::uint8_t { off, grouped_direct, grouped_live, grouped_live_derby };
  Kind kind = Kind::off;

  // "off", "grouped-direct", "grouped-live", "grouped-live-derby".
  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const Mode&) const = default;
};

// Whether one command-line argument is one of the options that choose an effect render order or
// audit by hand ("--smoke-ct", "--skid-order", "--smoke-order", "--smoke-boundary" and the like);
// a run with any of them is left out of the automatic graphics choices.
bool explicit_policy_arg(std::string_view arg) noexcept;

// The Derby fixture of the live grouped smoke: Detroit route 8 with subroute 0, "stk" with 11
// AI cars, a six-lap demolition derby from the back of the grid with damage and keyboard input,
// either as the bounded image fixture (900 ticks at 30 frames a second, a motion capture from
// tick 350 for 120 frames, the handbrake from tick 500, full throttle and steering) or as an
// unforced ordinary window (none of those, throttle and steering 0).
struct DerbyFixture {
  std::string route;
  std::uint32_t subroute = 0;
  std::string car;
  std::optional<std::uint64_t> ai;
  bool damage = false;
  // The event's field is present and names the demolition derby.
  bool derby_event = false;
  std::optional<std::uint32_t> laps;
  bool keyboard = false;
  bool from_back = false;
  std::optional<std::uint64_t> drive_ticks;
  std::optional<std::uint32_t> render_fps;
  std::optional<motion_capture::Config> motion_capture;
  std::optional<std::uint64_t> handbrake_tick;
  float throttle = 0.0f;
  float steering = 0.0f;

  // The facts of a run.
  static DerbyFixture of(const RunOptions& run);
  // Whether they are the fixture.
  bool admitted() const noexcept;
};

// One expected screenshot of the capture, in capture order.
struct Row {
  std::string png;  // the shot's PNG path
  std::uint64_t shot = 0;  // its capture number
  std::uint64_t entity_bits = 0;  // the screenshot request's main-world entity
  std::uint32_t extract_frame = 0;
  std::uint64_t tick = 0;
  // 0 expected, 1 barrier applied, 2 prepared and masked, 3 replayed, 4 restored and finalized.
  std::uint8_t stage = 0;
  std::string notes;
};

// A shot as the frame's steps name it: its row, and the identity the row must hold.
struct Shot {
  std::size_t index = 0;
  std::uint64_t entity_bits = 0;
  std::uint32_t extract_frame = 0;
  std::uint64_t tick = 0;
};

// The ledger of a bounded capture with the boundary: one row per expected screenshot, proving
// that each was drawn with the five smoke groups held back, replayed and put back. Kept in
// memory and shared by the main and render worlds (copies share it), written beside the
// capture when complete or when the capture stops.
class Audit {
 public:
  // 90 rows expected for the BMW fixture, else 120.
  static std::size_t expected_for(bool bmw_fixture) noexcept { return bmw_fixture ? 90 : 120; }

  // A ledger in memory only: nothing is written.
  explicit Audit(bool bmw_fixture);
  // Creates the ledger file (it must not exist) and writes its first line, "smoke_boundary
  // version=1 status=pending expected={N} mode=grouped-direct"; "boundary sidecar write:
  // {error}" when it cannot.
  [[nodiscard]] static Result<Audit> create(const std::filesystem::path& ledger, bool bmw_fixture);

  std::size_t expected() const noexcept;
  // Records the message when none is held.
  void fail(std::string message) const;
  // The held message; a poisoned ledger records and gives "boundary ledger poisoned".
  std::optional<std::string> state() const;
  // Published, no message, exactly the expected rows, every one at stage 4.
  bool ready() const;
  // A new expected screenshot, at stage 0.
  void expect(Row row) const;
  // Moves a shot's row from one stage to the next and appends the note: "boundary invalid stage
  // transition", "boundary earlier captured frame incomplete", "boundary stage without expected
  // screenshot", "boundary wrong/duplicate/missing stage association". Any refusal is kept as
  // the ledger's message.
  [[nodiscard]] Result<> advance(const Shot& shot, std::uint8_t from, std::uint8_t to, std::string_view note) const;
  // With the ledger complete: writes the rows and "smoke_boundary status=complete expected={N}
  // rows={count} error=" and publishes; else nothing. Returns whether it published.
  [[nodiscard]] Result<bool> publish() const;
  // The capture stopped (stopped, failed or at its script limit) before the ledger was complete:
  // records "boundary incomplete expected ledger at stopped/failed/script-limit checkpoint",
  // writes the rows so far and "smoke_boundary status=failed ..." and prints "smoke_boundary
  // failed: {message}". Nothing once published.
  [[nodiscard]] Result<> stop() const;
  std::vector<Row> rows() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The boundary of a run: off installs nothing; grouped-direct the capture mode with its ledger
// beside `capture` (the run's "--render" path); the live modes are the live boundary's kind 0
// (live::install_kind) with their fixture scopes. Grouped-direct refuses, in this order: "duplicate boundary install", "boundary
// needs bounded capture", "boundary capture parent absent", "boundary capture must remain under
// ignored local/", "boundary output name absent", "boundary renderer absent", a ledger that
// exists already; the register's messages. It prints "smoke_boundary enabled=true
// expected={N} output={ledger} default=false", adds the frame steps with the ledger and
// publishes the ledger once it is complete.
[[nodiscard]] Result<> install(quor_engine::App& app, Mode mode, const std::optional<std::filesystem::path>& capture,
                               bool bmw_fixture);
// The ledger's system at the end of every frame: publishes the ledger once it is complete, and
// stops it (`Audit::stop`) in the frame the run asks to end in, when it is not.
quor_engine::SystemFn publish_system();
// The same with the data directory `local` given.
[[nodiscard]] Result<> install_under(quor_engine::App& app, Mode mode, const std::optional<std::filesystem::path>& capture,
                                     bool bmw_fixture, const std::filesystem::path& local);

}  // namespace quor_app::smoke_boundary
