/*
 * Both functions read views into the caller's string; the tread check settles the last segment
 * first, then leaves the namespace to `part_model`.
 */
#include "quor_app/scene/part_model.hpp"

#include "quor_base/text/parse.hpp"
#include "quor_base/text/unicode.hpp"

namespace quor_app {

namespace {
constexpr std::string_view tread = "Tyre Tread";
}

std::optional<std::uint64_t> part_model(std::string_view name) {
  if (!name.starts_with("car")) return std::nullopt;
  // The first slash ends the number: in "car12/a/b" it is at 5, so two characters from offset 3
  // are parsed.
  const std::size_t slash = name.find('/', 3);
  if (slash == std::string_view::npos) return std::nullopt;
  // The shared parser takes exactly this grammar: one optional "+", then digits only.
  const auto number = quor_base::parse::integer<std::uint64_t>(name.substr(3, slash - 3));
  if (!number) return std::nullopt;
  return *number;
}

std::optional<std::uint64_t> tread_part_model(bool prefixed_keys, std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (quor_base::unicode::trim(last) != tread) return std::nullopt;
  if (prefixed_keys) return part_model(name);
  // "car2/Tyre Tread" passes the segment check but stops here.
  if (quor_base::unicode::trim(name) == tread) return 0;
  return std::nullopt;
}

}  // namespace quor_app
