#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "quor_app/core/result.hpp"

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

// One crowd actor chosen explicitly on the command line.
struct SelectedRequest {
  std::string context;      // PRIMARY,FALLBACK,MAPGROUP,BILLBOARD_USERDATA
  std::string target;       // GROUP,MAP,PLACEMENT,SKIN,MODIFIER,VARIANT,COLOURSET
  float bank_coordinate = 0.0f;
  std::string performance;  // "default" or 0..15
  std::uint32_t draw = 0;
};

// The selected-actor request of the preview mode and the five crowd-actor texts: none for the
// other modes, which take no selectors.
[[nodiscard]] Result<std::optional<SelectedRequest>> selected_request_from_cli(
    Mode mode, const std::optional<std::string>& context, const std::optional<std::string>& target,
    const std::optional<std::string>& bank_coordinate, const std::optional<std::string>& performance,
    const std::optional<std::string>& draw);

}  // namespace quor_app::crowd_preview
