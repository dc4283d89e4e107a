// Format and compression negotiation of the metrics path, decoded the way a scraper decodes it.

#include <gmock/gmock.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>

#include "proto/metrics.pb.h"
#include "support/decompress.h"
#include "support/service.h"
#include "util/gotext.h"

namespace {

using namespace testing_support;
using io::prometheus::client::MetricFamily;
using ::testing::MatchesRegex;

// The tests compare the Content-Type header with these strings as a whole, so parameter order and
// spacing count. The closing escaping=underscores is what the service reports when Accept names no
// escaping, or one it does not know.
const char kDelimited[] =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; "
    "escaping=underscores";
const char kProtoText[] =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text; escaping=underscores";
const char kCompactText[] =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=compact-text; "
    "escaping=underscores";
const char kText[] = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

// The exposition text with the graph start time, the one value that changes between scrapes, blanked.
std::string WithoutTime(const std::string& text) {
  // The leading line feed ties the match to the sample line; the HELP and TYPE lines have a space
  // before the name and stay as they are. "\nzelq_graph_start_time_seconds 1.7e+09\n" becomes
  // "\nzelq_graph_start_time_seconds T\n".
  static const std::regex time_value(R"((\nzelq_graph_start_time_seconds )\S+\n)");
  return std::regex_replace(text, time_value, "$1T\n");
}

std::string Decompressed(const HttpResponse& response) {
  // No Content-Encoding header means the body was sent as it is. A coding other than the two below
  // fails the test at once, and the empty result lets the caller run on to its own comparison.
  std::optional<std::string> coding = response.Header("Content-Encoding");
  if (!coding) return response.body;
  if (*coding == "gzip") return Gunzip(response.body);
  if (*coding == "zstd") return Unzstd(response.body);
  ADD_FAILURE() << "unexpected Content-Encoding " << *coding;
  return "";
}

std::vector<MetricFamily> ParseDelimited(const std::string& body) {
  // In the delimited form a varint with the length in bytes precedes each family. The loop ends
  // when no further length can be read, and the position check after it tells a body read to its
  // end from one with bytes left over.
  google::protobuf::io::ArrayInputStream raw(body.data(), static_cast<int>(body.size()));
  google::protobuf::io::CodedInputStream in(&raw);
  std::vector<MetricFamily> families;
  uint32_t size = 0;
  while (in.ReadVarint32(&size)) {
    // A protobuf message does not mark its own end, so without this limit the parser would read on
    // into the next family's length and fields.
    auto limit = in.PushLimit(static_cast<int>(size));
    MetricFamily family;
    // Parsing can also stop early at a tag that ends a group and still report success.
    // ConsumedEntireMessage holds only if the family ended exactly at the limit.
    if (!family.ParseFromCodedStream(&in) || !in.ConsumedEntireMessage()) {
      ADD_FAILURE() << "undecodable family after " << families.size() << " families";
      break;
    }
    // The limit has to go before the next round, or reading the next length would stop at the end
    // of this family.
    in.PopLimit(limit);
    families.push_back(std::move(family));
  }
  EXPECT_EQ(in.CurrentPosition(), static_cast<int>(body.size())) << "trailing bytes";
  return families;
}

// Each record of the protobuf text forms is one family and ends in a line feed.
std::vector<MetricFamily> ParseTextRecords(const std::vector<std::string>& records) {
  std::vector<MetricFamily> families;
  for (const std::string& record : records) {
    MetricFamily family;
    // The text parser accepts a record without its last line feed, so that is checked apart. Both
    // checks only record a failure, and the family is kept even when incomplete, so the remaining
    // records are still read.
    EXPECT_TRUE(record.ends_with("\n")) << record;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(record, &family)) << record;
    families.push_back(std::move(family));
  }
  return families;
}

