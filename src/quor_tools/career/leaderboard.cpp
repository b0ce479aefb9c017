/*
 * Accepts any document without reading it, so this never returns an error.
 */
#include "quor_tools/career/leaderboard.hpp"

namespace quor_tools::career::leaderboard {

std::expected<Setup, std::string> Setup::from_document(const quor_formats::binxml::Document&) { return Setup{}; }

}  // namespace quor_tools::career::leaderboard
