/*
 * Carries an owner's contacts, lattice and image words to the deformation chain and brings its
 * report back into the image, rows and consumption lists. The `calculate` forms all end in
 * `calculate_shared_in`, which checks the input, fills `work.handed` and has the serial callback
 * reach the chain through `run_chain`. The chain sees the lattice as a view of the image, so
 * writing starts after it returns: impact first, then deformation, then the rows' impulses. The
 * steps share `Work`, which holds the handed input, the report and the consumption made. Errors
 * found after writing has begun leave the image partly changed.
 */
#include "quor_world/deformation/callback/deformation_callback_state.hpp"

#include <algorithm>
#include <bit>

#include "quor_base/result.hpp"
#include "quor_world/core/scratch.hpp"
#include "quor_world/deformation/callback/callback_fields.hpp"
#include "quor_world/deformation/lattice_region.hpp"
#include "quor_world/deformation/callback/serial_callback.hpp"
#include "quor_world/deformation/frame_writes.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::deformation_callback_state {

namespace {

namespace lr = lattice_region;
namespace br = body_record;
namespace row = deformation_contact_limit::row;
namespace si = standard_image;
namespace frame_writes = deformation_world::frame_writes;
using word_record::get;
using word_record::set;

constexpr std::string_view owned_roles = "invalid owned bulk deformation roles";

// Replaces `out` with the words the ranges name, in range order, each tagged with its byte offset.
// A range at byte 16 with 2 words gives entries for bytes 16 and 20, read from words 4 and 5.
// Nothing is bounds-checked here, so `words` must reach past the last range.
template <std::size_t N>
void handed(std::span<const std::uint32_t> words, const std::array<field::Handed, N>& ranges,
            std::vector<HandedWord>& out) {
  out.clear();
  std::size_t total = 0;
  for (const auto& r : ranges) total += r.words;
  out.reserve(total);
  for (const auto& r : ranges) {
    for (std::uint32_t w = 0; w < r.words; ++w) {
      const std::uint32_t byte = r.byte + 4 * w;
      out.push_back({byte, words[byte / 4]});
    }
  }
}

// Gives the first fault found, or nothing. It runs before `callback_input`, because the views and
// word copies made there rely on the sizes tested here.
std::optional<Error> check(const SharedInput& in) {
  if (in.rows.size() != in.roles.size() || in.rows.size() != in.row_indexes.size()) {
    return Error{"invalid shared bulk deformation roles"};
  }
  const Error owned{owned_roles};
  if (!finite(in.time_step) || in.rows.size() > max_rows || in.image.size() < field::min_image_words ||
      in.image.size() > si::image_words || in.strength.size() < field::min_strength_words ||
      in.strength.size() > field::max_strength_words) {
    return owned;
  }
  const si::ConstView image(in.image);
  // The flags word may use its low 25 bits and `pending` is 0 or 1. The sizes are tested first
  // because these reads index straight into the image.
  if (in.body[br::marker] != 448 || in.body[br::tail_zero.word()] != 0 || in.body[br::tail_zero.word() + 1] != 0 ||
      in.body[br::tail_zero.word() + 2] != 0 || get(image, si::construction::rest_marker) != 0 ||
      get(image, field::lattice_flags) >= (1u << 25) || get(in.body, br::pending) > 1) {
    return owned;
  }
  for (const Row& r : in.rows) {
    if (get(r, row::static_world) > 1) return owned;
  }
  // The indexes are later used without a test, both to read the impulses going out and to fetch
  // the consumed ones. Two rows naming the same contact are not refused here.
  for (std::uint32_t i : in.row_indexes) {
    if (i >= in.consumption.contacts.size()) return Error{"invalid shared bulk deformation roles"};
  }
  const auto region = std::span(in.image).subspan(lr::image_word, lr::words_in_region);
  if (get(region, lr::edge_count) > lr::max_edges) return Error{"invalid bulk deformation edge count"};
  return std::nullopt;
}

// Fills the chain's input from the row and role at the same index, so contact i answers to row i.
// The lattice stays a view of `in.image`, while the other image, strength and body words are
// copied; the image must therefore not be resized or written until the chain is done.
void callback_input(const SharedInput& in, CallbackInput& c) {
  view_lattice(std::span(in.image).subspan(lr::image_word, lr::words_in_region), c);
  c.contacts.clear();
  c.contacts.reserve(in.rows.size());
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    const Row& r = in.rows[i];
    const Role& role = in.roles[i];
    impact_generation::Contact contact;
    contact.kind = role.has_peer ? 1u : 0u;
    if (role.has_peer) contact.other_velocity = role.peer_vector;
    contact.position = get(r, row::point);
    contact.normal = get(r, row::normal);
    contact.load = get(r, row::impulse);
    contact.active = true;
    contact.flipped = role.side == 1;
    c.contacts.push_back(contact);
  }
  handed(in.image, field::image_handed, c.image_words);
  handed(in.strength, field::strength_handed, c.strength_words);
  handed(in.body, field::body_handed, c.body_words);
  c.time_step = in.time_step;
  c.generator = in.generator;
  c.owner = in.owner;
}

