/*
 * Gives backends a whole-file insert made of single Inserts, and keeps the lock timeout and the
 * wait listener for the whole process, in atomics that any thread may set or read.
 */
#include "records/store_backend.h"

#include <atomic>

namespace records {
namespace {

std::atomic<int> g_busy_timeout_ms{10000};
std::atomic<LockWaitListener*> g_lock_wait_listener{nullptr};

}  // namespace

Status StoreBackend::InsertAll(RowFeed& feed) {
  while (feed.Next()) {
    std::int64_t seq = 0;
    if (Status status = Insert(feed.row(), seq); !status.ok()) return status;
  }
  // Also reached when the feed failed to make a row; the feed keeps that reason.
  return Status::Ok();
}

void StoreBackend::SetBusyTimeout(int milliseconds) { g_busy_timeout_ms.store(milliseconds); }
int StoreBackend::BusyTimeout() { return g_busy_timeout_ms.load(); }
void SetLockWaitListener(LockWaitListener* listener) { g_lock_wait_listener.store(listener); }
LockWaitListener* LockWaitListenerNow() { return g_lock_wait_listener.load(); }

}  // namespace records
