#pragma once

// Test support for the option tests: reads an argument list over an empty data folder and a
// given game root, then resolves it, with the trace lines kept off the test output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quor_app/options/options.hpp"
#include "quor_app/core/result.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::options::test {

// The data folder of this process: it is fixed once per process, so every test of the process
// shares it (another test may have fixed it first).
inline const std::filesystem::path& data_folder() {
  static const std::filesystem::path folder = [] {
    if (const auto* fixed = settings::fixed_data_dir()) return *fixed;
    static quor_fixtures::TempDir dir;
    return dir.path();
  }();
  return folder;
}

// A fresh render path inside the data folder.
inline std::string render_path() {
  static int serial = 0;
  return (data_folder() / ("render-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".png")).string();
}

inline std::vector<std::string> with_folders(std::vector<std::string> args) {
  static quor_fixtures::TempDir game;
  args.insert(args.begin(), {"--data-dir", data_folder().string(), "--game-root", game.path().string()});
  return args;
}

// The run options after the walk, or the walk's message.
[[nodiscard]] inline Result<RunOptions> read_only(std::vector<std::string> args) {
  testing::internal::CaptureStdout();
  auto read_result = read(with_folders(std::move(args)));
  testing::internal::GetCapturedStdout();
  if (!read_result) return std::unexpected(read_result.error());
  if (std::holds_alternative<Help>(*read_result)) return std::unexpected(std::string("help"));
  return std::get<RunOptions>(std::move(*read_result));
}

// "ok" for a run to assemble, "done" when a one-shot mode ended it, else the first message of
// the walk or of the resolution.
inline std::string outcome(std::vector<std::string> args, bool hosted = false) {
  auto options = read_only(std::move(args));
  if (!options) return options.error();
  testing::internal::CaptureStdout();
  auto resolved = resolve(*options, hosted);
  testing::internal::GetCapturedStdout();
  if (!resolved) return resolved.error();
  return std::holds_alternative<Done>(*resolved) ? "done" : "ok";
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quor_app::options::test