// The chain as the serial callback calls it: its report goes to the work area's, and the
// responses it gives are handed on.
struct Bound {
  const Chain* chain = nullptr;
  Work* work = nullptr;
};

// Adapter with the signature the serial callback calls: `bound` must point to a live `Bound`. The
// float span goes unused, since the chain takes its contacts from `work->handed`, filled
// beforehand.
Result<void> run_chain(void* bound, std::span<const float>, serial_callback::CallbackOutput& out) {
  const Bound& b = *static_cast<const Bound*>(bound);
  if (b.chain == nullptr) return fail("body deformation callback is not bound");
  Report& report = b.work->report;
  QUOR_TRY(b.chain->run_into(b.work->handed, report, b.work->chain));
  out.has_result = report.responses.has_value();
  if (!report.responses) {
    out.responses.reset();
  } else {
    if (!out.responses) out.responses.emplace();
    // Copies instead of moving, so that both the report and the output keep their lists' room for
    // the next call.
    out.responses->assign(report.responses->begin(), report.responses->end());
  }
  return {};
}

using scratch::Lent;

// Writes a deformation back in the order the chain's state expects it.
// The node fields and edge rests go in word by word, each change logged with the word's value
// before it in `log` (when given), the frame's backup of those words.
Result<void> write_deformation(std::vector<std::uint32_t>& image, const Deformation& d, std::vector<std::uint32_t>* log) {
  const si::View view(image);
  for (std::size_t k = 0; k < lr::max_nodes; ++k) {
    const std::uint32_t byte = static_cast<std::uint32_t>(lr::image_byte + 4 * lr::node_flags.word() + k);
    QUOR_TRY(set_byte(image, byte, d.node_bytes[k]));
  }
  set(view, field::callback_state, d.state);
  set(view, field::callback_state_byte, d.state_byte);
  set(view, field::callback_word, d.word);
  // Extra nodes or edges in the report are dropped; with fewer, the remaining ones in the image
  // keep their old values.
  const std::size_t nodes = std::min(d.nodes.size(), lr::max_nodes);
  const std::size_t edges = std::min(d.edge_rest.size(), lr::max_edges);
  if (image.size() < lr::image_word + lr::words_in_region) return fail("deformation callback image offset out of range");
  // Each node has two vectors of four words and each edge one word, so 400 nodes and 1,200 edges
  // need room for at most 3,200 + 1,200 = 4,400 changed words.
  if (log != nullptr) frame_writes::reserve_log(*log, 8 * nodes + edges);
  const auto vector = [&](std::size_t word, const Vec4& v) {
    for (std::size_t i = 0; i < 4; ++i) frame_writes::write_logged(image, lr::image_word + word + i, std::bit_cast<std::uint32_t>(v[i]), log);
  };
  for (std::size_t k = 0; k < nodes; ++k) {
    vector(lr::node_field(k, lr::node::position).word(), d.nodes[k].position);
    vector(lr::node_field(k, lr::node::second).word(), d.nodes[k].second);
  }
  for (std::size_t i = 0; i < edges; ++i) {
    frame_writes::write_logged(image, lr::image_word + lr::edge_rest(i).word(), std::bit_cast<std::uint32_t>(d.edge_rest[i]), log);
  }
  for (std::size_t i = 0; i < 4; ++i) set(view, field::lattice_scalars[i], d.lattice_scalars[i]);
  set(view, field::lattice_word, d.lattice_word);
  // This replaces one byte of the state word stored above, so it must stay after that `set`, which
  // would overwrite it.
  QUOR_TRY(set_byte(image, field::callback_state.offset, d.state_low));
  for (std::size_t i = 0; i < 8; ++i) set(view, field::body_block_copy[i], get(view, field::body_block[i]));
  for (std::size_t i = 0; i < 2; ++i) set(view, field::callback_pair[i], d.pair[i]);
  set(view, field::callback_last, d.last);
  return {};
}

}  // namespace

