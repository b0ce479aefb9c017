#pragma once

#include <string>
#include <string_view>

#include "quor_tools/race/route.hpp"

namespace quor_app {

// The route's track name as the driving text shows it: split at every "_" (empty words kept),
// each word's first character raised when it is an ASCII lower-case letter, joined with one
// space. "hong_kong" gives "Hong Kong".
std::string track_label(std::string_view track_name);
std::string track_label(const quor_tools::route::Route& route);

}  // namespace quor_app
