#pragma once

#include <string_view>

namespace quor_app {

// The error handler for systems that fail in runs without a window: the failing system is
// skipped and the run goes on. Each distinct "SYSTEM ERROR" text is printed once per process as
// "drive_headless version=1 event=skipped_system error=\"...\"". Safe to call from any thread.
void headless_error(std::string_view system, std::string_view error);

}  // namespace quor_app