std::vector<std::string> SplitLines(const std::string& body) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < body.size();) {
    // Lines keep their line feed, so joined together they give the body back. "a\nb" gives "a\n"
    // and "b", while "a\n" gives one line with no empty one after it; an empty body gives none.
    size_t end = body.find('\n', start);
    end = end == std::string::npos ? body.size() : end + 1;
    lines.push_back(body.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Multi-line records: a family's fields are nested below its name, which starts a line unindented.
std::vector<std::string> SplitAtFamilyNames(const std::string& body) {
  std::vector<std::string> records;
  for (const std::string& line : SplitLines(body)) {
    // Label names are also written as "name:", but indented, so they do not start a record. The
    // empty check opens a record for a body that begins with some other line, as back() below
    // needs one to exist.
    if (line.starts_with("name:") || records.empty()) records.emplace_back();
    records.back() += line;
  }
  return records;
}

std::vector<MetricFamily> Families(const std::string& content_type, const std::string& body) {
  // The encoding parameter decides how the body is cut up: by length prefixes, by line in the
  // compact form, where a family takes one line, or at each unindented name in the multi-line
  // form.
  if (content_type.find("encoding=delimited") != std::string::npos) return ParseDelimited(body);
  if (content_type.find("encoding=compact-text") != std::string::npos) return ParseTextRecords(SplitLines(body));
  if (content_type.find("encoding=text") != std::string::npos) return ParseTextRecords(SplitAtFamilyNames(body));
  ADD_FAILURE() << "not a protobuf form: " << content_type;
  return {};
}

// The families written in the text format (our values and help texts need no escaping).
std::string ToText(const std::vector<MetricFamily>& families) {
  std::string text;
  for (const MetricFamily& family : families) {
    // What is not a counter is written as a gauge, and the check below reports a family that is
    // neither. The choice also decides which member of the metric is read, because an unset member
    // would give 0 without an error.
    bool counter = family.type() == io::prometheus::client::COUNTER;
    text += "# HELP " + family.name() + " " + family.help() + "\n";
    text += "# TYPE " + family.name() + (counter ? " counter\n" : " gauge\n");
    EXPECT_TRUE(counter || family.type() == io::prometheus::client::GAUGE) << family.name();
    for (const auto& metric : family.metric()) {
      text += family.name();
      // Labels keep the order they have in the message, so a different order shows up as a
      // difference in the text. Two labels give {failure="soft",kind="Pod"}; a metric without
      // labels gets no braces at all.
      for (int i = 0; i < metric.label_size(); i++) {
        text += (i == 0 ? "{" : ",") + metric.label(i).name() + "=\"" + metric.label(i).value() + "\"";
      }
      if (metric.label_size() > 0) text += "}";
      // The results are compared as strings, so a number must be spelt here just as the service
      // spells it in its text format.
      text += " " + util::FormatFloat(counter ? metric.counter().value() : metric.gauge().value()) + "\n";
    }
  }
  return text;
}

// The exposition in the text format, whatever format and coding the response carries.
std::string AsText(const HttpResponse& response) {
  std::string body = Decompressed(response);
  // A missing header becomes an empty string, which is no known form and so fails in Families.
  // Only the start of the text type is compared, because the escaping at its end varies between
  // cases.
  std::string content_type = response.Header("Content-Type").value_or("");
  if (content_type.starts_with("text/plain; version=0.0.4;")) return body;
  return ToText(Families(content_type, body));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// One service serves the whole suite. Its tests only send requests and feed it no events, so the
// text taken at the start stays a valid reference for all of them, in whatever order they run.
class Exposition : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The service must be up before the next line, which needs its port for the reference scrape.
    service_ = std::make_unique<Service>();
    plain_ = WithoutTime(HttpGet(service_->port(), "/metrics").body);
  }
  static void TearDownTestSuite() { service_.reset(); }
  // An empty reference would equal an empty answer and let the comparisons pass for nothing, so
  // each test first makes sure that it holds a real exposition.
  void SetUp() override { ASSERT_THAT(plain_, ::testing::StartsWith("# HELP zelq_checkapply_total ")); }

  static HttpResponse Scrape(const Headers& headers) { return HttpGet(service_->port(), "/metrics", headers); }

  static std::unique_ptr<Service> service_;
  // The plain text form, which the other forms must carry as well.
  static std::string plain_;
};

std::unique_ptr<Service> Exposition::service_;
std::string Exposition::plain_;

TEST_F(Exposition, AcceptEncodingChoosesTheCoding) {
  struct Case {
    std::optional<std::string> accept_encoding;
    std::optional<std::string> content_encoding;
  };
  // The second value is the expected Content-Encoding, with nullopt for no such header. A clause
  // without q has quality 1. In "zstd;q=0.9, gzip;q=0.5" zstd wins by 0.9 to 0.5, "GZIP" matches
  // nothing because case counts, and "*" does not lead to compression. In "zstd, gzip;level=9"
  // zstd has been read before the bad clause ends the reading, so it still applies.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"gzip", "gzip"},
      {"zstd", "zstd"},
      {"gzip;q=0", std::nullopt},
      {"GZIP", std::nullopt},
      {"*", std::nullopt},
      {"*;q=0", std::nullopt},
      {"zstd;q=0.9, gzip;q=0.5", "zstd"},
      {"gzip, zstd", "gzip"},
      {"gzip ; q=0.5 , zstd ; q=0.9", "zstd"},
      // At equal quality the earlier offer wins, and identity is offered first.
      {"identity;q=0.5, gzip;q=0.5", std::nullopt},
      {"br", std::nullopt},
      // A clause with another parameter or an unreadable quality ends the reading of the header.
      {"gzip;level=9, zstd", std::nullopt},
      {"zstd, gzip;level=9", "zstd"},
      {"gzip;q=high", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept_encoding.value_or("(no header)"));
    Headers headers;
    // Without a value the header is left out altogether, which is a different request from one
    // with an empty header.
    if (c.accept_encoding) headers.emplace_back("Accept-Encoding", *c.accept_encoding);
    HttpResponse response = Scrape(headers);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), kText);
    EXPECT_EQ(response.Header("Content-Encoding"), c.content_encoding);
    // AsText undoes the coding that the response declares, so a body that does not fit its own
    // header fails here even when the header is the expected one.
    EXPECT_EQ(WithoutTime(AsText(response)), plain_);
  }
}

