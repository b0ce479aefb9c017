#pragma once

#include <expected>
#include <string>

#include "quor_formats/container/binxml.hpp"

// The season leaderboards' set-up, from "gameconfig/season_leaderboards_setup.xml".
namespace quor_tools::career::leaderboard {

// The leaderboards keep their built-in shape whatever the document holds: no reader of ours
// draws anything from it yet, so any well-formed document is accepted as it stands.
struct Setup {
  [[nodiscard]] static std::expected<Setup, std::string> from_document(const quor_formats::binxml::Document& document);

  bool operator==(const Setup&) const = default;
};

}  // namespace quor_tools::career::leaderboard
