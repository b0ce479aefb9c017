/*
 * Picks the folder for the program's data and holds that choice for the life of the process.
 * Readers and the settings loader share one record that keeps its first value, so the loader has
 * to store its path before anything reads the directory. Peeking at the record leaves it empty.
 */
#include "quor_app/settings/data_dir.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "quor_base/once.hpp"

namespace quor_app::settings {

namespace fs = std::filesystem;

namespace {

quor_base::Once<fs::path>& data_dir_record() {
  static quor_base::Once<fs::path> DATA_DIR;
  return DATA_DIR;
}

constexpr std::string_view kFolderName = "Quor Verrimond";

// An environment variable's bytes as they are, when set and not empty.
const char* non_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}
}  // namespace

fs::path default_data_dir() {
  std::error_code error;
  // With an error code passed in, a missing folder gives false instead of an exception. The
  // returned path is relative, so it follows any later change of the working folder.
  if (fs::is_directory("local", error)) return "local";
#if defined(__APPLE__)
  if (const char* home = non_empty("HOME")) {
    return fs::path(home) / "Library/Application Support" / kFolderName;
  }
#else
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  if (const char* data_home = non_empty("XDG_DATA_HOME"); data_home && fs::path(data_home).is_absolute()) {
    return fs::path(data_home) / kFolderName;
  }
  if (const char* home = non_empty("HOME")) return fs::path(home) / ".local/share" / kFolderName;
#endif
  return "local";
}

const fs::path& data_dir() { return data_dir_record().get_or_init(default_data_dir); }

const fs::path* fixed_data_dir() noexcept { return data_dir_record().get(); }

bool store_data_dir(fs::path path) { return data_dir_record().set(std::move(path)); }

}  // namespace quor_app::settings
