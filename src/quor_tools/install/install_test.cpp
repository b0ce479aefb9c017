#include "quor_tools/install/install.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_tools::install {
namespace {

namespace fs = std::filesystem;
using quor_fixtures::TempDir;

Token text(std::string value) { return {Token::Kind::text, std::move(value)}; }
const Token open{Token::Kind::open, {}};
const Token close{Token::Kind::close, {}};

TEST(InstallTokens, QuotedUnquotedBracesAndComments) {
  EXPECT_EQ(tokens(R"("a b" c{d}"e")"),
            (std::vector<Token>{text("a b"), text("c"), open, text("d"), close, text("e")}));
  // Escapes: \n, \t, and any other character standing for itself.
  EXPECT_EQ(tokens(R"("x\ny\tz\"q\\r\w")"), (std::vector<Token>{text("x\ny\tz\"q\\rw")}));
  // An unterminated text keeps what was read; a backslash at the very end ends it.
  EXPECT_EQ(tokens("\"open"), (std::vector<Token>{text("open")}));
  EXPECT_EQ(tokens("\"open\\"), (std::vector<Token>{text("open")}));
  // Comments run to the line end; a single slash starts an unquoted text, in which slashes are
  // ordinary characters.
  EXPECT_EQ(tokens("// gone \"x\" {\n/a//b \"k\" // tail"),
            (std::vector<Token>{text("/a//b"), text("k")}));
  // A quote or brace ends an unquoted text and starts its own token.
  EXPECT_EQ(tokens("key\"v\"}x"), (std::vector<Token>{text("key"), text("v"), close, text("x")}));
  // Every Unicode white space separates tokens.
  EXPECT_EQ(tokens("a\xE3\x80\x80" "b\xC2\x85" "c"), (std::vector<Token>{text("a"), text("b"), text("c")}));
  EXPECT_TRUE(tokens(" \t\r\n").empty());
}

TEST(InstallLibraryFolders, NestedAndFlatLayouts) {
  const std::string nested = R"(// written by Steam
"libraryfolders"
{
	"0"
	{
		"path"		"/home/u/.local/share/Steam"
		"label"		""
		"apps"
		{
			"228980"		"1"
			"path"		"/not/a/library"
		}
	}
	"1"
	{
		"PATH"		"D:\\Games\\Steam"
		"contentid"		"42"
	}
}
)";
  EXPECT_EQ(library_folders(nested),
            (std::vector<std::string>{"/home/u/.local/share/Steam", "D:\\Games\\Steam"}));

  const std::string flat = R"("LibraryFolders"
{
	"TimeNextStatsReport"		"1234"
	"ContentStatsID"		"-1"
	"1"		"/mnt/games/SteamLibrary"
	// "2"  "/commented/out"
	"2"		"E:\\Steam\\"
	""		"/empty/key"
}
)";
  EXPECT_EQ(library_folders(flat),
            (std::vector<std::string>{"/mnt/games/SteamLibrary", "E:\\Steam\\", "/empty/key"}));

  // Unbalanced closing braces never take the depth below zero.
  EXPECT_EQ(library_folders("} } { \"7\" \"/x\" }"), (std::vector<std::string>{"/x"}));
  EXPECT_TRUE(library_folders("").empty());
}

TEST(InstallManifest, FirstInstallDirInAnyCase) {
  EXPECT_EQ(install_dir("\"AppState\" { \"appid\" \"1\" \"InstallDir\" \"Quor Game\" }"), "Quor Game");
  EXPECT_EQ(install_dir("\"a\" { \"b\" { \"installdir\" \"deep\" } } \"installdir\" \"later\""), "deep");
  EXPECT_EQ(install_dir("\"installdir\" { \"x\" \"y\" }"), std::nullopt);
  EXPECT_EQ(install_dir("\"installdirs\" \"x\""), std::nullopt);
  EXPECT_EQ(install_dir("\"name\" \"installdir\""), std::nullopt);  // a value, with nothing after it
  EXPECT_EQ(install_dir(""), std::nullopt);
}

