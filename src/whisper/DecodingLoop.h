#pragma once
// The transcription of a file's log-mel windows: 30-s windows advanced by
// seek, a forced prompt, temperature fallback, the silence skip, and the
// segments of each window.
#include "whisper/AcousticModel.h"
#include "whisper/DecodingOptions.h"
#include "whisper/LogMel.h"
#include "whisper/MelWindowSource.h"
#include "whisper/RecognizedSegment.h"
#include "whisper/Tokenizer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace talvoro::whisper {

// The language token to force, or nullopt to detect it. Throws
// UnsupportedLanguageError for a code the tokenizer has no token for.
std::optional<std::int32_t> resolveLanguage(const Tokenizer& tokenizer, const std::optional<std::string>& language);

// Re-entrant: all state lives in this call; model and tokenizer are only read.
// Throws Cancelled when `stop` is requested (checked before every
// window and between tokens), UnsupportedLanguageError for an unknown
// language.
std::vector<RecognizedSegment> decodeMel(const AcousticModel& model, const Tokenizer& tokenizer, MelWindowSource& mel,
                                         const DecodingOptions& options, std::stop_token stop);
// The same over a spectrogram computed whole (which must hold its padding).
std::vector<RecognizedSegment> decodeMel(const AcousticModel& model, const Tokenizer& tokenizer, const MelSpectrogram& mel,
                                         const DecodingOptions& options, std::stop_token stop);

} // namespace talvoro::whisper
