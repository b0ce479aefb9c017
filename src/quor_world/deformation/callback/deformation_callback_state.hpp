#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_world/body/body_record.hpp"
#include "quor_world/core/error.hpp"
#include "quor_world/core/vector.hpp"
#include "quor_world/deformation/callback/collision_callback.hpp"
#include "quor_world/deformation/callback/deformation_contact_limit.hpp"
#include "quor_world/deformation/callback/serial_callback.hpp"
#include "quor_world/deformation/impact/impact_generation.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/impact/response_consumption.hpp"

// The marshalling between an owner's Standard image and the deformation callback chain: the
// solved contacts of one owner, its lattice and the image words the chain reads go out; the
// nodes, edges and words of a deformation, an impact record and the consumed impulses come back
// into a copy of the image, the body record and the rows. Nothing is written unless the whole
// call succeeds.
namespace quor_world::deformation_callback_state {

using Row = deformation_contact_limit::Row;

inline constexpr std::size_t max_rows = 10000;
inline constexpr std::size_t node_values = 17;

// One contact handed to the chain, as the owner sees it.
struct Role {
  bool has_peer = false;  // the contact has a second body
  Vec4 peer_vector;       // the other body's prediction move; with a peer only
  std::uint8_t side = 0;  // 0: the owner is the contact's first body, 1: its second
};

struct Edge {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  float rest = 0.0f;
};

// A word handed to the chain, by its byte offset in its record.
struct HandedWord {
  std::uint32_t byte = 0;
  std::uint32_t value = 0;
};

// The lattice's node records where they lie in the owner's image: node k's first `node_values`
// words, read in place for the call.
class Nodes {
 public:
  Nodes() = default;
  // `count` records, one every `lattice_region::node_words` words from `first`.
  Nodes(const std::uint32_t* first, std::size_t count) noexcept : first_(first), count_(count) {}
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] std::span<const std::uint32_t, node_values> operator[](std::size_t k) const noexcept {
    return std::span<const std::uint32_t, node_values>(first_ + lattice_region::node_words * k, node_values);
  }

 private:
  const std::uint32_t* first_ = nullptr;
  std::size_t count_ = 0;
};

// The lattice's edges where they lie: edge i's node pair word and rest length.
class Edges {
 public:
  Edges() = default;
  // `count` edges of two words each from `first`.
  Edges(const std::uint32_t* first, std::size_t count) noexcept : first_(first), count_(count) {}
  [[nodiscard]] std::size_t size() const noexcept { return count_; }
  [[nodiscard]] bool empty() const noexcept { return count_ == 0; }
  [[nodiscard]] Edge operator[](std::size_t i) const noexcept {
    const std::uint32_t pair = first_[2 * i];
    return {static_cast<std::uint16_t>(pair & 0xFFFFu), static_cast<std::uint16_t>(pair >> 16),
            std::bit_cast<float>(first_[2 * i + 1])};
  }

 private:
  const std::uint32_t* first_ = nullptr;
  std::size_t count_ = 0;
};

// What the chain is given for one owner's contact set. The lattice (its edges, nodes and node
// flags) is a view of the owner's image as it lies, valid for the call: the chain reads it and
// reports what it would write, which is written only after it returns.
struct CallbackInput {
  Edges edges;  // the lattice's edges, edge count of them
  Nodes nodes;  // all 400 node records' first 17 words
  std::span<const std::uint8_t> node_bytes;  // one flag byte a node, 400 of them
  std::vector<impact_generation::Contact> contacts;  // one per row, with its role
  std::vector<HandedWord> image_words;
  std::vector<HandedWord> strength_words;
  std::vector<HandedWord> body_words;
  float time_step = 0.0f;
  std::uint32_t generator = 0;  // the damage generator's state
  std::uint32_t owner = 0;      // 1-based island body
};

// The input's lattice as views of `region` (a whole lattice region) where it lies: its edge count
// of edges (at most 1,200), all 400 nodes and their flag bytes. The region must outlive the call.
void view_lattice(std::span<const std::uint32_t> region, CallbackInput& input);

// The value and eight words of an impact record.
struct Impact {
  std::uint32_t value = 0;
  std::array<std::uint32_t, 8> words{};
};

struct NodeUpdate {
  Vec4 position;  // node words 0 to 3
  Vec4 second;    // node words 12 to 15
};

// A deformation, as the chain reports it.
struct Deformation {
  std::array<std::uint8_t, 400> node_bytes{};
  std::int32_t state = 0;
  std::uint8_t state_byte = 0;
  std::uint32_t word = 0;
  std::vector<NodeUpdate> nodes;   // leading nodes, at most 400
  std::vector<float> edge_rest;    // leading edges' rest lengths, at most 1,200
  std::array<std::uint32_t, 4> lattice_scalars{};
  std::uint32_t lattice_word = 0;
  std::uint8_t state_low = 0;
  std::array<std::uint32_t, 2> pair{};
  std::uint32_t last = 0;
  std::uint64_t count = 0;
  std::uint32_t generator = 0;
};

struct Report {
  std::optional<std::vector<float>> responses;  // one per contact; absent: nothing consumed
  std::optional<Impact> impact;
  std::optional<Deformation> deformation;
};

// The room a chain keeps its working lists in from call to call: the standard chain's stages'
// inputs, outputs and scratch, and a report's deformation lists while it has none.
struct ChainWork {
  collision_callback::Input callback;
  collision_callback::Output called;
  collision_callback::Work calling;
  Deformation spare;
};

