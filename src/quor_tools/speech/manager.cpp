/*
 * Runs the frame loop that decides what is said. Each frame advances the clock, gathers messages
 * whose conditions hold, drops those that waited too long, then chooses from the front of the
 * queue, commits and hands out at most one line. Queue, history, current message and per-message
 * states all refer to positions in the rules' message list. A committed message with a speech
 * keeps awaiting_output_ set, which holds back the next choice. Chance, variation and name draws
 * share one generator, so their order decides what a seed produces.
 */
#include "quor_tools/speech/manager.hpp"

#include <algorithm>
#include <cmath>

#include "quor_base/assert.hpp"

namespace quor_tools::speech {

namespace {

bool has_long_take(const Rules& rules, const Message& message) {
  return message.speech.has_value() && rules.speeches[*message.speech].long_take.has_value();
}

}  // namespace

Manager::Manager(std::shared_ptr<const Rules> rules, std::uint32_t seed)
    : rules_(std::move(rules)), rng_(seed | 1u) {
  QUOR_ASSERT(rules_ != nullptr);
  states_.resize(rules_->messages.size());
  // Messages without a long take start with long_done set, so prepare goes straight to their
  // variations.
  for (std::size_t i = 0; i < states_.size(); ++i) states_[i].long_done = !has_long_take(*rules_, rules_->messages[i]);
}

void Manager::set_player_name(std::optional<std::string_view> name) {
  if (!name) {
    player_lines_.reset();
    return;
  }
  const std::vector<Line> lines = player_name_lines(*name);
  QUOR_ASSERT(lines.size() == 3);
  player_lines_ = std::array<Line, 3>{lines[0], lines[1], lines[2]};
}

void Manager::set_ai_names(std::vector<std::optional<std::string>> names) { ai_names_ = std::move(names); }

// Forgets the race but not everything before it: the clock, the generator, plays, plays_in_event
// and the names set from outside carry on. Clearing line_ lets the last file be said again, and
// the long takes are due once more.
void Manager::reset_race() {
  last_trigger_.reset();
  triggers_.clear();
  queue_.clear();
  previous_.clear();
  current_.reset();
  selected_.reset();
  name_pending_.reset();
  line_.reset();
  ai_name_line_.reset();
  prepared_ = awaiting_output_ = line_ready_ = ai_name_due_ = ai_name_armed_ = false;
  silence_from_ = 0.0f;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    states_[i].last_played = 0.0f;
    states_[i].plays_in_race = 0;
    states_[i].long_done = !has_long_take(*rules_, rules_->messages[i]);
  }
}

std::uint32_t Manager::event_priority(std::size_t message) const {
  return rules_->events[rules_->messages[message].event].priority;
}

bool Manager::in(const std::vector<std::size_t>& list, std::size_t message) const {
  return std::ranges::find(list, message) != list.end();
}

// Smaller numbers are more urgent. A message goes only before a strictly greater number, so equals
// keep their order of arrival; priority 0 skips the comparison and goes in front even of an
// earlier 0.
void Manager::insert_into(List which, std::size_t message) {
  std::vector<std::size_t>& list = which == List::queue ? queue_ : triggers_;
  if (in(list, message)) return;
  const Message& m = rules_->messages[message];
  if (m.priority == 0) {
    list.insert(list.begin(), message);
    return;
  }
  const std::uint32_t own_event = event_priority(message);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::uint32_t other_event = event_priority(list[i]);
    if (other_event != own_event) {
      if (other_event > own_event) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), message);
        return;
      }
      continue;
    }
    // Among entries of the same event priority, the message goes before the first one that is
    // less urgent than itself.
    for (std::size_t j = i; j < list.size(); ++j) {
      if (rules_->messages[list[j]].priority > m.priority) {
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(j), message);
        return;
      }
    }
  }
  list.push_back(message);
}

bool Manager::conditions_hold(std::size_t message, const Values& values) const {
  const Message& m = rules_->messages[message];
  return holds(rules_->events[m.event].conditions, values) && holds(rules_->groups[m.group].conditions, values) &&
         holds(m.conditions, values);
}