TEST(InstallKey, NormalisesSeparatorsDotsAndCase) {
  const struct {
    std::string_view relative;
    std::string_view key;
  } cases[] = {
      {"cars/lac/lac.ned", "cars/lac/lac.ned"},
      {"Cars\\LAC\\Lac.NED", "cars/lac/lac.ned"},
      {"./cars//lac/./lac.ned/", "cars/lac/lac.ned"},
      {"\\\\x", "x"},
      {"a/../b", "a/../b"},  // only single full stops are dropped
      {"", ""},
      {"\xC3\x89T\xC3\x89/X", "\xC3\xA9t\xC3\xA9/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(key(c.relative), c.key) << c.relative;
}

TEST(InstallFileIndex, FindsAndResolvesInAnyCase) {
  TempDir dir;
  dir.write("CARS/Lac/LAC.NED", "marker");
  dir.write("database/schema.bin", "s");
  dir.folder("Empty Folder");
  const auto index = FileIndex::build(dir.path());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->find("cars/lac/lac.ned"), dir.path() / "CARS/Lac/LAC.NED");
  EXPECT_EQ(index->find("cars\\LAC"), dir.path() / "CARS/Lac");
  EXPECT_EQ(index->find("empty folder"), dir.path() / "Empty Folder");
  EXPECT_EQ(index->find("cars/lac/missing"), std::nullopt);
  // Exact paths are taken as they are, other spellings through the index, missing ones joined.
  EXPECT_EQ(index->resolve("database/schema.bin"), dir.path() / "database/schema.bin");
  EXPECT_EQ(index->resolve("Database/SCHEMA.bin"), dir.path() / "database/schema.bin");
  EXPECT_EQ(index->resolve("cars/lac/lac.ned"), dir.path() / "CARS/Lac/LAC.NED");
  EXPECT_EQ(index->resolve("nope/x.bin"), dir.path() / "nope/x.bin");
}

TEST(InstallFileIndex, CaseVariantsKeepOneSlotAndLinksAreSkipped) {
  TempDir dir;
  dir.write("data/Name.txt", "1");
  dir.write("data/NAME.txt", "2");
  fs::create_symlink(dir.path() / "data", dir.path() / "linked");
  fs::create_symlink(dir.path() / "data/Name.txt", dir.path() / "link.txt");
  const auto index = FileIndex::build(dir.path());
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->size(), 2u);  // "data" and one of the two names
  const auto found = index->find("data/name.txt");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(*found == dir.path() / "data/Name.txt" || *found == dir.path() / "data/NAME.txt");
  EXPECT_EQ(index->find("linked"), std::nullopt);
  EXPECT_EQ(index->find("link.txt"), std::nullopt);
  // An index of an empty folder finds nothing, not even the root itself.
  TempDir empty;
  EXPECT_EQ(FileIndex::build(empty.path())->find(""), std::nullopt);
}

TEST(InstallFileIndex, ListsThirtyTwoLevelsBelowTheRoot) {
  TempDir dir;
  fs::path deep;
  for (int i = 0; i < 34; ++i) deep /= "d" + std::to_string(i);
  dir.folder(deep);
  const auto index = FileIndex::build(dir.path());
  ASSERT_TRUE(index.has_value());
  fs::path level;
  for (int i = 0; i < 34; ++i) {
    level /= "d" + std::to_string(i);
    // Entries at depth 0..32 are indexed; the folder at depth 32 is not listed.
    EXPECT_EQ(index->find(level.string()).has_value(), i <= 32) << i;
  }
}

TEST(InstallFileIndex, MissingRootIsAnError) {
  TempDir dir;
  const auto index = FileIndex::build(dir.path() / "absent");
  ASSERT_FALSE(index.has_value());
  EXPECT_EQ(index.error(), "No such file or directory");
}

TEST(InstallFileIndex, BoundedInEntriesAsWellAsDepth) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) dir.write("f" + std::to_string(i), "");
  dir.folder("sub");
  EXPECT_EQ(FileIndex::build(dir.path(), 6)->size(), 6u);
  EXPECT_EQ(FileIndex::build(dir.path(), 5),
            std::unexpected(dir.path().string() + " holds more than 5 files and folders; it is not an installation folder"));
  // A candidate folder that links to "/" is given up at the bound, not walked to its end.
  fs::create_symlink("/", dir.path() / "root");
  EXPECT_FALSE(FileIndex::build(dir.path() / "root", 1000).has_value());
}

