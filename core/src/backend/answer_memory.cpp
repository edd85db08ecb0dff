#include "backend/answer_memory.h"

#include <malloc.h>

namespace orvanta::detail {

void keep_large_answers_out_of_pools() {
  // Setting them also ends glibc's own adjustment of both.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeAnswer));
  (void)::mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
}

ReleaseAfterLargeAnswer::~ReleaseAfterLargeAnswer() {
  if (large_) (void)::malloc_trim(0);
}

}  // namespace orvanta::detail
