#include <cstdio>
#include <filesystem>
#include <string_view>

#include "quor_fixtures/install/sample_install.hpp"

// quor-sample-install DIR: writes the sample installation that the demo plays as DIR, which must
// be new, empty or a sample installation written before; anything else is left untouched.
int main(int argc, char** argv) {
  const std::string_view arg = argc == 2 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::fputs("usage: quor-sample-install DIR\n", stdout);
    return 0;
  }
  // An option word is never taken for a folder name (a folder that starts with "-" is given as
  // ./-name).
  if (argc != 2 || arg.empty() || arg.starts_with('-')) {
    std::fputs("usage: quor-sample-install DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const auto written = quor_fixtures::sample_install::write(root);
  if (!written) {
    std::fprintf(stderr, "quor-sample-install: %s\n", written.error().c_str());
    return 1;
  }
  // What the user had added to a former sample stays, and is named.
  for (const auto& kept : written->kept) {
    std::fprintf(stderr, "quor-sample-install: kept %s, which the sample does not hold\n", (root / kept).c_str());
  }
  std::printf("sample installation at %s\n", root.c_str());
  return 0;
}
