#include <cstdio>
#include <filesystem>
#include <system_error>

// Writes the sample installation that the demo plays: a folder laid out like an installed copy
// of the source game, holding the least content one race needs, made with the fixture writers.
// The writers for a race's files arrive with the readers that take them; until then the folder
// is empty.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quor-sample FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) {
    std::fprintf(stderr, "quor-sample: cannot create %s: %s\n", root.c_str(), error.message().c_str());
    return 1;
  }
  std::printf("sample installation at %s\n", root.c_str());
  return 0;
}
