// Each thread's own instances of the three record files, bound on the
// thread's first call and destroyed when the thread ends.
#pragma once

#include <cstdint>

#include "records/record_file.h"

namespace ampgen {

struct ThreadFiles {
  static constexpr std::int32_t kUnbound = 0;
  static constexpr std::int32_t kBinding = -1;
  static constexpr std::int32_t kBound = 1;

  std::int32_t binding_state = kUnbound;
  records::ThreadInstance<records::AMV> AMV;
  std::uint8_t amv_bound = 0;
  records::ThreadInstance<records::AMN> AMN;
  std::uint8_t amn_bound = 0;
  records::ThreadInstance<records::AMP> AMP;
  std::uint8_t amp_bound = 0;

  // Binds the three instances, in this order, the state saying kBinding
  // until all are bound.
  void Bind();

  ThreadFiles() = default;
  ThreadFiles(const ThreadFiles&) = delete;
  ThreadFiles& operator=(const ThreadFiles&) = delete;
  // The hook that runs when the thread ends: every instance bound in it goes.
  ~ThreadFiles();
};

// The calling thread's instances. A thread that never asks has none, and its
// end destroys nothing.
ThreadFiles& CallingThreadFiles();

}  // namespace ampgen
