#pragma once
// Turns one audio file into transcript segments with a tier's recognizer.
// Each tier is downloaded and loaded once, shared by every caller that asks
// while the load runs; a failed load leaves nothing behind and the next call
// retries. Loaded tiers stay until memory is needed for another: loading a
// tier evicts the least recently used idle tiers beyond the resident limit.
//
// Threads: every method may be called from any thread at once. Loads and
// transcriptions run outside the internal lock, so a transcription with a
// loaded tier proceeds while another tier loads, and two transcriptions may
// use one recognizer together.
#include "core/Error.h"
#include "core/Segment.h"
#include "engines/SpeechRecognizer.h"
#include "models/WhisperModelTier.h"

#include <cstddef>
#include <filesystem>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::engines {

// unsupportedLanguage(code: "xx"): a language that is no Whisper language.
class TranscriberError : public Error {
public:
    using Error::Error;
    static TranscriberError unsupportedLanguage(const std::string& code);
};

// The loader the programs use: models::ModelStore::download, then the Whisper
// recognizer from that folder.
RecognizerLoader whisperRecognizerLoader();

class Transcriber {
public:
    // Two resident tiers keep a switch between two sizes cheap while
    // bounding memory: the large tiers take several gigabytes each.
    static constexpr std::size_t defaultResidentTierLimit = 2;

    explicit Transcriber(RecognizerLoader loader = whisperRecognizerLoader(),
                         std::size_t residentTierLimit = defaultResidentTierLimit);

    // Downloads (when needed) and loads the tier; throws the load's error.
    void prepareModel(models::WhisperModelTier tier);

    // Segments of the file, every one carrying `speaker`, in the recognizer's
    // order, texts cleaned, empty ones dropped. `language`: nothing, "" or
    // "auto" detect the language; anything else must be a Whisper language
    // code (else TranscriberError unsupportedLanguage, before any load).
    std::vector<Segment> transcribe(const std::filesystem::path& audioPath, models::WhisperModelTier tier,
                                    const std::optional<std::string>& language, const std::string& speaker,
                                    std::stop_token stop = {});

    // Special tokens removed, then horizontal white space (Unicode Zs and
    // tab, never line breaks), the double quotation marks
    // " “ ” „ ‟ « » and white space again trimmed at both ends. Done in the
    // given text's own storage: a stored segment may be megabytes long.
    static std::string cleanSegmentText(std::string text);
    // Every "<|...|>" token (no '|', '<' or '>' inside) removed, nothing else.
    static std::string strippingSpecialTokens(std::string text);
    // The language to hand to the recognizer: nothing for detection.
    static std::optional<std::string> recognizerLanguage(const std::optional<std::string>& language);
    // Whether `code` is one of Whisper's language codes ("en", "de", "yue").
    static bool isWhisperLanguageCode(std::string_view code);

    // Tiers loaded now (for tests and diagnostics).
    std::vector<models::WhisperModelTier> residentTiers() const;

private:
    struct ModelBox {
        std::shared_ptr<const SpeechRecognizer> kit;
    };
    using Box = std::shared_ptr<const ModelBox>;

    // The tier's model, loading it when needed (one load per tier at a time,
    // shared by every caller); a stop request ends this caller's wait with
    // Cancelled and leaves the load running.
    Box model(models::WhisperModelTier tier, std::stop_token stop = {});
    // Moves a finished load of the tier into the cache (or forgets a failed one).
    void settleFinishedLoadLocked(models::WhisperModelTier tier);
    void evictIdleTiersLocked(std::size_t keep, models::WhisperModelTier loading);

    RecognizerLoader loader_;
    std::size_t residentTierLimit_;
    mutable std::mutex lock_;
    std::map<models::WhisperModelTier, Box> loadedModels_;
    // A load hands out the recognizer, not a Box: its shared state keeps a
    // copy alive until the loading thread has ended, and a Box held there
    // would look busy to the eviction.
    std::map<models::WhisperModelTier, std::shared_future<std::shared_ptr<const SpeechRecognizer>>> loadTasks_;
    std::list<models::WhisperModelTier> recentUse_;  // most recent first
};

} // namespace talvoro::engines
