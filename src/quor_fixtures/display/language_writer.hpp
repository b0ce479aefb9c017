#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Writes language tables: "LNGT" with its total size, the two hash chunks, the string index and
// the identifier and text blobs, all big-endian.
namespace quor_fixtures::language {

struct Entry {
  std::string identifier;
  std::string text;
};

// A table whose entries each get their own identifier and text, in order.
struct Table {
  std::vector<Entry> entries;
  std::vector<std::uint8_t> hshs;  // hash chunk bodies, written as given
  std::vector<std::uint8_t> hsht;
};

// The layout itself, for files whose offsets point anywhere: index entries of (identifier
// offset into `identifiers`, text offset into `texts`), and the two blobs as written.
struct Layout {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
  std::string identifiers;
  std::string texts;
  std::vector<std::uint8_t> hshs;
  std::vector<std::uint8_t> hsht;
};

Layout layout(const Table& table);
std::vector<std::uint8_t> write(const Layout& layout);
std::vector<std::uint8_t> write(const Table& table);

}  // namespace quor_fixtures::language
