// The VFS every record file is opened through: SQLite's own, with a check of
// each journal, log and log index at the moment SQLite opens it.
//
// SQLite rolls a hot journal beside a file back into it, and reads a log's
// pages as the file's, whoever made them. It opens them by name, not when the
// file is opened but when a transaction starts, and again later. A check of
// the names before the open (CheckCompanions) therefore races with whoever
// may make names in the directory: a journal linked there and taken away
// again, over and over, is met by SQLite an instant after the check saw none.
//
// So the file checked must be the file opened, by its descriptor. SQLite
// hands no descriptor out, and its unix files keep theirs in a private
// structure. What it does offer is its unix VFS's table of system calls
// (xSetSystemCall): this VFS puts its own `open` there. The journal or log
// (xOpen) and the log index (xShmMap, in which the unix VFS opens the index
// itself) are handed down to SQLite's VFS with the name they are to have
// marked for this thread; the `open` of that name opens it without following
// a link and without blocking, and checks what it opened by fstat: a plain
// file, of someone who could write the record file (CheckWrittenByAWriterOf).
// Otherwise it closes it and fails, and SQLite fails the transaction. Every
// other `open` of the process goes to the unix VFS's own, unchanged.
//
// A journal or a log that reached the VFS's file without passing the check
// (another SQLite that opens them in another way) is closed and refused: the
// check fails closed.
#pragma once

#include <optional>

#include "records/status.h"

namespace records::sqlite {

// The VFS's name for sqlite3_open_v2; it is registered on the first call.
// Nothing when SQLite's VFS is not one that this can check.
const char* CompanionCheckingVfs();

// Why the last journal, log or index refused on this thread was refused,
// forgotten once taken: SQLite itself says only that it could not open it.
std::optional<Status> TakeRefusedCompanion();
// Forgets it, before another file is opened.
void ForgetRefusedCompanion();

}  // namespace records::sqlite
