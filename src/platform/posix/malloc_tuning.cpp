#include "platform/posix/malloc_tuning.h"

#include <malloc.h>

namespace amb {

void tune_malloc() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 1);
#endif
  // Setting either threshold also turns off glibc's moving of both.
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace amb
