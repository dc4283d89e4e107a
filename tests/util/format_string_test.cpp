// The compile-time check of printf-style formats: which verbs fit which values, and what it finds
// wrong. (That a wrong format fails the build is shown by the compile_fail tests.)

#include "util/format_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/goformat.h"

namespace {

using util::ArgKind;
using util::FormatProblem;

// Offers the formatter nothing but its conversion operator, so it stands for classes that turn
// themselves into a FormatArg. KindOf must still give such a type a kind, kOther, or it could not
// be passed to a checked format.
struct ConvertsItself {
  operator util::FormatArg() const { return util::FormatArg("x"); }  // NOLINT: implicit, as the logging calls need
};

// A string literal passed by reference has an array type with its length in it: char[6] is what
// "hello" has, five letters and the closing NUL. It must count as text just as the pointer and the
// string classes do.
static_assert(util::KindOf<char[6]>() == ArgKind::kText);
static_assert(util::KindOf<const char*>() == ArgKind::kText);
static_assert(util::KindOf<std::string>() == ArgKind::kText);
static_assert(util::KindOf<std::string_view>() == ArgKind::kText);
// Width and sign do not matter to the check: unsigned and signed integers of different sizes share
// one kind, which is the kind %d takes.
static_assert(util::KindOf<size_t>() == ArgKind::kInteger);
static_assert(util::KindOf<uint16_t>() == ArgKind::kInteger);
static_assert(util::KindOf<int64_t>() == ArgKind::kInteger);
// C++ counts bool among the integral types, so a plain test for integers would take it too. It
// needs its own kind because %d has to refuse it.
static_assert(util::KindOf<bool>() == ArgKind::kBool);
static_assert(util::KindOf<double>() == ArgKind::kFloat);
// A Duration has a kind apart from the integers although it holds a count of nanoseconds: it fits
// %s and %q, and %d refuses it.
static_assert(util::KindOf<util::Duration>() == ArgKind::kDuration);
static_assert(util::KindOf<util::Error>() == ArgKind::kError);
static_assert(util::KindOf<ConvertsItself>() == ArgKind::kOther);

TEST(FindFormatProblem, AcceptsEachVerbWithTheValuesItFits) {
  struct Case {
    std::string_view format;
    // One kind for each verb, in the order of the text; %% writes a percent sign and takes no
    // value, so it has no entry here.
    std::vector<ArgKind> kinds;
  };
  // Between them the rows show that %s and %q take the same four kinds, that plain %v takes all
  // seven, and that %#v takes text, integer, bool and float. %w appears with an error, the value
  // it wraps.
  const Case cases[] = {
      {"no verbs", {}},
      {"100%% and %%d", {}},
      {"%s:%d", {ArgKind::kText, ArgKind::kInteger}},
      {"%s %s %s %s", {ArgKind::kText, ArgKind::kError, ArgKind::kDuration, ArgKind::kOther}},
      {"%q %q %q %q", {ArgKind::kText, ArgKind::kError, ArgKind::kDuration, ArgKind::kOther}},
      {"%v %v %v %v", {ArgKind::kText, ArgKind::kInteger, ArgKind::kBool, ArgKind::kFloat}},
      {"%v %v %v", {ArgKind::kDuration, ArgKind::kError, ArgKind::kOther}},
      {"%#v %#v %#v %#v", {ArgKind::kText, ArgKind::kInteger, ArgKind::kBool, ArgKind::kFloat}},
      {"error collecting metric %v: %w", {ArgKind::kText, ArgKind::kError}},
      {"%d%%", {ArgKind::kInteger}},
  };
  for (const Case& c : cases) EXPECT_EQ(util::FindFormatProblem(c.format, c.kinds), FormatProblem::kNone) << c.format;
}

TEST(FindFormatProblem, FindsTheFirstProblem) {
  struct Case {
    std::string_view format;
    std::vector<ArgKind> kinds;
    // Only the kind of problem is compared, not its position, so a row whose format has two faults
    // needs a different problem for each to show which one was found.
    FormatProblem problem;
  };
  // An argument is missing when a verb is reached with no kind left: "%s %s" with one text fails
  // at its second verb. It is extra when the text ends with kinds left over, as in "100%%" with
  // one integer, where no verb used it. A percent sign at the very end, alone or followed by #,
  // counts as an unknown verb even if a value is there for it.
  const Case cases[] = {
      {"%x", {ArgKind::kInteger}, FormatProblem::kUnknownVerb},
      {"%#s", {ArgKind::kText}, FormatProblem::kUnknownVerb},
      {"100%", {}, FormatProblem::kUnknownVerb},
      {"%#", {ArgKind::kText}, FormatProblem::kUnknownVerb},
      {"%s %s", {ArgKind::kText}, FormatProblem::kMissingArgument},
      {"%d", {}, FormatProblem::kMissingArgument},
      {"%s", {ArgKind::kText, ArgKind::kText}, FormatProblem::kExtraArgument},
      {"100%%", {ArgKind::kInteger}, FormatProblem::kExtraArgument},
      {"%d", {ArgKind::kText}, FormatProblem::kVerbDoesNotFitArgument},
      {"%d", {ArgKind::kBool}, FormatProblem::kVerbDoesNotFitArgument},
      {"%d", {ArgKind::kDuration}, FormatProblem::kVerbDoesNotFitArgument},
      {"%d", {ArgKind::kOther}, FormatProblem::kVerbDoesNotFitArgument},
      {"%s", {ArgKind::kInteger}, FormatProblem::kVerbDoesNotFitArgument},
      {"%s", {ArgKind::kBool}, FormatProblem::kVerbDoesNotFitArgument},
      {"%q", {ArgKind::kFloat}, FormatProblem::kVerbDoesNotFitArgument},
      {"%w", {ArgKind::kText}, FormatProblem::kVerbDoesNotFitArgument},
      {"%#v", {ArgKind::kError}, FormatProblem::kVerbDoesNotFitArgument},
      {"%#v", {ArgKind::kDuration}, FormatProblem::kVerbDoesNotFitArgument},
      // The first problem in the text wins.
      {"%d %x", {ArgKind::kText}, FormatProblem::kVerbDoesNotFitArgument},
      {"%x %d", {ArgKind::kText}, FormatProblem::kUnknownVerb},
  };
  for (const Case& c : cases) EXPECT_EQ(util::FindFormatProblem(c.format, c.kinds), c.problem) << c.format;
}

}  // namespace
