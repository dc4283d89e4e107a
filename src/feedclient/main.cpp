// zelq-feed: sends live-feed lines to zelq_exporter's socket, and tells by its exit status whether
// the service applied them.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "feedclient/command_line.h"
#include "feedclient/delivery.h"
#include "util/files.h"
#include "util/gotext.h"

namespace {

// Bad options and inputs that cannot be opened exit with this status too, since 1 is kept for
// lines that the service refused.
constexpr int kNotDelivered = static_cast<int>(feedclient::Outcome::kNotDelivered);

// Opens every file before anything is sent, so that a wrong name sends nothing.
util::Result<std::vector<util::UniqueFd>> OpenInputs(const std::vector<std::string>& files) {
  std::vector<util::UniqueFd> inputs;
  for (const std::string& file : files) {
    if (file == "-") {
      // The list owns its descriptors, so it gets a duplicate and standard input itself stays
      // open.
      inputs.emplace_back(::dup(STDIN_FILENO));
      continue;
    }
    auto opened = util::OpenFile(file, O_RDONLY);
    if (!opened.ok()) return opened.error;
    struct stat status {};
    // Opening a directory read-only succeeds and only the later read would fail, when earlier
    // files might already have been sent. Checking here keeps that from happening.
    if (::fstat(opened.value.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
      return util::PathError("read", file, EISDIR);
    }
    inputs.push_back(std::move(opened.value));
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto invocation = feedclient::ParseCommandLine(args, static_cast<double>(std::time(nullptr)));
  if (!invocation.ok()) {
    std::cerr << "zelq-feed: " << invocation.error.Text() << "\nTry 'zelq-feed --help'.\n";
    return kNotDelivered;
  }
  if (invocation.value.help) {
    std::cout << feedclient::Usage();
    return 0;
  }

  feedclient::Delivery delivery{.socket_path = invocation.value.socket_path};
  // Delivery holds plain descriptor numbers, so this vector must keep the files open until Deliver
  // has returned; that is why it is declared outside the branch.
  std::vector<util::UniqueFd> inputs;
  if (invocation.value.line) {
    delivery.text = *invocation.value.line;
  } else {
    std::vector<std::string> files = invocation.value.files;
    // Naming no file is turned into "-", so both ways of asking for standard input take the same
    // path through OpenInputs.
    if (files.empty()) files.emplace_back("-");
    auto opened = OpenInputs(files);
    if (!opened.ok()) {
      std::cerr << "zelq-feed: " << opened.error.Text() << '\n';
      return kNotDelivered;
    }
    inputs = std::move(opened.value);
    for (const util::UniqueFd& input : inputs) delivery.inputs.push_back(input.get());
  }
  return static_cast<int>(feedclient::Deliver(delivery, std::cerr));
}
