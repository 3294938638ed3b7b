#include "media/AudioConversion.h"

#include "media/AudioFile.h"
#include "media/MediaErrors.h"
#include "media/Mono16kConverter.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <string>
#include <vector>

namespace talvoro::media {
namespace {

// The umask as the kernel reports it. Reading it with umask(2) means setting
// it, for a moment, for every thread of the process: a file another thread
// creates in that moment gets the wrong mode.
mode_t processUmask()
{
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return 022;
    char line[256];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    std::fclose(status);
    return mode_t(mask & 0777);
}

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
    // Converting a file onto itself would truncate it before reading it.
    struct stat sourceInfo {}, destinationInfo {};
    if (::stat(source.c_str(), &sourceInfo) == 0 && ::stat(destination.c_str(), &destinationInfo) == 0
        && sourceInfo.st_dev == destinationInfo.st_dev && sourceInfo.st_ino == destinationInfo.st_ino)
        throw errors::cannotCreate(destination, "it is the file being converted");
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    info.format = container | SF_FORMAT_PCM_16;
    if (!sf_format_check(&info)) throw AudioConversionError(AudioConversionError::Case::couldNotCreateConverter);

    // Written beside the destination and renamed over it, so an existing
    // destination is replaced only by a finished (or knowingly partial) file.
    std::filesystem::path folder = destination.parent_path();
    if (folder.empty()) folder = ".";
    std::string temporaryName = (folder / ("." + destination.filename().string().substr(0, 200) + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temporaryName.data(), O_CLOEXEC);
    if (fd < 0) throw errors::cannotCreate(destination, std::strerror(errno));
    const std::filesystem::path temporary = temporaryName;
    bool keepTemporary = false;
    struct Cleanup {
        const std::filesystem::path& file;
        bool& keep;
        ~Cleanup() {
            if (!keep) ::unlink(file.c_str());
        }
    } cleanup{temporary, keepTemporary};
    // New files get the usual 0666 less the umask, not mkstemp's 0600.
    ::fchmod(fd, 0666 & ~processUmask());

    std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE));
    if (!file) {
        const int code = errno;
        ::close(fd);
        throw errors::cannotCreate(destination, errors::sndfileReason(sf_strerror(nullptr), code));
    }
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> block(kBlockFrames);
    auto finish = [&] {
        if (sf_close(file.release()) != 0) throw errors::writeFailed(destination, "closing failed");
        if (::rename(temporary.c_str(), destination.c_str()) != 0)
            throw errors::writeFailed(destination, std::strerror(errno));
        keepTemporary = true;
    };
    // A read failure in mid-file is thrown by the reader, never taken for the
    // end: a shorter file must not pass for the whole recording. What was
    // converted until then is kept as the destination.
    for (;;) {
        std::size_t got = 0;
        try {
            got = reader->read(block.data(), kBlockFrames);
        } catch (const MediaError&) {
            finish();
            throw;
        }
        if (got == 0) break;
        const auto wanted = static_cast<sf_count_t>(got);
        if (sf_writef_float(file.get(), block.data(), wanted) != wanted)
            throw errors::writeFailed(destination, errors::sndfileReason(sf_strerror(file.get()), errno));
    }
    finish();
}

} // namespace AudioConversion

} // namespace talvoro::media
