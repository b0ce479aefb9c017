#pragma once

#include <vector>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/display/language_writer.hpp"

// The career of the sample installation: four ranks, one tier of the career in Europe with one
// event of one race on the sample route and its points table, the sample car for sale with two
// liveries, the two drivers of the sample's speech rows in their teams (the first one hireable
// as a team mate), a difficulty, a currency, the global settings and the livery tables; and the
// names of the ranks and of the tier for the language table.
namespace quor_fixtures::sample_install {

// Adds the career tables to `tables`. A table already there (the sample car's "vehicle", the
// speech's "driver", the route's "track_model") gains the career's fields on its rows, matched
// by "id" when it has one, else row by row; every other career table is appended.
void add_career_tables(std::vector<database::Table>& tables);

// Adds `extras` to `tables` the same way: a table already there gains the fields it lacks on
// its rows (matched by "id", else row by row), every other table is appended.
void add_tables(std::vector<database::Table>& tables, std::vector<database::Table> extras);

// The language entries of the career's rank and tier names and of a few career screen labels.
std::vector<language::Entry> career_texts();

// "gameconfig/ebay.xml": the used-car market's tuning in its EbaySettings element, a short
// market (three cars on offer, auctions of at most four events) on the built-in rest.
binxml::Element ebay_settings();

}  // namespace quor_fixtures::sample_install
