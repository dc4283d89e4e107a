#pragma once

// The Beast HTTP parts the server uses, included in one place.

#include "util/asio.h"

// GCC 12 reports a false "may be used uninitialized" inside Beast's parser in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/rfc7230.hpp>
#pragma GCC diagnostic pop
