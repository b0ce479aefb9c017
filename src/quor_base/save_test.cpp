#include "quor_base/save.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quor_base/file.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_base::save {
namespace {

namespace fs = std::filesystem;
using quor_fixtures::TempDir;

std::string contents(const fs::path& path) {
  const auto bytes = quor_base::file::read(path, 1 << 20);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<" + bytes.error().message() + ">";
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A whole save: the lock, then the replacement.
std::expected<void, std::error_code> save(const fs::path& file, std::string_view bytes) {
  auto lock = Lock::take(file);
  if (!lock) return std::unexpected(lock.error());
  return replace(*lock, file, bytes);
}

TEST(Save, ReplacesWholeKeepsTheModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path file = dir.write("settings.ini", "old");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(save(file, "new text").has_value());
  EXPECT_EQ(contents(file), "new text");
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"settings.ini"}));

  // A new file is made too.
  ASSERT_TRUE(save(dir.path() / "fresh.ini", "x").has_value());
  EXPECT_EQ(contents(dir.path() / "fresh.ini"), "x");
}

TEST(Save, TheOneCallFormFollowsALinkAndNamesThePathOfAFailure) {
  TempDir dir;
  const fs::path real = dir.write("real/picture.png", "old");
  fs::create_symlink("real/picture.png", dir.path() / "shown.png");
  ASSERT_TRUE(file(dir.path() / "shown.png", "new").has_value());
  EXPECT_EQ(contents(real), "new");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "shown.png"));

  const fs::path missing = dir.path() / "no folder" / "picture.png";
  const auto failed = file(missing, "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), missing.string() + ": " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(Save, ALinkIsFollowedAndStaysALink) {
  TempDir dir;
  const fs::path real = dir.write("real/settings.ini", "old");
  fs::create_directories(dir.path() / "data");
  fs::create_symlink("../real/settings.ini", dir.path() / "data/settings.ini");
  const auto file = target(dir.path() / "data/settings.ini");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(*file, fs::canonical(real));
  ASSERT_TRUE(save(*file, "new").has_value());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "data/settings.ini"));
  EXPECT_EQ(contents(real), "new");

  // A plain path and a path with nothing at it are their own target; a link to nothing fails.
  EXPECT_EQ(target(real), real);
  EXPECT_EQ(target(dir.path() / "none.ini"), dir.path() / "none.ini");
  fs::create_symlink("missing.ini", dir.path() / "dangling.ini");
  EXPECT_EQ(target(dir.path() / "dangling.ini"), std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
}

TEST(Save, FailuresGiveTheSystemErrorAndTouchNothing) {
  TempDir dir;
  EXPECT_EQ(save(dir.path() / "absent/settings.ini", "x"),
            std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory)));
  // Renaming a file over a folder fails; the folder and its parent stay as they were.
  dir.folder("settings.ini/inside");
  EXPECT_EQ(save(dir.path() / "settings.ini", "x"), std::unexpected(std::make_error_code(std::errc::is_a_directory)));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"settings.ini"}));
}

TEST(Save, TemporaryFilesOfSavesThatDiedAreRemoved) {
  TempDir dir;
  const fs::path file = dir.write("settings.ini", "old");
  dir.write(".settings.ini.0123456789abcdef.saving", "torn");
  dir.write(".settings.ini.saving", "torn");
  dir.write(".other.ini.0123456789abcdef.saving", "not ours");
  ASSERT_TRUE(save(file, "new").has_value());
  EXPECT_EQ(names(dir.path()),
            (std::vector<std::string>{".other.ini.0123456789abcdef.saving", "settings.ini"}));
}

TEST(Save, ALockIsHeldUntilItsHolderGoes) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.ini";
  std::atomic<bool> released{false};
  std::atomic<bool> second_saw_release{false};
  std::thread second;
  {
    auto lock = Lock::take(file);
    ASSERT_TRUE(lock.has_value());
    second = std::thread([&] {
      auto again = Lock::take(file);
      second_saw_release = again.has_value() && released.load();
    });
    std::this_thread::yield();
    released = true;
  }
  second.join();
  EXPECT_TRUE(second_saw_release);
  EXPECT_TRUE(names(dir.path()).empty());  // the lock file went with the last holder
}

