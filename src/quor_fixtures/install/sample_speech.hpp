#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "quor_fixtures/container/database_writer.hpp"

// The race speech of the sample installation: a phrase bank with one category whose speech has
// a long take and two variations, rules with a playable "Position" event (one of its messages
// names the player first) and an unplayable "Intro" event, the raw lines of everything the
// rules can play, the player's name lines for the voice name "M_46" and one AI driver's name;
// and the database rows of the drivers and the voices of their nationalities.
namespace quor_fixtures::sample_install {

// The files, relative to the installation folder.
std::vector<std::pair<std::filesystem::path, std::vector<std::uint8_t>>> speech_files();

// The tables "driver" and "nationality_voice".
std::vector<database::Table> speech_tables();

}  // namespace quor_fixtures::sample_install
