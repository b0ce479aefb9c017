/*
 * Takes five chosen items out of a sorted phase for one frame and replays them from a private
 * copy, checking the result against a record kept behind a lock. Frame carries the saved draws,
 * the batch ranges and the copy from barrier through prepare_and_mask and a replay to restore,
 * while ProofState carries what the draws must confirm. The marked draw links the two: its last
 * command calls record_batch as a batch is drawn, and finish compares those records with the plan.
 * No function here clears a held message, so later preparations and replays are refused, though
 * restore still puts the phase back.
 */
#include "quor_app/effects/smoke_boundary_core.hpp"

#include <algorithm>
#include <limits>
#include <numeric>

#include "quor_app/effects/smoke_reduced.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/graph.hpp"
#include "quor_engine/render/material.hpp"

namespace quor_app::smoke_boundary_core {

Key key_of(const phase::Item& item) noexcept { return {item.entity, item.main}; }

std::unexpected<std::string> ProofState::record(std::string text) {
  // Copied, not moved: the text is still to be returned below, also when an older message stays
  // held.
  if (message.empty()) message = text;
  return std::unexpected(std::move(text));
}

// Walks the phase from batch head to batch head. Batch lengths 1, 2, 0, 1, 1, 1, 1 with entries 1,
// 2, 3, 5 and 6 selected give the ranges 1-3, 3-4, 5-6 and 6-7, ends exclusive.
Result<std::vector<phase::Range>> plan_batches(std::span<const Entry> entries) {
  const auto selected = std::ranges::count_if(entries, [](const Entry& e) { return e.selected; });
  if (selected != static_cast<std::ptrdiff_t>(group_count)) return fail("need exactly five owned logical groups");
  std::vector<bool> covered(entries.size(), false);
  std::vector<phase::Range> planned;
  std::size_t j = 0;
  while (j < entries.size()) {
    const std::uint32_t length = entries[j].batch_length;
    if (length == 0) {
      ++j;
      continue;
    }
    // Compared with what is left rather than by adding to j, so nothing can wrap; it also keeps
    // the loops below inside the entries.
    if (length > entries.size() - j) return fail("batch span exceeds logical phase");
    const bool head = entries[j].selected;
    // A batch can be moved only whole, so its entries must all agree with the head.
    for (std::size_t k = j; k < j + length; ++k) {
      if (entries[k].selected != head) return fail("mixed selected/nonselected prepared batch");
    }
    if (head) {
      for (std::size_t k = j; k < j + length; ++k) covered[k] = true;
      planned.push_back({static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(j + length)});
    }
    j += length;
  }
  // Finds a selected entry of length 0 that no batch reaches: four groups in batches of one and a
  // fifth of length 0 pass the count above, but only four are covered.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].selected != covered[k]) return fail("lost selected tail/head or unprepared selected group");
  }
  return planned;
}

// On a poisoned lock the text is lost, but message() then gives the poisoned text, so the proof
// still reads as failed.
void Proof::fail(std::string text) {
  (void)lock_.with([&](ProofState& s) { (void)s.record(std::move(text)); });
}

std::string Proof::message() {
  auto held = lock_.with([](ProofState& s) { return s.message; });
  return held ? *held : std::string(poisoned_message);
}

Result<> Proof::open_replay() {
  // The result is nested: QUOR_TRY takes off the outer one, which fails on a poisoned lock, and
  // the inner one is returned. replay_complete stays set until the next preparation, so each
  // preparation can be replayed once.
  QUOR_TRY(auto opened, with([](ProofState& s) -> Result<> {
    if (s.replay_open || s.replay_complete || s.prepared_batches.empty() || !s.message.empty()) {
      return s.record("boundary duplicate/unprepared replay");
    }
    s.replay_open = true;
    return {};
  }));
  return opened;
}

Result<> Proof::finish(bool success) {
  QUOR_TRY(auto finished, with([&](ProofState& s) -> Result<> {
    // Closed on both outcomes, so that no batch can be recorded after a failed replay.
    s.replay_open = false;
    const std::uint32_t items = std::accumulate(s.successful.begin(), s.successful.end(), 0u);
    // A plan of batches of 2, 1, 1 and 1 needs four records adding up to five; with the last one
    // skipped there are three adding up to four, and the replay fails.
    if (success && !s.successful.empty() && s.successful.size() == s.prepared_batches.size() && items == group_count &&
        s.message.empty()) {
      s.replay_complete = true;
      return {};
    }
    return s.record("group replay failed/skipped/incomplete");
  }));
  return finished;
}

