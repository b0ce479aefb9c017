// Every file the tools read from an installation, with each hostile thing in its place: refused
// at once, before anything is read from it, with a message that names the file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quor_base/file.hpp"
#include "quor_fixtures/core/hostile_files.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_tools/events/demolition.hpp"
#include "quor_tools/events/drift.hpp"
#include "quor_tools/events/game_config.hpp"
#include "quor_tools/events/touge.hpp"
#include "quor_tools/geometry/entity_geometry.hpp"
#include "quor_tools/install/read_database.hpp"
#include "quor_tools/lighting/street_lights.hpp"
#include "quor_tools/lighting/time_of_day.hpp"
#include "quor_tools/race/lap_progress.hpp"
#include "quor_tools/race/line.hpp"
#include "quor_tools/race/race_flags.hpp"
#include "quor_tools/race/reset_line_crossing.hpp"
#include "quor_tools/race/start_lights.hpp"
#include "quor_tools/speech/rules.hpp"
#include "quor_tools/track/dynamic_props/catalog.hpp"

namespace {

namespace fs = std::filesystem;
namespace hostile = quor_fixtures::hostile;
using quor_tools::route::Route;

// One row of the table the test walks: a file, and the call that has to refuse it. `load` flattens
// the call's result to a string, so loaders with unrelated result types can share one list and one
// equality check.
struct Loader {
  std::string file;                 // relative to the root
  // Without these the loader would stop at an earlier missing file and name that one. They are
  // written as a bare "x", so a loader that parsed and rejected them before reaching `file` would
  // also name the wrong file.
  std::vector<std::string> before;  // files read first, any readable bytes
  // The largest size accepted, in bytes; the test asks for one byte more.
  std::size_t limit;
  // When empty, the general "exceeds" text is expected instead.
  std::string too_large;  // the loader's own words for a file over the limit, if it has any
  std::function<std::string(const fs::path&)> load;  // the error text, or "loaded"
  bool whole_path = false;  // the message names root/file rather than the file alone
};

// Error types differ between loaders: DatabaseError, for one, has text(), while others are already
// the message.
template <class Result>
std::string error_of(const Result& result) {
  // Tested first because error() on a std::expected that holds a value is undefined. "loaded"
  // carries no file name, so it never equals an expected message, and a loader that accepts a
  // hostile file fails the comparison.
  if (result) return "loaded";
  // Decided at compile time. In a template the branch not taken is not instantiated, so an error
  // type without text() still compiles.
  if constexpr (requires { result.error().text(); }) {
    return result.error().text();
  } else {
    return result.error();
  }
}

// A loader that reads two files can have a row for each, with the first file in the second row's
// `before`, as read_database has for its schema and its rows. One file can also stand under two
// loaders: the objects file is listed for entity geometry and for drift flags, because the
// expected wording differs.
std::vector<Loader> loaders() {
  // The lambdas below capture this by value, since the rows are called after this function has
  // returned.
  const Route route = Route::default_route();
  const std::string lights = route.track_file("start_lights.xml");
  const std::string track = route.file("ai_track.xml");
  const std::string objects = route.file("objects.ens");
  const std::string types = route.track_file("objecttypes.pssg");
  return {
      {lights, {}, quor_tools::start_lights::max_source_bytes, "start-light source exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::start_lights::load(root, route)); }},
      {track, {}, quor_tools::ai_driver::max_track_bytes, "",
       [route](const fs::path& root) { return error_of(quor_tools::ai_driver::Line::load_route(root, route)); }},
      {"gameconfig/rules.xml", {}, quor_tools::race_flags::max_rules_bytes,
       "",
       [](const fs::path& root) { return error_of(quor_tools::race_flags::RuleSet::load(root, "single_race")); }},
      {"database/schema.bin", {}, quor_tools::max_database_bytes,
       "",
       [](const fs::path& root) { return error_of(quor_tools::read_database(root)); }},
      {"database/database.bin", {"database/schema.bin"}, quor_tools::max_database_bytes,
       "",
       [](const fs::path& root) { return error_of(quor_tools::read_database(root)); }},
      {objects, {}, quor_tools::entity_geometry::max_source_bytes, "entity source exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::entity_geometry::Props::read_route(root, route)); }},
      {types, {objects}, quor_tools::entity_geometry::max_source_bytes, "entity source exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::entity_geometry::Props::read_route(root, route)); }},
      {objects, {}, quor_tools::entity_geometry::max_source_bytes, "",
       [route](const fs::path& root) { return error_of(quor_tools::drift::close_drift_flags(root, route)); }},
      {"raceload.jpk", {}, quor_tools::dynamic_props::max_source_bytes, "dynamic prop source exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::dynamic_props::Catalog::read(root, route, {})); }},
      {route.track_file("street_lights.xml"), {}, quor_tools::street_lights::max_source_bytes,
       "street-light source exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::street_lights::load(root, route)); }},
      {route.track_file("daynight.xml"), {}, quor_tools::time_of_day::max_source_bytes, "daynight source exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::time_of_day::Timeline::load(root, route)); }},
      {route.file("progress_track.xml"), {}, quor_tools::lap_progress::max_source_bytes,
       "source lap progress exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::lap_progress::read_route(root, route)); }},
      {"surface_materials.xml", {route.file("resetlines.cqtc")}, quor_tools::reset_line_crossing::max_materials_source_bytes,
       "reset-line source exceeds bound",
       [route](const fs::path& root) { return error_of(quor_tools::reset_line_crossing::ResetLines::read_route(root, route)); }},
      {"gameconfig/drift.xml", {}, quor_tools::game_config::max_source_bytes,
       "",
       [](const fs::path& root) { return error_of(quor_tools::drift::Settings::load(root)); }},
      {"gameconfig/touge.xml", {}, quor_tools::game_config::max_source_bytes,
       "",
       [](const fs::path& root) { return error_of(quor_tools::touge::Settings::load(root)); }},
      {"gameconfig/demolition_derby.xml", {}, quor_tools::game_config::max_source_bytes,
       "",
       [](const fs::path& root) { return error_of(quor_tools::demolition::Settings::load(root)); }},
      {"audio/eventSpeech.bin", {}, quor_tools::speech::max_speech_file_bytes, "",
       [](const fs::path& root) { return error_of(quor_tools::speech::Rules::load(root)); }, true},
  };
}

// Uses the same size_text as the longer message in the test, so a limit is spelt alike in both
// forms.
std::string size_text_of(std::size_t limit) { return "exceeds " + quor_base::file::size_text(limit); }

TEST(InstallationFiles, HostileFilesAreRefusedWithTheirMessage) {
  for (const Loader& loader : loaders()) {
    for (const hostile::Kind kind : hostile::all) {
      // A new root for each pair of loader and kind, so that nothing planted for one kind is still
      // in place for the next.
      quor_fixtures::TempDir root;
      for (const std::string& first : loader.before) root.write(first, "x");
      // One more than the limit is the smallest size that has to be refused: for the database
      // files, 268435456 + 1 = 268435457 bytes.
      hostile::plant(root.path() / loader.file, kind, loader.limit + 1);
      const std::string named = loader.whole_path ? (root.path() / loader.file).string() : loader.file;
      // An oversized file needs the loader's limit in its reason, which hostile::reason is not
      // given. For "database/schema.bin", whose row has no words of its own, the expected text is
      // "database/schema.bin: exceeds " and the size.
      const std::string reason = kind == hostile::Kind::oversized ? size_text_of(loader.limit) : hostile::reason(kind);
      // A kind's own words for an oversized file stand after the file's name, with the limit.
      const std::string expected =
          kind == hostile::Kind::oversized && !loader.too_large.empty()
              ? named + ": " + loader.too_large + " (larger than " + quor_base::file::size_text(loader.limit) + ")"
              : named + ": " + reason;
      // The whole text is compared, so a changed prefix or a second file name fails too. EXPECT
      // rather than ASSERT lets the remaining pairs run, and the streamed file and kind tell which
      // pair failed.
      EXPECT_EQ(loader.load(root.path()), expected) << loader.file << ", " << hostile::name(kind);
    }
  }
}

}  // namespace
