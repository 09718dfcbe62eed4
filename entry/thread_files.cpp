#include "entry/thread_files.h"

namespace ampgen {

ThreadFiles::~ThreadFiles() {
  if (amv_bound != 0) AMV.Destroy();
  if (amn_bound != 0) AMN.Destroy();
  if (amp_bound != 0) AMP.Destroy();
}

ThreadFiles& CallingThreadFiles() {
  // Constructed on a thread's first call, destroyed when that thread ends.
  static thread_local ThreadFiles files;
  return files;
}

}  // namespace ampgen
