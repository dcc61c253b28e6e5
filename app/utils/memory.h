#pragma once
// Handing freed memory back to the system after large transient allocations (decoder states).

namespace tivro::utils {

void release_memory_to_os();

}  // namespace tivro::utils
