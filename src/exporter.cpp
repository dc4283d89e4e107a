#include "exporter.h"

#include <memory>
#include <thread>

#include "logging/logger.h"
#include "logging/setup.h"
#include "server/server.h"
#include "server/signals.h"

namespace exporter {

util::Error Run(std::string_view name, std::string_view version,
                std::shared_ptr<metrics::ResourceStateCollector> collector) {
  logging::InitDefaultLog();
  server::IgnoreReloadSignals();
  // The service object lives until the process ends: the serving thread and connections may still
  // touch it while the process exits.
  static std::unique_ptr<server::Server> service;
  service = server::NewServer(name, version, std::move(collector));
  service->PrintVersion();
  if (util::Error error = service->SetUp()) {
    logging::Errorf("SetUp error: %v", error);
    return error;
  }
  server::Server* serving = service.get();
  std::thread([serving] {
    if (util::Error error = serving->Run()) {
      logging::Errorf("Run error: %v", error);
      serving->Error = error;
    }
    serving->Exit();
  }).detach();
  service->WaitForExit();
  service->Stop();
  logging::Info("Exit exporter server completed");
  return service->Error;
}

}  // namespace exporter