std::vector<std::uint32_t> Proof::successful_counts() {
  auto counts = lock_.with([](ProofState& s) { return s.successful; });
  return counts ? *counts : std::vector<std::uint32_t>{};
}

// prepare_and_mask clears both flags, so this turns true only after the new frame's own replay and
// restoration; a poisoned proof gives false.
bool Proof::current_frame_ready() {
  auto ready = lock_.with([](ProofState& s) { return s.message.empty() && s.replay_complete && s.restoration_complete; });
  return ready && *ready;
}

void Proof::record_batch(const Key& head, std::uint32_t items) {
  (void)lock_.with([&](ProofState& s) {
    if (!s.replay_open) {
      (void)s.record("wrapper attempted outside owned replay");
      return;
    }
    // The number of records so far is the index of the batch due next. The bound is tested first
    // because prepared_heads, filled in step with prepared_batches, is read at that index.
    const std::size_t next = s.successful.size();
    if (next >= s.prepared_batches.size() || s.prepared_heads[next] != head || s.prepared_batches[next].size() != items) {
      (void)s.record("duplicate/reordered/wrong successful batch");
      return;
    }
    s.successful.push_back(items);
  });
}

void Frame::discard_missing_phase(Proof& proof) {
  // Before masking no batch had been emptied, so nothing is reported; saved is dropped all the
  // same, or the next barrier would refuse the frame.
  if (masked) proof.fail("boundary retained phase disappeared before restoration");
  saved.clear();
  masked_keys.clear();
  planned.clear();
  owned.clear();
  masked = false;
}

Result<Ids> register_draws(quor_engine::ecs::World* render_world, std::shared_ptr<Proof> proof) {
  if (render_world == nullptr) return fail("boundary needs renderer");
  auto* registries = render_world->resource_mut<phase::DrawRegistries>();
  if (registries == nullptr) return fail("Transparent3d draw registry absent");
  phase::DrawFunctions& transparent = (*registries)[phase::Kind::transparent];
  const auto standard = transparent.find(quor_engine::render::material::standard_draw);
  const phase::DrawFunction* function = standard ? transparent.get(*standard) : nullptr;
  if (function == nullptr) return fail("standard DrawMaterial absent");
  Ids ids{*standard, 0};
  // A marked draw already there keeps recording into the proof it was registered with, so a later
  // call must pass that same proof.
  if (const auto existing = transparent.find(marked_draw)) {
    ids.marked = *existing;
    const phase::DrawFunctions& side = (*registries)[phase::Kind::side];
    const auto side_standard = side.find(quor_engine::render::material::standard_draw);
    const auto side_marked = side.find(marked_draw);
    // The zeros filled in below for an absent draw do not show its absence; side does.
    ids.side = side_standard && side_marked;
    ids.side_standard = side_standard.value_or(0);
    ids.side_marked = side_marked.value_or(0);
    return ids;
  }
  // Shares ownership of the proof, which so lives as long as the registered draw. An empty batch
  // span is recorded as one item.
  const auto success = [proof](phase::DrawContext&, const phase::Item& item, std::span<const phase::Item> batch) {
    proof->record_batch(key_of(item), static_cast<std::uint32_t>(std::max<std::size_t>(batch.size(), 1)));
    return phase::CommandResult::success;
  };
  phase::DrawFunction marked{std::string(marked_draw), function->commands};
  marked.commands.push_back(success);
  ids.marked = transparent.add(std::move(marked));
  if (transparent.get(ids.marked) == nullptr) return fail("marked DrawMaterial absent");
  // The same pair for the smoke the reduced buffer draws from the side phase.
  // (A renderer that draws nothing into a side target may lack them.)
  phase::DrawFunctions& side = (*registries)[phase::Kind::side];
  const auto side_standard = side.find(quor_engine::render::material::standard_draw);
  const phase::DrawFunction* side_function = side_standard ? side.get(*side_standard) : nullptr;
  // Not a failure: side stays false, and barrier then refuses a side phase.
  if (side_function == nullptr) return ids;
  ids.side = true;
  ids.side_standard = *side_standard;
  phase::DrawFunction side_marked{std::string(marked_draw), side_function->commands};
  side_marked.commands.push_back(success);
  ids.side_marked = side.add(std::move(side_marked));
  if (side.get(ids.side_marked) == nullptr) return fail("marked DrawMaterial absent");
  return ids;
}