// Counts the message as said before its line has gone out. skipped tests these counters on later
// frames, so a message that fails in prepare or whose file is missing must not get here.
void Manager::commit(std::size_t message, bool playing, FrameResult& result) {
  const Message& m = rules_->messages[message];
  if (playing && m.priority == 0) result.stop = true;
  // At least one message is remembered even when the rules ask for 0.
  const std::size_t cap = std::max<std::size_t>(rules_->previous_queue, 1);
  if (previous_.size() >= cap) previous_.pop_back();
  previous_.insert(previous_.begin(), message);
  current_ = message;
  awaiting_output_ = true;
  State& s = states_[message];
  s.long_done = true;
  s.plays = static_cast<std::uint16_t>(s.plays + 1);
  s.plays_in_race = static_cast<std::uint16_t>(s.plays_in_race + 1);
  s.plays_in_event = static_cast<std::uint16_t>(s.plays_in_event + 1);
  s.last_played = clock_;
  remove(message);
}

void Manager::drop_names() {
  name_pending_.reset();
  // awaiting_output_ holds the next choice back until the AI name is out. With the name gone
  // nothing else would clear it, so it is cleared here.
  if (ai_name_armed_) {
    ai_name_line_.reset();
    ai_name_armed_ = false;
    awaiting_output_ = false;
  }
}

void Manager::stop() {
  drop_names();
  prepared_ = false;
  selected_.reset();
}

void Manager::remove(std::size_t message) {
  const auto it = std::ranges::find(queue_, message);
  if (it != queue_.end()) queue_.erase(it);
}

bool Manager::exclusive_of_group(std::optional<std::size_t> other, std::size_t message) const {
  if (!other) return false;
  const Message& o = rules_->messages[*other];
  return o.exclusive && o.group == rules_->messages[message].group;
}

// Not a pure test: a message that gets past the history checks and play limits draws a random
// word, even if it is then found to be queued already. Moving the checks around would change which
// draws follow for a given seed.
bool Manager::skipped(std::size_t message, const Values& values) {
  const Message& m = rules_->messages[message];
  const State& s = states_[message];
  // Urgent messages, and any message before the first commit of a race, are not held back by
  // history.
  if (m.priority != 0 && current_) {
    if (*current_ == message) return true;
    if (s.plays_in_race > 0 && m.repetition_threshold > 0.0f && clock_ - s.last_played < m.repetition_threshold) {
      return true;
    }
    if (!m.ignore_queue && in(previous_, message)) return true;
    if (exclusive_of_group(current_, message) || exclusive_of_group(selected_, message)) return true;
    for (const std::size_t p : previous_) {
      if (exclusive_of_group(p, message)) return true;
    }
  }
  if ((m.max_play_count > 0 && s.plays >= m.max_play_count) ||
      (m.max_play_count_in_event > 0 && s.plays_in_event >= m.max_play_count_in_event) ||
      (m.max_play_count_in_race > 0 && s.plays_in_race >= m.max_play_count_in_race)) {
    return true;
  }
  // Every message that reaches the chance draws a word, whatever its priority.
  const std::uint32_t word = rng_.next();
  if (m.priority > 1) {
    // The reduction is computed as the rules' 32-bit signed arithmetic does, wrapping.
    const auto reduced = static_cast<std::int32_t>(
        100u - m.priority * static_cast<std::uint32_t>(s.plays) * rules_->reduction_percentage);
    const auto floor = static_cast<std::int32_t>(std::trunc(100.0f / static_cast<float>(m.priority)));
    // Priority 3 after 2 plays at a reduction of 20 gives 100 - 3 * 2 * 20 = -20. The floor
    // trunc(100 / 3) = 33 takes over, and remainders 0 to 33 pass, 34 in 100.
    const std::int32_t chance = std::max(reduced, floor);
    if (static_cast<std::int64_t>(chance) < static_cast<std::int64_t>(word % 100u)) return true;
  }
  if (in(queue_, message)) return true;
  return !holds(m.conditions, values);
}

