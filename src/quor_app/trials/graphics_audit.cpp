#include "quor_app/trials/graphics_audit.hpp"

namespace quor_app::graphics_audit {

std::expected<void, std::string> materials_report(const std::filesystem::path&, const quor_tools::route::Route&,
                                                  const std::filesystem::path&) {
  return std::unexpected("the graphics audit's material report is not built yet");
}

std::expected<void, std::string> ray_report(const std::filesystem::path&, const quor_tools::route::Route&,
                                            const std::filesystem::path&, std::string_view) {
  return std::unexpected("the graphics audit's ray report is not built yet");
}

}  // namespace quor_app::graphics_audit
