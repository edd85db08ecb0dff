#include "orvanta/allocator_tuning.h"

#include <malloc.h>

#include "backend/answer_memory.h"

namespace orvanta {

void tune_allocator_for_large_answers() {
  // Setting them also ends glibc's own adjustment of both.
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(detail::kLargeAnswer));
  (void)::mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
}

}  // namespace orvanta
