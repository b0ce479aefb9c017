#pragma once

#include <optional>
#include <string_view>

#include "quor_formats/container/database.hpp"

// The record database's row of the track model a route belongs to, which the world record and
// the minimap look up by its id.
namespace quor_app::race_osd {

// The route ("tracks\Region\Track\Route" or with "/", in any case) matched against each row of
// table "track_model" as "tracks/{folder}/{file}/{route}", lower-cased: the first row matching
// the whole route, else the first whose "tracks/{folder}/{file}" matches the route's folder (the
// route less its last part), else nothing. Rows without the three texts are passed over.
std::optional<quor_formats::database::Row> track_model(const quor_formats::database::Database& database,
                                                      std::string_view route);

}  // namespace quor_app::race_osd
