#include "quor_tools/install/game_file.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::game_file {
namespace {

TEST(GameFile, APathNamedByTheDataStaysUnderTheRoot) {
  struct Case {
    const char* text;
    const char* path;  // null: refused
  };
  const Case cases[] = {
      {"audio/Interface.WIP", "audio/Interface.WIP"},
      {"audio\\speech\\en\\a.raw", "audio/speech/en/a.raw"},
      {"audio//./x.bin", "audio/x.bin"},
      {"./x", "x"},
      {"", ""},
      {"../x", nullptr},
      {"audio/../../x", nullptr},
      {"..\\x", nullptr},
      {"/etc/passwd", nullptr},
      {"\\x", nullptr},
      {"C:/x", nullptr},
      {"audio/c:x", nullptr},
  };
  for (const Case& c : cases) {
    const auto path = data_relative(c.text);
    if (c.path == nullptr) {
      ASSERT_FALSE(path) << c.text;
      EXPECT_EQ(path.error(), std::string(c.text) + ": the path would leave the game root");
    } else {
      ASSERT_TRUE(path) << c.text;
      EXPECT_EQ(*path, std::filesystem::path(c.path)) << c.text;
    }
  }
}

TEST(GameFile, ReadRefusesAPathOutOfTheRootBeforeOpeningIt) {
  quor_fixtures::TempDir dir;
  dir.write("outside.bin", "secret");
  dir.write("game/audio/in.bin", "sound");
  const auto root = dir.path() / "game";
  const auto in = read(root, "audio\\in.bin", 64);
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->size(), 5u);
  EXPECT_EQ(read(root, "../outside.bin", 64).error(), "../outside.bin: the path would leave the game root");
  EXPECT_FALSE(read(root, (dir.path() / "outside.bin").string(), 64));
}

}  // namespace
}  // namespace quor_tools::game_file
