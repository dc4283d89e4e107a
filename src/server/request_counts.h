#pragma once

// Requests answered, by route and status class, for the service's own metrics.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/router.h"
#include "httpserver/admission.h"

namespace server {

class RequestCounts {
 public:
  static constexpr std::array<std::string_view, 5> kStatusClasses = {"1xx", "2xx", "3xx", "4xx", "5xx"};

  // `routes`: the label value of each route, in the order of the indices that Count takes.
  explicit RequestCounts(std::vector<std::string> routes);

  void Count(size_t route, int status);
  uint64_t Total(size_t route, size_t status_class) const;
  const std::vector<std::string>& routes() const { return routes_; }

 private:
  std::vector<std::string> routes_;
  std::unique_ptr<std::atomic<uint64_t>[]> totals_;  // route by route, a row of status classes each
};

// Has every handler of the router count its answers under its route.
void CountRequests(http::Router& router, const std::shared_ptr<RequestCounts>& counts);

// Checks with `check` and counts each request it refuses under its route.
httpserver::AdmissionCheck CountingRefusals(httpserver::AdmissionCheck check, std::shared_ptr<RequestCounts> counts);

}  // namespace server
