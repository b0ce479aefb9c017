#pragma once

// Test support for the readers of rule documents: a fixture tree written as binary XML, read
// back and handed to a settings type's own reader.
#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_tools::test {

// `Settings::from_document` over the tree's document.
template <class Settings>
[[nodiscard]] std::expected<Settings, std::string> settings_from(const quor_fixtures::binxml::Element& root) {
  const auto bytes = quor_fixtures::binxml::write(root);
  const auto document = quor_formats::binxml::read(bytes);
  EXPECT_TRUE(document) << document.error().text();
  if (!document) return std::unexpected(document.error().text());
  return Settings::from_document(*document);
}

}  // namespace quor_tools::test
