#pragma once

#include "quor_app/options/options.hpp"
#include "quor_app/core/result.hpp"

// The groups of checks after the last option, called by the resolution in its fixed order.
namespace quor_app::options::checks {

// Derived rendering defaults: the surface specular and the automatic window sorting.
void rendering_defaults(RunOptions& o);

// Rendering checks 1 to 11, the early trial admissions, the car transparency sort, the window
// transitions and window-phase audit, then rendering checks 15 to 19.
[[nodiscard]] Result<> before_le_mans(RunOptions& o);
// The enhanced preset outside its full context.
[[nodiscard]] Result<> enhanced_context(const RunOptions& o, bool route_validated);
// The route's own sun, haze and grade; the route's own sun is read here, into the graphics
// settings.
[[nodiscard]] Result<> sun_haze_grade(RunOptions& o, const std::filesystem::path& game_root);
// The lighting trials and audits that go with the loaded scene, then texture overrides, race
// numbers and body occlusion. True when a one-shot audit ended the run.
[[nodiscard]] Result<bool> scene_checks(const RunOptions& o, const std::filesystem::path& game_root);
// The prop script, then the sky lighting and reflections.
[[nodiscard]] Result<> lighting_and_reflections(const RunOptions& o, bool route_validated);

// Capture, diagnostic and audit checks.
[[nodiscard]] Result<> window_audits(const RunOptions& o);                  // window transitions, window-phase audit
// The graphics audit, then the float audit; true when the float audit ended the run.
[[nodiscard]] Result<bool> scene_audits(const RunOptions& o, const std::filesystem::path& game_root);
[[nodiscard]] Result<bool> capture_checks(const RunOptions& o);  // true: a one-shot audit ran

// Rendering trial admissions.
[[nodiscard]] Result<> early_trials(const RunOptions& o);  // compositor to the smoke order
[[nodiscard]] Result<bool> native_arm(const RunOptions& o);  // true when the arm validated the route
[[nodiscard]] Result<> lighting_trials(const RunOptions& o);
[[nodiscard]] Result<> prop_script(const RunOptions& o);

// Shared terms of the checks.
bool track_context(const RunOptions& o);  // a track scene or a drive
bool default_route(const RunOptions& o);  // tracks/europe/donington/route_0 with subroute 0
bool default_car(const RunOptions& o);    // lac
bool enhanced(const RunOptions& o);
// Whether any capture, diagnostic, audit or trial option was given.
bool any_capture_or_trial_option(const RunOptions& o);
bool plain_interactive_driving(const RunOptions& o);

}  // namespace quor_app::options::checks
