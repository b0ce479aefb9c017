/*
 * Selects the smoke boundary mode and, for the grouped-direct mode, keeps a ledger proving that
 * each captured frame went through its stages in order. Installation checks the capture path,
 * creates a sidecar file with a pending line and hands copies of one Audit to the render steps and
 * to the world. Rows are added at stage 0 and advanced one stage at a time to 4. A system in the
 * last stage of each frame publishes the finished ledger, or writes it as failed when the app
 * exits. All copies of an Audit share the same ledger and file, each behind its own lock, and the
 * first error recorded stays.
 */
#include "quor_app/effects/smoke_boundary.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quor_app/options/mode_word.hpp"
#include "quor_app/effects/smoke_boundary/frame_steps.hpp"
#include "quor_app/effects/smoke_boundary/live.hpp"
#include "quor_app/effects/smoke_boundary_core.hpp"
#include "quor_app/run_options.hpp"
#include "quor_base/poison_lock.hpp"
#include "quor_base/result.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"

namespace quor_app::smoke_boundary {
namespace {
// Parsing and naming both use this list, so a word changed here changes both. The message in parse
// spells the words out again and has to be kept in step.
constexpr std::array<std::string_view, 4> words = {"off", "grouped-direct", "grouped-live", "grouped-live-derby"};
}  // namespace

std::expected<Mode, std::string> Mode::parse(std::string_view text) {
  QUOR_TRY(auto kind, mode_word::pick<Kind>(text, words,
                                            "--smoke-boundary needs off, grouped-direct, grouped-live or grouped-live-derby"));
  return Mode{kind};
}

std::string_view Mode::name() const noexcept { return mode_word::name(kind, words); }

// Matches whole arguments only, so an option joined to its value by an equals sign is not found.
// The array size must equal the number of names: a larger size would leave empty entries, and
// these would match an empty argument.
bool explicit_policy_arg(std::string_view arg) noexcept {
  static constexpr std::array<std::string_view, 15> options{
      "--smoke-ct",           "--skid-order",           "--smoke-order",          "--smoke-boundary",
      "--temporal-audit",     "--smoke-compositor",     "--ground-skid-pass",     "--skid-reflectance",
      "--motion-phase-map",   "--window-phase-audit",   "--oit-capacity-audit",   "--native-smoke-profile",
      "--motion-phase-profile", "--native-smoke-boundary", "--temporal-colour-audit"};
  return std::ranges::find(options, arg) != options.end();
}

DerbyFixture DerbyFixture::of(const RunOptions& o) {
  DerbyFixture f;
  f.route = o.route.path();
  f.subroute = o.route.subroute();
  f.car = o.car.stem();
  f.ai = o.opponents;
  f.damage = true;  // no option of ours turns damage off
  // The discipline is an optional within an optional, and both must be filled before the value is
  // compared.
  f.derby_event = o.discipline && o.discipline->has_value() && **o.discipline == discipline::Discipline::demolition_derby;
  f.laps = o.laps;
  f.keyboard = o.input.device == input::Device::keyboard;
  f.from_back = o.grid_option == settings::GridOption{settings::GridOption::Kind::back};
  f.drive_ticks = o.drive_ticks;
  f.render_fps = o.render_fps;
  // Only the start tick and frame count are kept. Without a capture the field stays empty, which
  // the window form in admitted requires.
  if (o.motion_capture) f.motion_capture = motion_capture::Config{o.motion_capture->start_tick, o.motion_capture->frames};
  f.handbrake_tick = o.handbrake_from;
  f.throttle = o.throttle;
  f.steering = o.steering;
  return f;
}

// Accepts one exact race setup in either of two forms: a bounded image run with all its numbers
// set, or a window run with none of them. A mix fits neither, for example 900 drive ticks without
// a render rate. The floats are compared exactly, so a throttle of 0.99 is refused.
bool DerbyFixture::admitted() const noexcept {
  const bool field = route == "tracks/usa/detroit/route_8" && subroute == 0 && car == "stk" && ai == 11u && damage &&
                     derby_event && laps == 6u && keyboard && from_back;
  const bool image = drive_ticks == 900u && render_fps == 30u && motion_capture == motion_capture::Config{350, 120} &&
                     handbrake_tick == 500u && throttle == 1.0f && steering == 1.0f;
  const bool window = !drive_ticks && !render_fps && !motion_capture && !handbrake_tick && throttle == 0.0f && steering == 0.0f;
  return field && (image || window);
}

}  // namespace quor_app::smoke_boundary

