#include "app/utils/memory.h"

#include <malloc.h>

namespace tivro::utils {

void release_memory_to_os() {
  malloc_trim(0);
}

}  // namespace tivro::utils
