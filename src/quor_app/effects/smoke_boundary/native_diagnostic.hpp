#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_app {
struct RunOptions;
}

// The native smoke-boundary diagnostic: an arm chosen once on the command line and validated
// against the whole run.
namespace quor_app::smoke_boundary::native_diagnostic {

// An accepted arm; `validated_route` tells whether the route is the arm's validated one.
struct Validated {
  bool validated_route = false;
};

struct Arm {
  enum class Kind : std::uint8_t { off, control, late };
  Kind kind = Kind::off;

  // "off", "control", "late".
  [[nodiscard]] static Result<Arm> parse(std::string_view text);
  std::string_view name() const noexcept;

  // Checks the run's options and settings for the arm. Its first demand, the native DLAA
  // capability, is one this build does not have, so every arm ("off" too) is refused with
  // "native smoke requires feature=dlaa/enhanced forward AA3/probe3/source IBL+sky+track/native1080".
  [[nodiscard]] Result<Validated> validate(const RunOptions& run) const;

  bool operator==(const Arm&) const = default;
};

// The script, capture and clock options of a command line, one bit per option seen, whatever
// its value: "--drive-ticks" 0x0001, "--render-fps" 0x0002, "--motion-capture" 0x0004, "--render"
// 0x0008, "--throttle" 0x0010, "--steering" 0x0020, "--handbrake" 0x0040, "--capture-timeout"
// 0x0080, "--render-fixed-step" 0x0100, "--motion-orbit-rate" 0x0200, "--benchmark-frames" 0x0400,
// "--view" 0x0800, "--camera" 0x1000, "--look-at" 0x2000.
struct ScriptFlags {
  std::uint16_t bits = 0;

  void note_arg(std::string_view arg) noexcept;
  bool any() const noexcept { return bits != 0; }
  bool operator==(const ScriptFlags&) const = default;
};

struct CaptureProfile {
  enum class Kind : std::uint8_t { image450, manual };
  Kind kind = Kind::image450;

  // "image450" or "manual".
  [[nodiscard]] static Result<CaptureProfile> parse(std::string_view text);
  std::string_view name() const noexcept;
  bool operator==(const CaptureProfile&) const = default;
};

// The native smoke diagnostic runs only in a direct drive: "--native-smoke-profile" or
// "--native-smoke-boundary" together with any of "--menu", "--career", "--from-menu", "--menu-screen", "--career-screen" or
// "--coverage-sample-probe" is refused with a message; otherwise there is none.
std::optional<std::string> validate_entry_args(const std::vector<std::string>& args);

}  // namespace quor_app::smoke_boundary::native_diagnostic