namespace quor_app::smoke_boundary {
namespace {

namespace fs = std::filesystem;

// State guarded by the ledger lock. A row's position in the list is the shot index that advance
// looks up, so rows must not be reordered or removed.
struct Ledger {
  std::string error;
  bool published = false;
  bool bmw = false;
  std::vector<Row> rows;
};

// Owns the descriptor and closes it on destruction. It is kept behind a unique_ptr because a copy
// would close the same descriptor a second time.
struct Output {
  int fd = -1;
  fs::path path;
  ~Output() {
    if (fd >= 0) ::close(fd);
  }
};

// Writes the whole text, going on after partial writes and interrupted calls. A count of zero is
// treated as an error, since retrying it could loop forever.
Result<> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ::ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("boundary sidecar write: ") + std::strerror(errno));
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string row_lines(const std::vector<Row>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    char png[32];
    // Pads the shot number to four digits, so shot 7 becomes 0007.png. Larger numbers are not cut,
    // and 32 bytes hold even the longest 64-bit value. The notes are appended without a separator
    // because advance puts a space before each one.
    std::snprintf(png, sizeof png, "%04llu.png", static_cast<unsigned long long>(r.shot));
    out += "shot index=" + std::to_string(i) + " png=" + png + " entity_bits=" + std::to_string(r.entity_bits) +
           " extract_frame=" + std::to_string(r.extract_frame) + " tick=" + std::to_string(r.tick) +
           " stage=" + std::to_string(r.stage) + r.notes + "\n";
  }
  return out;
}

}  // namespace

// Two locks let the file be written without holding up the render steps that advance rows. The
// code below releases the ledger before it takes the output, so the two are not nested.
struct Audit::Shared {
  quor_base::PoisonLock<Ledger> ledger;
  quor_base::PoisonLock<std::unique_ptr<Output>> output;
};

Audit::Audit(bool bmw_fixture) : shared_(std::make_shared<Shared>()) {
  (void)shared_->ledger.with([&](Ledger& l) { l.bmw = bmw_fixture; });
}

Result<Audit> Audit::create(const fs::path& path, bool bmw_fixture) {
  Audit audit(bmw_fixture);
  // O_EXCL refuses a ledger left by an earlier run instead of overwriting it, and O_NOFOLLOW
  // refuses a symbolic link as the last part of the path.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return quor_app::fail(std::string("boundary sidecar write: ") + path.string() + ": " + std::strerror(errno));
  // The descriptor gets its owner before the first write, so a failed write still closes it. The
  // pending line stays in the file if the run dies before publish or stop.
  auto output = std::make_unique<Output>();
  output->fd = fd;
  output->path = path;
  QUOR_TRY(write_all(fd, "smoke_boundary version=1 status=pending expected=" + std::to_string(expected_for(bmw_fixture)) +
                             " mode=grouped-direct\n"));
  (void)audit.shared_->output.with([&](std::unique_ptr<Output>& o) { o = std::move(output); });
  return audit;
}

// A poisoned ledger counts as one without the bmw fixture.
std::size_t Audit::expected() const noexcept {
  auto bmw = shared_->ledger.with([](Ledger& l) { return l.bmw; });
  return expected_for(bmw && *bmw);
}

void Audit::fail(std::string message) const {
  (void)shared_->ledger.with([&](Ledger& l) {
    // Later errors are usually consequences of the first, so only the first is kept.
    if (l.error.empty()) l.error = std::move(message);
  });
}

// An empty result means that no error was recorded. A poisoned lock is reported as an error text,
// so it cannot be mistaken for that.
std::optional<std::string> Audit::state() const {
  auto held = shared_->ledger.with([](Ledger& l) { return l.error; });
  if (!held) return std::string("boundary ledger poisoned");
  if (held->empty()) return std::nullopt;
  return *held;
}

// Needs publish to have run as well as all rows at stage 4. If writing the file fails, publish
// records an error, and this becomes false again.
bool Audit::ready() const {
  auto ready = shared_->ledger.with([](Ledger& l) {
    return l.published && l.error.empty() && l.rows.size() == expected_for(l.bmw) &&
           std::ranges::all_of(l.rows, [](const Row& r) { return r.stage == 4; });
  });
  return ready && *ready;
}