TEST_F(Exposition, AcceptChoosesTheFormatAndEscaping) {
  // This stops before the encoding parameter, which each case adds along with its own escaping or
  // quality.
  const std::string proto = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";
  struct Case {
    std::optional<std::string> accept;
    std::string content_type;
  };
  // The service answers an Accept value it cannot satisfy with the text format and status 200, not
  // with an error. For qualities, "text/plain;q=0.5" against delimited at q=0.7 gives delimited,
  // and 0.1 against 0.2 gives text.
  const std::vector<Case> cases = {
      {std::nullopt, kText},
      {proto + ";encoding=delimited", kDelimited},
      {proto + ";encoding=text", kProtoText},
      {proto + ";encoding=compact-text", kCompactText},
      {"application/openmetrics-text;version=1.0.0", kText},
      {"text/plain;escaping=allow-utf-8", "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8"},
      {"text/plain;escaping=bogus", kText},
      {"text/plain;version=0.0.4", kText},
      {proto + ";encoding=delimited;escaping=dots",
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited; escaping=dots"},
      // Highest quality first, whatever the order in the header; a quality of 0 still counts.
      {"text/plain;q=0.5, " + proto + ";encoding=delimited;q=0.7", kDelimited},
      {proto + ";encoding=delimited;q=0.1, text/plain;q=0.2", kText},
      {proto + ";encoding=compact-text;q=0", kCompactText},
      // A concrete type comes before a wildcard at equal quality, so the wildcard's escaping comes too late.
      {"*/*;escaping=dots, text/plain", kText},
      // Not offered: the text format, keeping the escaping asked for on the way.
      {"application/openmetrics-text;version=1.0.0;escaping=values",
       "text/plain; version=0.0.4; charset=utf-8; escaping=values"},
      {proto + ";encoding=json", kText},
      {"text/plain;version=0.0.5", kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept.value_or("(no header)"));
    Headers headers;
    if (c.accept) headers.emplace_back("Accept", *c.accept);
    HttpResponse response = Scrape(headers);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), c.content_type);
    // Accept alone must not switch compression on.
    EXPECT_EQ(response.Header("Content-Encoding"), std::nullopt);
    // The names and values must come out the same under every escaping asked for here, dots and
    // values included.
    EXPECT_EQ(WithoutTime(AsText(response)), plain_);
  }
}

