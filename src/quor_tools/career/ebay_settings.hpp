#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "quor_formats/container/binxml.hpp"

// The used-car market's tuning from "gameconfig/ebay.xml", with built-in values for a document
// that is absent or leaves an attribute out (docs/CAREER_SCREEN.md lists them). The field names
// are the document's attribute names, spelled as stored.
namespace quor_tools::career::ebay {

struct Settings {
  std::int32_t maxNumOfCarsOnAuction = 6;
  float minMillage = 500.0f;
  float maxMillage = 30000.0f;
  float minBuyItNowPricePercentage = 80.0f;
  float maxBuyItNowPricePercentage = 120.0f;
  std::int32_t minNumOfEvents = 1;
  std::int32_t maxNumOfEvents = 20;
  float winningChancePercentage = 30.0f;
  float majorCrashChancePercentage = 10.0f;
  float minorCrashChancePercentage = 30.0f;
  float minSuccesWinsFraction = 0.3f;
  float maxSuccesWinsFraction = 0.8f;
  float minPerformanceIncPercentage = 1.0f;
  float maxPerformanceIncPercentage = 5.0f;
  float minUnSuccesWinsFraction = 0.0f;
  float maxUnSuccesWinsFraction = 0.2f;
  float minPerformanceDecPercentage = 1.0f;
  float maxPerformanceDecPercentage = 5.0f;
  float minMajorDamageFraction = 0.1f;
  float maxMajorDamageFraction = 0.5f;
  float minDamagabilityIncPercentage = 1.0f;
  float maxDamagabilityIncPercentage = 10.0f;
  std::int32_t maxAuctionLength = 5;
  float minPotentialAuctionValuePercentage = 50.0f;
  float maxPotentialAuctionValuePercentage = 120.0f;
  std::int32_t minPotentialAuctionValueVariationPercentage = -10;
  std::int32_t maxPotentialAuctionValueVariationPercentage = 10;
  std::int32_t startingPotentialAuctionValuePercentageBet = 40;
  std::int32_t auctionProgressPercentageStep = 15;
  float numOfWinsForOnePercent = 1.0f;
  float numOfCrashesForOnePercent = 1.0f;
  float numOfMilesForOnePercent = 1000.0f;

  // The root's child "EbaySettings" replaces the fields whose attributes it has, each trimmed
  // and read as a decimal integer or float: "ebay.xml has no EbaySettings element", or
  // "ebay.xml {name}={quoted value}" for a value that does not read.
  [[nodiscard]] static std::expected<Settings, std::string> from_document(const quor_formats::binxml::Document& document);

  bool operator==(const Settings&) const = default;
};

}  // namespace quor_tools::career::ebay
