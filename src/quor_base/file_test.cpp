/*
 * Runs the whole-file readers on real files, links, pipes and devices and compares the bytes,
 * error kinds and message texts they return. Both path readers apply the same type and size check
 * before opening and again on the descriptor, so their refusals for those reasons agree. Links
 * divide them: read follows a link, while read_beneath refuses one below its folder as outside.
 * Several expected texts are the system's own error wording, so they depend on the C library's
 * messages and locale.
 */
#include "quor_base/file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_base::file {
namespace {

namespace fs = std::filesystem;
namespace hostile = quor_fixtures::hostile;
using quor_fixtures::TempDir;

TEST(File, ReadsWholeFilesUpToTheLimitAndFollowsLinks) {
  TempDir dir;
  // 200,000 bytes need four passes of the 65,536-byte read buffer, the last one 3,392 bytes long,
  // so the joining of chunks is covered. The leading NUL would cut the result to nothing if the
  // bytes were handled as a C string.
  std::string contents(200'000, 'x');
  contents[0] = '\0';
  const fs::path path = dir.write("big.bin", contents);
  const auto bytes = read(path, contents.size());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), contents);
  // One byte over is refused from the metadata alone; the error carries the limit, not the file's
  // size.
  EXPECT_EQ(read(path, contents.size() - 1), std::unexpected(Error::too_large(contents.size() - 1)));
  // A limit of 0 still admits an empty file, since only a size above the limit is refused.
  EXPECT_EQ(read(dir.write("empty", ""), 0), std::vector<std::uint8_t>{});

  // The relative target is resolved from the link's own folder, not from the working directory.
  fs::create_symlink("big.bin", dir.path() / "link");
  EXPECT_EQ(read(dir.path() / "link", contents.size()), bytes);
}

TEST(File, OnlyNothingThereIsAbsent) {
  TempDir dir;
  const auto missing = read(dir.path() / "missing", 10);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  // Below a file, the system's own error; not "absent".
  const auto below = read(dir.write("file", "x") / "child", 10);
  ASSERT_FALSE(below.has_value());
  EXPECT_FALSE(below.error().not_found());
  // The look-up fails with ENOTDIR, and only ENOENT becomes absent, so this is a metadata error
  // carrying the system's text.
  EXPECT_EQ(below.error().message(), "Not a directory");
  // The same rule without a read: only nothing at the path, not a dangling link nor a folder.
  EXPECT_TRUE(absent(dir.path() / "missing"));
  EXPECT_FALSE(absent(dir.path() / "file" / "child"));
  EXPECT_FALSE(absent(dir.path() / "file"));
  EXPECT_FALSE(absent(dir.folder("folder")));
  fs::create_symlink("nowhere", dir.path() / "dangling");
  // absent asks lstat, which finds the link itself even though its target is missing.
  EXPECT_FALSE(absent(dir.path() / "dangling"));
}

TEST(File, AnOptionalFileIsNewsUnlessNothingIsThere) {
  TempDir dir;
  testing::internal::CaptureStderr();
  warn_unless_absent(dir.path() / "missing.xml", "missing.xml: No such file or directory");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The check only looks at metadata, so a FIFO without a writer cannot make it wait.
  hostile::plant(dir.path() / "pipe.xml", hostile::Kind::fifo);
  testing::internal::CaptureStderr();
  warn_unless_absent(dir.path() / "pipe.xml", "pipe.xml: not a regular file (a FIFO)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: pipe.xml: not a regular file (a FIFO)\n");
}

TEST(File, RefusalsNameTheFileAndTheLimit) {
  TempDir dir;
  const fs::path big = dir.write("big.bin", std::string(2048, 'x'));
  const auto over = read(big, 1024);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(refusal("cars/big.bin", over.error()), "cars/big.bin: exceeds 1 KiB");
  EXPECT_EQ(refusal("cars/big.bin", over.error(), "source resource exceeds bound"),
            "cars/big.bin: source resource exceeds bound (larger than 1 KiB)");
  // A kind's words are only for a file over the limit; any other refusal keeps its reason.
  const auto missing = read(dir.path() / "none.bin", 1024);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(refusal("none.bin", missing.error(), "source resource exceeds bound"), "none.bin: No such file or directory");
}

