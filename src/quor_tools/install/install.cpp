/*
 * Finds the game's folder by reading Steam's key-value files and probing the folders they lead to.
 * discover_noting drives the search: it gathers libraries from each root's list, takes a folder
 * name from each library's manifest and asks is_install about the result until one passes. Both
 * kinds of Steam file are split by tokens before their entries are picked out. FileIndex stores
 * and looks up paths through key, so different spellings meet in one lower-case form.
 */
#include "quor_tools/install/install.hpp"

#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "quor_base/text/ascii.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_tools::install {

namespace fs = std::filesystem;

namespace {

// An empty text passes too, so an entry with an empty key in the top block counts as a library
// folder.
bool all_ascii_digits(std::string_view text) noexcept {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The whole file as UTF-8 text; nothing when it cannot be read, is no regular file, is larger
// than `limit` or is not UTF-8. Steam's files are optional: the search goes on without them, but
// one that is there and cannot be taken is noted ("{path}: {reason}") so the user can be told.
std::optional<std::string> read_text(const fs::path& path, std::size_t limit, std::vector<std::string>& unreadable) {
  auto text = quor_base::file::read_text(path, limit);
  if (!text) {
    if (!text.error().not_found()) unreadable.push_back(path.string() + ": " + text.error().message());
    return std::nullopt;
  }
  return *std::move(text);
}

// Candidates are compared component by component, which fs::path's equality and hash both do.
struct PathHash {
  // Equal paths have equal hashes, so "a//b" and "a/b" count as one candidate.
  std::size_t operator()(const fs::path& path) const noexcept { return fs::hash_value(path); }
};

// A manifest's folder name is joined under "common": it must stay a plain relative name there.
bool safe_folder_name(const std::string& name) {
  const fs::path folder(name);
  // Joining a rooted name with operator/ could discard "common", so it is refused here.
  if (folder.has_root_name() || folder.has_root_directory()) return false;
  for (const fs::path& part : folder) {
    if (part == "..") return false;
  }
  return true;
}

}  // namespace

std::vector<Token> tokens(std::string_view text) {
  using quor_base::unicode::decode;
  using quor_base::unicode::is_white_space;
  std::vector<Token> out;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    const auto d = decode(text, pos);
    if (is_white_space(d.code)) {
      pos += d.length;
    } else if (text[pos] == '"') {
      ++pos;
      std::string value;
      while (pos < n && text[pos] != '"') {
        if (text[pos] == '\\') {
          ++pos;
          if (pos == n) break;  // a backslash at the very end ends the text
          const auto escaped = decode(text, pos);
          if (text[pos] == 'n') {
            value += '\n';
          } else if (text[pos] == 't') {
            value += '\t';
          } else {
            // The escaped character is copied whole, so a multi-byte one keeps all its bytes.
            value.append(text.substr(pos, escaped.length));
          }
          pos += escaped.length;
        } else {
          // Single bytes will do here: in UTF-8 no byte of a longer character equals a quote or a
          // backslash.
          value += text[pos++];
        }
      }
      if (pos < n) ++pos;  // the closing quote
      out.push_back({Token::Kind::text, std::move(value)});
    } else if (text[pos] == '{') {
      out.push_back({Token::Kind::open, {}});
      ++pos;
    } else if (text[pos] == '}') {
      out.push_back({Token::Kind::close, {}});
      ++pos;
    } else if (text[pos] == '/' && pos + 1 < n && text[pos + 1] == '/') {
      // A comment is recognised only where a token would start; "a//b" goes to the branch below
      // and stays one text.
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? n : end + 1;
    } else {
      const std::size_t start = pos;
      while (pos < n) {
        const auto c = decode(text, pos);
        if (is_white_space(c.code) || text[pos] == '"' || text[pos] == '{' || text[pos] == '}') break;
        pos += c.length;
      }
      out.push_back({Token::Kind::text, std::string(text.substr(start, pos - start))});
    }
  }
  return out;
}

std::vector<std::string> library_folders(std::string_view text) {
  const std::vector<Token> list = tokens(text);
  std::vector<std::string> folders;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < list.size();) {
    const Token& token = list[i];
    if (token.kind == Token::Kind::open) {
      ++depth;
      ++i;
    } else if (token.kind == Token::Kind::close) {
      if (depth > 0) --depth;
      ++i;
    } else if (i + 1 < list.size() && list[i + 1].kind == Token::Kind::text) {
      // Two texts in a row are a key and its value, skipped together so that the value is not read
      // again as a key. A text before a brace names a block and is passed alone.
      const std::string& k = token.text;
      const std::string& value = list[i + 1].text;
      // Depth 1 is inside the outer block and depth 2 inside a library's block, so a "path" under
      // "apps", at depth 3, is passed over.
      if ((depth == 1 && all_ascii_digits(k)) || (depth == 2 && quor_base::ascii::iequals(k, "path"))) {
        folders.push_back(value);
      }
      i += 2;
    } else {
      ++i;
    }
  }
  return folders;
}

std::optional<std::string> install_dir(std::string_view text) {
  const std::vector<Token> list = tokens(text);
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    // Depth plays no part, so the first match wins at any nesting; an "installdir" that names a
    // block is passed over.
    if (list[i].kind == Token::Kind::text && quor_base::ascii::iequals(list[i].text, "installdir") &&
        list[i + 1].kind == Token::Kind::text) {
      return list[i + 1].text;
    }
  }
  return std::nullopt;
}

