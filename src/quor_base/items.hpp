#pragma once

#include <string_view>
#include <vector>

namespace quor_base {

// The items of a "key=value" text, as the driver-aid, input and AI settings write them: each
// line without its carriage return and without everything from its first "#", cut at every
// character of `separators`; empty pieces are skipped. The items are views into `text`.
std::vector<std::string_view> items(std::string_view text, std::string_view separators);

}  // namespace quor_base