void Manager::gather(const Values& values) {
  const Rules& r = *rules_;
  for (const Event& event : r.events) {
    if (!event.playable || event.is_external_triggered || !holds(event.conditions, values)) continue;
    for (const std::size_t g : event.groups) {
      const Group& group = r.groups[g];
      if (group.messages.empty() || !holds(group.conditions, values)) continue;
      for (const std::size_t m : group.messages) {
        if (event.is_event_trigger) {
          if (triggers_.size() >= r.max_msg_in_queue) continue;
          if (holds(r.messages[m].conditions, values)) insert_into(List::triggers, m);
          continue;
        }
        if (!r.enabled || skipped(m, values)) continue;
        insert_into(List::queue, m);
        // A message already queued was skipped above, so its waiting time runs from its first
        // entry.
        states_[m].queued_at = clock_;
        // Reaching the limit ends the whole gathering, so events later in the rules' order,
        // triggers included, are not looked at in this frame.
        if (queue_.size() >= r.max_msg_in_queue) return;
      }
    }
  }
}

void Manager::fail(std::size_t message) {
  states_[message].queued_at = 0.0f;
  remove(message);
}

void Manager::prepare(std::size_t f, const Values& values, bool playing, FrameResult& result) {
  const Message& m = rules_->messages[f];
  // Ordinary messages stay queued while a sample plays; past this line, playing means that an
  // urgent message is cutting in.
  if (playing && m.priority != 0) return;
  result.stop = result.stop || playing;
  if (!m.is_event && !conditions_hold(f, values)) {
    fail(f);
    return;
  }
  if (m.speech) {
    prepared_ = false;
    const Speech& speech = rules_->speeches[*m.speech];
    std::optional<std::string> file;
    if (!states_[f].long_done) {
      file = speech.long_take;
    } else if (!speech.variations.empty()) {
      file = speech.variations[rng_.range(0, static_cast<std::uint32_t>(speech.variations.size()))];
    }
    if (!file) {
      fail(f);
      return;
    }
    // The file of the last prepared line is refused, so the same sample does not come twice in a
    // row.
    if (line_ && line_->folder == speech.path && line_->file == *file) {
      fail(f);
      return;
    }
    line_ = Line{m.msg, speech.path, *file, speech.is_pa};
    selected_ = f;
    prepared_ = true;
    // A draw of 0 links the name even at a percentage of 0.
    const std::uint32_t r = rng_.range(0, 100);
    if (r <= m.linked_phrase_percentage) {
      const auto kind = static_cast<std::uint8_t>(m.name_to_say);
      if (kind <= 2 && player_lines_) {
        name_pending_ = kind;
      } else if (m.name_to_say == NameToSay::named_ai) {
        const float n = std::trunc(m.user_data);
        // user_data counts cars from 1, so 3 means index 2, and car 1 gets no name. Comparing as
        // floats before the cast also turns away negative values and NaN.
        if (n >= 2.0f && n - 1.0f < static_cast<float>(ai_names_.size())) {
          const auto index = static_cast<std::size_t>(n) - 1;
          if (ai_names_[index]) {
            ai_name_line_ = Line{m.msg, std::string(ai_names_folder), *ai_names_[index], false};
            ai_name_armed_ = true;
          }
        }
      }
    }
  } else {
    selected_ = f;
    prepared_ = true;
  }
  if (m.exclusive) {
    std::erase_if(queue_, [&](std::size_t q) { return q != f && rules_->messages[q].group == m.group; });
  }
}

void Manager::choose(const Values& values, bool playing, FrameResult& result) {
  const Rules& r = *rules_;
  if (!r.enabled || queue_.empty()) return;
  if (current_ && r.messages[*current_].is_final_message) return;
  // Only the front is considered: while it waits for its time, the messages behind it wait too.
  const std::size_t f = queue_.front();
  const Message& fm = r.messages[f];
  if (selected_) {
    const Message& sm = r.messages[*selected_];
    if (f != *selected_ && prepared_ && current_ && *current_ != f && sm.priority != 0) {
      if (fm.priority < sm.priority && (fm.priority == 0 || !(event_priority(*selected_) < event_priority(f)))) {
        const std::size_t yielding = *selected_;
        stop();
        remove(yielding);
      }
    } else if (fm.priority == 0 && current_ && f != *selected_ && f != *current_) {
      prepare(f, values, playing, result);
    }
    return;
  }
  const bool silence_over = fm.ignore_minimum_silence || fm.is_final_message || clock_ > silence_from_ + r.minimum_silence;
  // The comparison is strict, so a message queued in this frame, whose queued_at equals the clock,
  // starts in a later one even with no waiting time.
  if (!awaiting_output_ && silence_over && clock_ > states_[f].queued_at + fm.keep_in_queue_time) {
    prepare(f, values, playing, result);
  }
}

