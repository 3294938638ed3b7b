/*
 * transcribeFile records each language and file and counts the calls inside at once. It can wait
 * for a rendezvous or hold the first call at a gate. It then answers from piecesByFile by file
 * name, or from pieces. loaderOf always hands back the one recognizer it was given. GatedLoader's
 * loads each block at its gate, then fail or return a fresh ScriptedRecognizer.
 */
#include "ScriptedRecognizer.h"

namespace talvoro::test {

std::vector<whisper::RecognizedSegment> ScriptedRecognizer::transcribeFile(const std::filesystem::path& audio,
                                                                           const std::optional<std::string>& language,
                                                                           std::stop_token) const {
    std::unique_lock guard(lock_);
    languages_.push_back(language);
    files_.push_back(audio);
    ++active_;
    peakConcurrency = std::max(peakConcurrency.load(), active_);
    changed_.notify_all();
    // Waits without a time limit until enough calls have entered.
    if (rendezvous > 0) changed_.wait(guard, [&] { return peakConcurrency.load() >= rendezvous; });
    if (holdFirstCall && !held_) {
        held_ = true;
        // Unlocks while the call is held so other calls can enter and be counted meanwhile; held_
        // limits this to one call.
        guard.unlock();
        gates.wait(firstCallGate);
        guard.lock();
    }
    --active_;
    if (auto found = piecesByFile.find(audio.filename().string()); found != piecesByFile.end()) return found->second;
    return pieces;
}

std::vector<std::optional<std::string>> ScriptedRecognizer::languages() const {
    std::lock_guard guard(lock_);
    return languages_;
}

std::vector<std::filesystem::path> ScriptedRecognizer::files() const {
    std::lock_guard guard(lock_);
    return files_;
}

engines::RecognizerLoader loaderOf(std::shared_ptr<const engines::SpeechRecognizer> recognizer) {
    return [recognizer](models::WhisperModelTier) { return recognizer; };
}

engines::RecognizerLoader GatedLoader::loader() {
    return [this](models::WhisperModelTier) -> std::shared_ptr<const engines::SpeechRecognizer> {
        ++loads;
        gates_.wait(gate);
        if (failWith) throw Error("scripted load failure", *failWith);
        return std::make_shared<ScriptedRecognizer>();
    };
}

} // namespace talvoro::test
