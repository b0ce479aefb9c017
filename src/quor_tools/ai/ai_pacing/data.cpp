#include "quor_tools/ai/ai_pacing/data.hpp"

#include "quor_tools/ai/ai_driver/ai_data.hpp"

namespace quor_tools::ai_pacing {

std::expected<Data, std::string> Data::load_for(const std::filesystem::path& game_root, const Settings& settings,
                                                std::string_view discipline) {
  Data data;
  data.settings = settings;
  if (settings.catchup) {
    const auto doc = ai_driver::read_document(game_root, "ai/catchup.xml");
    if (!doc) return std::unexpected(doc.error());
    const auto config = quor_formats::ai::catch_up(doc->document, *settings.catchup);
    if (!config) return std::unexpected(config.error().text());
    if (!*config) return std::unexpected("catchup.xml has no config " + *settings.catchup);
    data.catch_up = **config;
  }
  const auto doc = ai_driver::read_document(game_root, "ai/ai_choreographer.xml");
  if (!doc) return std::unexpected(doc.error());
  auto choreographer = quor_formats::ai::choreographer(doc->document, discipline);
  if (!choreographer) return std::unexpected(choreographer.error().text());
  data.choreographer = std::move(*choreographer);
  return data;
}

}  // namespace quor_tools::ai_pacing
