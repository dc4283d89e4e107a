#include <cstdio>

#include "exporter.h"

int main() {
  util::Error error = exporter::Run("zelq_exporter", exporter::kVersion);
  if (error) {
    std::fprintf(stderr, "%s\n", error.Text().c_str());
    return 1;
  }
  return 0;
}