Result<> barrier(phase::Phase& phase, std::span<const Key> groups, const Ids& ids, Frame& frame) {
  if (!frame.saved.empty() || frame.masked) return fail("previous retained phase not restored");
  // These checks come before the first change, so a refusal here leaves phase and frame as they
  // were. Two equal keys among five leave four in the set.
  std::set<Key> distinct(groups.begin(), groups.end());
  if (groups.size() != group_count || distinct.size() != group_count) return fail("owned groups duplicate/wrong count");
  if (phase.kind() == phase::Kind::side && !ids.side) return fail("unsupported/missing standard owned draw");
  std::size_t owned = 0;
  for (const phase::Item& item : phase.items()) {
    if (!distinct.contains(key_of(item))) continue;
    ++owned;
    if (item.draw_function != ids.standard_of(phase.kind())) return fail("unsupported/missing standard owned draw");
  }
  // Counts items, not keys: one key found twice and another not at all also make five, which the
  // lookup below catches.
  if (owned != group_count) return fail("unsupported/missing standard owned draw");
  frame.kind = phase.kind();
  for (const Key& key : groups) {
    auto it = std::ranges::find_if(phase.items(), [&](const phase::Item& item) { return key_of(item) == key; });
    if (it == phase.items().end()) return fail("retained key disappeared");
    // The range is left empty because batching comes after the swap; prepare_and_mask fills it in.
    frame.saved.push_back(Saved{key, it->draw_function, 0, std::nullopt});
    frame.masked_keys.insert(key);
    it->draw_function = ids.marked_of(phase.kind());
  }
  return {};
}

Result<> prepare_and_mask(phase::Phase& phase, Frame& frame, quor_engine::gpu::Format target_format, Proof& proof) {
  if (frame.saved.size() != group_count || frame.masked) return fail("missing/reused barrier");
  auto& items = phase.items();
  std::vector<Entry> entries;
  entries.reserve(items.size());
  for (const phase::Item& item : items) {
    // Matched by key, not by position, since the phase may have been sorted after the barrier.
    const bool selected = std::ranges::any_of(frame.saved, [&](const Saved& s) { return s.key == key_of(item); });
    entries.push_back({item.batch.size(), selected});
  }
  auto planned = plan_batches(entries);
  if (!planned) {
    proof.fail(planned.error());
    return std::unexpected(planned.error());
  }
  // Comes before any item is changed, so a held message or an open replay is refused with the
  // batches still in place.
  QUOR_TRY(auto recorded, proof.with([&](ProofState& s) -> Result<> {
    if (!s.message.empty() || s.replay_open) return s.record("old boundary error/open replay");
    s.prepared_keys.clear();
    s.prepared_heads.clear();
    for (const phase::Range& r : *planned) {
      s.prepared_heads.push_back(key_of(items[r.start]));
      for (std::uint32_t k = r.start; k < r.end; ++k) s.prepared_keys.push_back(key_of(items[k]));
    }
    s.prepared_batches = *planned;
    s.target_format = target_format;
    s.successful.clear();
    s.replay_open = s.replay_complete = s.restoration_complete = false;
    return {};
  }));
  if (!recorded) return recorded;
  const auto refuse = [&](const char* message) -> Result<> {
    proof.fail(message);
    return fail(message);
  };
  frame.owned = phase::Phase(phase.kind());
  // Ranges are renumbered for the owned phase: 1-3, 3-4, 5-6 and 6-7 become 0-2, 2-3, 3-4 and 4-5.
  // An item behind a head gets an empty range at its own index.
  for (const phase::Range& r : *planned) {
    const auto first = static_cast<std::uint32_t>(frame.owned.items().size());
    for (std::uint32_t k = r.start; k < r.end; ++k) {
      phase::Item& item = items[k];
      const Key key = key_of(item);
      auto saved = std::ranges::find_if(frame.saved, [&](const Saved& s) { return s.key == key; });
      if (saved == frame.saved.end()) return refuse("prepared owned key missing");
      if (!frame.masked_keys.contains(key)) return refuse("mask key missing");
      // Must be read before the range is emptied below, as restore puts this one back.
      saved->batch = item.batch;
      phase::Item copy = item;
      const auto at = static_cast<std::uint32_t>(frame.owned.items().size());
      copy.batch = k == r.start ? phase::Range{first, first + r.size()} : phase::Range{at, at};
      frame.owned.add(std::move(copy));
      // Empty where it stands: the transparent pass passes it over.
      item.batch = phase::Range{k, k};
    }
  }
  frame.planned = std::move(*planned);
  frame.target_format = target_format;
  // Set last, so a refused preparation leaves it false and the replays refuse the frame.
  frame.masked = true;
  return {};
}

