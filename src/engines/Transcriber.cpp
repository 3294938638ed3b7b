#include "engines/Transcriber.h"

#include "core/SharedWait.h"
#include "core/ThreadStart.h"
#include "whisper/RecognizerErrors.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

namespace talvoro::engines {
namespace {

// Decodes the code point that starts at `i`; nothing for a malformed sequence.
std::optional<char32_t> codePointAt(std::string_view text, std::size_t i, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    std::size_t count = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (count == 0 || i + count > text.size()) return std::nullopt;
    char32_t value = count == 1 ? lead : count == 2 ? (lead & 0x1F) : count == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < count; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    length = count;
    return value;
}

// The code point that ends just before `end`.
std::optional<char32_t> codePointBefore(std::string_view text, std::size_t end, std::size_t& length) {
    std::size_t start = end;
    while (start > 0 && end - start < 4) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
    }
    std::size_t decoded = 0;
    auto value = codePointAt(text, start, decoded);
    if (!value || start + decoded != end) return std::nullopt;
    length = decoded;
    return value;
}

// Horizontal white space: the character tabulation and the space separators
// (general category Zs), which are these since Unicode 6.3.
bool isHorizontalSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

bool isDoubleQuotationMark(char32_t c) {
    return c == 0x22 || c == 0x201C || c == 0x201D || c == 0x201E || c == 0x201F || c == 0xAB || c == 0xBB;
}

std::string_view trimmed(std::string_view text, bool (*drop)(char32_t)) {
    std::size_t length = 0;
    while (!text.empty()) {
        auto c = codePointAt(text, 0, length);
        if (!c || !drop(*c)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        auto c = codePointBefore(text, text.size(), length);
        if (!c || !drop(*c)) break;
        text.remove_suffix(length);
    }
    return text;
}

constexpr std::array<std::string_view, 100> kWhisperLanguageCodes = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl", "ar", "sv", "it", "id",
    "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro", "da", "hu", "ta", "no", "th", "ur", "hr", "bg",
    "lt", "la", "mi", "ml", "cy", "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br",
    "eu", "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km", "sn", "yo", "so",
    "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo", "uz", "fo", "ht", "ps", "tk", "nn", "mt",
    "sa", "lb", "my", "bo", "tl", "mg", "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

} // namespace

TranscriberError TranscriberError::unsupportedLanguage(const std::string& code) {
    return TranscriberError("The language \"" + code + "\" is not supported.", "unsupportedLanguage(code: \"" + code + "\")");
}

Transcriber::Transcriber(RecognizerLoader loader, std::size_t residentTierLimit)
    : loader_(std::move(loader)), residentTierLimit_(std::max<std::size_t>(1, residentTierLimit)) {}

std::string Transcriber::strippingSpecialTokens(std::string text) {
    // Kept characters move down over removed tokens; nothing before the first
    // "<|" can change.
    std::size_t i = text.find("<|");
    if (i == std::string::npos) return text;
    std::size_t kept = i;
    while (i < text.size()) {
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '|') {
            std::size_t j = i + 2;
            while (j < text.size() && text[j] != '|' && text[j] != '<' && text[j] != '>') ++j;
            if (j + 1 < text.size() && text[j] == '|' && text[j + 1] == '>') {
                i = j + 2;
                continue;
            }
        }
        text[kept++] = text[i++];
    }
    text.resize(kept);
    return text;
}

std::string Transcriber::cleanSegmentText(std::string text) {
    std::string stripped = strippingSpecialTokens(std::move(text));
    std::string_view view = trimmed(stripped, isHorizontalSpace);
    view = trimmed(view, isDoubleQuotationMark);
    view = trimmed(view, isHorizontalSpace);
    // Trimmed in place: a stored segment may be megabytes long.
    const auto begin = static_cast<std::size_t>(view.data() - stripped.data());
    stripped.erase(begin + view.size());
    stripped.erase(0, begin);
    return stripped;
}

bool Transcriber::isWhisperLanguageCode(std::string_view code) {
    return std::find(kWhisperLanguageCodes.begin(), kWhisperLanguageCodes.end(), code) != kWhisperLanguageCodes.end();
}

std::optional<std::string> Transcriber::recognizerLanguage(const std::optional<std::string>& language) {
    if (!language || language->empty() || *language == "auto") return std::nullopt;
    // An unknown code must fail, never fall back to a language silently.
    if (!isWhisperLanguageCode(*language)) throw TranscriberError::unsupportedLanguage(*language);
    return language;
}

void Transcriber::prepareModel(models::WhisperModelTier tier) { model(tier); }