// A node's flag is byte k of the flag words as `set_byte` counts bytes, which is the byte's place
// in memory on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

void view_lattice(std::span<const std::uint32_t> region, CallbackInput& input) {
  // The count is clamped so that the edge view stays within the lattice's capacity even for a
  // caller that has not checked it: a count of 1,500 gives 1,200 edges.
  const std::uint32_t edges = std::min<std::uint32_t>(get(region, lr::edge_count), lr::max_edges);
  input.edges = Edges(region.data() + lr::edges.word(), edges);
  input.nodes = Nodes(region.data() + lr::nodes.word(), lr::max_nodes);
  // Reading the words as bytes is allowed for `uint8_t`, and on the little-endian machine required
  // above byte k is the one `set_byte` writes for flag k.
  input.node_bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(region.data() + lr::node_flags.word()), lr::max_nodes);
}

// Raises capacities without adding elements to the lists. With the default of 0 the lists sized by
// the island alone get no room here and grow on first use.
void Work::reserve(std::size_t island_contacts) {
  constexpr std::size_t contacts = serial_callback::max_sets;
  constexpr std::size_t nodes = lr::max_nodes;
  constexpr std::size_t edges = lr::max_edges;
  const auto words = [](const auto& ranges) {
    std::size_t n = 0;
    for (const auto& r : ranges) n += r.words;
    return n;
  };
  shared.rows.reserve(contacts);
  shared.roles.reserve(contacts);
  shared.row_indexes.reserve(contacts);
  handed.contacts.reserve(contacts);
  handed.image_words.reserve(words(field::image_handed));
  handed.strength_words.reserve(words(field::strength_handed));
  handed.body_words.reserve(words(field::body_handed));
  sets.reserve(contacts);
  consumption.order.reserve(contacts);
  consumption.magnitudes.reserve(contacts);
  serial.zeroed.reserve(contacts);
  // An optional has to hold a list before that list can be given room; the same is done for the
  // other optional lists below.
  if (!report.responses) report.responses.emplace();
  report.responses->reserve(contacts);
  for (Deformation* d : {&chain.spare}) {
    d->nodes.reserve(nodes);
    d->edge_rest.reserve(edges);
  }
  auto& producer = chain.callback.producer;
  producer.contacts.reserve(contacts);
  producer.strengths.reserve(nodes);
  producer.nodes.reserve(nodes);
  producer.edges.reserve(edges);
  if (!producer.response.magnitudes) producer.response.magnitudes.emplace();
  producer.response.magnitudes->reserve(contacts);
  chain.callback.preparation.settle.nodes.reserve(nodes);
  chain.callback.preparation.settle.edges.reserve(edges);
  // The producer's nodes and the impact's output trade lists from call to call: both take room.
  chain.called.producer.deformation.nodes.reserve(nodes);
  chain.called.producer.deformation.lengths.reserve(edges);
  chain.calling.settled.positions.reserve(nodes);
  chain.calling.settled.rest_lengths.reserve(edges);
  chain.called.producer.generation.records.reserve(nodes);
  chain.called.producer.generation.strengths.reserve(nodes);
  auto& impact = chain.calling.producer;
  impact.generation.strengths.reserve(nodes);
  impact.generation.nodes.reserve(nodes);
  impact.generation.contacts.reserve(contacts);
  impact.impact.nodes.reserve(nodes);
  impact.impact.edges.reserve(edges);
  impact.denting.before.reserve(nodes);
  impact.denting.settle.nodes.reserve(nodes);
  impact.denting.settle.edges.reserve(edges);
  impact.denting.settled.positions.reserve(nodes);
  impact.denting.settled.rest_lengths.reserve(edges);
  handed_rows.reserve(contacts);
  chosen.reserve(contacts);
  // The impact's records, pushes and the response's description of them.
  constexpr std::size_t records = impact_generation::max_records;
  auto& called = chain.called.producer;
  called.deformation.nodes.reserve(nodes);
  called.deformation.lengths.reserve(edges);
  if (!called.response.magnitudes) called.response.magnitudes.emplace();
  called.response.magnitudes->reserve(contacts);
  chain.calling.records.reserve(contacts);
  chain.calling.settling.strain.reserve(nodes);
  chain.calling.settling.edges_of.reserve(nodes);
  impact.impact.pushes.reserve(records);
  impact.denting.amounts.reserve(records);
  impact.denting.settling.strain.reserve(nodes);
  impact.denting.settling.edges_of.reserve(nodes);
  impact.response.points.reserve(nodes);
  impact.response.records.reserve(records);
  impact.response.contacts.reserve(contacts);
  if (!serial.callback.responses) serial.callback.responses.emplace();
  serial.callback.responses->reserve(contacts);
  // The island's contacts: the consumption, its checks and what a frame selects of its rows.
  constexpr std::size_t pending = response_consumption::max_pending;
  for (Consumption* c : {&consumption_room, &shared.consumption}) {
    c->contacts.reserve(island_contacts);
    c->pending.reserve(pending);
  }
  consumption.contacts.reserve(island_contacts);
  consumption.pending.reserve(pending);
  serial.checking.ids.reserve(island_contacts);
  serial.checking.owners.reserve(2 * island_contacts);
  serial.consumption.contacts.reserve(island_contacts);
  serial.consumption.magnitudes.reserve(response_consumption::max_order);
  serial.consumption.pending.reserve(pending);
  selected.reserve(island_contacts);
  order.reserve(island_contacts);
  selection.reserve(island_contacts);
  chosen.reserve(island_contacts);
  rows.reserve(island_contacts);
}

