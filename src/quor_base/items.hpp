#pragma once

#include <string_view>
#include <vector>

namespace quor_base {

// The items of a "key=value" text, as the driver-aid, input and AI settings write them: each
// line without its carriage return and without everything from its first "#", cut at every
// character of `separators`; empty pieces are skipped. The items are views into `text`.
std::vector<std::string_view> items(std::string_view text, std::string_view separators);

// The pieces of `text` between its `separator`s, empty ones included: "a,,b" gives "a", "", "b",
// and an empty text one empty piece. The pieces are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

// split, each piece without white space at either end (unicode::trim).
std::vector<std::string_view> split_trimmed(std::string_view text, char separator);

}  // namespace quor_base