// Savers that each read the file under its lock and write it back one higher lose no count,
// although every holder removes the lock file as it lets go, and leave only the file.
TEST(Save, SaversTakingTurnsLoseNoSaveAndLeaveNoLockFile) {
  TempDir dir;
  const fs::path file = dir.write("count.txt", "0");
  constexpr int threads = 4;
  constexpr int rounds = 50;
  std::vector<std::thread> savers;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    savers.emplace_back([&] {
      for (int r = 0; r < rounds; ++r) {
        auto lock = Lock::take(file);
        if (!lock) {
          ++failures;
          continue;
        }
        const int count = std::stoi(contents(file));
        if (!replace(*lock, file, std::to_string(count + 1))) ++failures;
      }
    });
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(contents(file), std::to_string(threads * rounds));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"count.txt"}));
}

TEST(Save, ThroughANamedTemporaryFile) {
  TempDir dir;
  const fs::path file = dir.write("career.save", "old");
  const fs::path temporary = dir.path() / "career.tmp";
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  dir.write("career.tmp", "stale and longer than the new text");
  {
    auto lock = Lock::take(file);
    ASSERT_TRUE(lock.has_value());
    ASSERT_TRUE(replace_through(*lock, file, temporary, "new").has_value());
  }
  EXPECT_EQ(contents(file), "new");
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"career.save"}));

  // A failed rename keeps the temporary file whole; the target stays as it was.
  dir.folder("other.save/inside");
  const fs::path other_temporary = dir.path() / "other.tmp";
  auto lock = Lock::take(dir.path() / "other.save");
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(replace_through(*lock, dir.path() / "other.save", other_temporary, "kept"),
            std::unexpected(Failure{Step::rename, std::make_error_code(std::errc::is_a_directory)}));
  EXPECT_EQ(contents(other_temporary), "kept");
  EXPECT_TRUE(fs::is_directory(dir.path() / "other.save/inside"));

  // A step before the rename removes what it made: a folder in the temporary file's place
  // cannot be replaced, and nothing else is touched.
  dir.folder("third.tmp/inside");
  auto third = Lock::take(dir.path() / "third.save");
  ASSERT_TRUE(third.has_value());
  const auto refused = replace_through(*third, dir.path() / "third.save", dir.path() / "third.tmp", "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, Step::create);
  EXPECT_FALSE(fs::exists(dir.path() / "third.save"));
  EXPECT_EQ(words(Step::rename), "renaming");
}

// Without the lock: no lock file appears, a file in the temporary name's place is refused (never
// written through), and a failed rename leaves neither a temporary file nor a changed target.
// Each save through a visible suffix has a temporary file of its own; under the lock only names
// of exactly that form are leftovers, so a user's look-alike files stay.
TEST(Save, ThroughAFreshTemporaryFileWithASuffix) {
  TempDir dir;
  const fs::path file = dir.write("career.save", "old");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  dir.write("career.save.0123456789abcdef.tmp", "stale");
  dir.write("career.save.tmp", "the user's");
  dir.write("career.save.0123456789ABCDEF.tmp", "the user's too");
  dir.write("career.bak.0123456789abcdef.tmp", "another save's");
  {
    auto lock = Lock::take(file);
    ASSERT_TRUE(lock.has_value());
    ASSERT_TRUE(replace_named(*lock, file, ".tmp", "new").has_value());
  }
  EXPECT_EQ(contents(file), "new");
  struct stat info{};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"career.bak.0123456789abcdef.tmp", "career.save",
                                                          "career.save.0123456789ABCDEF.tmp", "career.save.tmp"}));

  // A failed rename names the temporary file it keeps whole.
  dir.folder("other.save/inside");
  auto lock = Lock::take(dir.path() / "other.save");
  ASSERT_TRUE(lock.has_value());
  const auto refused = replace_named(*lock, dir.path() / "other.save", ".tmp", "kept");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, Step::rename);
  EXPECT_EQ(refused.error().error, std::make_error_code(std::errc::is_a_directory));
  EXPECT_EQ(refused.error().temporary.parent_path(), dir.path());
  EXPECT_EQ(contents(refused.error().temporary), "kept");
}

