/*
 * Checks label values against a family's descriptor before a series is looked up, and turns a
 * label map into a list in declared order. A mismatch counts as a programming fault and ends in
 * util::Panic; when the count is wrong, the message spells out the labels as a Go literal.
 */
#include "prom/metric_vec.h"

#include "prom/label_checks.h"
#include "util/goformat.h"
#include "util/gotext.h"
#include "util/panic.h"

namespace prom {
namespace {

// Joins the formatted items as a Go composite literal: "[]string" with a and b gives []string{"a",
// "b"}, and no items give []string{}.
template <class Range, class Format>
std::string GoLiteral(std::string_view type, const Range& items, Format format) {
  std::string text(type);
  text += '{';
  bool first = true;
  for (const auto& item : items) {
    if (!first) text += ", ";
    text += format(item);
    first = false;
  }
  return text + '}';
}

}  // namespace

void CheckLabelValues(const Desc& desc, std::span<const std::string_view> label_values) {
  if (label_values.size() != desc.label_names().size()) {
    std::string values = GoLiteral("[]string", label_values, [](std::string_view v) { return util::Quote(v); });
    util::Panic(util::Sprintf("inconsistent label cardinality: expected %d label values but got %d in %s",
                              desc.label_names().size(), label_values.size(), values));
  }
  for (std::string_view value : label_values) {
    if (!IsValidLabelValue(value)) util::Panic(util::Sprintf("label value %q is not valid UTF-8", value));
  }
}

std::vector<std::string_view> LabelValuesInOrder(const Desc& desc, const Labels& labels) {
  if (labels.size() != desc.label_names().size()) {
    std::string map = GoLiteral("map[string]string", labels, [](const auto& pair) {
      return util::Quote(pair.first) + ":" + util::Quote(pair.second);
    });
    util::Panic(util::Sprintf("inconsistent label cardinality: expected %d label values but got %d in %s",
                              desc.label_names().size(), labels.size(), map));
  }
  // The views point into `labels`, so the map must outlive the result.
  std::vector<std::string_view> values;
  values.reserve(labels.size());
  // With equal counts and distinct declared names, finding each declared name also proves that the
  // map holds no other.
  for (const std::string& name : desc.label_names()) {
    auto found = labels.find(name);
    if (found == labels.end()) util::Panic(util::Sprintf("label name %q missing in label map", name));
    values.push_back(found->second);
  }
  return values;
}

}  // namespace prom
