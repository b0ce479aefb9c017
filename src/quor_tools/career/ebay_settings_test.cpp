/*
 * Checks how the market settings are taken from a document, by writing an element tree as binary
 * XML, reading it back and handing the result to Settings::from_document. The helper `with` builds
 * the usual tree with one settings element and `read` does the round trip, so a test names only
 * the attributes it cares about. The results are compared as whole settings or as exact error
 * texts.
 */
#include "quor_tools/career/ebay_settings.hpp"

#include <gtest/gtest.h>

#include "quor_fixtures/container/binxml_writer.hpp"

namespace quor_tools::career::ebay {
namespace {

namespace bx = quor_fixtures::binxml;

std::expected<Settings, std::string> read(const bx::Element& root) {
  const auto bytes = bx::write(root);
  const auto document = quor_formats::binxml::read(bytes);
  EXPECT_TRUE(document);
  return Settings::from_document(*document);
}

bx::Element with(std::vector<std::pair<std::string, std::string>> attributes) {
  return {"ebay", {}, std::nullopt, {{"EbaySettings", std::move(attributes), std::nullopt, {}}}};
}

TEST(EbaySettings, ReplacesTheAttributesTheDocumentHas) {
  // The blanks around 8 are ignored, and the unknown attribute "other" is no error.
  const auto settings = read(with({{"maxAuctionLength", " 8 "}, {"numOfMilesForOnePercent", "250.5"}, {"other", "x"}}));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->maxAuctionLength, 8);
  EXPECT_EQ(settings->numOfMilesForOnePercent, 250.5f);
  // Only two fields differ from a default Settings, which shows that absent attributes keep their
  // defaults.
  Settings expected;
  expected.maxAuctionLength = 8;
  expected.numOfMilesForOnePercent = 250.5f;
  EXPECT_EQ(*settings, expected);
}

TEST(EbaySettings, RefusesAValueThatDoesNotReadAndAMissingElement) {
  EXPECT_EQ(read(with({{"minMillage", "far"}})).error(), "ebay.xml minMillage=\"far\"");
  EXPECT_EQ(read(with({{"maxAuctionLength", "x"}})).error(), "ebay.xml maxAuctionLength=\"x\"");
  // A whole-number field refuses 2.5 instead of cutting it to 2.
  EXPECT_EQ(read(with({{"maxNumOfCarsOnAuction", "2.5"}})).error(), "ebay.xml maxNumOfCarsOnAuction=\"2.5\"");
  EXPECT_EQ(read({"ebay", {}, std::nullopt, {}}).error(), "ebay.xml has no EbaySettings element");
  // Only a child of the root counts.
  EXPECT_EQ(read({"ebay", {}, std::nullopt, {{"inner", {}, std::nullopt, {{"EbaySettings", {}, std::nullopt, {}}}}}}).error(),
            "ebay.xml has no EbaySettings element");
}

}  // namespace
}  // namespace quor_tools::career::ebay
