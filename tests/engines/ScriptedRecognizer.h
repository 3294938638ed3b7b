#pragma once
// Recognizers and loaders whose behaviour a test writes down, so the
// transcriber and the pipeline can be driven without a model.
#include "engines/SpeechRecognizer.h"
#include "core/Error.h"

#include "Gates.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace talvoro::test {

class ScriptedRecognizer : public engines::SpeechRecognizer {
public:
    // What every call returns, unless the file's name has its own entry.
    std::vector<whisper::RecognizedSegment> pieces;
    std::map<std::string, std::vector<whisper::RecognizedSegment>> piecesByFile;
    // Codes the "model" lacks.
    std::set<std::string> unsupported;
    // Each call waits until this many calls are inside at once (0: no wait).
    int rendezvous = 0;
    // The first call waits at the gate named by firstCallGate.
    bool holdFirstCall = false;
    static constexpr const char* firstCallGate = "first call";
    mutable test::Gates gates;

    mutable std::atomic<int> peakConcurrency{0};

    std::vector<whisper::RecognizedSegment> transcribeFile(const std::filesystem::path& audio,
                                                           const std::optional<std::string>& language,
                                                           std::stop_token stop) const override;
    bool isLanguageSupported(std::string_view code) const override { return !unsupported.count(std::string(code)); }

    std::vector<std::optional<std::string>> languages() const;
    std::vector<std::filesystem::path> files() const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable int active_ = 0;
    mutable bool held_ = false;
    mutable std::vector<std::optional<std::string>> languages_;
    mutable std::vector<std::filesystem::path> files_;
};

engines::RecognizerLoader loaderOf(std::shared_ptr<const engines::SpeechRecognizer> recognizer);

// A loader whose loads wait at a gate until the test opens it; it counts its
// loads and can fail.
class GatedLoader {
public:
    std::atomic<int> loads{0};
    std::optional<std::string> failWith;

    bool waitUntilEntered() const { return gates_.waitUntilReached(gate); }
    void open() { gates_.open(gate); }
    engines::RecognizerLoader loader();

private:
    static constexpr const char* gate = "load";
    test::Gates gates_;
};

} // namespace talvoro::test
