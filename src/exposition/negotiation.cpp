/*
 * Picks the answer's format from "Accept" and its compression from "Accept-Encoding", each with a
 * small parser of its own. The "Accept" side drops clauses that have no type and subtype, sorts
 * the rest by preference and takes the first that names an offered format. The coding side
 * consumes each line from the front, stops at the first malformed clause, and then compares
 * qualities without sorting. Neither side reports an error: when nothing usable is found, the
 * default format or an uncompressed body is chosen.
 */
#include "exposition/negotiation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <tuple>
#include <vector>

#include "util/ascii.h"

namespace exposition {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // A non-blank character is known to exist here, so the backward search cannot come up empty.
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Calls `visit` with each part of `text` between separators, blanks around it removed.
template <class Visit>
void ForEachPart(std::string_view text, char separator, Visit visit) {
  // Empty parts are visited too: "a,,b" gives "a", "" and "b", and an empty text gives one empty
  // part, so visitors have to cope with them.
  while (true) {
    const size_t end = text.find(separator);
    visit(Trim(text.substr(0, end)));
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

// ---- Accept ----

struct Parameter {
  std::string_view name;
  std::string_view value;
};

// One clause of "Accept", viewing into the header's text.
struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  double quality = 1;
  std::vector<Parameter> parameters;  // all but "q"

  // Names match by exact case, and the first of a repeated name wins.
  std::optional<std::string_view> Find(std::string_view name) const {
    for (const Parameter& parameter : parameters) {
      if (parameter.name == name) return parameter.value;
    }
    return std::nullopt;
  }
};

// A quality that cannot be read ranks lowest; like every other quality, it does not exclude the clause.
double ParseMediaQuality(std::string_view text) {
  double quality = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), quality);
  // The whole text must be used up, so "0.5x" ranks as 0. Writing the range test as a negation
  // also catches NaN, which from_chars can read and which would break the ordering that the sort
  // relies on.
  if (error != std::errc() || end != text.data() + text.size() || !(quality >= 0 && quality <= 1)) return 0;
  return quality;
}

std::optional<MediaRange> ParseMediaRange(std::string_view clause) {
  const size_t semicolon = clause.find(';');
  const std::string_view media = Trim(clause.substr(0, semicolon));
  const size_t slash = media.find('/');
  // Drops "text", "/plain" and "text/", as well as the empty clause that a missing header
  // produces.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == media.size()) return std::nullopt;
  MediaRange range;
  range.type = media.substr(0, slash);
  range.subtype = media.substr(slash + 1);
  if (semicolon == std::string_view::npos) return range;
  ForEachPart(clause.substr(semicolon + 1), ';', [&](std::string_view part) {
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos || equals == 0) return;  // junk parameter: ignored
    const Parameter parameter{Trim(part.substr(0, equals)), Trim(part.substr(equals + 1))};
    // The quality may stand anywhere among the parameters, and the last one counts if it is
    // repeated.
    if (parameter.name == "q") {
      range.quality = ParseMediaQuality(parameter.value);
    } else {
      range.parameters.push_back(parameter);
    }
  });
  return range;
}

// Highest quality first; at equal quality concrete types, then concrete subtypes, before "*";
// otherwise header order (the sort is stable).
bool Precedes(const MediaRange& a, const MediaRange& b) {
  return std::make_tuple(-a.quality, a.type == "*", a.subtype == "*") <
         std::make_tuple(-b.quality, b.type == "*", b.subtype == "*");
}

std::vector<MediaRange> ParseAccept(std::string_view header) {
  std::vector<MediaRange> ranges;
  ForEachPart(header, ',', [&](std::string_view clause) {
    if (auto range = ParseMediaRange(clause)) ranges.push_back(std::move(*range));
  });
  std::stable_sort(ranges.begin(), ranges.end(), Precedes);
  return ranges;
}

// The escaping named by `value` as a text of static lifetime, or none for an unknown name.
std::optional<std::string_view> KnownEscaping(std::string_view value) {
  static constexpr std::array<std::string_view, 4> kEscapings = {"allow-utf-8", "underscores", "dots", "values"};
  for (std::string_view escaping : kEscapings) {
    if (escaping == value) return escaping;
  }
  return std::nullopt;
}

// An absent parameter compares unequal to every text, so a protobuf clause without "proto" or with
// an unknown "encoding" offers nothing. Wildcards match no branch either and leave the choice to
// later clauses or the default.
std::optional<Format> OfferedFormat(const MediaRange& range) {
  if (range.type == "application" && range.subtype == "vnd.google.protobuf" &&
      range.Find("proto") == "io.prometheus.client.MetricFamily") {
    const auto encoding = range.Find("encoding");
    if (encoding == "delimited") return Format::kProtoDelimited;
    if (encoding == "text") return Format::kProtoText;
    if (encoding == "compact-text") return Format::kProtoCompactText;
  }
  if (range.type == "text" && range.subtype == "plain") {
    const auto version = range.Find("version");
    // A plain text clause without a version is accepted, while one asking for another version,
    // such as "1.0.0", is passed over.
    if (!version || version == "0.0.4") return Format::kText;
  }
  return std::nullopt;
}

