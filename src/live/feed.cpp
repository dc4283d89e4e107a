#include "live/feed.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "live/event.h"
#include "live/line_reader.h"
#include "selfstats/counters.h"

namespace live {
namespace {

util::Error LineError(int64_t line_number, const std::string& problem) {
  return util::Error("line " + std::to_string(line_number) + ": " + problem);
}

// Follows what the lines checked so far would do to the number of resources and kinds, so that the
// limits hold for every line of a batch before any of them is applied.
class LimitCheck {
 public:
  LimitCheck(const metrics::ResourceStateCollector::Writer& collector, Limits limits)
      : collector_(collector), limits_(limits) {}

  // The error text when the event goes past a limit; otherwise notes its effect.
  std::optional<std::string> Check(const Event& event) {
    if (event.type == EventType::kGraph) {
      table_emptied_ = true;
      added_resources_ = 0;
      names_.clear();
      return std::nullopt;
    }
    // The collector stays as it is while a feed checks: only the feed changes it.
    metrics::ResourceStateCollector::Occupancy seen = collector_.Lookup(event.name, event.kind);
    bool new_kind = HasKind(event.type) && !seen.kind_known && !new_kinds_.contains(event.kind);
    if (new_kind && seen.kinds + static_cast<int64_t>(new_kinds_.size()) >= limits_.max_kinds) {
      return "kind: max_kinds (" + std::to_string(limits_.max_kinds) + ") reached";
    }
    bool present = Present(event.name, seen.resource_known);
    int64_t resources = (table_emptied_ ? 0 : seen.resources) + added_resources_;
    if (event.type == EventType::kState && !present) {
      if (resources >= limits_.max_resources) {
        return "name: max_resources (" + std::to_string(limits_.max_resources) + ") reached";
      }
      added_resources_++;
      names_[event.name] = true;
    }
    if (event.type == EventType::kRemove && present) {
      added_resources_--;
      names_[event.name] = false;
    }
    if (new_kind) new_kinds_.insert(event.kind);
    return std::nullopt;
  }

 private:
  bool Present(const std::string& name, bool in_table) const {
    if (auto noted = names_.find(name); noted != names_.end()) return noted->second;
    return in_table && !table_emptied_;
  }

  const metrics::ResourceStateCollector::Writer& collector_;
  const Limits limits_;
  bool table_emptied_ = false;                   // a graph line came before
  int64_t added_resources_ = 0;                  // by the lines before, since the graph line if any
  std::unordered_map<std::string, bool> names_;  // names whose presence earlier lines changed
  metrics::KindSet new_kinds_;                   // kinds that earlier lines add
};

void Apply(metrics::ResourceStateCollector::Writer& collector, const Event& event) {
  switch (event.type) {
    case EventType::kCheckApply:
      collector.UpdateCheckApplyTotal(event.kind, event.apply, event.eventful, event.errorful, event.count);
      break;
    case EventType::kManaged: collector.UpdateManagedResources(event.kind, event.count); break;
    case EventType::kState:
      // The decoder lets only 0, 1 and 2 through, so the state is valid and no error comes.
      util::IgnoreError(collector.UpdateState(event.name, event.kind, metrics::StateNumber(event.state)));
      break;
    case EventType::kRemove: collector.RemoveResource(event.name); break;
    case EventType::kGraph: collector.StartGraph(event.start_time); break;
  }
}

}  // namespace

Feed::Feed(metrics::ResourceStateCollector& collector, Limits limits) : collector_(collector), limits_(limits) {}

util::Error Feed::ApplyLine(std::string_view line, int64_t line_number) {
  const NumberedLine one{line, line_number};
  std::string errors;
  ApplyLines({&one, 1}, errors);
  if (errors.empty()) return {};
  errors.pop_back();  // the line end
  return util::Error(errors);
}

size_t Feed::ApplyLines(std::span<const NumberedLine> lines, std::string& errors) {
  std::vector<util::Result<Event>> events;
  events.reserve(lines.size());
  for (const NumberedLine& line : lines) events.push_back(ParseEvent(line.text));
  size_t refused = 0;
  // The collector's lock is let go every few hundred lines, so that a scrape never waits for a
  // whole read's worth of them.
  constexpr size_t kLinesPerHold = 256;
  for (size_t first = 0; first < lines.size(); first += kLinesPerHold) {
    util::MutexLock lock(mutex_);
    metrics::ResourceStateCollector::Writer writer(collector_);
    for (size_t i = first; i < std::min(lines.size(), first + kLinesPerHold); i++) {
      util::Error error;
      if (!events[i].ok()) {
        error = LineError(lines[i].number, events[i].error.Text());
      } else if (auto limit = LimitCheck(writer, limits_).Check(events[i].value)) {
        error = LineError(lines[i].number, *limit);
      } else {
        Apply(writer, events[i].value);
        continue;
      }
      errors += error.Text();
      errors += '\n';
      refused++;
    }
  }
  selfstats::Count(selfstats::Event::kLiveLineApplied, lines.size() - refused);
  selfstats::Count(selfstats::Event::kLiveLineRefused, refused);
  return refused;
}

Feed::BatchResult Feed::ApplyBatch(std::string_view body, size_t max_errors) {
  BatchResult result;
  // The errors of decoding and of the limits, each in line order and each kept to `max_errors`:
  // the first `max_errors` of the batch are among them, whatever the batch holds.
  using NumberedError = std::pair<int64_t, std::string>;
  std::vector<NumberedError> decode_errors;
  std::vector<NumberedError> limit_errors;
  auto refuse = [&result, max_errors](std::vector<NumberedError>& errors, int64_t line_number,
                                      const std::string& problem) {
    if (errors.size() < max_errors) errors.emplace_back(line_number, LineError(line_number, problem).Text());
    result.refused++;
  };
  struct NumberedEvent {
    int64_t line_number;
    Event event;
  };
  std::vector<NumberedEvent> events;
  int64_t line_number = 0;
  auto decode = [&](std::string_view line) {
    util::Result<Event> event = ParseEvent(line);
    line_number++;
    if (event.ok()) {
      events.push_back({line_number, std::move(event.value)});
    } else {
      refuse(decode_errors, line_number, event.error.Text());
    }
  };
  std::string_view last = SplitLines(body, decode);
  if (!last.empty()) decode(last);  // a final line without "\n" counts
  {
    util::MutexLock lock(mutex_);
    // Checked and applied under one hold of the collector's lock: a scrape or a save sees all of
    // the batch or none.
    metrics::ResourceStateCollector::Writer writer(collector_);
    LimitCheck limits(writer, limits_);
    for (const NumberedEvent& numbered : events) {
      if (auto limit = limits.Check(numbered.event)) refuse(limit_errors, numbered.line_number, *limit);
    }
    if (result.refused == 0) {
      for (const NumberedEvent& numbered : events) Apply(writer, numbered.event);
      result.applied = static_cast<int64_t>(events.size());
    }
  }
  if (result.refused > 0) {
    std::vector<NumberedError> first;
    std::ranges::merge(decode_errors, limit_errors, std::back_inserter(first), {}, &NumberedError::first,
                       &NumberedError::first);
    first.resize(std::min(first.size(), max_errors));
    for (NumberedError& error : first) result.errors.push_back(std::move(error.second));
    selfstats::Count(selfstats::Event::kLiveLineRefused, static_cast<uint64_t>(result.refused));
  } else {
    selfstats::Count(selfstats::Event::kLiveLineApplied, events.size());
  }
  return result;
}

}  // namespace live
