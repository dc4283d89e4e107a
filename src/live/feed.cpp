#include "live/feed.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "live/event.h"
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
  LimitCheck(const metrics::Prometheus& collector, Limits limits) : collector_(collector), limits_(limits) {}

  // The error text when the event goes past a limit; otherwise notes its effect.
  std::optional<std::string> Check(const Event& event) {
    if (event.type == EventType::kGraph) {
      table_emptied_ = true;
      added_resources_ = 0;
      names_.clear();
      return std::nullopt;
    }
    // The collector stays as it is while a feed checks: only the feed changes it.
    metrics::Prometheus::Occupancy seen = collector_.Lookup(event.name, event.kind);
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

  const metrics::Prometheus& collector_;
  const Limits limits_;
  bool table_emptied_ = false;                   // a graph line came before
  int64_t added_resources_ = 0;                  // by the lines before, since the graph line if any
  std::unordered_map<std::string, bool> names_;  // names whose presence earlier lines changed
  metrics::KindSet new_kinds_;                   // kinds that earlier lines add
};

void Apply(metrics::Prometheus& collector, const Event& event) {
  switch (event.type) {
    case EventType::kCheckApply:
      collector.UpdateCheckApplyTotal(event.kind, event.apply, event.eventful, event.errorful, event.count);
      break;
    case EventType::kManaged: collector.UpdateManagedResources(event.kind, event.count); break;
    case EventType::kState:
      // The decoder lets only 0, 1 and 2 through, so the state is valid and no error comes.
      util::IgnoreError(collector.UpdateState(event.name, event.kind, event.state));
      break;
    case EventType::kRemove: collector.RemoveResource(event.name); break;
    case EventType::kGraph: collector.StartGraph(event.start_time); break;
  }
}

}  // namespace

Feed::Feed(metrics::Prometheus& collector, Limits limits) : collector_(collector), limits_(limits) {}

util::Error Feed::ApplyLine(std::string_view line, int64_t line_number) {
  util::Error error = CheckAndApply(line, line_number);
  selfstats::Count(error ? selfstats::Event::kLiveLineRefused : selfstats::Event::kLiveLineApplied);
  return error;
}

util::Error Feed::CheckAndApply(std::string_view line, int64_t line_number) {
  util::Result<Event> event = ParseEvent(line);
  if (!event.ok()) return LineError(line_number, event.error.Text());
  std::lock_guard lock(mutex_);
  if (auto limit = LimitCheck(collector_, limits_).Check(event.value)) return LineError(line_number, *limit);
  Apply(collector_, event.value);
  return {};
}

Feed::BatchResult Feed::ApplyBatch(std::string_view body, size_t max_errors) {
  BatchResult result;
  auto refuse = [&result, max_errors](int64_t line_number, const std::string& problem) {
    if (result.errors.size() < max_errors) result.errors.push_back(LineError(line_number, problem).Text());
    result.refused++;
  };
  std::vector<Event> events;
  std::lock_guard lock(mutex_);
  LimitCheck limits(collector_, limits_);
  int64_t line_number = 0;
  while (!body.empty()) {
    size_t end = body.find('\n');
    std::string_view line = body.substr(0, end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    line_number++;
    util::Result<Event> event = ParseEvent(line);
    if (!event.ok()) {
      refuse(line_number, event.error.Text());
    } else if (auto limit = limits.Check(event.value)) {
      refuse(line_number, *limit);
    } else {
      events.push_back(std::move(event.value));
    }
  }
  if (result.refused > 0) {
    selfstats::Count(selfstats::Event::kLiveLineRefused, static_cast<uint64_t>(result.refused));
    return result;
  }
  for (const Event& event : events) Apply(collector_, event);
  result.applied = static_cast<int64_t>(events.size());
  selfstats::Count(selfstats::Event::kLiveLineApplied, events.size());
  return result;
}

}  // namespace live