TEST_F(Exposition, ProtobufFormsAreCompressedToo) {
  const std::string delimited =
      "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;"
      "encoding=delimited";
  // Format and coding are negotiated from separate headers. AsText has to decompress first and
  // parse the families afterwards.
  for (const char* coding : {"gzip", "zstd"}) {
    SCOPED_TRACE(coding);
    HttpResponse response = Scrape({{"Accept", delimited}, {"Accept-Encoding", coding}});
    EXPECT_EQ(response.Header("Content-Type"), kDelimited);
    EXPECT_EQ(response.Header("Content-Encoding"), coding);
    EXPECT_EQ(WithoutTime(AsText(response)), plain_);
  }
}

// Each protobuf form carries the five families; counters also carry the time their series were first
// addressed, at process start.
TEST(ExpositionProtobuf, FamiliesInGatherOrderWithCounterCreationTimes) {
  using io::prometheus::client::COUNTER;
  using io::prometheus::client::GAUGE;
  // The list is compared in order, so a missing, additional or moved family fails as well as one
  // of the wrong type.
  const std::vector<std::pair<std::string, io::prometheus::client::MetricType>> kinds = {
      {"zelq_checkapply_total", COUNTER},
      {"zelq_failures", GAUGE},
      {"zelq_failures_total", COUNTER},
      {"zelq_graph_start_time_seconds", GAUGE},
      {"zelq_resources", GAUGE}};
  using std::chrono::system_clock;
  auto seconds = [](system_clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
  // This is read before the service exists and the next time after its constructor returns, so the
  // two enclose the start-up. The shared service of the fixture would not do, as its start time is
  // not recorded.
  double before_start = seconds(system_clock::now());
  Service service;
  double listening = seconds(system_clock::now());
  // Start-up takes milliseconds; the margin covers a busy machine and the clock's granularity.
  const double margin = 1;

  const std::string proto = "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
  for (const char* encoding : {"delimited", "text", "compact-text"}) {
    SCOPED_TRACE(encoding);
    HttpResponse response = HttpGet(service.port(), "/metrics", {{"Accept", proto + encoding}});
    // Read after the response has arrived, this is the latest time that a value in it can stand
    // for.
    double scraped = seconds(system_clock::now());
    std::vector<MetricFamily> families = Families(response.Header("Content-Type").value_or(""), response.body);
    std::vector<std::pair<std::string, io::prometheus::client::MetricType>> got;
    for (const MetricFamily& family : families) got.emplace_back(family.name(), family.type());
    // The checks below rely on the types found here, so a wrong list ends the test.
    ASSERT_EQ(got, kinds);
    for (const MetricFamily& family : families) {
      for (const auto& metric : family.metric()) {
        SCOPED_TRACE(metric.ShortDebugString());
        // Gauges have no creation time to check; they only have to carry their value in the gauge
        // member and leave the counter unset.
        if (family.type() != COUNTER) {
          EXPECT_FALSE(metric.has_counter());
          EXPECT_TRUE(metric.has_gauge());
          continue;
        }
        ASSERT_TRUE(metric.counter().has_created_timestamp());
        const auto& created = metric.counter().created_timestamp();
        // The timestamp comes as whole seconds and nanoseconds: 1700000000 and 250000000 give
        // 1700000000.25. With a start at 100.0 and listening at 100.2, creation times from 99.0 to
        // 101.2 pass.
        double created_seconds = static_cast<double>(created.seconds()) + created.nanos() / 1e9;
        EXPECT_GE(created_seconds, before_start - margin);
        EXPECT_LE(created_seconds, listening + margin);
      }
      if (family.name() == "zelq_graph_start_time_seconds") {
        // The family must hold exactly one metric before metric(0) is read. Its value is held
        // between the end of the start-up and this scrape, with the margin on either side.
        ASSERT_EQ(family.metric_size(), 1);
        EXPECT_GE(family.metric(0).gauge().value(), listening - margin);
        EXPECT_LE(family.metric(0).gauge().value(), scraped + margin);
      }
    }
  }
}

// Odd headers never break the answer: a 200 carries the whole exposition.
TEST_F(Exposition, MalformedHeadersStillGetTheExposition) {
  // These cases expect no particular format or coding, because AsText follows whatever the
  // response declares. What counts is the status and that the content is complete.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Accept", ""},
      {"Accept", ",,,"},
      {"Accept", ";;;"},
      {"Accept", "=,=;=;q"},
      {"Accept", "text/plain;;;q="},
      {"Accept", "*/*;q=abc"},
      {"Accept", "text/plain;q=0.5;q=7;q=-1"},
      {"Accept", "application/vnd.google.protobuf;proto;encoding"},
      {"Accept", "a/b;c=\"unterminated, /, text/, /plain"},
      {"Accept",
       [] {
         // Five hundred clauses of low quality come before the one of quality 1, so the header is
         // long as well as full of types that are not offered.
         std::string clauses;
         for (int i = 0; i < 500; i++) clauses += "x/y" + std::to_string(i) + ";q=0.1, ";
         return clauses + "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited";
       }()},
      {"Accept-Encoding", ""},
      {"Accept-Encoding", ",,,"},
      {"Accept-Encoding", ";q=1"},
      {"Accept-Encoding", "gzip;;"},
      {"Accept-Encoding", "gzip;q="},
      {"Accept-Encoding", "gzip;q=9.9.9"},
      {"Accept-Encoding", "zstd;q=0.9;q=0.1"},
      {"Accept-Encoding", "gzip;q=0." + std::string(400, '9')},
  };
  for (const auto& header : cases) {
    SCOPED_TRACE(header.first + ": " + header.second.substr(0, 60));
    HttpResponse response = Scrape({header});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(WithoutTime(AsText(response)), plain_);
  }
}

