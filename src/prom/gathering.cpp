#include "prom/gathering.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>

#include "prom/panic.h"
#include "util/goformat.h"
#include "util/gotext.h"
#include "util/utf8.h"

namespace prom {
namespace {

bool IsUtf8(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return util::IsValidUtf8(text);
  }
  return true;
}

// ASCII letters, digits and underscores, no leading digit; names starting with "__" are reserved.
bool IsValidLabelName(std::string_view name) {
  if (name.empty() || name.starts_with("__")) return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string_view TypeName(MetricType type) { return type == MetricType::kCounter ? "counter" : "gauge"; }

std::string_view TypeWithArticle(MetricType type) { return type == MetricType::kCounter ? "a Counter" : "a Gauge"; }

Metric MetricOf(const Sample& sample) {
  const Desc& desc = sample.desc;
  if (sample.label_values.size() != desc.label_names().size()) {
    Panic(util::Sprintf("%s: expected %d label values but got %d",
                        {desc.String(), desc.label_names().size(), sample.label_values.size()}));
  }
  Metric metric;
  metric.labels.reserve(desc.label_names().size());
  for (size_t index : desc.label_order()) {
    metric.labels.push_back({desc.label_names()[index], sample.label_values[index]});
  }
  metric.value = sample.value.value_or(0);
  metric.created = sample.created;
  return metric;
}

// The series as it appears in error texts: `label:<name:"kind" value:"Pod" > counter:<value:4 > `.
std::string TextOfMetric(const Metric& metric, MetricType type, bool has_value) {
  std::string text;
  for (const LabelPair& label : metric.labels) {
    text += "label:<name:" + util::Quote(label.name) + " value:" + util::Quote(label.value) + " > ";
  }
  if (has_value) text += std::string(TypeName(type)) + ":<value:" + util::FormatFloat(metric.value) + " > ";
  return text;
}

// Orders series by number of labels, then by label values pair after pair. Label names break the
// remaining ties, so that series with the same names and values end up next to each other.
int CompareSeries(const Metric& a, const Metric& b) {
  if (a.labels.size() != b.labels.size()) return a.labels.size() < b.labels.size() ? -1 : 1;
  for (size_t i = 0; i < a.labels.size(); i++) {
    if (int order = a.labels[i].value.compare(b.labels[i].value); order != 0) return order;
  }
  for (size_t i = 0; i < a.labels.size(); i++) {
    if (int order = a.labels[i].name.compare(b.labels[i].name); order != 0) return order;
  }
  return 0;
}

}  // namespace

Gathering::Gathering() {
  // Enough for a typical scrape without growing.
  families_.reserve(8);
  accepted_.reserve(64);
}

void Gathering::Add(const Sample& sample) {
  const Desc& desc = sample.desc;
  uint32_t arrival = arrivals_++;
  Metric metric = MetricOf(sample);
  auto text = [&] { return TextOfMetric(metric, desc.type(), sample.value.has_value()); };

  size_t family = FindFamily(desc.name());
  if (family < families_.size()) {
    const MetricFamily& known = families_[family];
    if (known.help != desc.help()) {
      return Fail(arrival, util::Error(util::Sprintf("collected metric %s %s has help %q but should have %q",
                                                     {desc.name(), text(), desc.help(), known.help})));
    }
    if (known.type != desc.type() || !sample.value) {
      return Fail(arrival, util::Error(util::Sprintf("collected metric %s %s should be %s",
                                                     {desc.name(), text(), TypeWithArticle(known.type)})));
    }
  } else {
    if (!sample.value) return Fail(arrival, util::Error(util::Sprintf("empty metric collected: %s", {text()})));
    families_.push_back(MetricFamily{desc.name(), desc.help(), desc.type(), {}});
    last_found_ = family;
  }
  if (util::Error error = CheckLabels(desc, metric)) return Fail(arrival, std::move(error));
  accepted_.push_back({static_cast<uint32_t>(family), arrival, std::move(metric)});
}

void Gathering::AddError(const Desc& desc, util::Error error) {
  std::string text = util::Sprintf("error collecting metric %v: %w", {desc.String(), error});
  Fail(arrivals_++, util::Error(std::move(text), std::move(error)));
}

GatherResult Gathering::Finish() && {
  SortIntoFamilies();
  std::erase_if(families_, [](const MetricFamily& family) { return family.metrics.empty(); });
  std::sort(families_.begin(), families_.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });

