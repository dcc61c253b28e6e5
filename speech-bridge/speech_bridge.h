/* libSpeechBridge: on-device speech recognition as plain C functions.
 *
 * Conventions shared by every family:
 * - Input texts are NUL-terminated UTF-8; NULL or invalid UTF-8 counts as absent.
 * - Result texts are JSON, allocated with malloc; release them with any *_string_free function.
 * - Handles carry one owned reference; release them with the family's *_free function.
 * - The last argument of a fallible call is an error out-parameter (may be NULL). On failure any
 *   text already stored there is freed and a malloc'd description is stored; on success it is left
 *   untouched. Set it to NULL before each call.
 * - Calls block the calling thread until the work is done: call from a worker thread. */
#ifndef TIVRO_SPEECH_BRIDGE_H
#define TIVRO_SPEECH_BRIDGE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define SPEECH_BRIDGE_EXPORT __attribute__((visibility("default")))
#else
#define SPEECH_BRIDGE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Parakeet offline transcription. */
SPEECH_BRIDGE_EXPORT bool parakeet_offline_supported(void);
SPEECH_BRIDGE_EXPORT void* parakeet_offline_create(const char* model_id, int32_t compute_units, char** error);
SPEECH_BRIDGE_EXPORT bool parakeet_offline_reset(void* handle, char** error);
SPEECH_BRIDGE_EXPORT bool parakeet_offline_set_vocabulary(void* handle, const char* vocabulary_path,
                                                          char** error);
/* source 1 = system audio, anything else = microphone (a log label only). */
SPEECH_BRIDGE_EXPORT char* parakeet_offline_transcribe(void* handle, const float* samples, intptr_t count,
                                                       int32_t sample_rate, int32_t source, char** error);
SPEECH_BRIDGE_EXPORT void parakeet_offline_string_free(char* text);
SPEECH_BRIDGE_EXPORT void parakeet_offline_free(void* handle);

/* Nemotron: whole buffers and a live stream on one context. */
SPEECH_BRIDGE_EXPORT bool nemotron_offline_supported(void);
SPEECH_BRIDGE_EXPORT void* nemotron_offline_create(const char* model_id, int32_t compute_units, char** error);
SPEECH_BRIDGE_EXPORT char* nemotron_offline_transcribe(void* handle, const float* samples, intptr_t count,
                                                       int32_t sample_rate, const char* language_hint,
                                                       char** error);
SPEECH_BRIDGE_EXPORT bool nemotron_offline_reset(void* handle, char** error);
SPEECH_BRIDGE_EXPORT bool nemotron_stream_begin(void* handle, int32_t sample_rate, const char* language_hint,
                                                char** error);
SPEECH_BRIDGE_EXPORT bool nemotron_stream_push_samples(void* handle, const float* samples, intptr_t count,
                                                       int32_t sample_rate, char** error);
SPEECH_BRIDGE_EXPORT char* nemotron_stream_finish(void* handle, int32_t sample_rate, char** error);
SPEECH_BRIDGE_EXPORT bool nemotron_stream_cancel(void* handle, char** error);
SPEECH_BRIDGE_EXPORT void nemotron_offline_string_free(char* text);
SPEECH_BRIDGE_EXPORT void nemotron_offline_free(void* handle);

/* Mandarin CTC: results are {"text": ...}; release them with parakeet_offline_string_free. */
SPEECH_BRIDGE_EXPORT bool parakeet_ctc_supported(void);
SPEECH_BRIDGE_EXPORT void* parakeet_ctc_create(const char* model_id, int32_t compute_units, char** error);
SPEECH_BRIDGE_EXPORT char* parakeet_ctc_transcribe(void* handle, const float* samples, intptr_t count,
                                                   char** error);
SPEECH_BRIDGE_EXPORT void parakeet_ctc_free(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* TIVRO_SPEECH_BRIDGE_H */
