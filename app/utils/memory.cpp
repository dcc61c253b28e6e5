#include "app/utils/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tivro::utils::memory {

void release_memory_to_os() {
#if defined(__GLIBC__)
  // Returns free pages of every arena, not only the top of the heap.
  malloc_trim(0);
#endif
}

}  // namespace tivro::utils::memory
