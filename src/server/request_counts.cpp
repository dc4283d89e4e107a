#include "server/request_counts.h"

#include <algorithm>
#include <utility>

namespace server {
namespace {

size_t StatusClass(int status) {
  return static_cast<size_t>(std::clamp(status / 100, 1, static_cast<int>(RequestCounts::kStatusClasses.size())) - 1);
}

// Passes everything on and keeps the status: the first one set, or 200 with the first byte of body.
class StatusRecorder final : public http::ResponseWriter {
 public:
  explicit StatusRecorder(http::ResponseWriter& inner) : inner_(inner) {}
  http::Headers& Header() override { return inner_.Header(); }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
    inner_.WriteHeader(status);
  }
  void Write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    inner_.Write(bytes);
  }
  int status() const { return status_ == 0 ? 200 : status_; }

 private:
  http::ResponseWriter& inner_;
  int status_ = 0;
};

}  // namespace

RequestCounts::RequestCounts(std::vector<std::string> routes)
    : routes_(std::move(routes)),
      totals_(std::make_unique<std::atomic<uint64_t>[]>(routes_.size() * kStatusClasses.size())) {}

void RequestCounts::Count(size_t route, int status) {
  totals_[route * kStatusClasses.size() + StatusClass(status)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t RequestCounts::Total(size_t route, size_t status_class) const {
  return totals_[route * kStatusClasses.size() + status_class].load(std::memory_order_relaxed);
}

http::Handler CountingRequests(http::Handler next, std::shared_ptr<RequestCounts> counts,
                               std::function<size_t(const http::Request&)> route_of) {
  return [next = std::move(next), counts = std::move(counts), route_of = std::move(route_of)](
             http::ResponseWriter& writer, const http::Request& request) {
    StatusRecorder recorder(writer);
    next(recorder, request);
    counts->Count(route_of(request), recorder.status());
  };
}

httpserver::AdmissionCheck CountingRefusals(httpserver::AdmissionCheck check, std::shared_ptr<RequestCounts> counts,
                                            std::function<size_t(const http::Request&)> route_of) {
  return [check = std::move(check), counts = std::move(counts), route_of = std::move(route_of)](
             const http::Request& request, std::string_view client, http::ResponseWriter& writer) {
    StatusRecorder recorder(writer);
    httpserver::Admission admission = check(request, client, recorder);
    size_t route = route_of(request);
    if (admission.verdict == httpserver::Admission::Verdict::kRefuse) counts->Count(route, recorder.status());
    if (admission.verdict == httpserver::Admission::Verdict::kCheckSlowly) {
      admission.slow_check = [slow_check = std::move(admission.slow_check), counts, route](http::ResponseWriter& w) {
        StatusRecorder slow_recorder(w);
        bool admitted = slow_check(slow_recorder);
        if (!admitted) counts->Count(route, slow_recorder.status());
        return admitted;
      };
    }
    return admission;
  };
}

}  // namespace server
