#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor_formats::binxml {
struct Attribute;
struct Document;
}  // namespace quor_formats::binxml

// How a spectator picks its animation: the game's high-level animation file (binary XML, root
// "HighLevelAnimation") lists raw animations and one selection tree, whose factor nodes branch on
// the spectator's categorical inputs (its mood, its stand, ...), whose random nodes ask the caller
// to choose and whose leaves name a raw animation.
namespace quor_tools::crowd_selection {

inline constexpr std::size_t max_depth = 32;
inline constexpr std::size_t max_nodes = 16'384;

struct Error {
  enum class Kind : std::uint8_t {
    Schema,  // with one of the fixed texts in `schema`
    Limit,   // deeper than 32 levels or more than 16,384 nodes
    InvalidDefault,
    GameOverrideNeedsProvider,
    MissingRawName,
    UnresolvedRawName,  // for callers that refuse an empty list of matching raw animations
    AmbiguousRawName,   // for callers that refuse several matching raw animations
  };
  Kind kind = Kind::Schema;
  std::string_view schema;

  // "schema: wrong root", "selection tree exceeds its limits", ...
  std::string text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

struct RawAnimation {
  std::optional<std::string> name_id;      // the text of its "nameId" child
  std::optional<std::string> description;  // the text of its "AnimDescription" child

  bool operator==(const RawAnimation&) const = default;
};

struct Branch;

// One node of the selection tree.
struct Selector {
  enum class Kind : std::uint8_t { empty, factor, random, anim };
  Kind kind = Kind::empty;
  // factor: the input it branches on, the value of its default branch and its branches in order
  std::string factor;
  std::string default_value;
  std::vector<Branch> branches;
  // random: its children in order
  std::vector<Selector> children;
  // anim: the raw and game animation names and whether it plays mirrored
  std::optional<std::string> raw_name;
  std::optional<std::string> game_name;
  bool mirrored = false;

  bool operator==(const Selector&) const;
};

struct Branch {
  std::string value;
  Selector node;

  bool operator==(const Branch&) const = default;
};

inline bool Selector::operator==(const Selector&) const = default;

// A chosen leaf: the raw animations of the library whose "nameId" is the leaf's raw name (in
// library order), that name, the mirrored flag and whether a default branch led there.
struct Selection {
  std::vector<std::size_t> raw;
  std::string raw_name;
  bool mirrored = false;
  bool used_default = false;

  bool operator==(const Selection&) const = default;
};

using Input = std::pair<std::string_view, std::string_view>;  // input name, value
// Given a random node's child count (at least 1), the index of the child to take.
using Chooser = std::function<std::size_t(std::size_t)>;

class Library {
 public:
  [[nodiscard]] static Result<Library> parse(const quor_formats::binxml::Document& document);

  // Walks the tree from its root. No animation (an empty selector) is not an error. The chooser
  // is called once per random node on the path; an index at or beyond the child count is
  // "chooser index out of range". Leaves naming a game animation need a provider of game
  // animations, which this walk does not take, and fail with GameOverrideNeedsProvider.
  [[nodiscard]] Result<std::optional<Selection>> select(std::span<const Input> inputs, const Chooser& chooser) const;

  const std::vector<RawAnimation>& raw() const noexcept { return raw_; }
  const Selector& root() const noexcept { return root_; }

 private:
  std::vector<RawAnimation> raw_;
  Selector root_;
};

// The node at `index` and everything below it; each node takes one from `budget`.
[[nodiscard]] Result<Selector> parse_node(const quor_formats::binxml::Document& document, std::size_t index,
                                          std::size_t depth, std::size_t& budget);

// The attribute's value: none when absent, "duplicate attribute" when the name occurs twice.
[[nodiscard]] Result<std::optional<std::string_view>> attr(std::span<const quor_formats::binxml::Attribute> attributes,
                                                           std::string_view name);
// As `attr`, and "missing attribute" when absent.
[[nodiscard]] Result<std::string_view> required(std::span<const quor_formats::binxml::Attribute> attributes,
                                                std::string_view name);

}  // namespace quor_tools::crowd_selection
