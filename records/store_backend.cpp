/*
 * Inserts a feed's rows singly; a feed that fails midway still yields Ok.
 */
#include "records/store_backend.h"

namespace records {

Status StoreBackend::InsertAll(RowFeed& feed) {
  while (feed.Next()) {
    std::int64_t seq = 0;
    if (Status status = Insert(feed.row(), seq); !status.ok()) return status;
  }
  return Status::Ok();
}

}  // namespace records
