/*
 * Loads the pacing data in two steps, the optional catch-up configuration and then the
 * choreographer, and stops at the first error, so a caller gets either complete data or a message.
 */
#include "quor_tools/ai/ai_pacing/data.hpp"

#include "quor_base/result.hpp"
#include "quor_tools/ai/ai_driver/ai_data.hpp"
#include "quor_tools/core/text_error.hpp"

namespace quor_tools::ai_pacing {

std::expected<Data, std::string> Data::load_for(const std::filesystem::path& game_root, const Settings& settings,
                                                std::string_view discipline) {
  Data data;
  data.settings = settings;
  // With no configuration named, the file is never opened and `catch_up` stays empty, so an
  // installation without it still loads.
  if (settings.catchup) {
    QUOR_TRY(const auto doc, ai_driver::read_document(game_root, "ai/catchup.xml"));
    QUOR_TRY(const auto config, text_error(quor_formats::ai::catch_up(doc.document, *settings.catchup)));
    if (!config) return std::unexpected("catchup.xml has no config " + *settings.catchup);
    data.catch_up = *config;
  }
  QUOR_TRY(const auto doc, ai_driver::read_document(game_root, "ai/ai_choreographer.xml"));
  QUOR_TRY(auto choreographer, text_error(quor_formats::ai::choreographer(doc.document, discipline)));
  data.choreographer = std::move(choreographer);
  return data;
}

}  // namespace quor_tools::ai_pacing
