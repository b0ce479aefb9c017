#include <cstdio>
#include <filesystem>

#include "quor_fixtures/install/sample_install.hpp"

// quor-sample-install DIR: writes the sample installation that the demo plays as DIR, which must
// be new, empty or a sample installation written before; anything else is left untouched.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quor-sample-install DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path root = argv[1];
  if (auto written = quor_fixtures::sample_install::write(root); !written) {
    std::fprintf(stderr, "quor-sample-install: %s\n", written.error().c_str());
    return 1;
  }
  std::printf("sample installation at %s\n", root.c_str());
  return 0;
}
