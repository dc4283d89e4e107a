#pragma once

// A check that every request passes before its handler runs, such as a password check. It decides
// on the I/O thread when it can (a remembered password, missing credentials); a decision that
// takes long (a password hash) waits its turn in a bounded queue of its own, so that a flood of
// such checks never holds up requests that are decided at once.

#include <functional>
#include <string_view>

#include "http/message.h"
#include "http/router.h"

namespace httpserver {

struct Admission {
  enum class Verdict {
    kAdmit,        // the request goes on to its handler
    kRefuse,       // the check has written the answer; the handler does not run
    kCheckSlowly,  // `slow_check` decides, on the check thread
  };
  Verdict verdict = Verdict::kAdmit;
  // kCheckSlowly: checks of a lower rank run first, and are the last to be turned away when the
  // queue is full.
  int rank = 0;
  // kCheckSlowly: true admits the request; false refuses it with the answer it has written.
  std::function<bool(http::ResponseWriter&)> slow_check;
};

// Runs on the I/O thread once the request's head is in (its body is not read yet, and is read only
// for an admitted request), with the request's route, the request, the client's address
// ("127.0.0.1", "::1") and the response the handler will write into, so that headers it sets stay
// on every answer.
using AdmissionCheck = std::function<Admission(const http::Route& route, const http::Request& request,
                                               std::string_view client_address, http::ResponseWriter&)>;

}  // namespace httpserver