Result<Vec4> v(std::span<const std::uint32_t> image, std::uint32_t byte) {
  const std::size_t word = byte / 4;
  // The offset is tested before the subtraction, which is unsigned and would wrap. In a 10-word
  // image byte 24 is word 6 with four words left and passes; byte 28 is word 7 with three left and
  // fails.
  if (word > image.size() || image.size() - word < 4) return fail("deformation callback image offset out of range");
  return load_vec(image, word);
}

Result<void> set_byte(std::span<std::uint32_t> image, std::uint32_t byte, std::uint8_t value) {
  const std::size_t word = byte / 4;
  if (word >= image.size()) return fail("deformation callback image offset out of range");
  const unsigned shift = 8 * (byte % 4);
  // Clears the byte's eight bits, then puts the value there. For byte 6 the word is 1 and the
  // shift 16, so 0x12 turns 0xAABBCCDD into 0xAA12CCDD.
  image[word] = (image[word] & ~(0xFFu << shift)) | (std::uint32_t{value} << shift);
  return {};
}

Result<Outcome> calculate_shared_in(SharedInput& in, Work& work) {
  if (auto e = check(in)) return std::unexpected(*e);
  callback_input(in, work.handed);

  work.sets.clear();
  work.sets.reserve(in.rows.size());
  for (std::size_t i = 0; i < in.rows.size(); ++i) {
    // Sets stand in row order, like the chain's contacts and the order list below, so index i
    // means the same contact in all three. The impulse goes as raw bits.
    work.sets.push_back({in.roles[i].side, bits(in.consumption.contacts[in.row_indexes[i]].value)});
  }
  // The input's consumption lists go to the serial callback as they are and come back; the
  // consumption made is then copied into them, so every list keeps its own room.
  response_consumption::Input& serial = work.consumption;
  {
    // The block ends the loans: the lists must be back in `in.consumption` before it is refilled
    // below, and leaving early through `QUOR_TRY` returns them too.
    const Lent contacts(in.consumption.contacts, serial.contacts);
    const Lent pending(in.consumption.pending, serial.pending);
    serial.order.assign(in.row_indexes.begin(), in.row_indexes.end());
    serial.owner = in.owner;
    Bound bound{in.chain, &work};
    QUOR_TRY(serial_callback::calculate_in(serial, work.sets, run_chain, &bound, work.serial));
  }

  // The serial callback reached the chain, whose report is the work area's.
  const Report& report = work.report;
  Outcome out;
  out.generator = in.generator;
  if (report.impact) {
    const si::View view(in.image);
    set(view, field::impact_flag, std::int32_t{1});
    set(view, field::impact_value, report.impact->value);
    for (std::size_t i = 0; i < 8; ++i) set(view, field::impact_words[i], report.impact->words[i]);
  }
  if (report.deformation) {
    QUOR_TRY(write_deformation(in.image, *report.deformation, in.log));
    out.deformed = 1;
    out.count = report.deformation->count;
    out.generator = report.deformation->generator;
  }
  if (!work.serial.consumed) return fail("bulk callback omitted consumption");
  auto& consumed = work.serial.consumption;
  // Row k takes the impulse at its own island index: with `row_indexes` {4, 1}, row 0 gets contact
  // 4's value and row 1 gets contact 1's. This needs the serial callback to keep the contacts'
  // positions.
  for (std::size_t k = 0; k < in.rows.size(); ++k) {
    set(in.rows[k], row::impulse, consumed.contacts[in.row_indexes[k]].value);
  }
  in.consumption.contacts.assign(consumed.contacts.begin(), consumed.contacts.end());
  in.consumption.pending.assign(consumed.pending.begin(), consumed.pending.end());
  return out;
}