// The deformation callback chain of one owner (impacts, node displacement, settling, damage),
// bound to its own parameters by whoever registered the body.
class Chain {
 public:
  virtual ~Chain() = default;
  [[nodiscard]] virtual Result<Report> run(const CallbackInput& input) const = 0;
  // The same into a report the caller keeps (every member overwritten), with working lists it
  // keeps; a chain without such a form makes its report afresh and hands it over.
  [[nodiscard]] virtual Result<void> run_into(const CallbackInput& input, Report& report, ChainWork&) const {
    auto ran = run(input);
    if (!ran) return std::unexpected(ran.error());
    report = std::move(*ran);
    return {};
  }
};

// The consumption records of an island's contacts and the responses parked between owners.
struct Consumption {
  std::vector<response_consumption::Contact> contacts;
  std::vector<response_consumption::Pending> pending;
  bool operator==(const Consumption&) const = default;
};

struct SharedInput {
  std::vector<std::uint32_t> image;
  // The strength region, which the chain only reads: a view, as a frame has it in its owner's
  // image, valid for the call.
  std::span<const std::uint32_t> strength;
  body_record::Record body{};
  std::vector<Row> rows;
  std::vector<Role> roles;
  std::vector<std::uint32_t> row_indexes;  // each row's index in the island, into the consumption list
  Consumption consumption;
  float time_step = 0.0f;
  std::uint32_t generator = 0;
  std::uint32_t owner = 0;
  const Chain* chain = nullptr;
  // Where the deformation's writes to the node fields and edge rests are logged, each changed word
  // with its value before (the owner frame's backup of those words); none: not logged.
  std::vector<std::uint32_t>* log = nullptr;
};

struct Output {
  std::vector<std::uint32_t> image;
  std::vector<Row> rows;
  std::uint64_t count = 0;
  body_record::Record body{};
  std::uint32_t generator = 0;
  std::uint8_t deformed = 0;
  std::optional<Consumption> consumption;
  // The input's copy of the strength region, handed back unchanged (the chain only reads it), so
  // that a frame calling the chain more than once keeps one copy rather than making one a call.
  std::vector<std::uint32_t> strength;
};

// Everything an owner's callback works in, kept from call to call by whoever lends it (a car's
// registration lends its owner's, as it lends the room for its image) so that, once grown, a
// callback asks nothing of the heap: the marshalling's and the serial callback's lists, the chain's
// room, and the lists the deforming frames gather their contacts in. A work area is used by one
// frame at a time; nothing in it carries over from one call to the next but room.
struct Work {
  SharedInput shared;
  CallbackInput handed;
  std::vector<serial_callback::ContactSet> sets;
  response_consumption::Input consumption;
  serial_callback::Work serial;
  Report report;
  ChainWork chain;
  // The deforming frames' own lists.
  std::vector<std::size_t> selected;
  std::vector<Row> handed_rows;
  std::vector<std::size_t> order;
  std::vector<std::pair<std::size_t, std::uint8_t>> selection;
  std::vector<std::pair<std::size_t, std::uint8_t>> chosen;
  Consumption consumption_room;  // an island's consumption lists between frames
  std::vector<Row> rows;  // a lone deforming body's contact rows

  // Takes room at once for the lists whose lengths the lattice (400 nodes, 1,200 edges), a
  // callback's contact limit (80), its impact records (400) and parked responses (240) bound, and
  // for those an island's contacts size (the consumption, the rows and their selections) up to
  // `island_contacts`, the most contact records a frame of the owner's world holds; an owner calls
  // it before the first frame, so that a race need not grow them.
  void reserve(std::size_t island_contacts = 0);
};

// What a callback worked in place reports besides its image, rows and consumption.
struct Outcome {
  std::uint64_t count = 0;
  std::uint32_t generator = 0;
  std::uint8_t deformed = 0;
};

// The single owner of a one-body island: every row is the owner's, against the static world. The
// image is taken over when the call succeeds and left in `image` (written in part, perhaps) when
// it fails, so that the caller can put it back.
[[nodiscard]] Result<Output> calculate(std::vector<std::uint32_t>&& image, std::vector<std::uint32_t> strength,
                                       const body_record::Record& body, std::vector<Row> rows, float time_step,
                                       std::uint32_t generator, const Chain* chain);

// The input is taken over when the call succeeds; when it fails, the input's image stays there
// (written in part, perhaps), so that the caller can put it back.
[[nodiscard]] Result<Output> calculate_shared(SharedInput&& input);

// The same in place with a work area: on success the input's image holds the callback's writes,
// its rows their consumed impulses and its consumption the callback's; its strength and body are
// only read. A failure may leave the image and rows half written (the frame fails with it).
[[nodiscard]] Result<Outcome> calculate_shared_in(SharedInput& input, Work& work);
// The single owner in place: the image and rows are lent to `work.shared` for the call, the strength viewed,
// and come back whatever becomes of it, the image and rows written as above; the deformation's
// node and edge writes logged in `log` when given (SharedInput::log).
[[nodiscard]] Result<Outcome> calculate_in(std::vector<std::uint32_t>& image, std::span<const std::uint32_t> strength,
                                           const body_record::Record& body, std::vector<Row>& rows, float time_step,
                                           std::uint32_t generator, const Chain* chain, Work& work,
                                           std::vector<std::uint32_t>* log = nullptr);

// The four words at a byte offset (truncated to a word), and one byte replaced within its word;
// "deformation callback image offset out of range" past the image.
[[nodiscard]] Result<Vec4> v(std::span<const std::uint32_t> image, std::uint32_t byte);
[[nodiscard]] Result<void> set_byte(std::span<std::uint32_t> image, std::uint32_t byte, std::uint8_t value);

}  // namespace quor_world::deformation_callback_state
