// Compiled by ctest only, with the include folders that the http module sees: as it is it compiles,
// and with WRONG_INCLUDE it includes a header of a higher layer, which must not be found.

#include "http/message.h"
#include "util/error.h"
#ifdef WRONG_INCLUDE
#include "server/server.h"
#endif
