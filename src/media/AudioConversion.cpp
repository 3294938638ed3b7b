#include "media/AudioConversion.h"

#include "media/AudioFile.h"
#include "media/MediaErrors.h"
#include "media/Mono16kConverter.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace talvoro::media {
namespace {

constexpr std::size_t kBlockFrames = 4096;

// The container for a destination, by its extension; 0 when none fits.
int containerFor(const std::filesystem::path& destination) {
    std::string ext = destination.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav" || ext == ".wave") return SF_FORMAT_WAV;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return SF_FORMAT_AIFF;
    if (ext == ".caf") return SF_FORMAT_CAF;
    if (ext == ".flac") return SF_FORMAT_FLAC;
    if (ext == ".au" || ext == ".snd") return SF_FORMAT_AU;
    if (ext == ".w64") return SF_FORMAT_W64;
    return 0;
}

struct SndfileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

AudioConversionError::AudioConversionError(Case errorCase)
    // The case carries no sentence of its own; this is the generic wording
    // shown for such failures.
    : Error("The operation couldn’t be completed. (TalvoroAudio.AudioConversionError error 0.)",
            "couldNotCreateConverter"),
      case_(errorCase) {}

namespace AudioConversion {

void convertToMono16k(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // The reader averages the channels, resamples and flushes the tail; its
    // open failures (missing, unreadable, no audio) pass on unchanged.
    std::unique_ptr<AudioFileReader> reader;
    try {
        reader = std::make_unique<AudioFileReader>(source, AudioFileReader::Output::Mono16k);
    } catch (const ResamplerError&) {
        throw AudioConversionError(AudioConversionError::Case::couldNotCreateConverter);
    }

    const int container = containerFor(destination);
    if (container == 0) throw errors::cannotCreate(destination, "no audio container for its extension");
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = container | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info)) throw AudioConversionError(AudioConversionError::Case::couldNotCreateConverter);
    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(destination.c_str(), SFM_WRITE, &info));
    if (!file) throw errors::cannotCreate(destination, sf_strerror(nullptr));
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);

    std::vector<float> block(kBlockFrames);
    // A read failure in mid-file is thrown by the reader, never taken for the
    // end: a shorter file must not pass for the whole recording.
    while (const std::size_t got = reader->read(block.data(), kBlockFrames)) {
        const auto wanted = static_cast<sf_count_t>(got);
        if (sf_writef_float(file.get(), block.data(), wanted) != wanted)
            throw errors::writeFailed(destination, sf_strerror(file.get()));
    }
    if (sf_close(file.release()) != 0) throw errors::writeFailed(destination, "closing failed");
}

} // namespace AudioConversion

} // namespace talvoro::media
