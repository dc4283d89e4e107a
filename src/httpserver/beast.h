#pragma once

// The Beast HTTP parts the server uses, included in one place.

#include <utility>  // before Asio, which needs it with Boost 1.74 and C++20

// GCC 12 reports a false "may be used uninitialized" inside Beast's parser in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#pragma GCC diagnostic pop