void Audit::expect(Row row) const {
  (void)shared_->ledger.with([&](Ledger& l) {
    // Whatever stage the caller filled in, a row begins at 0. The order of these calls fixes the
    // index by which each shot is found later.
    row.stage = 0;
    l.rows.push_back(std::move(row));
  });
}

// Moves one shot forward by one stage. Any refusal is stored as the ledger's error, so all later
// calls fail with that same message and the ledger can no longer be published.
Result<> Audit::advance(const Shot& shot, std::uint8_t from, std::uint8_t to, std::string_view note) const {
  auto moved = shared_->ledger.with([&](Ledger& l) -> Result<> {
    if (!l.error.empty()) return quor_app::fail(l.error);
    // Sets the error directly, because fail would take the ledger lock, which is already held
    // here.
    const auto refuse = [&](const char* message) -> Result<> {
      l.error = message;
      return quor_app::fail(message);
    };
    if (from > 3 || to != from + 1) return refuse("boundary invalid stage transition");
    // Shots finish in order: shot 2 cannot advance until shots 0 and 1 are at stage 4.
    for (std::size_t i = 0; i < shot.index && i < l.rows.size(); ++i) {
      if (l.rows[i].stage != 4) return refuse("boundary earlier captured frame incomplete");
    }
    if (shot.index >= l.rows.size()) return refuse("boundary stage without expected screenshot");
    Row& row = l.rows[shot.index];
    // The identity must match the expected row, and so must the stage. Repeating a step from 1 to
    // 2 fails, because the row already stands at 2.
    if (row.entity_bits != shot.entity_bits || row.extract_frame != shot.extract_frame || row.tick != shot.tick ||
        row.stage != from) {
      return refuse("boundary wrong/duplicate/missing stage association");
    }
    row.stage = to;
    row.notes += " ";
    row.notes += note;
    return {};
  });
  if (!moved) return quor_app::fail("boundary ledger poisoned");
  return *moved;
}

std::vector<Row> Audit::rows() const {
  auto rows = shared_->ledger.with([](Ledger& l) { return l.rows; });
  return rows ? *rows : std::vector<Row>{};
}

namespace {

// Writes `text` to the ledger's file, when there is one.
Result<> write_out(quor_base::PoisonLock<std::unique_ptr<Output>>& output, const std::string& text) {
  // An absent file counts as success, so a call after the ledger was written does nothing. The
  // file is closed even when the write failed, so there is no second attempt.
  auto written = output.with([&](std::unique_ptr<Output>& o) -> Result<> {
    if (!o) return {};
    auto written = write_all(o->fd, text);
    o.reset();  // closes the file: the ledger is written once
    return written;
  });
  if (!written) return fail("boundary output lock poisoned");
  return *written;
}

}  // namespace

// Meant to be called each frame: false means that there is nothing to write yet, or no longer, and
// true means that the ledger was written by this call.
Result<bool> Audit::publish() const {
  auto text = shared_->ledger.with([&](Ledger& l) -> std::optional<std::string> {
    if (l.published || !l.error.empty() || l.rows.size() != expected_for(l.bmw) ||
        !std::ranges::all_of(l.rows, [](const Row& r) { return r.stage == 4; })) {
      return std::nullopt;
    }
    // Set under the lock and before the write, so that two callers cannot both write the ledger.
    l.published = true;
    return row_lines(l.rows) + "smoke_boundary status=complete expected=" + std::to_string(expected_for(l.bmw)) +
           " rows=" + std::to_string(l.rows.size()) + " error=\n";
  });
  if (!text) return quor_app::fail("boundary ledger poisoned");
  if (!*text) return false;
  if (auto written = write_out(shared_->output, **text); !written) {
    // This is the member fail, which records the error in the ledger; the qualified quor_app::fail
    // only builds a result.
    fail(written.error());
    return std::unexpected(written.error());
  }
  return true;
}

// Closes an unpublished ledger as failed, with the rows as far as they got. After a successful
// publish it does nothing, and an error recorded earlier is kept as the reason.
Result<> Audit::stop() const {
  auto text = shared_->ledger.with([&](Ledger& l) -> std::optional<std::string> {
    if (l.published) return std::nullopt;
    if (l.error.empty()) l.error = "boundary incomplete expected ledger at stopped/failed/script-limit checkpoint";
    return row_lines(l.rows) + "smoke_boundary status=failed expected=" + std::to_string(expected_for(l.bmw)) +
           " rows=" + std::to_string(l.rows.size()) + " error=" + l.error + "\n";
  });
  if (!text) return quor_app::fail("boundary ledger poisoned");
  if (!*text) return {};
  // The error was filled in just above, so state holds a text here.
  quor_base::trace::line("smoke_boundary failed: " + *state());
  return write_out(shared_->output, **text);
}