TEST(InstallIsInstall, MarkerInAnyCaseAndOnlyAsAFile) {
  TempDir exact, capitals, folder_marker, none;
  exact.write("cars/lac/lac.ned", "");
  capitals.write("Cars/LAC/LAC.NED", "");
  folder_marker.folder("cars/lac/lac.ned");
  none.write("cars/lac/other.ned", "");
  EXPECT_TRUE(is_install(exact.path()));
  EXPECT_TRUE(is_install(capitals.path()));
  EXPECT_FALSE(is_install(folder_marker.path()));
  EXPECT_FALSE(is_install(none.path()));
  EXPECT_FALSE(is_install(none.path() / "absent"));
}

// Sets HOME for one test and puts the old value back.
class HomeScope {
 public:
  explicit HomeScope(const char* value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~HomeScope() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(InstallSteamRoots, FollowHome) {
  {
    HomeScope home(nullptr);
    EXPECT_TRUE(steam_roots().empty());
    EXPECT_EQ(discover(steam_roots()), std::unexpected(std::vector<fs::path>{}));
  }
  HomeScope home("/home/user");
  std::vector<fs::path> expected{"/home/user/Library/Application Support/Steam"};
#if defined(__linux__)
  expected.emplace_back("/home/user/.local/share/Steam");
  expected.emplace_back("/home/user/.steam/steam");
#endif
  EXPECT_EQ(steam_roots(), expected);
}

std::string manifest_name() { return "appmanifest_" + std::to_string(kSteamAppId) + ".acf"; }

TEST(InstallDiscover, FindsTheInstallationThroughLibrariesAndManifest) {
  TempDir home;
  HomeScope scope(home.path().c_str());
  const fs::path root = home.path() / "Library/Application Support/Steam";
  const fs::path second = home.path() / "Libraries/Second";
  // Nested layout listing the root itself again and a second library.
  home.write(root / "steamapps/libraryfolders.vdf",
             "\"libraryfolders\"\n{\n\t\"0\" { \"path\" \"" + root.string() + "\" }\n"
             "\t// the games drive\n\t\"1\" { \"path\" \"" + second.string() + "\" }\n}\n");
  home.write(second / "steamapps" / manifest_name(),
             "\"AppState\"\n{\n\t\"INSTALLDIR\"\t\t\"Quor Game\"\n}\n");
  home.write(second / "steamapps/common/Quor Game/CARS/Lac/Lac.Ned", "marker");
  EXPECT_EQ(discover(steam_roots()), second / "steamapps/common/Quor Game");
}

TEST(InstallDiscover, FlatLayoutWithEscapesAndTheDefaultFolderName) {
  TempDir home;
  const fs::path root = home.path() / "steam";
  const fs::path library = home.path() / "lib";
  // Older flat layout; the second entry is a Windows folder with doubled backslashes.
  home.write(root / "steamapps/libraryfolders.vdf",
             "\"LibraryFolders\" { \"1\" \"" + library.string() + "\" \"2\" \"C:\\\\Steam\" }");
  home.write(library / "steamapps/common/Quor/cars/lac/lac.ned", "");
  EXPECT_EQ(discover({root}), library / "steamapps/common/Quor");
}

TEST(InstallDiscover, NotFoundListsEachCandidateOnceInOrder) {
  TempDir home;
  const fs::path a = home.path() / "a";
  const fs::path b = home.path() / "b";
  home.write(a / "steamapps/libraryfolders.vdf",
             "\"libraryfolders\" { \"0\" { \"path\" \"" + b.string() + "\" } \"1\" { \"path\" \"" +
                 a.string() + "\" } }");
  home.write(b / "steamapps" / manifest_name(), "\"AppState\" { \"name\" \"x\" }");  // no installdir
  home.write(a / "steamapps/common/Quor/readme.txt", "not an installation");
  const auto result = discover({a, b});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), (std::vector<fs::path>{b / "steamapps/common/Quor", a / "steamapps/common/Quor"}));
}

