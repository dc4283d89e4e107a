/*
 * Answers one scrape from a single gather. Either the errors go out as a plain error response, or
 * all families are encoded into one body, which is then compressed if the request negotiated it.
 * Headers have to be set before WriteHeader.
 */
#include "prom/exposition.h"

#include <string>
#include <vector>

#include "prom/compression.h"
#include "prom/negotiation.h"
#include "prom/protobuf_format.h"
#include "prom/text_format.h"
#include "util/goformat.h"

namespace prom {
namespace {

using FamilyEncoder = void (*)(std::string& out, const MetricFamily& family);

FamilyEncoder EncoderFor(Format format) {
  switch (format) {
    case Format::kText:
      return AppendTextFamily;
    case Format::kProtoDelimited:
      return AppendDelimitedFamily;
    case Format::kProtoText:
      return AppendProtoTextFamily;
    case Format::kProtoCompactText:
      return AppendCompactTextFamily;
  }
  // Reached only by a value outside the enumerators; text is the fallback.
  return AppendTextFamily;
}

// A single error stands alone; two give "2 error(s) occurred:" and then a line starting with "* "
// for each. The list must not be empty.
std::string ErrorsText(const std::vector<util::Error>& errors) {
  if (errors.size() == 1) return errors.front().Text();
  std::string text = util::Sprintf("%d error(s) occurred:", errors.size());
  for (const util::Error& error : errors) {
    text += "\n* ";
    text += error.Text();
  }
  return text;
}

}  // namespace

void ServeExposition(Gatherer& gatherer, http::ResponseWriter& writer, const http::Request& request) {
  const GatherResult gathered = gatherer.Gather();
  if (!gathered.errors.empty()) {
    http::Error(writer, "An error has occurred while serving metrics:\n\n" + ErrorsText(gathered.errors), 500);
    return;
  }

  const ExpositionFormat format = NegotiateFormat(request.header);
  const ContentCoding coding = NegotiateEncoding(request.header);
  writer.Header().Set("Content-Type", format.ContentType());

  // The whole body is built first: the HTTP layer sends it with a Content-Length in one write.
  std::string body;
  const FamilyEncoder encode = EncoderFor(format.format);
  for (const MetricFamily& family : gathered.families) encode(body, family);

  if (coding != ContentCoding::kIdentity) {
    writer.Header().Set("Content-Encoding", CodingName(coding));
    // Everything that is neither identity nor gzip is compressed as zstd, so a further coding
    // needs its own branch here.
    body = coding == ContentCoding::kGzip ? GzipCompress(body) : ZstdCompress(body);
  }
  writer.WriteHeader(200);
  writer.Write(body);
}

}  // namespace prom
