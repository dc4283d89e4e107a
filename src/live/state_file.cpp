#include "live/state_file.h"

#include <utility>

namespace live {

StateFile::StateFile(std::string path) : path_(std::move(path)) {}

StateFile::~StateFile() {}

}  // namespace live