std::string key(std::string_view relative) {
  std::string joined;
  std::size_t start = 0;
  // A trailing separator leaves start equal to the size, which gives one last empty part to drop.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!joined.empty()) joined += '/';
      joined.append(part);
    }
    start = end + 1;
  }
  return quor_base::unicode::to_lower(joined);
}

std::expected<FileIndex, std::string> FileIndex::build(const fs::path& root, std::size_t most) {
  FileIndex index;
  index.root_ = root;
  struct Pending {
    fs::path relative;
    std::size_t depth;
  };
  // Folders still to be listed, relative to the root. The empty path stands for the root, which
  // gets no entry of its own.
  std::vector<Pending> stack{{fs::path(), 0}};
  std::size_t met = 0;
  while (!stack.empty()) {
    const Pending folder = std::move(stack.back());
    stack.pop_back();
    std::error_code error;
    const fs::path listed = root / folder.relative;
    const auto failed = [&] { return std::unexpected(error.message()); };
    fs::directory_iterator entries(listed, error);
    if (error) return failed();
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) return failed();
      // symlink_status does not follow links, so a linked folder is neither indexed nor walked;
      // only the root, opened by directory_iterator, may be a link.
      const fs::file_status status = entries->symlink_status(error);
      if (error) return failed();
      const bool is_folder = fs::is_directory(status);
      if (!is_folder && !fs::is_regular_file(status)) continue;  // links, devices, sockets
      // Entries met count, kept or not: a root that is a link to "/" ends here, not after the
      // whole file system.
      if (++met > most) {
        return std::unexpected(root.string() + " holds more than " + std::to_string(most) +
                               " files and folders; it is not an installation folder");
      }
      fs::path relative = folder.relative / entries->path().filename();
      // The root has depth 0, so the deepest folder listed has depth 32; its subfolders are
      // indexed but not queued.
      if (is_folder && folder.depth <= 31) stack.push_back({relative, folder.depth + 1});
      // try_emplace keeps an entry already there. The path is moved only here, after the stack has
      // taken its copy.
      index.entries_.try_emplace(key(relative.string()), std::move(relative));
    }
    // A failed increment turns the iterator into the end one, so the loop stops without reaching
    // its own check and the error is caught here.
    if (error) return failed();
  }
  return index;
}

std::optional<fs::path> FileIndex::find(std::string_view relative) const {
  if (entries_.empty()) return std::nullopt;
  const auto found = entries_.find(key(relative));
  if (found == entries_.end()) return std::nullopt;
  return root_ / found->second;
}

fs::path FileIndex::resolve(std::string_view relative) const {
  fs::path plain = root_ / fs::path(relative);
  std::error_code error;
  // The disk is asked first, so where two spellings exist side by side the exact one wins over the
  // one the index kept.
  if (fs::exists(fs::status(plain, error)) && !error) return plain;
  if (auto found = find(relative)) return *std::move(found);
  return plain;
}

bool is_install(const fs::path& folder) {
  std::error_code error;
  // The exact spelling is tried first, which spares such a folder the walk that an index needs.
  if (fs::is_regular_file(folder / fs::path(kMarker), error)) return true;
  const auto index = FileIndex::build(folder);
  if (!index) return false;
  const auto found = index->find(kMarker);
  // The index holds folders as well, so one with the marker's name is ruled out here.
  return found && fs::is_regular_file(*found, error);
}

std::vector<fs::path> steam_roots() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return {};
  const fs::path base(home);
  std::vector<fs::path> roots{base / "Library/Application Support/Steam"};
#if defined(__linux__)
  roots.push_back(base / ".local/share/Steam");
  roots.push_back(base / ".steam/steam");
#endif
  return roots;
}

Discovery discover_noting(const std::vector<fs::path>& roots) {
  Discovery out;
  std::vector<fs::path> libraries;
  for (const fs::path& root : roots) {
    if (const auto text = read_text(root / "steamapps" / "libraryfolders.vdf", max_library_list_bytes, out.unreadable)) {
      for (std::string& folder : library_folders(*text)) libraries.emplace_back(std::move(folder));
    }
    // The root is a library too and comes after those its list names, so they are tested first.
    libraries.push_back(root);
  }
  const std::string manifest = "appmanifest_" + std::to_string(kSteamAppId) + ".acf";
  std::vector<fs::path> tested;
  // The same list again: a library list that repeats itself costs one look-up per entry.
  std::unordered_set<fs::path, PathHash> seen;
  for (const fs::path& library : libraries) {
    // This name stands unless the manifest can be read and gives an acceptable one.
    std::string folder = "Quor";
    if (const auto text = read_text(library / "steamapps" / manifest, max_manifest_bytes, out.unreadable)) {
      // A folder name that is absolute or climbs out of "common" is not taken.
      if (auto named = install_dir(*text); named && safe_folder_name(*named)) folder = std::move(*named);
    }
    fs::path candidate = library / "steamapps" / "common" / folder;
    if (seen.contains(candidate)) continue;
    if (is_install(candidate)) {
      out.found = std::move(candidate);
      return out;
    }
    // Copied into seen before the move into tested; the reverse order would insert a moved-from
    // path.
    seen.insert(candidate);
    tested.push_back(std::move(candidate));
  }
  // No candidate passed, so the tested folders become the error; without roots that list is empty.
  out.found = std::unexpected(std::move(tested));
  return out;
}

std::expected<fs::path, std::vector<fs::path>> discover(const std::vector<fs::path>& roots) {
  return discover_noting(roots).found;
}

}  // namespace quor_tools::install
