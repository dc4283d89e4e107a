/*
 * Works out once, at construction, what would otherwise be repeated for every sample: the order of
 * the labels by name, and the first label whose name is unusable. Gathering reads both for each
 * series.
 */
#include "prom/desc.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "prom/label_checks.h"
#include "util/gotext.h"

namespace prom {

Desc::Desc(std::string name, std::string help, MetricType type, std::vector<std::string> label_names)
    : name_(std::move(name)),
      help_(std::move(help)),
      type_(type),
      label_names_(std::move(label_names)),
      label_order_(label_names_.size()) {
  std::iota(label_order_.begin(), label_order_.end(), size_t{0});
  // Label names {kind, failure} give the order {1, 0}. Sorting also puts equal names side by side,
  // so the loop below finds a duplicate by looking at the previous name alone.
  std::stable_sort(label_order_.begin(), label_order_.end(),
                   [this](size_t a, size_t b) { return label_names_[a] < label_names_[b]; });

  label_name_problem_ = {label_order_.size(), false};
  for (size_t position = 0; position < label_order_.size(); position++) {
    const std::string& name = label_names_[label_order_[position]];
    bool duplicate = position > 0 && name == label_names_[label_order_[position - 1]];
    if (duplicate || !IsValidLabelName(name)) {
      label_name_problem_ = {position, duplicate};
      break;
    }
  }
}

std::string Desc::String() const {
  std::string labels;
  for (const std::string& label : label_names_) {
    if (!labels.empty()) labels += ',';
    labels += label;
  }
  return "Desc{fqName: " + util::Quote(name_) + ", help: " + util::Quote(help_) +
         ", constLabels: {}, variableLabels: {" + labels + "}}";
}

}  // namespace prom
