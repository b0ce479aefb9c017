#include "quor_tools/race/lap_progress.hpp"

namespace quor_tools::lap_progress {

std::expected<LapProgress, std::string> load_route(const std::filesystem::path&, const route::Route&) {
  return std::unexpected("lap progress loading is not built yet");
}

}  // namespace quor_tools::lap_progress
