#pragma once

#include <filesystem>

// The data directory: where settings, saves, caches, renders and reports live. One per process,
// fixed by the settings loader or, if something asks first, by the default.
namespace quor_app::settings {

// "local" when that folder exists in the working folder; otherwise the user's application data
// folder "Quor Verrimond" (under $HOME/Library/Application Support on macOS; under
// $XDG_DATA_HOME, else $HOME/.local/share, elsewhere); otherwise "local".
std::filesystem::path default_data_dir();

// The process-wide data directory DATA_DIR: empty until first set, never changed afterwards. The
// accessor sets it to default_data_dir() when nothing has set it yet.
const std::filesystem::path& data_dir();

// DATA_DIR when it is set already, else null; sets nothing.
const std::filesystem::path* fixed_data_dir() noexcept;

// The settings loader's store: keeps `path` unless the data directory is already fixed. Returns
// whether it was kept.
bool store_data_dir(std::filesystem::path path);

}  // namespace quor_app::settings
