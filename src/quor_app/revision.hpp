#pragma once

#include <string_view>

namespace quor_app {

// The build's source revision: forty lower-case hexadecimal digits (zeros outside a git checkout).
std::string_view revision();

}  // namespace quor_app
