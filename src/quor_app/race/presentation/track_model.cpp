/*
 * Finds a route's row in one pass over the table. Route and row texts are brought to the same
 * lower-case form with forward slashes, a full match returns at once, and the first folder match
 * is kept in case none follows.
 */
#include "quor_app/race/presentation/track_model.hpp"

#include <string>

namespace quor_app::race_osd {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only A to Z change; other bytes pass through untouched, whatever the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<quor_formats::database::Row> track_model(const quor_formats::database::Database& database,
                                                      std::string_view route) {
  const auto* table = database.table("track_model");
  if (table == nullptr) return std::nullopt;
  std::string normal = lowered(route);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  const auto slash = normal.rfind('/');
  // A route without a slash is its own prefix, which cannot equal a base that contains "tracks/".
  const std::string prefix = slash == std::string::npos ? normal : normal.substr(0, slash);
  std::optional<quor_formats::database::Row> by_folder;
  for (const auto values : table->rows) {
    const quor_formats::database::Row row(*table, values);
    const auto folder = row.text("folder_string");
    const auto file = row.text("file_string");
    const auto route_text = row.text("route_string");
    if (!folder || !file || !route_text) continue;
    const std::string base = lowered("tracks/" + std::string(*folder) + "/" + std::string(*file));
    if (base + "/" + lowered(*route_text) == normal) return row;
    if (!by_folder && base == prefix) by_folder = row;
  }
  return by_folder;
}

}  // namespace quor_app::race_osd
