/*
 * Turns the parsed ebay.xml document into the market's Settings. A table pairs each attribute name
 * with a pointer to the field it sets, and from_document walks that table, parsing each attribute
 * found by the type of its field. Fields without an attribute keep their built-in values, and the
 * first value that does not parse ends the reading with an error.
 */
#include "quor_tools/career/ebay_settings.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "quor_base/text/unicode.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

namespace quor_tools::career::ebay {
namespace {

using Field = std::variant<std::int32_t Settings::*, float Settings::*>;

// The variant's alternative records whether the field is an integer or a float, so a new setting
// of either type needs just a table entry and no parsing code.
struct Attribute {
  std::string_view name;
  Field field;
};

// Every attribute the document may carry, in its order, with the field it sets.
constexpr std::array<Attribute, 32> attributes{{
    {"maxNumOfCarsOnAuction", &Settings::maxNumOfCarsOnAuction},
    {"minMillage", &Settings::minMillage},
    {"maxMillage", &Settings::maxMillage},
    {"minBuyItNowPricePercentage", &Settings::minBuyItNowPricePercentage},
    {"maxBuyItNowPricePercentage", &Settings::maxBuyItNowPricePercentage},
    {"minNumOfEvents", &Settings::minNumOfEvents},
    {"maxNumOfEvents", &Settings::maxNumOfEvents},
    {"winningChancePercentage", &Settings::winningChancePercentage},
    {"majorCrashChancePercentage", &Settings::majorCrashChancePercentage},
    {"minorCrashChancePercentage", &Settings::minorCrashChancePercentage},
    {"minSuccesWinsFraction", &Settings::minSuccesWinsFraction},
    {"maxSuccesWinsFraction", &Settings::maxSuccesWinsFraction},
    {"minPerformanceIncPercentage", &Settings::minPerformanceIncPercentage},
    {"maxPerformanceIncPercentage", &Settings::maxPerformanceIncPercentage},
    {"minUnSuccesWinsFraction", &Settings::minUnSuccesWinsFraction},
    {"maxUnSuccesWinsFraction", &Settings::maxUnSuccesWinsFraction},
    {"minPerformanceDecPercentage", &Settings::minPerformanceDecPercentage},
    {"maxPerformanceDecPercentage", &Settings::maxPerformanceDecPercentage},
    {"minMajorDamageFraction", &Settings::minMajorDamageFraction},
    {"maxMajorDamageFraction", &Settings::maxMajorDamageFraction},
    {"minDamagabilityIncPercentage", &Settings::minDamagabilityIncPercentage},
    {"maxDamagabilityIncPercentage", &Settings::maxDamagabilityIncPercentage},
    {"maxAuctionLength", &Settings::maxAuctionLength},
    {"minPotentialAuctionValuePercentage", &Settings::minPotentialAuctionValuePercentage},
    {"maxPotentialAuctionValuePercentage", &Settings::maxPotentialAuctionValuePercentage},
    {"minPotentialAuctionValueVariationPercentage", &Settings::minPotentialAuctionValueVariationPercentage},
    {"maxPotentialAuctionValueVariationPercentage", &Settings::maxPotentialAuctionValueVariationPercentage},
    {"startingPotentialAuctionValuePercentageBet", &Settings::startingPotentialAuctionValuePercentageBet},
    {"auctionProgressPercentageStep", &Settings::auctionProgressPercentageStep},
    {"numOfWinsForOnePercent", &Settings::numOfWinsForOnePercent},
    {"numOfCrashesForOnePercent", &Settings::numOfCrashesForOnePercent},
    {"numOfMilesForOnePercent", &Settings::numOfMilesForOnePercent},
}};

}  // namespace

// Works on a local Settings that is returned on success alone, so a caller gets no half-read
// values. Ranges and the order of minimum and maximum are not checked here: a divisor of 0 or
// swapped bounds pass through to the market code.
std::expected<Settings, std::string> Settings::from_document(const quor_formats::binxml::Document& document) {
  const quor_formats::binxml::Element* settings_element = nullptr;
  if (!document.elements.empty()) {
    for (const std::size_t child : document.elements[0].children) {
      // Children are indices into the document's flat element list, so each is checked against its
      // size before use. The first match wins.
      if (child < document.elements.size() && document.elements[child].name == "EbaySettings") {
        settings_element = &document.elements[child];
        break;
      }
    }
  }
  if (settings_element == nullptr) return std::unexpected(std::string("ebay.xml has no EbaySettings element"));

  Settings out;
  // The loop follows the table and not the document, so unknown attributes are ignored, and of
  // several bad values the one earliest in the table is reported.
  for (const Attribute& attribute : attributes) {
    const auto value = settings_element->attribute(attribute.name);
    // An absent attribute is no error, unlike one that is present but unreadable.
    if (!value) continue;
    const std::string_view trimmed = quor_base::unicode::trim(*value);
    // std::visit calls the lambda with the member pointer the entry holds, so the parser is chosen
    // at compile time for each field type and no float is narrowed into an integer field.
    const bool read = std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(out.*member)>;
          if constexpr (std::is_same_v<T, float>) {
            const auto number = quor_base::parse::f32(trimmed);
            if (number) out.*member = *number;
            return number.has_value();
          } else {
            const auto number = quor_base::parse::integer<std::int32_t>(trimmed);
            if (number) out.*member = *number;
            return number.has_value();
          }
        },
        attribute.field);
    if (!read) {
      // The message quotes the value as it stood before trimming, so stray spaces remain visible.
      return std::unexpected("ebay.xml " + std::string(attribute.name) + "=" + quor_base::text::quoted(*value));
    }
  }
  return out;
}

}  // namespace quor_tools::career::ebay
