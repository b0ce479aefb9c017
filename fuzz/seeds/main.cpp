/*
 * A command-line tool that builds small valid files in memory and writes them below the folder
 * given as its one argument. The seed functions return byte buffers, and put stores each list in
 * its target's own subfolder. A rerun overwrites the files with the same numbers and leaves others
 * in place.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "quor_fixtures/audio_dictionary_writer.hpp"
#include "quor_fixtures/bytes.hpp"
#include "quor_fixtures/database_writer.hpp"
#include "quor_fixtures/jpk_writer.hpp"
#include "quor_fixtures/language_writer.hpp"

// Writes a starting corpus for each fuzz target, made with the fixture writers, so that the
// fuzzers begin from valid files: FOLDER/fuzz_<target>/seed_<n>.
namespace {

using Buffer = std::vector<std::uint8_t>;

// Creates missing parent folders too, and an existing folder is no error. It stops at the first
// file that fails, keeping those already written.
bool put(const std::filesystem::path& folder, const std::string& target, const std::vector<Buffer>& seeds) {
  const auto dir = folder / ("fuzz_" + target);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "quor-fuzz-seeds: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    return false;
  }
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const auto path = dir / ("seed_" + std::to_string(i));
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    // One test covers both steps: a failed open sets the stream's fail state, and the write then
    // does nothing.
    if (!out) {
      std::fprintf(stderr, "quor-fuzz-seeds: cannot write %s\n", path.c_str());
      return false;
    }
  }
  return true;
}

std::vector<Buffer> language_seeds() {
  namespace language = quor_fixtures::language;
  // An empty table, then one where "menu.start" appears twice with different texts.
  return {language::write(language::Table{}),
          language::write(language::Table{{{"menu.start", "Start"}, {"menu.quit", "Quit"}, {"menu.start", "Again"}},
                                          {1, 2, 3, 4},
                                          {5, 6}})};
}

std::vector<Buffer> jpk_seeds() {
  namespace jpk = quor_fixtures::jpk;
  // An archive with no entries, then one whose second entry has a name but no bytes.
  return {jpk::write({}),
          jpk::write(jpk::Archive{{{"race.pssg", {1, 2, 3, 4}, {7, 8, 9, 10}, {}}, {"empty", {}, {}, {}}},
                                  {1, 2, 3, 4, 5}})};
}

std::vector<Buffer> audio_dictionary_seeds() {
  namespace audio = quor_fixtures::audio_dictionary;
  return {audio::write({{{"engine", {{"idle", 10}, {"rev", 6, 16}, {"odd", 7, 1}}, "WIP", {}},
                         {"crowd", {{"cheer", 64}}, "WIP", {}}},
                        7})};
}

std::vector<Buffer> database_seeds() {
  namespace database = quor_fixtures::database;
  // Each row lists its values in column order. The second car holds the edge values: an empty
  // string, a negative integer and a bool column given the number 2.
  const std::vector<database::Table> tables = {
      {"cars",
       {{"name", "string", 6}, {"power", "int"}, {"grip", "float"}, {"dlc", "bool"}},
       {{std::string("rally"), 310, 1.25f, true}, {std::string(""), -4, 0.5f, 2}}},
      {"tracks", {{"id", "int"}}, {{1}, {2}}},
  };
  const Buffer schema = database::write_schema(tables);
  const Buffer data = database::write_data(tables);
  quor_fixtures::ByteWriter input;
  // The target gets one buffer, so two files are packed into it: the schema's length as a
  // little-endian 32-bit number, the schema, then the data, which runs to the end and needs no
  // length.
  input.u32_le(static_cast<std::uint32_t>(schema.size())).raw(schema).raw(data);
  return {std::move(input).take()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quor-fuzz-seeds FOLDER\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // The && chain stops at the first failure, so later targets are then neither built nor written.
  // The names passed here become the folder names after the "fuzz_" prefix.
  const bool ok = put(folder, "read_language", language_seeds()) && put(folder, "inspect_jpk", jpk_seeds()) &&
                  put(folder, "read_audio_dictionary", audio_dictionary_seeds()) &&
                  put(folder, "read_database", database_seeds());
  return ok ? 0 : 1;
}
