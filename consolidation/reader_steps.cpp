// What both readers do around their records: the pass over the file in
// the order of a key, and the question after each Next.
#include "entry/procedure.h"

namespace ampgen {

bool Procedure::StartReading(records::KeyedRecordStore& file, std::size_t key) {
  file.Clear(records::ClearMode::kLowest);
  if (records::Status set = file.Set(key); !set.ok()) {
    batch_read_status = set;
    return false;
  }
  // Only Next follows until the end: the records are read and checked on a
  // thread of their own while each step writes the one before.
  file.ReadAhead();
  return true;
}

bool Procedure::NextRecord(records::KeyedRecordStore& file) {
  const records::Status next = file.Next();
  if (next.ok()) return true;
  // The end of the file ends it quietly; any other failure is the batch
  // run's to report.
  if (next.code() != records::Status::Code::kEndOfFile) batch_read_status = next;
  return false;
}

}  // namespace ampgen
