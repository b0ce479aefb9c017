/*
 * Puts awkward file system objects at a path and supplies the words a refusal of each should show.
 * A test plants one kind, runs its read on the path and compares the message with the reason. The
 * three switches share only the enum, so a new kind needs a case in each.
 */
#include "quor_fixtures/core/hostile_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "quor_base/assert.hpp"

namespace quor_fixtures::hostile {

namespace fs = std::filesystem;

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::device: return "device";
    case Kind::fifo: return "fifo";
    case Kind::folder: return "folder";
    case Kind::link_loop: return "link loop";
    case Kind::dangling_link: return "dangling link";
    case Kind::oversized: return "oversized";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

void plant(const fs::path& path, Kind kind, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  switch (kind) {
    case Kind::device:
      fs::create_symlink("/dev/zero", path);
      break;
    case Kind::fifo:
      QUOR_ASSERT(::mkfifo(path.c_str(), 0600) == 0);
      break;
    case Kind::folder:
      fs::create_directory(path);
      break;
    case Kind::link_loop:
      // A relative link target resolves from the link's own folder, so the bare file name leads
      // back to the link.
      fs::create_symlink(path.filename(), path);
      break;
    case Kind::dangling_link:
      fs::create_symlink(path.filename().string() + ".nowhere", path);
      break;
    case Kind::oversized: {
      // The temporary stream closes at the end of this statement, so the byte is in the file
      // before the resize: a size of 5 leaves 'x' and four zero bytes.
      std::ofstream(path, std::ios::binary).put('x');
      fs::resize_file(path, size);  // sparse: costs no disk
      break;
    }
  }
}

std::string reason(Kind kind) {
  switch (kind) {
    case Kind::device: return "not a regular file (a device)";
    case Kind::fifo: return "not a regular file (a FIFO)";
    case Kind::folder: return "Is a directory";
    case Kind::link_loop: return "Too many levels of symbolic links";
    case Kind::dangling_link: return "symbolic link to a missing file";
    case Kind::oversized: break;
  }
  return "";
}

}  // namespace quor_fixtures::hostile