Result<> draw_into_scene_format(quor_engine::render::graph::Context& c, Frame& frame, Proof& proof) {
  // A poisoned proof gives a text here too, so testing for an empty string covers both cases.
  const std::string held = proof.message();
  if (!frame.masked || !held.empty() || c.target.format != frame.target_format || frame.owned.kind() != phase::Kind::transparent) {
    proof.fail("boundary frame/target unready");
    return fail("boundary frame/target unready");
  }
  // The lock is free again after this call; the marked draw takes it for each batch during the
  // draw.
  QUOR_TRY(proof.open_replay());
  auto scene = quor_engine::render::material::scene_attachments(c);
  bool drawn = false;
  // Without attachments drawn stays false, and finish is still reached to close the replay and
  // record the failure.
  if (scene) {
    auto outcome = quor_engine::render::material::draw_phase(c, frame.owned, phase::Kind::transparent, scene->colour,
                                                             scene->resolve, scene->depth, "smoke boundary replay");
    drawn = outcome && outcome->failed == 0 && outcome->skipped == 0;
  }
  return proof.finish(drawn);
}

namespace {

// The view's capability against the one at masking: "automatic smoke attachment changed after
// masking".
Result<> same_capability(const quor_engine::render::graph::Context& c, const Frame& frame, Proof& proof) {
  // A frame for which no capability was read has nothing to compare and passes.
  if (!frame.capability || smoke_boundary::attachments::of(c) == *frame.capability) return {};
  proof.fail("automatic smoke attachment changed after masking");
  return fail("automatic smoke attachment changed after masking");
}

}  // namespace

Result<> draw_into_scene_reduced(quor_engine::render::graph::Context& c, Frame& frame, Proof& proof) {
  const std::string held = proof.message();
  if (!frame.masked || !held.empty() || c.target.format != frame.target_format || frame.owned.kind() != phase::Kind::side) {
    proof.fail("boundary frame/target unready");
    return fail("boundary frame/target unready");
  }
  QUOR_TRY(same_capability(c, frame, proof));
  // Asked before the replay opens, so this refusal leaves none open.
  if (!smoke_reduced::replay_ready(c)) {
    proof.fail("reduced smoke pipeline absent");
    return fail("reduced smoke pipeline absent");
  }
  QUOR_TRY(proof.open_replay());
  auto outcome = smoke_reduced::replay(c, frame.owned);
  return proof.finish(outcome && outcome->failed == 0 && outcome->skipped == 0);
}

Result<> draw_into_scene_automatic(quor_engine::render::graph::Context& c, Frame& frame, Proof& proof) {
  QUOR_TRY(same_capability(c, frame, proof));
  // Goes by the kind the owned phase took at masking.
  if (frame.owned.kind() == phase::Kind::side) return draw_into_scene_reduced(c, frame, proof);
  return draw_into_scene_format(c, frame, proof);
}

Result<> restore(phase::Phase& phase, Frame& frame, Proof& proof) {
  if (frame.masked) {
    auto complete = proof.with([](ProofState& s) { return s.replay_complete; });
    // Recorded without returning, because the phase has to be put back in any case.
    if (!complete || !*complete) proof.fail("prepared replay absent/incomplete");
  }
  std::size_t missing = 0;
  for (const Saved& saved : frame.saved) {
    auto it = std::ranges::find_if(phase.items(), [&](const phase::Item& item) { return key_of(item) == saved.key; });
    if (it == phase.items().end()) {
      // Only counted, so the remaining groups still get their draws and ranges back.
      ++missing;
      continue;
    }
    it->draw_function = saved.draw;
    // Ranges are indices into the phase, so they fit only while its order is the one at masking. A
    // frame that was never prepared has none saved.
    if (saved.batch) it->batch = *saved.batch;
  }
  // Dropped even when a key was missing, so that the next barrier finds an empty frame.
  frame.masked_keys.clear();
  frame.masked = false;
  frame.saved.clear();
  frame.planned.clear();
  frame.owned.clear();
  QUOR_TRY(auto closed, proof.with([&](ProofState& s) -> Result<> {
    s.replay_open = false;
    if (missing > 0) return s.record("retained restoration key missing");
    s.restoration_complete = true;
    return {};
  }));
  if (!closed) return closed;
  // A restoration that found every key still fails here when an earlier step left a message.
  const std::string held = proof.message();
  if (!held.empty()) return fail(held);
  return {};
}

}  // namespace quor_app::smoke_boundary_core
