/*
 * Checks the composed sample paths as text, the refusal of parts that lead out of the root, and
 * the files and order of the player's name lines.
 */
#include "quor_tools/speech/line.hpp"

#include <gtest/gtest.h>

namespace quor_tools::speech {
namespace {

namespace fs = std::filesystem;

TEST(SpeechLine, PathJoinsTheVoiceFolderAndFile) {
  const fs::path root = "/games/install";
  // Backslashes and doubled or trailing separators fold into single slashes and a "." component
  // vanishes, while "..x" is kept because it only begins with dots. An empty folder adds no level,
  // and an empty file still gets its extension.
  const struct {
    std::string folder;
    std::string file;
    std::string path;
  } cases[] = {
      {"Codriver/Position", "GoodStart_01", "/games/install/audio/speech/en/Codriver/Position/GoodStart_01.raw"},
      // The documents write folders with backslashes.
      {"Codriver\\Position\\", "GoodStart_01", "/games/install/audio/speech/en/Codriver/Position/GoodStart_01.raw"},
      {"Names_AI", "sub\\name", "/games/install/audio/speech/en/Names_AI/sub/name.raw"},
      {"./a//b", "..x", "/games/install/audio/speech/en/a/b/..x.raw"},
      {"", "", "/games/install/audio/speech/en/.raw"},
  };
  for (const auto& c : cases) {
    const Line line{"m", c.folder, c.file, false};
    const auto path = line.path(root, "en");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->string(), c.path);
  }
}

// The folder and file come from the game's documents, the player's name from the settings: a
// part that would lead out of the game root is refused.
TEST(SpeechLine, PathsLeavingTheGameRootAreRefused) {
  const fs::path root = "/games/install";
  // Each row has one part to refuse, for a ".." component, a leading separator or a drive, be it
  // the folder, the file or the voice.
  const struct {
    std::string voice;
    std::string folder;
    std::string file;
  } cases[] = {
      {"en", "../secret", "x"},
      {"en", "Codriver\\..\\..\\..", "x"},
      {"en", "/etc", "passwd"},
      {"en", "\\\\server\\share", "x"},
      {"en", "C:\\Windows", "x"},
      {"en", "Codriver", "..\\..\\x"},
      {"en", "Names_Player/pit", "Chief_OK_/../../../../etc/passwd"},
      {"..", "Names_AI", "x"},
      {"d:", "Names_AI", "x"},
  };
  for (const auto& c : cases) {
    const Line line{"", c.folder, c.file, false};
    const auto path = line.path(root, c.voice);
    ASSERT_FALSE(path) << c.voice << " " << c.folder << " " << c.file << " gave " << path->string();
    EXPECT_NE(path.error().find("would leave the game root"), std::string::npos) << path.error();
  }
  // A player name from the settings cannot lead out either.
  const auto lines = player_name_lines("../../../../etc/passwd");
  ASSERT_EQ(lines.size(), 3u);
  // The file becomes "Chief_OK_../../../../etc/passwd": the prefix turns the first ".." into a
  // plain name, and the ".." components after it cause the refusal.
  EXPECT_FALSE(lines[0].path(root, "en"));
}

TEST(SpeechLine, PlayerNameLinesInPrefixOrder) {
  EXPECT_EQ(player_name_lines("M_46"), (std::vector<Line>{{"", "Names_Player/pit", "Chief_OK_M_46", false},
                                                          {"", "Names_Player/pit", "Chief_WD_M_46", false},
                                                          {"", "Names_Player/pit", "Chief_BL_M_46", false}}));
}

}  // namespace
}  // namespace quor_tools::speech
