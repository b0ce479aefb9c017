#include "quor_app/settings/private.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/vehicle/private_parameters.hpp"

namespace quor_app::settings {
namespace {

namespace fs = std::filesystem;
using quor_fixtures::TempDir;

TEST(Private, FromCli) {
  EXPECT_EQ(Private::from_cli("derive"), Private::derive());
  EXPECT_EQ(Private::from_cli("DERIVE"), Private::derive());
  EXPECT_EQ(Private::from_cli("Derive"), Private::derive());
  EXPECT_EQ(Private::from_cli("derive.bin"), Private::file("derive.bin"));
  EXPECT_EQ(Private::from_cli(" derive"), Private::file(" derive"));
  EXPECT_EQ(Private::from_cli("off"), Private::file("off"));
  EXPECT_EQ(Private::from_cli("rel/bp.bin"), Private::file("rel/bp.bin"));
}

TEST(Private, FileBlockIsReturnedUncheckedWithItsTraceLine) {
  TempDir dir;
  const fs::path block = dir.write("bp.bin", "BP01abc");
  ::testing::internal::CaptureStdout();
  const auto bytes = Private::file(block).bytes(dir.path() / "no-root", "BP01");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "BP01abc");
  // The digest is that of the whole block, tag included.
  EXPECT_EQ(printed, "drive_private_parameters kind=BP01 source=file sha256=" +
                         quor_tools::private_parameters::hex(quor_tools::private_parameters::sha256(*bytes)) + "\n");
  // A file that is not what its tag says is still returned: files are not checked here.
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(Private::file(block).bytes(dir.path(), "DF01").has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStdout().substr(0, 41), "drive_private_parameters kind=DF01 source");
}

TEST(Private, MissingFileNamesTagAndPath) {
  TempDir dir;
  const fs::path missing = dir.path() / "cd.bin";
  EXPECT_EQ(Private::file(missing).bytes(dir.path(), "CD01"),
            std::unexpected("private CD01 file " + missing.string() + ": No such file or directory"));
}

TEST(Private, DerivedBlocksNeedTheSupportedExecutable) {
  TempDir exact, capitals, none;
  exact.write("quor.exe", "MZ some other build");
  capitals.write("QUOR.EXE", "MZ another build");
  ::testing::internal::CaptureStdout();
  for (const char* tag : {"BP01", "CD01", "DF01"}) {
    EXPECT_EQ(Private::derive().bytes(exact.path(), tag),
              std::unexpected(std::string(quor_tools::private_parameters::kWrongBuild)));
    // Found through the index in another letter case, then refused by the same check.
    EXPECT_EQ(Private::derive().bytes(capitals.path(), tag),
              std::unexpected(std::string(quor_tools::private_parameters::kWrongBuild)));
  }
  // Without the executable, the resolved read's own error.
  EXPECT_EQ(Private::derive().bytes(none.path(), "BP01"), std::unexpected(std::string("No such file or directory")));
  // A root that cannot be listed fails with the index's error.
  EXPECT_EQ(Private::derive().bytes(none.path() / "absent", "BP01"),
            std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // failures print no trace line
}

// The parameter files behind --body-contacts, --body-events and --deformation, and the
// executable they are derived from: each hostile thing is refused at once with a message that
// names the file.
// The drive's options say what a failed derivation needs and what to give instead.
TEST(Private, AFailedDerivationForAnOptionNamesTheExecutableAndTheWayOut) {
  TempDir none;
  ::testing::internal::CaptureStdout();
  const struct {
    const char* tag;
    const char* option;
  } cases[] = {{"CD01", "--body-contacts"}, {"BP01", "--body-events"}, {"DF01", "--deformation"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Private::derive().option_bytes(none.path(), c.tag).error(),
              std::string(c.option) + " derive: " + (none.path() / "quor.exe").string() +
                  ": No such file or directory; derive reads the " + c.tag +
                  " parameters from the game's executable, so give their file instead (" + c.option + " PATH)")
        << c.tag;
  }
  // A wrong build names the executable itself already.
  TempDir wrong;
  wrong.write("quor.exe", "not the supported build");
  EXPECT_EQ(Private::derive().option_bytes(wrong.path(), "CD01").error(),
            "--body-contacts derive: " + std::string(quor_tools::private_parameters::kWrongBuild) +
                "; derive reads the CD01 parameters from the game's executable, so give their file instead "
                "(--body-contacts PATH)");
  // A file source keeps its own message.
  const fs::path missing = none.path() / "cd01.bin";
  EXPECT_EQ(Private::file(missing).option_bytes(none.path(), "CD01").error(),
            "private CD01 file " + missing.string() + ": No such file or directory");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Private, HostileFilesAreRefused) {
  namespace hostile = quor_fixtures::hostile;
  ::testing::internal::CaptureStdout();
  for (const hostile::Kind kind : hostile::all) {
    TempDir dir;
    const fs::path block = dir.path() / "block.bin";
    hostile::plant(block, kind, max_block_file_bytes + 1);
    const std::string reason = kind == hostile::Kind::oversized ? "exceeds 64 KiB" : hostile::reason(kind);
    for (const char* tag : {"BP01", "CD01", "DF01"}) {
      EXPECT_EQ(Private::file(block).bytes(dir.path(), tag),
                std::unexpected("private " + std::string(tag) + " file " + block.string() + ": " + reason))
          << hostile::name(kind);
    }
    const fs::path executable = dir.path() / "quor.exe";
    hostile::plant(executable, kind, max_executable_bytes + 1);
    const std::string derived = kind == hostile::Kind::oversized   ? executable.string() + ": exceeds 256 MiB"
                                : kind == hostile::Kind::link_loop ? reason
                                                                   : executable.string() + ": " + reason;
    EXPECT_EQ(Private::derive().bytes(dir.path(), "BP01"), std::unexpected(derived)) << hostile::name(kind);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace quor_app::settings