// The input is worked in place: a failure leaves its image (written in part, perhaps) with the
// caller, which puts it back.
Result<Output> calculate_shared(SharedInput&& in) {
  Work work;
  QUOR_TRY(const Outcome done, calculate_shared_in(in, work));
  Output out;
  out.image = std::move(in.image);
  out.body = in.body;
  out.rows = std::move(in.rows);
  out.count = done.count;
  out.generator = done.generator;
  out.deformed = done.deformed;
  out.strength.assign(in.strength.begin(), in.strength.end());
  out.consumption = std::move(in.consumption);
  return out;
}

// Builds the consumption list for a one-body island, one contact per row, and then works as the
// shared form does. `work.shared` is refilled field by field, as it keeps the last call's values.
Result<Outcome> calculate_in(std::vector<std::uint32_t>& image, std::span<const std::uint32_t> strength,
                             const body_record::Record& body, std::vector<Row>& rows, float time_step,
                             std::uint32_t generator, const Chain* chain, Work& work,
                             std::vector<std::uint32_t>* log) {
  SharedInput& in = work.shared;
  in.consumption.contacts.clear();
  in.consumption.pending.clear();
  in.roles.clear();
  in.row_indexes.clear();
  in.consumption.contacts.reserve(rows.size());
  in.roles.reserve(rows.size());
  in.row_indexes.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    if (get(r, row::owner_token) != 0 || get(r, row::second_body) != 0) return fail(owned_roles);
    response_consumption::Contact c;
    // Body 1 is the sole owner, matching `in.owner` below. Ids start at 1 while indexes start at
    // 0: row 0 becomes id 1 at index 0. A default role means no peer and side 0.
    c.owner_a = 1;
    c.kind_a = 1;
    c.id = static_cast<std::uint32_t>(i + 1);
    c.value = get(r, row::impulse);
    in.consumption.contacts.push_back(c);
    in.roles.push_back(Role{});
    in.row_indexes.push_back(static_cast<std::uint32_t>(i));
  }
  const Lent lent_image(image, in.image);
  in.strength = strength;
  // Lent after the loop above has read them. The loans end with the function, so image and rows
  // also return on an error.
  const Lent lent_rows(rows, in.rows);
  in.body = body;
  in.time_step = time_step;
  in.generator = generator;
  in.owner = 1;
  in.chain = chain;
  in.log = log;
  QUOR_TRY(const Outcome done, calculate_shared_in(in, work));
  // With no second body there is no later owner to take up a parked response, so one left here is
  // an error, even though the image is already written.
  if (!in.consumption.pending.empty()) return fail("unexpected static bulk pending response");
  return done;
}

Result<Output> calculate(std::vector<std::uint32_t>&& image, std::vector<std::uint32_t> strength,
                         const body_record::Record& body, std::vector<Row> rows, float time_step,
                         std::uint32_t generator, const Chain* chain) {
  // The image is lent to the call and comes back to `image` whatever becomes of it; only a call
  // that succeeds takes it over.
  Work work;
  // `strength` is a local copy viewed for the call; it can be moved out below because the call has
  // ended by then.
  QUOR_TRY(const Outcome done, calculate_in(image, strength, body, rows, time_step, generator, chain, work));
  Output out;
  out.image = std::move(image);
  out.body = body;
  out.rows = std::move(rows);
  out.count = done.count;
  out.generator = done.generator;
  out.deformed = done.deformed;
  out.strength = std::move(strength);
  out.consumption = std::move(work.shared.consumption);
  return out;
}

}  // namespace quor_world::deformation_callback_state