std::vector<Segment> Transcriber::transcribe(const std::filesystem::path& audioPath, models::WhisperModelTier tier,
                                             const std::optional<std::string>& language, const std::string& speaker,
                                             std::stop_token stop) {
    const std::optional<std::string> code = recognizerLanguage(language);
    Box box = model(tier, stop);
    if (code && !box->kit->isLanguageSupported(*code)) throw TranscriberError::unsupportedLanguage(*code);
    std::vector<whisper::RecognizedSegment> recognized = box->kit->transcribeFile(audioPath, code, stop);
    std::vector<Segment> segments;
    segments.reserve(recognized.size());
    for (whisper::RecognizedSegment& piece : recognized) {
        std::string text = cleanSegmentText(std::move(piece.text));
        if (text.empty()) continue;
        Segment segment;
        // Widened exactly: the 32-bit value, not a rounded decimal.
        segment.start = static_cast<double>(piece.start);
        segment.end = static_cast<double>(piece.end);
        segment.text = std::move(text);
        segment.speaker = speaker;
        segments.push_back(std::move(segment));
    }
    return segments;
}

std::vector<models::WhisperModelTier> Transcriber::residentTiers() const {
    std::lock_guard guard(lock_);
    std::vector<models::WhisperModelTier> tiers;
    for (const auto& [tier, box] : loadedModels_) tiers.push_back(tier);
    return tiers;
}

void Transcriber::evictIdleTiersLocked(std::size_t limit, models::WhisperModelTier loading) {
    while (loadedModels_.size() + loadTasks_.size() > limit) {
        bool evicted = false;
        for (auto it = recentUse_.rbegin(); it != recentUse_.rend(); ++it) {
            auto found = loadedModels_.find(*it);
            // Idle: no transcription holds the box, only this cache does.
            if (*it == loading || found == loadedModels_.end() || found->second.use_count() > 1) continue;
            loadedModels_.erase(found);
            recentUse_.erase(std::next(it).base());
            evicted = true;
            break;
        }
        if (!evicted) return;
    }
}

void Transcriber::settleFinishedLoadLocked(models::WhisperModelTier tier) {
    auto running = loadTasks_.find(tier);
    if (running == loadTasks_.end() || running->second.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    try {
        loadedModels_[tier] = std::make_shared<const ModelBox>(ModelBox{running->second.get()});
        recentUse_.remove(tier);
        recentUse_.push_front(tier);
    } catch (...) {
        // Nothing of a failed load is remembered: the next call loads afresh.
    }
    loadTasks_.erase(running);
    evictIdleTiersLocked(residentTierLimit_, tier);
}

Transcriber::Box Transcriber::model(models::WhisperModelTier tier, std::stop_token stop) {
    std::shared_future<std::shared_ptr<const SpeechRecognizer>> task;
    std::function<void()> load;
    {
        std::lock_guard guard(lock_);
        settleFinishedLoadLocked(tier);
        if (auto found = loadedModels_.find(tier); found != loadedModels_.end()) {
            recentUse_.remove(tier);
            recentUse_.push_front(tier);
            return found->second;
        }
        if (auto running = loadTasks_.find(tier); running != loadTasks_.end()) {
            task = running->second;
        } else {
            // The load runs on a thread of its own so that every caller, the
            // one that started it included, can stop waiting while the others
            // still get the model; a finished load is taken over by whichever
            // call comes next, even when every waiting caller has left.
            auto promise = std::make_shared<std::promise<std::shared_ptr<const SpeechRecognizer>>>();
            task = promise->get_future().share();
            loadTasks_.emplace(tier, task);
            // Make room before the new weights arrive.
            evictIdleTiersLocked(residentTierLimit_, tier);
            load = [loader = loader_, tier, promise] {
                try {
                    auto recognizer = loader(tier);
                    if (!recognizer) throw std::logic_error("the recognizer loader returned nothing");
                    promise->set_value(std::move(recognizer));
                } catch (...) {
                    promise->set_exception(std::current_exception());
                }
            };
        }
    }
    // Started outside the lock: where the system refuses a thread, this
    // caller loads the model itself, and others meanwhile wait on the task.
    if (load) runDetachedOrHere(std::move(load));
    // Only one task per tier is ever in the map, so once this one is ready
    // it is the one to settle.
    const auto settle = [&] {
        std::lock_guard guard(lock_);
        settleFinishedLoadLocked(tier);
        auto found = loadedModels_.find(tier);
        return found != loadedModels_.end() ? found->second : nullptr;
    };
    try {
        auto recognizer = awaitShared(task, stop, Cancelled::Work::transcription);
        if (Box box = settle()) return box;
        // Evicted again before this caller woke: it keeps its own box.
        return std::make_shared<const ModelBox>(ModelBox{std::move(recognizer)});
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        settle();
        throw;
    }
}

} // namespace talvoro::engines
