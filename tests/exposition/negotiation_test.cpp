/*
 * Checks how the Accept and Accept-Encoding request headers choose the output format, the escaping
 * scheme and the compression. Both main tests run a table of rows, each row building its headers
 * through HeadersWith, calling the negotiator and comparing one result. Rows are independent of
 * each other, but their order of clauses and their qualities matter, because ties are settled by
 * position. Separate tests cover missing headers, header name case and very long lines.
 */
#include "exposition/negotiation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace exposition {
namespace {

// Ends at "escaping=", so a row appends only the scheme it expects, such as "underscores".
const std::string kText = "text/plain; version=0.0.4; charset=utf-8; escaping=";
// Ends at "encoding=", so a row appends the form and then the escaping, for example "delimited;
// escaping=underscores". The parameters are separated by "; " here, and the comparison is on the
// whole string, so a changed blank fails the rows.
const std::string kProto = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
// The request side of the same type, written without blanks. Rows append parameters such as
// ";q=0.1" directly to it, so it must not end in a separator.
const std::string kDelimitedClause =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";

// Adds one header per entry, all under the same name and in the given order. An empty list gives
// headers that lack the name altogether, while a list holding "" gives a header that is present
// but empty.
http::Headers HeadersWith(const std::string& name, const std::vector<std::string>& lines) {
  http::Headers headers;
  for (const std::string& line : lines) headers.Add(name, line);
  return headers;
}

// Compares the complete content type, so each row checks format, version and escaping together.
TEST(NegotiateFormat, ChoosesContentTypeFromAccept) {
  struct Case {
    std::string accept;
    std::string content_type;
  };
  // Several rows only make sense as a sequence of visited clauses. With
  // "application/json;escaping=dots;q=0.9" before a delimited clause with "escaping=values;q=0.8",
  // the JSON clause is visited first and sets dots, then the delimited clause matches and replaces
  // it with values. In the rows with an unusable q, the delimited clause wins with only q=0.1, so
  // such a quality must not count as 1.
  const std::vector<Case> cases = {
      // The four forms, and text as the fallback.
      {"", kText + "underscores"},
      {"text/plain", kText + "underscores"},
      {"text/plain;version=0.0.4", kText + "underscores"},
      {kDelimitedClause, kProto + "delimited; escaping=underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       kProto + "text; escaping=underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=compact-text",
       kProto + "compact-text; escaping=underscores"},
      {"application/openmetrics-text;version=1.0.0", kText + "underscores"},
      {"application/vnd.google.protobuf;proto=other.Message;encoding=delimited", kText + "underscores"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=json", kText + "underscores"},
      {"application/vnd.google.protobuf;encoding=delimited", kText + "underscores"},
      {"APPLICATION/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       kText + "underscores"},
      // An unsupported text version does not match, so a later clause can.
      {"text/plain;version=1.0.0, " + kDelimitedClause + ";q=0.1", kProto + "delimited; escaping=underscores"},
      // Ordering: quality first, then concrete before "*", then header order.
      {"text/plain;q=0.5, " + kDelimitedClause + ";q=0.7", kProto + "delimited; escaping=underscores"},
      {kDelimitedClause + ";q=0.3, text/plain;q=0.5", kText + "underscores"},
      {"text/plain, " + kDelimitedClause, kText + "underscores"},
      {kDelimitedClause + ", text/plain", kProto + "delimited; escaping=underscores"},
      {"*/*;escaping=dots, text/plain", kText + "underscores"},
      {"text/*;escaping=dots, text/plain;escaping=values", kText + "values"},
      {"*/*;escaping=dots, text/*;escaping=values, text/plain", kText + "underscores"},
      {"*/*;q=0.9;escaping=dots, text/plain;q=0.8", kText + "dots"},
      // A quality of 0 ranks last but does not exclude.
      {kDelimitedClause + ";q=0", kProto + "delimited; escaping=underscores"},
      {kDelimitedClause + ";q=0, text/plain;q=0.1", kText + "underscores"},
      // Escaping: known values take effect from every visited clause, unknown ones are ignored.
      {"text/plain;escaping=allow-utf-8", kText + "allow-utf-8"},
      {"text/plain;escaping=dots", kText + "dots"},
      {"text/plain;escaping=values", kText + "values"},
      {"text/plain;escaping=bogus", kText + "underscores"},
      {"text/plain;escaping=Dots", kText + "underscores"},
      {"application/json;escaping=dots, text/plain;q=0.5", kText + "dots"},
      {"application/json;escaping=values", kText + "values"},
      {"application/json;escaping=dots;q=0.9, " + kDelimitedClause + ";escaping=values;q=0.8",
       kProto + "delimited; escaping=values"},
      {"text/plain;escaping=dots;q=0.5, application/json;escaping=values", kText + "dots"},
      // Blanks around clauses and parameters.
      {"  application/vnd.google.protobuf ; proto=io.prometheus.client.MetricFamily ; encoding=compact-text ;q=0.5 ",
       kProto + "compact-text; escaping=underscores"},
      // Malformed headers fall back to text or skip the broken parts.
      {",,,", kText + "underscores"},
      {";;;", kText + "underscores"},
      {"garbage", kText + "underscores"},
      {"/, text/, /plain", kText + "underscores"},
      {"=;=,=", kText + "underscores"},
      {"text/plain;;q;=x;escaping", kText + "underscores"},
      {", ," + kDelimitedClause + ",,", kProto + "delimited; escaping=underscores"},
      {"text/plain;q=abc, " + kDelimitedClause + ";q=0.1", kProto + "delimited; escaping=underscores"},
      {"text/plain;q=nan, " + kDelimitedClause + ";q=0.1", kProto + "delimited; escaping=underscores"},
      {"text/plain;q=inf, " + kDelimitedClause + ";q=0.1", kProto + "delimited; escaping=underscores"},
      {"text/plain;q=7, " + kDelimitedClause + ";q=0.1", kProto + "delimited; escaping=underscores"},
      {"text/plain;q=-1, " + kDelimitedClause + ";q=0.1", kProto + "delimited; escaping=underscores"},
  };
  for (const Case& c : cases) {
    // The header is printed on failure because the rows have no names; the loop goes on with the
    // remaining rows.
    EXPECT_EQ(NegotiateFormat(HeadersWith("Accept", {c.accept})).ContentType(), c.content_type) << c.accept;
  }
}

TEST(NegotiateFormat, MissingHeaderAndOnlyFirstHeaderLine) {
  EXPECT_EQ(NegotiateFormat(http::Headers()).ContentType(), kText + "underscores");
  // The lower-case name shows that the lookup ignores case. The second line asks for text, so a
  // lookup that took the last line would return text instead of the delimited form.
  EXPECT_EQ(NegotiateFormat(HeadersWith("accept", {kDelimitedClause, "text/plain"})).format, Format::kProtoDelimited);
}

TEST(NegotiateFormat, HugeHeaderIsReadInFull) {
  std::string accept;
  // Each round adds 23 characters, about 2.3 million in all, mixing a well-formed but unsupported
  // clause with blank and empty ones.
  for (int i = 0; i < 100000; ++i) accept += "x/y;a=b;q=0.5;junk, ,;,";
  // The only supported clause comes last, with the default quality of 1 against 0.5 for the
  // others. It can be chosen only if reading goes on to the end of the header.
  accept += kDelimitedClause;
  const ExpositionFormat chosen = NegotiateFormat(HeadersWith("Accept", {accept}));
  EXPECT_EQ(chosen.format, Format::kProtoDelimited);
  EXPECT_EQ(chosen.escaping, "underscores");
}

TEST(NegotiateEncoding, ChoosesCodingFromAcceptEncoding) {
  struct Case {
    std::vector<std::string> lines;
    ContentCoding coding;
  };
  using enum ContentCoding;
  // The offers rank identity, gzip, zstd when qualities are equal, which is why "*" alone gives
  // identity. The row "zstd, gzip;level=9, gzip" shows where reading stops: if the last gzip were
  // read, it would tie with zstd at 1 and win as the earlier offer, so the expected zstd proves
  // that it was not.
  const std::vector<Case> cases = {
      {{}, kIdentity},
      {{""}, kIdentity},
      {{"*"}, kIdentity},
      {{"identity"}, kIdentity},
      {{"gzip"}, kGzip},
      {{"zstd"}, kZstd},
      {{"br, deflate"}, kIdentity},
      // Equal quality: the earlier offer wins, whatever the header order.
      {{"gzip, zstd"}, kGzip},
      {{"zstd, gzip"}, kGzip},
      {{"zstd;q=0.9, gzip;q=0.5"}, kZstd},
      {{"zstd;q=0.4, gzip;q=0.5"}, kGzip},
      {{"identity;q=0.5, gzip;q=0.8"}, kGzip},
      {{"*;q=0.5, zstd"}, kZstd},
      {{"*, gzip;q=0.5"}, kIdentity},
      {{"gzip;q=1.0, zstd;q=0.999"}, kGzip},
      {{"zstd;q=1."}, kZstd},
      // A best quality of 0 means nothing acceptable: uncompressed.
      {{"gzip;q=0"}, kIdentity},
      {{"gzip;q=0.000"}, kIdentity},
      {{"*;q=0"}, kIdentity},
      {{"identity;q=0, gzip;q=0, zstd;q=0"}, kIdentity},
      {{"gzip;q=0, zstd;q=0.001"}, kZstd},
      // Coding names are compared as written.
      {{"GZIP"}, kIdentity},
      {{"Zstd"}, kIdentity},
      // Blanks and empty clauses.
      {{" gzip ; q=0.5 , zstd;q=0.4 "}, kGzip},
      {{",, ,zstd,,"}, kZstd},
      // Another parameter or an unreadable quality ends the line; earlier clauses stay.
      {{"gzip;level=9"}, kIdentity},
      {{"zstd, gzip;level=9, gzip"}, kZstd},
      {{"zstd;q=abc, gzip"}, kIdentity},
      {{"gzip;q=2, zstd"}, kIdentity},
      {{"gzip;q=.5, zstd"}, kIdentity},
      {{"gzip;q=0.5x, zstd"}, kIdentity},
      {{"gzip;q = 0.5, zstd"}, kIdentity},
      {{"gzip;Q=0.5, zstd"}, kIdentity},
      {{"gzip;q"}, kIdentity},
      {{"gzip zstd"}, kIdentity},
      {{"zstd;q=0.1, gzip/x"}, kZstd},
      {{"\"gzip\""}, kIdentity},
      // Each header line is read on its own.
      {{"zstd;foo=1", "gzip"}, kGzip},
      {{"gzip;q=0.5", "zstd"}, kZstd},
      {{"gzip;q=0", "gzip;q=0"}, kIdentity},
  };
  for (const Case& c : cases) {
    const http::Headers headers = HeadersWith("Accept-Encoding", c.lines);
    // PrintToString is needed because a vector of strings has no stream operator of its own.
    EXPECT_EQ(NegotiateEncoding(headers), c.coding) << ::testing::PrintToString(c.lines);
  }
}

TEST(NegotiateEncoding, HeaderNameIsCaseInsensitiveAndOtherHeadersIgnored) {
  http::Headers headers;
  // A decoy: if this header were read too, zstd with quality 1 would beat gzip with 0.1.
  headers.Add("Accept", "zstd");
  headers.Add("accept-encoding", "gzip;q=0.1");
  EXPECT_EQ(NegotiateEncoding(headers), ContentCoding::kGzip);
}

TEST(NegotiateEncoding, HugeHeaderIsReadInFull) {
  std::string line;
  // Ten characters per round, one million in total. The unknown coding x never matches, and the
  // trailing comma keeps the final zstd a clause of its own.
  for (int i = 0; i < 100000; ++i) line += "x;q=0.5, ,";
  line += "zstd";
  EXPECT_EQ(NegotiateEncoding(HeadersWith("Accept-Encoding", {line})), ContentCoding::kZstd);
}

}  // namespace
}  // namespace exposition
