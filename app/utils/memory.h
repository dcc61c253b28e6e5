#pragma once
// Gives memory the allocator holds but no longer uses back to the system, right after a large native
// resource (a speech model, a decoder, a server's state) has been dropped.

namespace tivro::utils::memory {

void release_memory_to_os();

}  // namespace tivro::utils::memory
