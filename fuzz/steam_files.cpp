#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "bounds.hpp"
#include "quor_tools/install/install.hpp"
#include "seeds.hpp"

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// A library list in each layout and a manifest.
std::vector<std::vector<std::uint8_t>> seeds() {
  return {
      bytes("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/u/.steam\"\n"
            "\t\t\"apps\" { \"1\" \"2\" }\n\t}\n}\n"),
      bytes("\"LibraryFolders\" { // old\n \"1\" \"D:\\\\Steam\" \"Time\" \"5\" }"),
      bytes("\"AppState\" { \"appid\" \"0\" \"installdir\" \"Quor\" }"),
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  quor_fuzz::bound_input(argc, argv, quor_tools::install::max_library_list_bytes + 1);
  quor_fuzz::write_seeds(*argc, *argv, seeds());
  return 0;
}

// Any text as a Steam library list, an application manifest or a relative path: no crash, and a
// key is its own key.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quor_tools::install::library_folders(text);
  (void)quor_tools::install::install_dir(text);
  const std::string key = quor_tools::install::key(text);
  if (quor_tools::install::key(key) != key) __builtin_trap();
  return 0;
}