TEST(InstallDiscover, ManifestFolderThatLeavesCommonIsRefused) {
  TempDir home;
  const fs::path root = home.path() / "steam";
  // The marker exists where the manifest points, outside "common"; it must not be used.
  home.write("outside/cars/lac/lac.ned", "");
  for (const std::string& named : {std::string("../../../outside"), (home.path() / "outside").string()}) {
    home.write(root / "steamapps" / manifest_name(), "\"installdir\" \"" + named + "\"");
    const auto result = discover({root});
    ASSERT_FALSE(result.has_value()) << named;
    EXPECT_EQ(result.error(), std::vector<fs::path>{root / "steamapps/common/Quor"}) << named;
  }
}

TEST(InstallDiscover, UnreadableSteamFilesAreSkipped) {
  TempDir home;
  const fs::path root = home.path() / "steam";
  home.write(root / "steamapps/libraryfolders.vdf", "\"0\" \"\xFF\xFE not text\"");
  home.write(root / "steamapps" / manifest_name(), "\"installdir\" \"\xFF\"");
  home.write(root / "steamapps/common/Quor/cars/lac/lac.ned", "");
  EXPECT_EQ(discover({root}), root / "steamapps/common/Quor");
}

// Steam's files are optional: each hostile one is refused at once and the search goes on, to the
// default folder name.
TEST(InstallDiscover, HostileSteamFilesAreRefusedAndSkipped) {
  for (const quor_fixtures::hostile::Kind kind : quor_fixtures::hostile::all) {
    TempDir home;
    const fs::path root = home.path() / "steam";
    quor_fixtures::hostile::plant(root / "steamapps/libraryfolders.vdf", kind, max_library_list_bytes + 1);
    quor_fixtures::hostile::plant(root / "steamapps" / manifest_name(), kind, max_manifest_bytes + 1);
    home.write(root / "steamapps/common/Quor/cars/lac/lac.ned", "");
    EXPECT_EQ(discover({root}), root / "steamapps/common/Quor") << quor_fixtures::hostile::name(kind);
    // Each is noted with its path and reason (a link to nothing too: only no file is no news).
    const auto noted = discover_noting({root}).unreadable;
    ASSERT_EQ(noted.size(), 2u) << quor_fixtures::hostile::name(kind);
    EXPECT_TRUE(noted[0].starts_with((root / "steamapps/libraryfolders.vdf").string() + ": ")) << noted[0];
    EXPECT_TRUE(noted[1].starts_with((root / "steamapps" / manifest_name()).string() + ": ")) << noted[1];
  }
}

// A library list with a path that is not UTF-8 is refused as a whole, and said so.
TEST(InstallDiscover, ALibraryListThatIsNotTextIsNoted) {
  TempDir home;
  const fs::path root = home.path() / "steam";
  home.write(root / "steamapps/libraryfolders.vdf", "\"libraryfolders\" { \"0\" \"/lib\xff\" }");
  const auto search = discover_noting({root});
  EXPECT_FALSE(search.found.has_value());
  EXPECT_EQ(search.unreadable, (std::vector<std::string>{(root / "steamapps/libraryfolders.vdf").string() +
                                                          ": stream did not contain valid UTF-8"}));
}

// Ten thousand distinct libraries, then all of them again: each candidate is tested once, and
// the repeats are found in constant time each.
TEST(InstallDiscover, LongLibraryListsAreDeduplicated) {
  TempDir home;
  const fs::path root = home.path() / "steam";
  std::string list = "\"libraryfolders\" {";
  std::vector<fs::path> expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 10'000; ++i) {
      const fs::path library = home.path() / ("lib" + std::to_string(i));
      list += " \"" + std::to_string(i) + "\" \"" + library.string() + "\"";
      if (round == 0) expected.push_back(library / "steamapps/common/Quor");
    }
  }
  home.write(root / "steamapps/libraryfolders.vdf", list + " }");
  expected.push_back(root / "steamapps/common/Quor");
  const auto result = discover({root});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), expected);
}

}  // namespace
}  // namespace quor_tools::install