// Headers that the HTTP parser may turn down: either the exposition or a clean 4xx, and the
// service goes on answering.
TEST_F(Exposition, OversizedOrBinaryHeadersNeverStopTheService) {
  // Each clause has 16 bytes, so the loop stops at 3840 clauses, exactly 61440 bytes.
  std::string many_clauses;
  while (many_clauses.size() < 60 * 1024) many_clauses += "text/html;q=0.1,";
  // The last line needs its length spelt out, because a plain literal would end at the zero byte:
  // 17 bytes up to the space, 4 for gzip, the zero and 4 for zstd make 26.
  const std::vector<std::string> header_lines = {
      "Accept: " + many_clauses,
      "Accept-Encoding: " + std::string(60 * 1024, 'g'),
      "Accept: \x80\xff\xfe text/plain;\xc3\x28",
      "Accept-Encoding: \xff\xfegzip\x80",
      "Accept: text/plain\x01\x02;q=\x7f",
      std::string("Accept-Encoding: gzip\0zstd", 26),
  };
  for (const std::string& line : header_lines) {
    SCOPED_TRACE(line.substr(0, 40));
    // The request is written by hand so that the odd bytes go into it unchanged. Connection: close
    // asks the service to end the connection after its answer.
    std::string answer =
        RawExchange(service_->port(), "GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + line + "\r\n\r\n",
                    std::chrono::seconds(3));
    // Only the status line is matched. An empty answer or a 5xx status fails, so dropping the
    // connection without a word is not accepted.
    EXPECT_THAT(answer.substr(0, answer.find("\r\n")), MatchesRegex(R"(HTTP/1\.1 (200|4[0-9][0-9]) .*)"));
    // A new request after each line shows a service that has stopped answering under the trace of
    // the line that caused it.
    EXPECT_EQ(HttpGet(service_->port(), "/healthz").status, 200);
  }
  // The process must still be there and the exposition unchanged, so the refused requests have
  // left no mark on the metrics.
  EXPECT_TRUE(service_->process().Running());
  EXPECT_EQ(WithoutTime(HttpGet(service_->port(), "/metrics").body), plain_);
}

}  // namespace