// The other modes leave through the switch; only grouped_direct goes on to the ledger. All the
// path checks and the renderer check come before the file is created, so a refused install leaves
// nothing on disk.
Result<> install_under(quor_engine::App& app, Mode mode, const std::optional<fs::path>& capture, bool bmw_fixture,
                       const fs::path& local) {
  switch (mode.kind) {
    case Mode::Kind::off: return {};
    case Mode::Kind::grouped_live: return live::install_kind(app, 0, "bmw-istanbul0-baseline");
    case Mode::Kind::grouped_live_derby: return live::install_kind(app, 0, "stk-detroit8-11ai-damage-baseline");
    case Mode::Kind::grouped_direct: break;
  }
  auto& world = app.world();
  if (world.contains_resource<Audit>()) return fail("duplicate boundary install");
  if (!capture) return fail("boundary needs bounded capture");
  std::error_code error;
  // A bare file name has an empty parent path, which stands for the current folder.
  const fs::path parent = capture->parent_path().empty() ? fs::path(".") : capture->parent_path();
  if (!fs::is_directory(parent, error)) return fail("boundary capture parent absent");
  // Both paths are resolved first, so links and dot-dot parts cannot lead outside the root. They
  // are then compared part by part: a folder named local2 does not count as lying under local.
  const fs::path root = fs::canonical(local, error);
  if (error) return fail("boundary capture must remain under ignored local/");
  const fs::path folder = fs::canonical(parent, error);
  if (error) return fail("boundary capture parent absent");
  const auto [end, _] = std::ranges::mismatch(root, folder);
  if (end != root.end()) return fail("boundary capture must remain under ignored local/");
  if (!capture->has_filename() || capture->stem().empty()) return fail("boundary output name absent");
  // The sidecar lies beside the capture: clip.png gives clip.smoke-boundary.txt.
  fs::path ledger = folder / capture->filename();
  ledger.replace_extension("smoke-boundary.txt");
  auto* render = quor_engine::render::app::render_app(app);
  // Refused before anything is written.
  if (render == nullptr) return fail("boundary renderer absent");
  QUOR_TRY(Audit audit, Audit::create(ledger, bmw_fixture));
  quor_base::trace::line("smoke_boundary enabled=true expected=" + std::to_string(audit.expected()) +
                         " output=" + ledger.string() + " default=false");
  // The steps and the world each hold a handle to the same ledger, so what the steps advance is
  // what the publish system sees.
  QUOR_TRY(install_steps(app, audit));
  world.insert_resource(audit);
  app.add_system(quor_engine::Stage::last, "quor_app::smoke_boundary::publish", publish_system());
  return {};
}

quor_engine::SystemFn publish_system() {
  // The cursor lives in the lambda and remembers which exit messages were read, so the system must
  // keep this one function object between frames.
  return [exits = quor_engine::ecs::MessageCursor{}](quor_engine::ecs::World& w) mutable -> quor_engine::SystemResult {
    const auto* a = w.resource<Audit>();
    if (a == nullptr) return {};
    // Publishing comes before the exit check, so a ledger completed in the final frame is written
    // as complete and the stop below finds nothing to do. Errors are logged and not returned.
    if (auto published = a->publish(); !published) quor_base::trace::error_line("quor-app: " + published.error());
    // The run ends this frame (its capture done, stopped, failed or out of time): a ledger not
    // complete by now never will be.
    bool ending = false;
    w.messages<quor_engine::AppExit>().read(exits, [&](const quor_engine::AppExit&) { ending = true; });
    if (ending) {
      if (auto stopped = a->stop(); !stopped) quor_base::trace::error_line("quor-app: " + stopped.error());
    }
    return {};
  };
}

// The root is relative, so it is resolved against the working directory of the process.
Result<> install(quor_engine::App& app, Mode mode, const std::optional<fs::path>& capture, bool bmw_fixture) {
  return install_under(app, mode, capture, bmw_fixture, "local");
}

}  // namespace quor_app::smoke_boundary
