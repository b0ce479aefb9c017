#pragma once

#include <optional>
#include <string>

// The detail-level switches shared by the ornaments and the opponent cars, read once.
namespace quor_app::ornament_lod {

// Level-of-detail trace lines: on when `QUOR_ORNAMENT_LOD_TRACE` is exactly "1".
bool trace_enabled();
bool trace_enabled_from(const std::optional<std::string>& value);

// Fades between levels: off when `QUOR_ORNAMENT_FADE` is exactly "0" (changes then snap).
bool fades_on();
bool fades_on_from(const std::optional<std::string>& value);

}  // namespace quor_app::ornament_lod
