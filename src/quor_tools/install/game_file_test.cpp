/*
 * Checks the path rules, the error texts and the byte ownership of the game_file helpers, mostly
 * against files written into temporary folders. One small package serves the reader tests, once
 * intact and once with a byte overwritten. The same reader goes through parse and parse_kept, so
 * both are held to the same messages.
 */
#include "quor_tools/install/game_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quor_fixtures/container/pssg_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_formats/container/pssg.hpp"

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
      // The message repeats the text as given: "..\x" keeps its backslash although the check ran
      // on the "/" form.
      EXPECT_EQ(path.error(), std::string(c.text) + ": the path would leave the game root");
    } else {
      ASSERT_TRUE(path) << c.text;
      EXPECT_EQ(*path, std::filesystem::path(c.path)) << c.text;
    }
  }
}

TEST(GameFile, ReadRefusesAPathOutOfTheRootBeforeOpeningIt) {
  quor_fixtures::TempDir dir;
  // This file exists and is well under the limit, so a path that slipped through would read
  // successfully and not fail for some other reason.
  dir.write("outside.bin", "secret");
  dir.write("game/audio/in.bin", "sound");
  const auto root = dir.path() / "game";
  const auto in = read(root, "audio\\in.bin", 64);
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->size(), 5u);
  EXPECT_EQ(read(root, "../outside.bin", 64).error(), "../outside.bin: the path would leave the game root");
  // Joining an absolute path with operator/ discards the left side, so an unchecked one would
  // replace the root.
  EXPECT_FALSE(read(root, (dir.path() / "outside.bin").string(), 64));
}

namespace writer = quor_fixtures::pssg;

constexpr std::string_view grids = "tracks/europe/donington/route_0/grids.pssg";

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Gives parse and parse_kept a reader that takes the bytes alone, the one argument they call it
// with.
auto read_tree(std::span<const std::uint8_t> bytes) { return quor_formats::pssg::read_tree(bytes); }

// A package whose one element declares more attributes than the schema holds room for.
std::vector<std::uint8_t> corrupt_package() {
  std::vector<std::uint8_t> bytes = writer::write(writer::Element{"ROOT", {{"name", writer::string("grid")}}, {}, {}});
  // The word at 0x1c covers bytes 28 to 31; it is big-endian, so its low byte is the last one.
  bytes[31] = 0x7f;  // the element's attribute count, the low byte of the word at 0x1c
  return bytes;
}

TEST(GameFile, ReaderErrorsNameTheFile) {
  quor_fixtures::TempDir root;
  root.write(std::string(grids), text_of(corrupt_package()));
  ASSERT_EQ(read_tree(corrupt_package()).error().text(), "at 0x1c: attribute definitions cannot fit declared bounds");
  const std::string named =
      "tracks/europe/donington/route_0/grids.pssg: at 0x1c: attribute definitions cannot fit declared bounds";

  // The limit of 1 << 20 bytes leaves room for the package, so the reader runs and its refusal is
  // what comes back.
  const auto owned = parse(root.path(), grids, 1 << 20, read_tree);
  ASSERT_FALSE(owned);
  EXPECT_EQ(owned.error(), named);
  const auto kept = parse_kept(root.path(), grids, 1 << 20, read_tree);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), named);

  // The file's own failures keep their form.
  EXPECT_EQ(parse_kept(root.path(), "tracks/none.pssg", 1 << 20, read_tree).error(),
            "tracks/none.pssg: No such file or directory");
  // The package has at least 32 bytes, since byte 31 was set, so a limit of 16 stops it before the
  // reader is called.
  EXPECT_EQ(parse_kept(root.path(), grids, 16, read_tree).error(), std::string(grids) + ": exceeds 16 bytes");
  // A kind's own words for an oversized file come after the file's name, with the limit.
  EXPECT_EQ(parse_kept(root.path(), grids, 16, read_tree, "grid source exceeds bound").error(),
            std::string(grids) + ": grid source exceeds bound (larger than 16 bytes)");
}

TEST(GameFile, KeptTreeViewsTheBytesItMovesWith) {
  quor_fixtures::TempDir root;
  root.write(std::string(grids),
             text_of(writer::write(writer::Element{"ROOT", {{"name", writer::string("grid")}}, {}, {}})));
  auto kept = parse_kept(root.path(), grids, 1 << 20, read_tree);
  ASSERT_TRUE(kept) << kept.error();
  // Moving a std::vector hands over its buffer without reallocating, so addresses the tree took
  // before the move still point into moved.bytes.
  Kept<quor_formats::pssg::Tree> moved = std::move(*kept);
  ASSERT_FALSE(moved.value.nodes.empty());
  EXPECT_EQ(moved.value.name(0), "ROOT");
  // The attribute's value is a view into the bytes that moved with the tree.
  const std::span<const std::uint8_t> held = moved.bytes;
  const std::span<const std::uint8_t> value = (*moved.value.attributes(0).begin()).value();
  // Both ends are compared, so the whole value has to lie within the held buffer, not just its
  // first byte.
  EXPECT_GE(value.data(), held.data());
  EXPECT_LE(value.data() + value.size(), held.data() + held.size());
}

}  // namespace
}  // namespace quor_tools::game_file
