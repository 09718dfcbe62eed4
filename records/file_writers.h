// Who could have written a file. A file that another program put beside a
// record file, or in its place, is used only when its owner could have
// written the record file itself: SQLite rolls a journal found beside a file
// back into it whoever made the journal, and a copy put back takes the
// file's place. Whoever may write the directory could otherwise change a
// file they may not write.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/files/file_system.h"
#include "records/status.h"

namespace records {

// Whether `user` could write the file (or make files in the directory) at
// `path`, whose status is `st`, as the system decides: its owner (who may
// always give themselves the right), the superuser, a user or a group its
// access list lets write, a member of its group (by primary group or any
// other) when its group may write, and anyone when everyone may.
bool CouldWrite(uid_t user, const std::string& path, const platform::files::FileStatus& st);

// Whether the user is in the group, as their own or as another of theirs.
bool MemberOf(uid_t user, gid_t group);

// The user's name, or the number when the system knows none.
std::string UserName(uid_t user);

// Why the file at `path` is not to be used for `target` (whose status is
// `target_st`): it is a link, or not a plain file, or its owner could not
// have written `target`. Ok when it may be used, and when there is none.
Status CheckWrittenByAWriterOf(const std::string& path, const std::string& target,
                               const platform::files::FileStatus& target_st);
// The same for the file whose status is `st`, as read from a descriptor open
// on it: what a name named a moment ago may not be what was opened.
Status CheckWrittenByAWriterOf(const std::string& path, const platform::files::FileStatus& st,
                               const std::string& target, const platform::files::FileStatus& target_st);

}  // namespace records
