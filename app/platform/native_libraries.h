#pragma once
// Loads the program's native libraries with dlopen from its library folder and resolves every export
// into a function table. A missing library or symbol makes that library unavailable (with the
// reason); nothing else in the program calls dlsym. Strings the libraries return are released with
// their own *_string_free.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/expected.h"

namespace tivro::platform {

// MissingLibrary: the library file cannot be loaded. MissingSymbol: it lacks an export the program
// binds.
enum class NativeLibraryErrorKind { MissingLibrary, MissingSymbol };
using NativeLibraryError = core::Error<NativeLibraryErrorKind>;

// The speech bridge's exports the program binds.
struct SpeechBridgeApi {
  bool (*parakeet_offline_supported)() = nullptr;
  void* (*parakeet_offline_create)(const char*, std::int32_t, char**) = nullptr;
  bool (*parakeet_offline_reset)(void*, char**) = nullptr;
  bool (*parakeet_offline_set_vocabulary)(void*, const char*, char**) = nullptr;
  char* (*parakeet_offline_transcribe)(void*, const float*, std::intptr_t, std::int32_t, std::int32_t,
                                       char**) = nullptr;
  void (*parakeet_offline_string_free)(char*) = nullptr;
  void (*parakeet_offline_free)(void*) = nullptr;

  // The Nemotron family.
  bool (*nemotron_offline_supported)() = nullptr;
  void* (*nemotron_offline_create)(const char*, std::int32_t, char**) = nullptr;
  char* (*nemotron_offline_transcribe)(void*, const float*, std::intptr_t, std::int32_t, const char*,
                                       char**) = nullptr;
  bool (*nemotron_offline_reset)(void*, char**) = nullptr;
  bool (*nemotron_stream_begin)(void*, std::int32_t, const char*, char**) = nullptr;
  bool (*nemotron_stream_push_samples)(void*, const float*, std::intptr_t, std::int32_t, char**) = nullptr;
  char* (*nemotron_stream_finish)(void*, std::int32_t, char**) = nullptr;
  bool (*nemotron_stream_cancel)(void*, char**) = nullptr;
  void (*nemotron_offline_string_free)(char*) = nullptr;
  void (*nemotron_offline_free)(void*) = nullptr;

  // Mandarin CTC (results are released with parakeet_offline_string_free).
  bool (*parakeet_ctc_supported)() = nullptr;
  void* (*parakeet_ctc_create)(const char*, std::int32_t, char**) = nullptr;
  char* (*parakeet_ctc_transcribe)(void*, const float*, std::intptr_t, char**) = nullptr;
  void (*parakeet_ctc_free)(void*) = nullptr;
};

// An open library; closed when the last holder lets go.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  void* handle() const { return handle_; }

 private:
  void* handle_;
};

struct SpeechBridgeLibrary {
  std::shared_ptr<LoadedLibrary> library;
  SpeechBridgeApi api;
};

class NativeLibraries {
 public:
  // `folder`: where the libraries lie; by default the "lib" folder beside the executable's folder.
  explicit NativeLibraries(std::filesystem::path folder = default_library_folder());

  static std::filesystem::path default_library_folder();
  const std::filesystem::path& folder() const { return folder_; }

  // The speech bridge, or why it is unavailable.
  [[nodiscard]] std::expected<SpeechBridgeLibrary, NativeLibraryError> speech_bridge() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace tivro::platform
