/*
 * Checks the order in which the default folder is chosen and that the process keeps the first
 * directory it is given. The fixture gives each choice test its own working folder and controlled
 * variables. The process-wide record cannot be emptied again, so its test runs in child processes
 * that end by themselves.
 */
#include "quor_app/settings/data_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::settings {
namespace {

namespace fs = std::filesystem;

// Runs in a temporary working folder with HOME and XDG_DATA_HOME as given, restoring all three.
class DataDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = fs::current_path();
    // The order matters: TearDown takes entry 0 as HOME and entry 1 as XDG_DATA_HOME. An unset
    // variable is saved as nullopt, so it is unset again rather than left empty.
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    // Leaves the temporary folder before dir_ is destroyed, which happens only after TearDown.
    fs::current_path(saved_cwd_);
    set("HOME", saved_[0] ? saved_[0]->c_str() : nullptr);
    set("XDG_DATA_HOME", saved_[1] ? saved_[1]->c_str() : nullptr);
  }
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

  quor_fixtures::TempDir dir_;
  fs::path saved_cwd_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(DataDirTest, LocalFolderWinsOverHome) {
  dir_.folder("local");
  set("HOME", "/home/u");
  set("XDG_DATA_HOME", "/data");
  EXPECT_EQ(default_data_dir(), fs::path("local"));
}

TEST_F(DataDirTest, LocalFileIsNotAFolder) {
  dir_.write("local", "not a folder");
  set("HOME", nullptr);
  set("XDG_DATA_HOME", nullptr);
  // This "local" is the last fallback, which looks the same as a folder found. The check with HOME
  // set below tells them apart: a plain file must not stop the search.
  EXPECT_EQ(default_data_dir(), fs::path("local"));
  set("HOME", "/home/u");
  EXPECT_NE(default_data_dir(), fs::path("local"));
}

TEST_F(DataDirTest, WithoutHomeItIsStillLocal) {
  set("XDG_DATA_HOME", nullptr);
  set("HOME", nullptr);
  // Unset and empty HOME must act alike; an empty one would otherwise give a path relative to the
  // working folder.
  EXPECT_EQ(default_data_dir(), fs::path("local"));
  set("HOME", "");
  EXPECT_EQ(default_data_dir(), fs::path("local"));
}

TEST_F(DataDirTest, UserDataFolder) {
  set("HOME", "/home/u");
  set("XDG_DATA_HOME", nullptr);
#if defined(__APPLE__)
  EXPECT_EQ(default_data_dir(), fs::path("/home/u/Library/Application Support/Quor Verrimond"));
#else
  EXPECT_EQ(default_data_dir(), fs::path("/home/u/.local/share/Quor Verrimond"));
  set("XDG_DATA_HOME", "/var/data");
  EXPECT_EQ(default_data_dir(), fs::path("/var/data/Quor Verrimond"));
  set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored
  EXPECT_EQ(default_data_dir(), fs::path("/home/u/.local/share/Quor Verrimond"));
  set("XDG_DATA_HOME", "");
  EXPECT_EQ(default_data_dir(), fs::path("/home/u/.local/share/Quor Verrimond"));
#endif
}

TEST(DataDir, FirstComerFixesTheProcessValue) {
  // The threadsafe style runs the test binary again for each child, so each block starts with an
  // unset record.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A module that reads the directory before the loader runs fixes the default.
        const fs::path first = data_dir();
        EXPECT_FALSE(store_data_dir("given"));
        EXPECT_EQ(data_dir(), first);
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        EXPECT_TRUE(store_data_dir("given"));
        EXPECT_FALSE(store_data_dir("again"));
        EXPECT_EQ(data_dir(), fs::path("given"));
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quor_app::settings
