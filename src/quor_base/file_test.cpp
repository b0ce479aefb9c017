#include "quor_base/file.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

namespace quor_base::file {
namespace {

TEST(File, ReadsWholeFilesAndReportsTheSystemError) {
  const auto folder = std::filesystem::temp_directory_path();
  const auto path = folder / ("quor-file-test-" + std::to_string(::getpid()));
  std::string contents(200'000, 'x');
  contents[0] = '\0';
  std::ofstream(path, std::ios::binary) << contents;
  const auto bytes = read(path);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), contents);
  std::filesystem::remove(path);

  const auto missing = read(path);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  const auto directory = read(folder);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error(), std::errc::is_a_directory);
}

TEST(File, ReadTextWantsUtf8) {
  const auto path = std::filesystem::temp_directory_path() / ("quor-text-test-" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << "caf\xC3\xA9";
  EXPECT_EQ(read_text(path), std::string("caf\xC3\xA9"));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "caf\xE9";
  EXPECT_EQ(read_text(path), std::unexpected(std::string("stream did not contain valid UTF-8")));
  std::filesystem::remove(path);
  EXPECT_EQ(read_text(path), std::unexpected(std::string("No such file or directory")));
}

}  // namespace
}  // namespace quor_base::file
