#pragma once

#include <string>

#include "quor_fixtures/container/binxml_writer.hpp"

// Writes an element tree as text XML, so one description serves both forms of files that occur
// as text and as binary XML. Attribute values and texts are escaped (& < > " and control
// characters as character references); an element without children or text is self-closing.
// Children go one a line, indented by two spaces per level.
namespace quor_fixtures::xml {

std::string write(const binxml::Element& root);

}  // namespace quor_fixtures::xml
