#include "quor_app/input/assists.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::assists {
namespace {

using quor_fixtures::TempDir;

TEST(AssistsFile, LinesWithoutHeaderAreAids) {
  TempDir dir;
  const auto path = dir.write("aids.ini", "traction=on\r\n\n  stability = off # keep\n");
  EXPECT_EQ(read_texts(path), (Texts{"traction=on\n\n  stability = off # keep\n", ""}));
}

TEST(AssistsFile, HeadersSwitchTextsAndCommentsStay) {
  TempDir dir;
  const auto path = dir.write("aids.ini",
                              "gearbox=manual\n"
                              "[ INPUT ]#pad\n"
                              "device=wheel # mine\n"
                              "  [Assists]  \n"
                              "braking=50%\n"
                              "[input]\n"
                              "deadzone=0.1");
  EXPECT_EQ(read_texts(path), (Texts{"gearbox=manual\nbraking=50%\n", "device=wheel # mine\ndeadzone=0.1\n"}));
}

TEST(AssistsFile, Failures) {
  TempDir dir;
  EXPECT_EQ(read_texts(dir.write("a.ini", "[ Video ]\nx=1\n")),
            std::unexpected(std::string("unknown settings section [ Video ]")));
  // A "#" hides the rest from the header test only.
  EXPECT_EQ(read_texts(dir.write("b.ini", "[video] # [input]\n")),
            std::unexpected(std::string("unknown settings section [video]")));
  EXPECT_EQ(read_texts(dir.path() / "missing.ini"), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(read_texts(dir.write("c.ini", "gearbox=\xFF\n")),
            std::unexpected(std::string("stream did not contain valid UTF-8")));
  // "[]" is a header with an empty name; "[" alone is a plain line.
  EXPECT_EQ(read_texts(dir.write("d.ini", "[]\n")), std::unexpected(std::string("unknown settings section []")));
  EXPECT_EQ(read_texts(dir.write("e.ini", "[\n")), (Texts{"[\n", ""}));
}

TEST(AssistsFile, SixtyFourKiBLimit) {
  TempDir dir;
  std::string text(65'536, 'x');
  text[65'535] = '\n';
  const auto exact = read_texts(dir.write("exact.ini", text));
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(exact->assists.size(), 65'536u);
  EXPECT_EQ(read_texts(dir.write("over.ini", text + "y")),
            std::unexpected(std::string("assists settings file exceeds 64 KiB")));
}

}  // namespace
}  // namespace quor_app::assists

namespace quor_app::assists {
namespace {

// Each hostile thing given as the driver-aid file is refused at once: the system's text alone as
// for any failed read, and the path with what is there instead of a file.
TEST(AssistsFile, HostileFilesAreRefused) {
  namespace hostile = quor_fixtures::hostile;
  for (const hostile::Kind kind : hostile::all) {
    TempDir dir;
    const auto path = dir.path() / "aids.ini";
    hostile::plant(path, kind, 65'537);
    const std::string expected = kind == hostile::Kind::oversized   ? "assists settings file exceeds 64 KiB"
                                 : kind == hostile::Kind::link_loop ? hostile::reason(kind)
                                                                    : path.string() + ": " + hostile::reason(kind);
    EXPECT_EQ(read_file(path).error(), expected) << hostile::name(kind);
  }
}

}  // namespace
}  // namespace quor_app::assists