  GatherResult result;
  result.families = std::move(families_);
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const FoundError& a, const FoundError& b) { return a.arrival < b.arrival; });
  result.errors.reserve(errors_.size());
  for (FoundError& found : errors_) result.errors.push_back(std::move(found.error));
  return result;
}

size_t Gathering::FindFamily(const std::string& name) {
  // Collectors emit a family's series one after another, so the family found last is the likely one.
  if (last_found_ < families_.size() && families_[last_found_].name == name) return last_found_;
  for (size_t i = 0; i < families_.size(); i++) {
    if (families_[i].name == name) {
      last_found_ = i;
      return i;
    }
  }
  return families_.size();
}

const Gathering::LabelNameProblem& Gathering::LabelNameProblemOf(const Desc& desc) {
  if (problem_desc_ == &desc) return problem_;
  const std::vector<std::string>& names = desc.label_names();
  const std::vector<size_t>& order = desc.label_order();
  problem_ = {order.size(), false};
  for (size_t position = 0; position < order.size(); position++) {
    const std::string& name = names[order[position]];
    bool duplicate = position > 0 && name == names[order[position - 1]];
    if (duplicate || !IsValidLabelName(name)) {
      problem_ = {position, duplicate};
      break;
    }
  }
  problem_desc_ = &desc;
  return problem_;
}

util::Error Gathering::CheckLabels(const Desc& desc, const Metric& metric) {
  const LabelNameProblem& problem = LabelNameProblemOf(desc);
  for (size_t position = 0; position < metric.labels.size(); position++) {
    const LabelPair& label = metric.labels[position];
    if (position == problem.position) {
      std::string_view format = problem.duplicate
                                    ? "collected metric %q { %s} has two or more labels with the same name: %s"
                                    : "collected metric %q { %s} has a label with an invalid name: %s";
      return util::Error(util::Sprintf(format, {desc.name(), TextOfMetric(metric, desc.type(), true), label.name}));
    }
    if (!IsUtf8(label.value)) {
      return util::Error(util::Sprintf("collected metric %q { %s} has a label named %q whose value is not utf8: %#v",
                                       {desc.name(), TextOfMetric(metric, desc.type(), true), label.name, label.value}));
    }
  }
  return {};
}

void Gathering::SortIntoFamilies() {
  std::vector<uint32_t> rank(families_.size());  // position of each family in name order
  std::vector<uint32_t> by_name(families_.size());
  std::iota(by_name.begin(), by_name.end(), 0u);
  std::sort(by_name.begin(), by_name.end(),
            [this](uint32_t a, uint32_t b) { return families_[a].name < families_[b].name; });
  for (uint32_t position = 0; position < by_name.size(); position++) rank[by_name[position]] = position;

  // Equal series stay in arrival order, so the later one is the one reported as collected twice.
  std::sort(accepted_.begin(), accepted_.end(), [&rank](const Accepted& a, const Accepted& b) {
    if (a.family != b.family) return rank[a.family] < rank[b.family];
    int comparison = CompareSeries(a.metric, b.metric);
    return comparison != 0 ? comparison < 0 : a.arrival < b.arrival;
  });

  for (size_t start = 0, end = 0; start < accepted_.size(); start = end) {
    MetricFamily& family = families_[accepted_[start].family];
    while (end < accepted_.size() && accepted_[end].family == accepted_[start].family) end++;
    family.metrics.reserve(end - start);
    for (size_t i = start; i < end; i++) {
      Accepted& series = accepted_[i];
      if (!family.metrics.empty() && CompareSeries(family.metrics.back(), series.metric) == 0) {
        Fail(series.arrival,
             util::Error(util::Sprintf(
                 "collected metric %q { %s} was collected before with the same name and label values",
                 {family.name, TextOfMetric(series.metric, family.type, true)})));
        continue;
      }
      family.metrics.push_back(std::move(series.metric));
    }
  }
}

void Gathering::Fail(uint32_t arrival, util::Error error) { errors_.push_back({arrival, std::move(error)}); }

}  // namespace prom
