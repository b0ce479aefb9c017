/*
 * Checks how the game root is settled, both for a path the user gives and for the search of the
 * Steam libraries. The search depends on HOME, so the fixture points it at an empty temporary
 * folder, and the tests plant folders and files there to steer the outcome. Messages are compared
 * whole, so a change of wording in game_root shows up here.
 */
#include "quor_app/settings/game_root.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quor_fixtures/core/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Gives a test its own home folder, so that a game installed on the machine is not found through
// the real HOME.
class GameRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset HOME leaves saved_ empty, which TearDown tells apart from a HOME set to an empty
    // string.
    if (const char* home = std::getenv("HOME")) saved_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  quor_fixtures::TempDir home_;
  std::optional<std::string> saved_;
};

// A given root comes back as it was written once it is known to be a folder; a missing one, a
// file, a dangling link or a link loop is named as the root, not through a file inside it.
TEST_F(GameRootTest, GivenPathIsCheckedItselfAndReturnedAsGiven) {
  const fs::path folder = home_.folder("game");
  fs::create_symlink(folder, home_.path() / "linked");
  EXPECT_EQ(quor_app::game_root(folder), folder);
  EXPECT_EQ(quor_app::game_root(home_.path() / "linked"), home_.path() / "linked");
  // Paths compare element by element, so this fails if the ".." is resolved on the way.
  EXPECT_EQ(quor_app::game_root(folder / ".." / "game"), folder / ".." / "game");

  EXPECT_EQ(quor_app::game_root(fs::path("/no/such/folder")),
            std::unexpected(std::string("game root /no/such/folder: No such file or directory")));
  const fs::path file = home_.write("file", "x");
  EXPECT_EQ(quor_app::game_root(file), std::unexpected("game root " + file.string() + " is not a folder"));
  // The link's target is its own name, so following it never ends.
  fs::create_symlink("loop", home_.path() / "loop");
  EXPECT_EQ(quor_app::game_root(home_.path() / "loop"),
            std::unexpected("game root " + (home_.path() / "loop").string() + ": Too many levels of symbolic links"));
}

TEST_F(GameRootTest, FoundInTheSteamLibraries) {
  const fs::path install = home_.path() / "Library/Application Support/Steam/steamapps/common/Quor";
  // An empty file is enough here; its presence under the folder counts, not its content.
  home_.write(install / "cars/lac/lac.ned", "");
  EXPECT_EQ(quor_app::game_root(std::nullopt), install);
}

TEST_F(GameRootTest, NotFoundListsTheSearchedFoldersInOrder) {
  const fs::path h = home_.path();
  std::string expected = "Quor was not found in the Steam libraries ([\"" +
                         (h / "Library/Application Support/Steam/steamapps/common/Quor").string() + "\"";
#if defined(__linux__)
  expected += ", \"" + (h / ".local/share/Steam/steamapps/common/Quor").string() + "\"";
  expected += ", \"" + (h / ".steam/steam/steamapps/common/Quor").string() + "\"";
#endif
  expected += "]); set [game] root in the settings file or pass --game-root";
  EXPECT_EQ(quor_app::game_root(std::nullopt), std::unexpected(expected));

  ::unsetenv("HOME");
  // Without HOME there is no folder to try, so the list prints as "[]". TearDown puts the variable
  // back.
  EXPECT_EQ(quor_app::game_root(std::nullopt),
            std::unexpected(std::string(
                "Quor was not found in the Steam libraries ([]); set [game] root in the settings file or pass --game-root")));
}

}  // namespace
