#include "platform/posix/malloc_arenas.h"

#include <malloc.h>

namespace amb {

void use_one_malloc_arena() {
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace amb
