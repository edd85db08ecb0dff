// The memory that large answers leave behind. An answer of the register may hold up to 4 MiB and
// is read on a thread of its own; glibc would keep what such an answer used in that thread's
// memory pool long after it was freed, so a register that served a few huge or endless answers
// would leave the process holding tens of MB for good.
#pragma once

#include <cstddef>

namespace orvanta::detail {

// An answer at least this large is no honest one: a page is about 50 KB, a chunk about 350 KB.
inline constexpr std::size_t kLargeAnswer = 1024 * 1024;

// Fixes glibc's allocation thresholds for the whole process: a block of kLargeAnswer or more is
// mapped on its own and goes back to the system when freed, and a pool hands back the free memory
// above its top once that exceeds 2 MiB. glibc would otherwise raise both after the first large
// block is freed, up to 32 MiB and 64 MiB, and keep everything below them in the pool of the
// thread that freed it. Called once by the HTTPS client of the process when it is made; any
// thread.
void keep_large_answers_out_of_pools();

// Hands free memory back to the system once a read whose answer was large has let go of all it
// built (the free pages inside every pool, which the thresholds above do not reach). Make one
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
