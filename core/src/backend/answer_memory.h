// The memory that large answers leave behind. An answer of the register may hold up to 4 MiB and
// is read on a thread of its own; glibc keeps what such an answer used in that thread's memory
// pool long after it was freed. The program's allocator thresholds (orvanta/allocator_tuning.h)
// send the largest blocks back to the system; what they do not reach goes back after the read.
#pragma once

#include <cstddef>

namespace orvanta::detail {

// An answer at least this large is no honest one: a page is about 50 KB, a chunk about 350 KB.
inline constexpr std::size_t kLargeAnswer = 1024 * 1024;

// Hands free memory back to the system once a read whose answer was large has let go of all it
// built (the free pages inside every pool, which the thresholds do not reach). Make one
// before the read, so that it goes after everything the read made; report what the read received
// with `saw`.
class ReleaseAfterLargeAnswer {
 public:
  ReleaseAfterLargeAnswer() = default;
  ReleaseAfterLargeAnswer(const ReleaseAfterLargeAnswer&) = delete;
  ReleaseAfterLargeAnswer& operator=(const ReleaseAfterLargeAnswer&) = delete;
  ~ReleaseAfterLargeAnswer();

  void saw(std::size_t bytes) { large_ = large_ || bytes >= kLargeAnswer; }

 private:
  bool large_ = false;
};

}  // namespace orvanta::detail
