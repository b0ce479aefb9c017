#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"
#include "quor_app/crowd/crowd_population.hpp"

// The crowd preview trials of the static reference scene.
namespace quor_app::crowd_preview {

struct Mode {
  enum class Kind : std::uint8_t {
    off,
    control,
    static_billboards,
    one_neutral_actor,
    one_arm_pose,
    one_key_hypothesis,
    one_key_left,
    one_key_mid,
    one_key_right,
    one_key_sweep,
    selected_source_control,
    selected_source_pose,
  };
  Kind kind = Kind::off;

  [[nodiscard]] static Result<Mode> parse(std::string_view text);
  std::string_view name() const noexcept;
  // The two modes that show one actor chosen by the crowd-actor options.
  bool selected_source() const noexcept {
    return kind == Kind::selected_source_control || kind == Kind::selected_source_pose;
  }
  bool operator==(const Mode&) const = default;
};

// Which placed actor the request names: "--crowd-actor-target"'s seven comma-separated fields.
struct SelectedTarget {
  std::string group;
  std::string map;
  std::size_t placement = 0;
  std::string skin;
  std::string modifier;
  std::size_t variant = 0;
  std::size_t colour_set = 0;

  bool operator==(const SelectedTarget&) const = default;
};

// One crowd actor chosen explicitly on the command line. The context's four fields are
// "--crowd-actor-context"'s (PRIMARY and FALLBACK absent when "-"); the performance is absent
// for "default", the source's own choice.
struct SelectedActorRequest {
  crowd_population::SelectedContext context;
  SelectedTarget target;
  float bank_coordinate = 0.0f;
  std::optional<std::uint32_t> performance;
  std::uint32_t draw = 0;
};

// Fields of the two comma-separated options: 1 to 256 bytes, no NUL, line feed or carriage return.
inline constexpr std::size_t max_field_bytes = 256;

// The selected-actor request of the preview mode and the five crowd-actor texts: none for the
// other modes, which take no selectors.
[[nodiscard]] Result<std::optional<SelectedActorRequest>> selected_request_from_cli(
    Mode mode, const std::optional<std::string>& context, const std::optional<std::string>& target,
    const std::optional<std::string>& bank_coordinate, const std::optional<std::string>& performance,
    const std::optional<std::string>& draw);

}  // namespace quor_app::crowd_preview
