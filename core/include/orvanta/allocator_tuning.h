// How the program has the C library's allocator treat the register's answers.
//
// An answer of the register may hold up to 4 MiB and is read on a thread of its own; glibc would
// keep what such an answer used in that thread's memory pool long after it was freed, so a
// register that served a few huge or endless answers would leave the process holding tens of MB
// for good. The thresholds below hold for the whole process, so the core library never sets them
// itself: the program that owns the process does, and so do the benchmarks that measure the node
// as the program runs it.
#pragma once

namespace orvanta {

// Fixes glibc's allocation thresholds for the whole process: a block of 1 MiB or more (no honest
// answer is that large: a page is about 50 KB, a chunk about 350 KB) is mapped on its own and goes
// back to the system when freed, and a pool hands back the free memory above its top once that
// exceeds 2 MiB. glibc would otherwise raise both after the first large block is freed, up to
// 32 MiB and 64 MiB, and keep everything below them in the pool of the thread that freed it.
// Call once at the start of the program; the thresholds hold for every thread from then on.
void tune_allocator_for_large_answers();

}  // namespace orvanta