void Manager::commit_selected(const Values& values, bool playing, const LineExists& exists, FrameResult& result) {
  if (!selected_) return;
  const std::size_t s = *selected_;
  const Message& sm = rules_->messages[s];
  if (!sm.speech) {
    // There is nothing to hear, so the message is only counted, and the wait that commit started
    // ends at once.
    if (sm.is_event || conditions_hold(s, values)) commit(s, playing, result);
    selected_.reset();
    prepared_ = false;
    awaiting_output_ = false;
    return;
  }
  if (line_ && (sm.is_event || conditions_hold(s, values)) && exists(*line_)) {
    commit(s, playing, result);
    line_ready_ = true;
    selected_.reset();
    prepared_ = false;
    return;
  }
  // The name must go with its message, or it would be joined to the next one. Forgetting line_
  // lets the same file be tried again.
  drop_names();
  if (!prepared_) line_ready_ = false;
  prepared_ = false;
  selected_.reset();
  line_.reset();
  remove(s);
}

void Manager::output(const LineExists& exists, FrameResult& result) {
  if (selected_ || !current_ || !awaiting_output_) return;
  const Rules& r = *rules_;
  const std::size_t c = *current_;
  const Message& cm = r.messages[c];
  // The delays count from the queueing, not from the commit: queued at 10 with delays adding up to
  // 1.5, the line is due once the clock passes 11.5.
  const float due =
      states_[c].queued_at + r.events[cm.event].delay + r.groups[cm.group].delay + cm.delay + r.delay;
  if (!(clock_ > due)) return;
  // A player name goes out first and is used up even when its file is missing. line_ready_ stays
  // set, so the message's own line follows on a later frame.
  const std::optional<std::size_t> name = std::exchange(name_pending_, std::nullopt);
  if (name && player_lines_) {
    Line line = (*player_lines_)[*name];
    line.message = cm.msg;
    if (exists(line)) result.line = std::move(line);
    return;
  }
  if (line_ready_) {
    // line_ is copied, not moved, because prepare compares the next file with it.
    result.line = line_;
    line_ready_ = false;
    ai_name_due_ = true;
    // With an AI name to follow, the message stays open and the silence starts after the name
    // instead.
    if (!(cm.name_to_say == NameToSay::named_ai && ai_name_armed_)) {
      awaiting_output_ = false;
      silence_from_ = clock_ + silence_after_line;
    }
    return;
  }
  if (ai_name_line_ && ai_name_due_) {
    awaiting_output_ = false;
    Line line = *std::exchange(ai_name_line_, std::nullopt);
    if (exists(line)) {
      result.line = std::move(line);
      silence_from_ = clock_ + silence_after_ai_name;
      ai_name_due_ = false;
    }
    ai_name_armed_ = false;
  }
}

FrameResult Manager::frame(const Values& values, bool playing, bool paused, const LineExists& exists, float step) {
  FrameResult result;
  if (paused) {
    queue_.clear();
    result.stop = playing;
    drop_names();
    if (!prepared_) line_ready_ = false;
    prepared_ = false;
    selected_.reset();
    return result;
  }
  clock_ += step;
  gather(values);
  // With a keep_in_queue_time of 3 and a queue_value of 8, a message may start after waiting 3 and
  // is dropped once it has waited more than 8.
  std::erase_if(queue_, [&](std::size_t q) {
    const Message& m = rules_->messages[q];
    return clock_ - states_[q].queued_at > std::max(m.queue_value, m.keep_in_queue_time);
  });
  if (!triggers_.empty()) {
    const std::size_t front = triggers_.front();
    // A trigger that holds over many frames is reported once. last_trigger_ outlives frames
    // without triggers, so the same front is reported again only after a different one or a reset.
    if (last_trigger_ != front) {
      const Message& m = rules_->messages[front];
      result.trigger = std::pair{m.user_data, m.queue_value};
    }
    last_trigger_ = front;
    triggers_.clear();
  }
  choose(values, playing, result);
  commit_selected(values, playing, exists, result);
  output(exists, result);
  return result;
}

}  // namespace quor_tools::speech
