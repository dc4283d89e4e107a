/*
 * Turns the samples of one gather into sorted metric families and a list of errors. Add checks
 * each sample against the family of its name and keeps the good ones in accepted_, which refers to
 * families by index; a sample that fails leaves an error instead. Duplicates are looked for only
 * in Finish, once all series are in and sorted. Arrival numbers then put the errors of both stages
 * back into one order.
 */
#include "prom/gathering.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "prom/label_checks.h"
#include "util/goformat.h"
#include "util/gotext.h"
#include "util/panic.h"

namespace prom {
namespace {

std::string_view TypeName(MetricType type) { return type == MetricType::kCounter ? "counter" : "gauge"; }

std::string_view TypeWithArticle(MetricType type) { return type == MetricType::kCounter ? "a Counter" : "a Gauge"; }

// Pairs each value with its name and puts the pairs in label-name order: names {kind, failure}
// with values {"Pod", "soft"} become failure="soft", kind="Pod". The count is checked first, as
// the loop would otherwise read past the end of the values.
Metric MetricOf(const Sample& sample) {
  const Desc& desc = sample.desc;
  if (sample.label_values.size() != desc.label_names().size()) {
    util::Panic(util::Sprintf("%s: expected %d label values but got %d", desc.String(), desc.label_names().size(),
                              sample.label_values.size()));
  }
  Metric metric;
  metric.labels.reserve(desc.label_names().size());
  for (size_t index : desc.label_order()) {
    metric.labels.push_back({desc.label_names()[index], sample.label_values[index]});
  }
  // A missing value becomes 0 here, but Add turns such a sample into an error before it is kept.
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
  // Series of one family can differ in label names alone, because Add compares only name, help and
  // type with the known family. So a="x" and b="x" are two series, not a duplicate.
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
  // Taken before any check, so that rejected and accepted samples are numbered in one sequence.
  uint32_t arrival = arrivals_++;
  Metric metric = MetricOf(sample);
  // Built only when a check fails. It reads metric, so it must not be called after the move at the
  // end.
  auto text = [&] { return TextOfMetric(metric, desc.type(), sample.value.has_value()); };

  size_t family = FindFamily(desc.name());
  if (family < families_.size()) {
    const MetricFamily& known = families_[family];
    // The first sample of a name settles the family's help and type; later ones that differ are
    // rejected.
    if (known.help != desc.help()) {
      return Fail(arrival, util::Error(util::Sprintf("collected metric %s %s has help %q but should have %q",
                                                     desc.name(), text(), desc.help(), known.help)));
    }
    if (known.type != desc.type() || !sample.value) {
      return Fail(arrival, util::Error(util::Sprintf("collected metric %s %s should be %s", desc.name(), text(),
                                                     TypeWithArticle(known.type))));
    }
  } else {
    if (!sample.value) return Fail(arrival, util::Error(util::Sprintf("empty metric collected: %s", text())));
    // The family stays even if the label check below rejects this sample. Finish drops it if no
    // series gets in.
    families_.push_back(MetricFamily{desc.name(), desc.help(), desc.type(), {}});
    last_found_ = family;
  }
  if (util::Error error = CheckLabels(desc, metric)) return Fail(arrival, std::move(error));
  accepted_.push_back({static_cast<uint32_t>(family), arrival, std::move(metric)});
}

void Gathering::AddError(const Desc& desc, util::Error error) {
  std::string text = util::Sprintf("error collecting metric %v: %w", desc.String(), error);
  Fail(arrivals_++, util::Error(std::move(text), std::move(error)));
}

GatherResult Gathering::Finish() && {
  // Has to come first: it adds the duplicates to errors_, and it relies on family indices that the
  // erasing and sorting below would change.
  SortIntoFamilies();
  std::erase_if(families_, [](const MetricFamily& family) { return family.metrics.empty(); });
  std::sort(families_.begin(), families_.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.name < b.name; });

