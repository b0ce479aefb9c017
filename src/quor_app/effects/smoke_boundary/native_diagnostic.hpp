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

  // Checks the run's options and settings for the arm. The arm "off" asks for nothing and
  // validates no route.
  [[nodiscard]] Result<Validated> validate(const RunOptions& run) const;

  bool operator==(const Arm&) const = default;
};

// The script, capture and clock choices of a command line, noted argument by argument.
struct ScriptFlags {
  bool script = false;   // "--drive-ticks", "--throttle", "--steering", "--handbrake"
  bool capture = false;  // "--render", "--motion-capture", "--benchmark-frames"
  bool clock = false;    // "--render-fps", "--render-fixed-step"

  void note_arg(std::string_view arg) noexcept;
  bool any() const noexcept { return script || capture || clock; }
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

// The native smoke diagnostic runs only in a direct drive: "--native-smoke-profile" together
// with any of "--menu", "--career", "--from-menu", "--menu-screen", "--career-screen" or
// "--coverage-sample-probe" is refused with a message; otherwise there is none.
std::optional<std::string> validate_entry_args(const std::vector<std::string>& args);

}  // namespace quor_app::smoke_boundary::native_diagnostic
