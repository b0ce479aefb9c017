#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quor_app/core/result.hpp"
#include "quor_app/platform/process.hpp"

// The supervisor of the screens and races run as child processes, one at a time, never opening
// a window itself. When a child hands over (its go message names its exit code and window
// position) the successor starts at once, hidden, and the old child keeps its black window up
// until the successor has marked its first window shown.
namespace quor_app::transition {

// The command of the child that follows an exit code, or none to stop.
using Successor = std::function<std::optional<process::Command>(std::int32_t code)>;

// The marker files of one supervisor: in a folder of its own, made for this run in the system's
// temporary folder (readable by this user alone, created anew, so nobody else can plant or read
// a marker), "quor-handoff-{pid}.goready" and "quor-handoff-{pid}.ready".
struct Markers {
  std::filesystem::path folder;
  std::filesystem::path go;
  std::filesystem::path ready;

  [[nodiscard]] static Result<Markers> make();
};

// Runs `first` and its successors until the successor function gives none; returns the exit code
// of the last child (a child ended by a signal counts as 1) or the first start, poll or wait
// error. `window_at` ("x,y") places the first window; `outer_ready` is the ready file of an outer
// process waiting for this one's first window: the first child marks it, or the supervisor does
// once a child has gone without.
[[nodiscard]] Result<std::uint8_t> run_supervised_from(process::Command first, std::optional<std::string> window_at,
                                                      std::optional<std::filesystem::path> outer_ready,
                                                      const Successor& successor);

}  // namespace quor_app::transition
