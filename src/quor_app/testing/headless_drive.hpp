/*
 * Builds an application around a drive that the caller hands over: the headless setup first, then
 * the drive's resources, its tick and its exit systems. No update is run here, so the caller
 * decides when ticks happen.
 */
#pragma once

// Test support for the drive's tests: a window-less application with the drive's systems as the
// assembly installs them, around a given drive.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "quor_app/assembly.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/run_end/run_end.hpp"
#include "quor_app/run_configuration.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_app::test {

inline std::unique_ptr<quor_engine::App> headless_app(Driving driving) {
  auto app = std::make_unique<quor_engine::App>();
  ::testing::internal::CaptureStdout();
  // What this setup prints is captured and dropped. GoogleTest allows one stdout capture at a
  // time, so a caller must not already be capturing when it calls this function.
  run_configuration::headless(*app);
  (void)::testing::internal::GetCapturedStdout();
  app->add_system_fn(quor_engine::Stage::fixed_last, "quor_app::headless_exit", headless_exit_system());
  app->world().insert_resource(input::Actions{});
  app->world().insert_resource(input::ShiftQueue{});
  // The drive is moved into the world; afterwards a test reaches it as a resource of the
  // application.
  app->world().insert_resource(std::move(driving));
  app->world().insert_resource(quor_engine::time::FixedTime::from_seconds(fixed_step_seconds));
  assembly::add_drive_tick(*app, drive_tick_system());
  app->add_system_fn(quor_engine::Stage::last, "quor_app::drive_exit_log", drive_exit_log_system());
  return app;
}

}  // namespace quor_app::test
