/*
 * Counts answers in one flat array of atomic counters, indexed by route and status class.
 * CountRequests wraps the router's handlers and CountingRefusals wraps the admission check. Both
 * put a StatusRecorder between the code that answers and the real writer, then hand the recorded
 * status to Count.
 */
#include "server/request_counts.h"

#include <algorithm>
#include <utility>

namespace server {
namespace {

// Statuses outside 100 to 599 fall into the nearest class, which keeps the index inside a row: 404
// gives index 3, 0 gives index 0 and 700 gives index 4.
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
  // With five classes, route 2 and status 404 land at 2 * 5 + 3 = 13. The route is not checked, so
  // it must be below the number of labels. Relaxed order is enough, as no other data is published
  // through a counter.
  totals_[route * kStatusClasses.size() + StatusClass(status)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t RequestCounts::Total(size_t route, size_t status_class) const {
  return totals_[route * kStatusClasses.size() + status_class].load(std::memory_order_relaxed);
}

void CountRequests(http::Router& router, const std::shared_ptr<RequestCounts>& counts) {
  // The outer lambda only borrows `counts`, so it must run before CountRequests returns; each
  // handler it makes holds its own share.
  router.Decorate([&counts](http::Handler next, size_t route) -> http::Handler {
    return [next = std::move(next), counts, route](http::ResponseWriter& writer, const http::Request& request) {
      StatusRecorder recorder(writer);
      next(recorder, request);
      counts->Count(route, recorder.status());
    };
  });
}

httpserver::AdmissionCheck CountingRefusals(httpserver::AdmissionCheck check, std::shared_ptr<RequestCounts> counts) {
  return [check = std::move(check), counts = std::move(counts)](const http::Route& route, const http::Request& request,
                                                                std::string_view client, http::ResponseWriter& writer) {
    StatusRecorder recorder(writer);
    httpserver::Admission admission = check(route, request, client, recorder);
    if (admission.verdict == httpserver::Admission::Verdict::kRefuse)
      counts->Count(route.counted_as, recorder.status());
    if (admission.verdict == httpserver::Admission::Verdict::kCheckSlowly) {
      // The slow check answers later through another writer, so it gets its own recorder. The
      // route's index is copied because `route` is only a reference for this call.
      admission.slow_check = [slow_check = std::move(admission.slow_check), counts,
                              counted_as = route.counted_as](http::ResponseWriter& w) {
        StatusRecorder slow_recorder(w);
        bool admitted = slow_check(slow_recorder);
        if (!admitted) counts->Count(counted_as, slow_recorder.status());
        return admitted;
      };
    }
    return admission;
  };
}

}  // namespace server
