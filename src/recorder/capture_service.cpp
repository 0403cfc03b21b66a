/*
 * Hands callers the replacement capture service if one is set, else the platform's.
 */
#include "recorder/capture_service.h"

#include <atomic>

namespace quorvel {
namespace {

std::atomic<CaptureService*> replacement{nullptr};

}  // namespace

CaptureService& ActiveCaptureService() {
  // Loaded once, so a concurrent reset to null cannot fall between the test and the dereference.
  CaptureService* service = replacement.load(std::memory_order_acquire);
  return service != nullptr ? *service : PlatformCaptureService();
}

void SetCaptureServiceForTesting(CaptureService* service) {
  replacement.store(service, std::memory_order_release);
}

}  // namespace quorvel
