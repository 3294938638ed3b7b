#include "TrackSamples.h"

#include "media/AudioFile.h"

#include <QDebug>
#include <QProcess>

namespace talvoro::test {

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    const bool ok = tool.waitForFinished(60000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    if (!ok) qWarning().noquote() << program << "failed:" << tool.errorString() << tool.readAll();
    return ok;
}

std::vector<float> trackSamples(const std::filesystem::path& path)
{
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
    const auto channels = static_cast<std::size_t>(reader.format().channels);
    std::vector<float> all, block(4096 * channels);
    while (const std::size_t got = reader.read(block.data(), 4096))
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * channels));
    return all;
}

} // namespace talvoro::test
