/*
 * Trims glibc's pools when a read ends, only after a large answer.
 */
#include "backend/answer_memory.h"

#include <malloc.h>

namespace orvanta::detail {

ReleaseAfterLargeAnswer::~ReleaseAfterLargeAnswer() {
  if (large_) (void)::malloc_trim(0);
}

}  // namespace orvanta::detail