  GatherResult result;
  result.families = std::move(families_);
  // Duplicates are found late. If sample 3 failed in Add and sample 2 turns out to repeat sample
  // 0, the errors were found as 3, 2 and are reported as 2, 3.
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

// Reports only the first problem in label-name order, so a bad value in an earlier label comes
// before a bad name in a later one. When all names are fine, problem.position equals the label
// count and never matches.
util::Error Gathering::CheckLabels(const Desc& desc, const Metric& metric) {
  const Desc::LabelNameProblem& problem = desc.label_name_problem();
  for (size_t position = 0; position < metric.labels.size(); position++) {
    const LabelPair& label = metric.labels[position];
    if (position == problem.position) {
      std::string_view what =
          problem.duplicate ? "two or more labels with the same name" : "a label with an invalid name";
      return util::Error(util::Sprintf("collected metric %q { %s} has %s: %s", desc.name(),
                                       TextOfMetric(metric, desc.type(), true), what, label.name));
    }
    if (!IsValidLabelValue(label.value)) {
      return util::Error(util::Sprintf("collected metric %q { %s} has a label named %q whose value is not utf8: %#v",
                                       desc.name(), TextOfMetric(metric, desc.type(), true), label.name, label.value));
    }
  }
  return {};
}

void Gathering::SortIntoFamilies() {
  // Indices of the accepted series grouped by family, each group in arrival order (a counting
  // sort); family f's are grouped[first[f]] to grouped[first[f + 1] - 1].
  std::vector<uint32_t> first(families_.size() + 1, 0);
  // Series of families 0, 1, 0 give the counts {2, 1, 0} and the running sums {2, 3, 3}, which are
  // the ends of the groups. The extra last element stays at the total and closes the last group.
  for (const Accepted& series : accepted_) first[series.family]++;
  for (size_t family = 1; family < first.size(); family++) first[family] += first[family - 1];
  std::vector<uint32_t> grouped(accepted_.size());
  // Filling each group from its end, with the series taken last to first, keeps arrival order and
  // turns the ends into starts: here grouped is {0, 2, 1} and first is {0, 2, 3}.
  for (auto index = static_cast<uint32_t>(accepted_.size()); index-- > 0;) {
    grouped[--first[accepted_[index].family]] = index;
  }

  // Equal series keep their arrival order, so the later one is the one reported as collected twice.
  auto before = [this](uint32_t a, uint32_t b) {
    int comparison = CompareSeries(accepted_[a].metric, accepted_[b].metric);
    return comparison != 0 ? comparison < 0 : a < b;
  };
  for (size_t family_index = 0; family_index < families_.size(); family_index++) {
    MetricFamily& family = families_[family_index];
    auto begin = grouped.begin() + first[family_index];
    auto end = grouped.begin() + first[family_index + 1];
    // Vectors emit their series in order already; sorting is then only a check.
    if (!std::is_sorted(begin, end, before)) std::sort(begin, end, before);
    family.metrics.reserve(static_cast<size_t>(end - begin));
    for (auto index = begin; index != end; ++index) {
      Accepted& series = accepted_[*index];
      // Sorting has put equal series side by side, so comparing with the last one kept is enough.
      // Of three equal series the first is kept and the other two each give an error.
      if (!family.metrics.empty() && CompareSeries(family.metrics.back(), series.metric) == 0) {
        Fail(series.arrival, util::Error(util::Sprintf(
                                 "collected metric %q { %s} was collected before with the same name and label values",
                                 family.name, TextOfMetric(series.metric, family.type, true))));
        continue;
      }
      // Moved only after the group is sorted, since the ordering reads the metrics in accepted_.
      family.metrics.push_back(std::move(series.metric));
    }
  }
}

void Gathering::Fail(uint32_t arrival, util::Error error) { errors_.push_back({arrival, std::move(error)}); }

}  // namespace prom
