#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "quor_app/core/result.hpp"

namespace quor_engine {
class App;
}

namespace quor_app {

// Held by a race application that was started from the menu and returns there: when it ends
// with code 21 the menu opens after it.
struct LauncherToMenu {};

// Builds the race or viewer application from the arguments (without the program name). `hosted`
// is true when the one-window front end runs the race inside its own window. Returns the
// application, null when a one-shot mode already did its work (the usage text), or the error
// that ended the assembly; on error nothing prepared so far is kept.
[[nodiscard]] Result<std::unique_ptr<quor_engine::App>> race_app(const std::vector<std::string>& args,
                                                                        bool hosted);

}  // namespace quor_app