TEST(Save, PublishedWithoutTheLock) {
  TempDir dir;
  const fs::path file = dir.path() / "entry.ktx2";
  ASSERT_TRUE(publish_through(file, dir.path() / "entry.1-0.tmp", "first").has_value());
  ASSERT_TRUE(publish_through(file, dir.path() / "entry.1-1.tmp", "second").has_value());
  EXPECT_EQ(contents(file), "second");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"entry.ktx2"}));

  dir.write("planted", "theirs");
  fs::create_symlink(dir.path() / "planted", dir.path() / "entry.1-2.tmp");
  const auto refused = publish_through(file, dir.path() / "entry.1-2.tmp", "third");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().step, Step::create);
  EXPECT_EQ(contents(dir.path() / "planted"), "theirs");
  EXPECT_EQ(contents(file), "second");

  dir.folder("folder.ktx2/inside");
  const auto renamed = publish_through(dir.path() / "folder.ktx2", dir.path() / "folder.1-3.tmp", "x");
  ASSERT_FALSE(renamed.has_value());
  EXPECT_EQ(renamed.error().step, Step::rename);
  EXPECT_FALSE(fs::exists(dir.path() / "folder.1-3.tmp"));
}

// A report made new: inside the root only, never over a file or a link of its name, with the
// usual permissions, appended to while it is open.
TEST(Save, AFreshFileIsMadeNewInsideItsRootOnly) {
  TempDir dir;
  const fs::path root = dir.folder("local");
  const fs::path inner = dir.folder("local/runs");
  auto made = FreshFile::create(root, inner, "a-report.txt");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->path(), fs::canonical(inner) / "a-report.txt");
  ASSERT_TRUE(made->append("first\n").has_value());
  ASSERT_TRUE(made->append("second\n").has_value());
  EXPECT_EQ(contents(made->path()), "first\nsecond\n");
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info{};
  ASSERT_EQ(::stat(made->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);

  // The same name again, and a link of that name, are refused at the creation.
  const auto again = FreshFile::create(root, inner, "a-report.txt");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().refusal, FreshFile::Refusal::create);
  EXPECT_EQ(again.error().error, std::errc::file_exists);
  const fs::path elsewhere = dir.write("elsewhere.txt", "kept");
  fs::create_symlink(elsewhere, root / "linked.txt");
  EXPECT_FALSE(FreshFile::create(root, root, "linked.txt").has_value());
  EXPECT_EQ(contents(elsewhere), "kept");

  // Outside the root, through a link out of it, or next to it under a longer name: refused.
  const fs::path beside = dir.folder("local2");
  fs::create_directory_symlink(dir.path(), root / "out");
  for (const fs::path& folder : {dir.path(), beside, root / "out"}) {
    const auto outside = FreshFile::create(root, folder, "x.txt");
    ASSERT_FALSE(outside.has_value()) << folder;
    EXPECT_EQ(outside.error().refusal, FreshFile::Refusal::outside) << folder;
  }
  const auto missing = FreshFile::create(root, root / "absent", "x.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().refusal, FreshFile::Refusal::folder);
  EXPECT_EQ(FreshFile::create(dir.path() / "nowhere", root, "x.txt").error().refusal, FreshFile::Refusal::root);
  EXPECT_FALSE(fs::exists(dir.path() / "x.txt"));
  EXPECT_FALSE(fs::exists(beside / "x.txt"));
}

}  // namespace
}  // namespace quor_base::save