std::string_view FormatType(Format format) {
  switch (format) {
    case Format::kText: return "text/plain; version=0.0.4; charset=utf-8";
    case Format::kProtoDelimited:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
    case Format::kProtoText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
    case Format::kProtoCompactText:
      return "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text";
  }
  return {};
}

// ---- Accept-Encoding ----

struct CodingClause {
  std::string_view coding;
  double quality = 1;
};

void SkipBlanks(std::string_view& rest) {
  while (!rest.empty() && kBlanks.find(rest.front()) != std::string_view::npos) rest.remove_prefix(1);
}

// May return an empty token and leave `rest` as it was, which callers have to check.
std::string_view TakeToken(std::string_view& rest) {
  size_t length = 0;
  while (length < rest.size() && util::IsTokenChar(rest[length])) ++length;
  const std::string_view token = rest.substr(0, length);
  rest.remove_prefix(length);
  return token;
}

// A quality: "0" or "1", optionally followed by "." and decimals.
std::optional<double> TakeQuality(std::string_view& rest) {
  // Reads only the longest fitting prefix: of "10" it takes "1", and the caller then ends the line
  // at the leftover "0".
  if (rest.empty() || (rest.front() != '0' && rest.front() != '1')) return std::nullopt;
  size_t length = 1;
  if (length < rest.size() && rest[length] == '.') {
    ++length;
    while (length < rest.size() && rest[length] >= '0' && rest[length] <= '9') ++length;
  }
  double quality = 0;
  // The span holds one digit and at most a point with decimals, so the conversion needs no error
  // check; "0." reads as 0.
  std::from_chars(rest.data(), rest.data() + length, quality);
  rest.remove_prefix(length);
  return quality;
}

// Appends the clauses of one header line. A clause with a parameter other than "q", or with an
// unreadable quality, ends the line; the clauses before it stay.
void ReadCodingLine(std::string_view line, std::vector<CodingClause>& clauses) {
  std::string_view rest = line;
  while (true) {
    SkipBlanks(rest);
    if (rest.empty()) return;
    // Empty list elements are skipped, so ", ,gzip" still yields gzip.
    if (rest.front() == ',') {
      rest.remove_prefix(1);
      continue;
    }
    CodingClause clause{TakeToken(rest)};
    if (clause.coding.empty()) return;
    SkipBlanks(rest);
    while (!rest.empty() && rest.front() == ';') {
      rest.remove_prefix(1);
      SkipBlanks(rest);
      // Blanks may follow the ";" but not surround the "=": "gzip; q=0.5" is read, while "gzip;q
      // =0.5" ends the line and drops gzip.
      if (TakeToken(rest) != "q" || !rest.starts_with('=')) return;
      rest.remove_prefix(1);
      const auto quality = TakeQuality(rest);
      if (!quality) return;
      clause.quality = *quality;
      SkipBlanks(rest);
    }
    // Two names without a comma between them, as in "gzip zstd", end the line before the first one
    // is added.
    if (!rest.empty() && rest.front() != ',') return;
    clauses.push_back(clause);
  }
}

bool IsAcceptEncoding(std::string_view name) { return util::EqualFold(name, "Accept-Encoding"); }

}  // namespace

std::string ExpositionFormat::ContentType() const {
  std::string value(FormatType(format));
  value += "; escaping=";
  value += escaping;
  return value;
}

ExpositionFormat NegotiateFormat(const http::Headers& headers) {
  ExpositionFormat chosen;
  for (const MediaRange& range : ParseAccept(headers.Get("Accept"))) {
    // Read before the format test, so a clause that offers no format can still set the escaping
    // for a later one: "a/b;escaping=dots, text/plain;q=0.5" gives text with dots. A later known
    // escaping replaces it, up to and including the chosen clause.
    if (const auto escaping = range.Find("escaping")) {
      if (const auto known = KnownEscaping(*escaping)) chosen.escaping = *known;
    }
    if (const auto format = OfferedFormat(range)) {
      chosen.format = *format;
      return chosen;
    }
  }
  // No clause named an offered format, so the default stands, together with any escaping met on
  // the way.
  return chosen;
}

ContentCoding NegotiateEncoding(const http::Headers& headers) {
  std::vector<CodingClause> clauses;
  // Repeated header lines feed one list, so a malformed line loses only its own remaining clauses.
  for (const auto& [name, value] : headers.All()) {
    if (IsAcceptEncoding(name)) ReadCodingLine(value, clauses);
  }
  ContentCoding best = ContentCoding::kIdentity;
  // Starts below every readable quality so that a clause with 0 is also recorded: "gzip;q=0"
  // leaves gzip at 0, which the final test turns into identity.
  double best_quality = -1;
  // The order of offers breaks ties, because only a strictly higher quality replaces the best so
  // far. "zstd, gzip" gives gzip, "*" gives identity, and "gzip;q=0.5, zstd" gives zstd.
  for (ContentCoding offer : {ContentCoding::kIdentity, ContentCoding::kGzip, ContentCoding::kZstd}) {
    for (const CodingClause& clause : clauses) {
      if (clause.quality > best_quality && (clause.coding == "*" || clause.coding == CodingName(offer))) {
        best = offer;
        best_quality = clause.quality;
      }
    }
  }
  // A best quality of 0 means no coding is acceptable: the body goes uncompressed.
  return best_quality == 0 ? ContentCoding::kIdentity : best;
}

}  // namespace exposition
