#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/trials/coverage_probe/coverage_probe.hpp"
#include "quor_base/poison_lock.hpp"

// "--coverage-sample-probe local/.../fresh.json": the probe as a mode of its own, before every
// other mode. The output must be a fresh ".json" file inside the working folder's "local"
// folder, reached through no link; the probe runs on a device of its own, with no window and no
// game data, and writes exactly one document into that file: the verified records, or
// {"status":"failed","reason":"..."}.
namespace quor_app::coverage_probe_entry {

// The probe gives up this long after it started: a pipeline that never builds or a read-back
// that never comes ends in a failure document, not a hang.
inline constexpr std::chrono::seconds time_limit{60};

// The open output file, written once.
struct Output {
  int fd = -1;
  Output() = default;
  explicit Output(int descriptor) : fd(descriptor) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();
};

// What the probe's steps share: when it started, the output, and flags that only ever go from
// clear to set.
struct Audit {
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<quor_base::PoisonLock<std::shared_ptr<Output>>> output;
  std::shared_ptr<std::atomic<bool>> submitted = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> verified = std::make_shared<std::atomic<bool>>(false);
  bool queued = false;
};

// The output path of the arguments, checked in order: exactly the option and a path (the usage
// text otherwise), no ".." or "assets-clear" component, inside `working`/local with the
// extension "json", a parent, no linked folder on the way to the root, the canonical parent
// inside the canonical local folder. Nothing is created.
[[nodiscard]] std::expected<std::filesystem::path, std::string> output_path(const std::vector<std::string>& args,
                                                                           const std::filesystem::path& working);

// Creates the output file, refusing one that exists.
[[nodiscard]] std::expected<std::shared_ptr<Output>, std::string> create_output(const std::filesystem::path& path);

// Whether the probe has run out of time at `now`: more than the limit since it started (the
// limit itself is still in time).
bool timed_out(std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point now) noexcept;

// Ends the probe with `outcome`, once: the first call writes the document (a failure as
// {"status":"failed","reason":"..."}) and says so; every later call does nothing. Returns the
// exit status, 0 only for a verified document written whole.
int finish(Audit& audit, const coverage_probe::Outcome& outcome);

// The whole mode: the arguments (without the program's name), the file, the probe on its own
// device, the read-back, the document. An error is the refusal or the failure to report.
[[nodiscard]] std::expected<void, std::string> run(const std::vector<std::string>& args);

}  // namespace quor_app::coverage_probe_entry
