// The zelq_* families served by prometheus-cpp's own exposer.
//
//   zelq_cpp_peer ADDRESS PORT RESOURCES

#include <prometheus/exposer.h>

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zelq_collectable.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zelq_cpp_peer ADDRESS PORT RESOURCES\n");
    return 2;
  }
  char* end = nullptr;
  long resources = std::strtol(argv[3], &end, 10);
  if (*end != '\0' || resources < 0) {
    std::fprintf(stderr, "RESOURCES must be a count\n");
    return 2;
  }
  auto collectable = NewSeededCollectable(static_cast<int>(resources));

  // Blocked before the server's threads start, so that they inherit the mask and the main thread
  // alone takes the stop signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // civetweb serves one connection per worker thread and closes connections by default: enough
  // workers for the benchmark's 32 connections, and keep-alive like the other targets. It writes
  // the head and the body of a response apart, so without TCP_NODELAY every keep-alive answer
  // waits for the client's delayed acknowledgement.
  prometheus::Exposer exposer({"listening_ports", std::string(argv[1]) + ":" + argv[2], "num_threads", "64",
                               "enable_keep_alive", "yes", "tcp_nodelay", "1"});
  exposer.RegisterCollectable(collectable);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
