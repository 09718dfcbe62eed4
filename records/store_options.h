// How a record store waits for other programs: given to each store by whoever
// opens it (KeyedRecordStore::SetOptions), and by the store to its backend.
#pragma once

#include <string>

namespace records {

// How long an operation waits for another program's lock before it fails,
// unless the store is told otherwise.
inline constexpr int kDefaultLockWaitMs = 10000;

// Told, on the thread that waits, when a file's transaction must wait for
// another program's transaction on the same file to end (files on a server).
class LockWaitListener {
 public:
  virtual ~LockWaitListener() = default;
  // `name` is the file's; `holder` says who holds it ("ampgen de clerk en 10.0.0.7").
  virtual void Waiting(const std::string& name, const std::string& holder) = 0;
};

struct StoreOptions {
  int lock_wait_ms = kDefaultLockWaitMs;
  LockWaitListener* lock_waits = nullptr;  // none is told when null
};

}  // namespace records
