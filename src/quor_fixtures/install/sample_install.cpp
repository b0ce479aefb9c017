#include "quor_fixtures/install/sample_install.hpp"

#include <fstream>
#include <system_error>
#include <utility>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/display/language_writer.hpp"
#include "quor_fixtures/install/sample_track.hpp"
#include "quor_fixtures/track/start_lights_writer.hpp"

namespace quor_fixtures::sample_install {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The record database's tables: the track models that name the routes.
std::vector<database::Table> tables() {
  database::Table track_model{
      "track_model",
      {{"id", "int", 0}, {"folder_string", "string", 32}, {"file_string", "string", 32}, {"route_string", "string", 32}},
      {{std::int32_t{1}, std::string("europe"), std::string("donington"), std::string("route_0")}}};
  return {std::move(track_model)};
}

// The interface texts the front end and the pause menu label themselves with.
Bytes language() {
  language::Table table;
  table.entries = {{"loading", "Loading"}, {"continue", "Continue"}, {"restart", "Restart"}};
  return language::write(table);
}

// The car's damage document: the file that marks a folder as an installation. Empty: the car
// has no deformation settings yet.
Bytes car_damage() { return binxml::write(binxml::Element{"damage", {}, std::nullopt, {}}); }

std::vector<std::pair<fs::path, Bytes>> contents() {
  const auto t = tables();
  return {
      {"database/schema.bin", database::write_schema(t)},
      {"database/database.bin", database::write_data(t)},
      {"language/language_eng.lng", language()},
      {"cars/lac/lac.ned", car_damage()},
      {"tracks/europe/donington/start_lights.xml",
       start_lights::write("startlights", {"start_lights_1.tga", "start_lights_2.tga", "start_lights_3.tga"}, "3")},
  };
}

// Every file: the contents above, then the route's ground.
std::vector<std::pair<fs::path, Bytes>> all() {
  auto out = contents();
  for (auto& file : track_ground_files()) out.push_back(std::move(file));
  return out;
}

// Folders that exist before their files do: the route of the sample race.
const std::vector<fs::path> folders{"tracks/europe/donington/route_0"};

}  // namespace

std::vector<fs::path> files() {
  std::vector<fs::path> out;
  for (const auto& [path, bytes] : all()) out.push_back(path);
  return out;
}

std::expected<void, std::string> write(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected("cannot create " + folder.string() + ": " + error.message());
  for (const auto& relative : folders) {
    fs::create_directories(folder / relative, error);
    if (error) return std::unexpected("cannot create " + (folder / relative).string() + ": " + error.message());
  }
  for (const auto& [relative, bytes] : all()) {
    const fs::path path = folder / relative;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected("cannot create " + path.parent_path().string() + ": " + error.message());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected("cannot write " + path.string());
  }
  return {};
}

}  // namespace quor_fixtures::sample_install
