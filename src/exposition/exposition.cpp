#include "exposition/exposition.h"

#include <string>
#include <utility>
#include <vector>

#include "exposition/compression.h"
#include "exposition/negotiation.h"
#include "exposition/protobuf_format.h"
#include "prom/text_format.h"
#include "util/goformat.h"

namespace exposition {
namespace {

using FamilyEncoder = void (*)(std::string& out, const prom::MetricFamily& family);

FamilyEncoder EncoderFor(Format format) {
  switch (format) {
    case Format::kText: return prom::AppendTextFamily;
    case Format::kProtoDelimited: return AppendDelimitedFamily;
    case Format::kProtoText: return AppendProtoTextFamily;
    case Format::kProtoCompactText: return AppendCompactTextFamily;
  }
  return prom::AppendTextFamily;
}

// Answers with status 500; nothing of the exposition has been written yet.
void ServeError(http::ResponseWriter& writer, const std::string& text) {
  http::Error(writer, "An error has occurred while serving metrics:\n\n" + text, 500);
}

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

void Serve(prom::Gatherer& gatherer, http::ResponseWriter& writer, const http::Request& request) {
  const prom::GatherResult gathered = gatherer.Gather();
  if (!gathered.errors.empty()) {
    ServeError(writer, ErrorsText(gathered.errors));
    return;
  }

  const ExpositionFormat format = NegotiateFormat(request.header);
  const ContentCoding coding = NegotiateEncoding(request.header);
  writer.Header().Set("Content-Type", format.ContentType());

  // The whole body is built first: the HTTP layer sends it with a Content-Length in one write.
  std::string body;
  const FamilyEncoder encode = EncoderFor(format.format);
  for (const prom::MetricFamily& family : gathered.families) encode(body, family);

  if (coding != ContentCoding::kIdentity) {
    util::Result<std::string> compressed = coding == ContentCoding::kGzip ? GzipCompress(body) : ZstdCompress(body);
    if (!compressed.ok()) {
      ServeError(writer, compressed.error.Text());
      return;
    }
    writer.Header().Set("Content-Encoding", CodingName(coding));
    body = std::move(compressed.value);
  }
  writer.WriteHeader(200);
  writer.Write(body);
}

}  // namespace exposition
