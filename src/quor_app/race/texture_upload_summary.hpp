#pragma once

#include <expected>
#include <string>

// The one-line account of the texture upload paths a run used, which a render run prints after
// saving its picture.
namespace quor_app::texture_upload {

// Not built yet: the upload counters it reports are not kept, so it says so as its error.
[[nodiscard]] std::expected<std::string, std::string> summary();

}  // namespace quor_app::texture_upload
