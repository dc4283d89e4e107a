#pragma once

// What describes a metric family: its name, help text, type and variable label names.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "prom/model.h"

namespace prom {

class Desc {
 public:
  // The first label, in label-name order, whose name is taken twice or is not a valid label name.
  struct LabelNameProblem {
    size_t position = 0;  // index into label_order(); the label count when every name is fine
    bool duplicate = false;
  };

  Desc(std::string name, std::string help, MetricType type, std::vector<std::string> label_names);

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  MetricType type() const { return type_; }
  // In declared order: the order in which a series' label values are given.
  const std::vector<std::string>& label_names() const { return label_names_; }
  // Indices into label_names(), ordered by label name: the order of a series' label pairs.
  const std::vector<size_t>& label_order() const { return label_order_; }
  const LabelNameProblem& label_name_problem() const { return label_name_problem_; }

  // `Desc{fqName: "name", help: "help", constLabels: {}, variableLabels: {kind,failure}}`
  std::string String() const;

 private:
  std::string name_;
  std::string help_;
  MetricType type_;
  std::vector<std::string> label_names_;
  std::vector<size_t> label_order_;
  LabelNameProblem label_name_problem_;
};

using DescSink = std::function<void(const Desc&)>;

}  // namespace prom
