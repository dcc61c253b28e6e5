#include "app/platform/native_libraries.h"

#include <dlfcn.h>

#include "core/log.h"

namespace tivro::platform {

namespace {

template <class F>
bool resolve(void* handle, const char* name, F& slot, std::string& missing) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    missing = name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

LoadedLibrary::~LoadedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

NativeLibraries::NativeLibraries(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path NativeLibraries::default_library_folder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "lib";
  return exe.parent_path().parent_path() / "lib";
}

std::expected<SpeechBridgeLibrary, NativeLibraryError> NativeLibraries::speech_bridge() const {
  const auto path = folder_ / "libSpeechBridge.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    std::string message =
        "speech bridge unavailable: " + std::string(reason != nullptr ? reason : path.string());
    core::log::get("tivro::platform::native_libraries")->warn("{}", message);
    return core::fail(NativeLibraryErrorKind::MissingLibrary, std::move(message));
  }
  SpeechBridgeLibrary lib{std::make_shared<LoadedLibrary>(handle), {}};
  auto& api = lib.api;
  std::string missing;
  const bool ok =
      resolve(handle, "parakeet_offline_supported", api.parakeet_offline_supported, missing) &&
      resolve(handle, "parakeet_offline_create", api.parakeet_offline_create, missing) &&
      resolve(handle, "parakeet_offline_reset", api.parakeet_offline_reset, missing) &&
      resolve(handle, "parakeet_offline_set_vocabulary", api.parakeet_offline_set_vocabulary, missing) &&
      resolve(handle, "parakeet_offline_transcribe", api.parakeet_offline_transcribe, missing) &&
      resolve(handle, "parakeet_offline_string_free", api.parakeet_offline_string_free, missing) &&
      resolve(handle, "parakeet_offline_free", api.parakeet_offline_free, missing) &&
      resolve(handle, "nemotron_offline_supported", api.nemotron_offline_supported, missing) &&
      resolve(handle, "nemotron_offline_create", api.nemotron_offline_create, missing) &&
      resolve(handle, "nemotron_offline_transcribe", api.nemotron_offline_transcribe, missing) &&
      resolve(handle, "nemotron_offline_reset", api.nemotron_offline_reset, missing) &&
      resolve(handle, "nemotron_stream_begin", api.nemotron_stream_begin, missing) &&
      resolve(handle, "nemotron_stream_push_samples", api.nemotron_stream_push_samples, missing) &&
      resolve(handle, "nemotron_stream_finish", api.nemotron_stream_finish, missing) &&
      resolve(handle, "nemotron_stream_cancel", api.nemotron_stream_cancel, missing) &&
      resolve(handle, "nemotron_offline_string_free", api.nemotron_offline_string_free, missing) &&
      resolve(handle, "nemotron_offline_free", api.nemotron_offline_free, missing) &&
      resolve(handle, "parakeet_ctc_supported", api.parakeet_ctc_supported, missing) &&
      resolve(handle, "parakeet_ctc_create", api.parakeet_ctc_create, missing) &&
      resolve(handle, "parakeet_ctc_transcribe", api.parakeet_ctc_transcribe, missing) &&
      resolve(handle, "parakeet_ctc_free", api.parakeet_ctc_free, missing);
  if (!ok) {
    std::string message = "speech bridge unavailable: missing symbol " + missing;
    core::log::get("tivro::platform::native_libraries")->warn("{}", message);
    return core::fail(NativeLibraryErrorKind::MissingSymbol, std::move(message));
  }
  return lib;
}

}  // namespace tivro::platform