// Each hostile thing in the place of a file is refused before anything is read from it.
TEST(File, HostileFilesAreRefusedWithTheirReason) {
  for (const hostile::Kind kind : hostile::all) {
    TempDir dir;
    const fs::path path = dir.path() / "file";
    // 65,537 is one byte over the limit used below, the smallest size that has to be refused.
    hostile::plant(path, kind, 65'537);
    const auto bytes = read(path, 65'536);
    ASSERT_FALSE(bytes.has_value()) << hostile::name(kind);
    EXPECT_FALSE(bytes.error().not_found()) << hostile::name(kind);
    // The limit is printed, not the size: 65,536 is a whole number of KiB and so reads as 64 KiB.
    const std::string expected = kind == hostile::Kind::oversized ? "exceeds 64 KiB" : hostile::reason(kind);
    EXPECT_EQ(bytes.error().message(), expected) << hostile::name(kind);
    // read_text passes on read's error before it looks at the encoding, so the two must be equal.
    EXPECT_EQ(read_text(path, 65'536).error(), bytes.error()) << hostile::name(kind);
  }
}

TEST(File, DevicesAndFolderNamedDirectly) {
  // The type is judged before the size, so a device is refused as a device whatever size it
  // reports.
  EXPECT_EQ(read("/dev/zero", 1 << 20).error().message(), "not a regular file (a device)");
  EXPECT_EQ(read("/dev/null", 1 << 20).error().message(), "not a regular file (a device)");
  EXPECT_EQ(read("/", 1 << 20).error().message(), "Is a directory");
}

TEST(File, ReadTextWantsUtf8) {
  TempDir dir;
  EXPECT_EQ(read_text(dir.write("good", "caf\xC3\xA9"), 100), std::string("caf\xC3\xA9"));
  // A lone 0xE9 opens a three-byte UTF-8 sequence that never continues, so the bytes are read but
  // refused as text.
  const auto bad = read_text(dir.write("bad", "caf\xE9"), 100);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");
}

TEST(File, SizeTexts) {
  EXPECT_EQ(size_text(65'536), "64 KiB");
  EXPECT_EQ(size_text(4 * 1024 * 1024), "4 MiB");
  EXPECT_EQ(size_text(std::size_t{1} << 30), "1 GiB");
  // One byte past 64 KiB is no whole number of KiB, so the exact count is shown instead of a
  // rounded one.
  EXPECT_EQ(size_text(65'537), "65537 bytes");
  EXPECT_EQ(size_text(1), "1 byte");
  EXPECT_EQ(size_text(0), "0 bytes");
}

// Inside a folder without following links: a link anywhere below the folder, to a file inside it
// or out of it, and names that climb are outside; the folder itself may be a link.
TEST(File, ReadBeneathStaysInsideItsFolder) {
  TempDir dir;
  const fs::path inside = dir.folder("data");
  dir.write("data/sub/file.dds", "inside");
  dir.write("secret", "outside");
  fs::create_symlink(dir.path() / "secret", inside / "out.dds");
  // This link leads to a file inside the folder and is refused all the same: the rule is about
  // passing a link, not about where it ends.
  fs::create_symlink(inside / "sub" / "file.dds", inside / "in.dds");
  fs::create_symlink(dir.path(), inside / "up");
  fs::create_symlink(inside, dir.path() / "data-link");

  EXPECT_EQ(read_beneath(inside, "sub/file.dds", 64).value(), (std::vector<std::uint8_t>{'i', 'n', 's', 'i', 'd', 'e'}));
  EXPECT_TRUE(read_beneath(dir.path() / "data-link", "sub/file.dds", 64).has_value());
  // The names that climb, the leading dot and the empty path are refused from the text alone,
  // before the folder is opened. The links are found later, on the file's own name or, for
  // up/secret, on a folder along the way.
  for (const char* relative : {"out.dds", "in.dds", "up/secret", "../secret", "sub/../../secret", "./sub/file.dds", ""}) {
    const auto refused = read_beneath(inside, relative, 64);
    ASSERT_FALSE(refused.has_value()) << relative;
    EXPECT_EQ(refused.error().kind(), Error::Kind::outside) << relative;
  }
  // An absolute path is refused for its root, whatever it names.
  EXPECT_EQ(read_beneath(inside, dir.path() / "secret", 64).error().kind(), Error::Kind::outside);
  // A missing name inside a real folder stays absent, so callers can still treat the file as
  // optional.
  EXPECT_TRUE(read_beneath(inside, "sub/none.dds", 64).error().not_found());
  // The file holds six bytes, one more than allowed.
  EXPECT_EQ(read_beneath(inside, "sub/file.dds", 5).error().message(), "exceeds 5 bytes");
  EXPECT_EQ(read_beneath(inside, "sub", 64).error().message(), "Is a directory");
  EXPECT_EQ(read_beneath(inside, "out.dds", 64).error().message(), "leaves its folder or passes a symbolic link");
}

TEST(File, ReadBeneathRefusesHostileFilesBeforeReading) {
  for (const hostile::Kind kind : hostile::all) {
    TempDir dir;
    hostile::plant(dir.path() / "file", kind, 65'537);
    const auto bytes = read_beneath(dir.path(), "file", 65'536);
    ASSERT_FALSE(bytes.has_value()) << hostile::name(kind);
    // For a plain name like this one, outside can only come from a symbolic link, so these kinds,
    // the device included, are expected to be planted as links.
    const bool link = kind == hostile::Kind::device || kind == hostile::Kind::link_loop ||
                      kind == hostile::Kind::dangling_link;
    if (link) {
      EXPECT_EQ(bytes.error().kind(), Error::Kind::outside) << hostile::name(kind);
    } else {
      // The other kinds must keep a reason of their own, so that outside still tells a caller that
      // a link or a climbing path was met.
      EXPECT_NE(bytes.error().kind(), Error::Kind::outside) << hostile::name(kind);
    }
  }
}

}  // namespace
}  // namespace quor_base::file
