/*
 * Adapts one Transcriber and one Diarizer to the PipelineEngines interface by forwarding each call
 * unchanged. makePipelineEngines wraps the two shared pointers in this private implementation, so
 * the pipeline and any other holder use the same engine instances and share their loaded models.
 */
#include "engines/PipelineEngines.h"

#include "engines/Diarizer.h"
#include "engines/Transcriber.h"

namespace talvoro::engines {
namespace {

class DefaultPipelineEngines : public PipelineEngines {
public:
    DefaultPipelineEngines(std::shared_ptr<Transcriber> transcriber, std::shared_ptr<Diarizer> diarizer)
        : transcriber_(std::move(transcriber)), diarizer_(std::move(diarizer)) {}

    std::vector<Segment> transcribe(const std::filesystem::path& audioPath, models::WhisperModelTier tier,
                                    const std::optional<std::string>& language, const std::string& speaker,
                                    std::stop_token stop) override {
        return transcriber_->transcribe(audioPath, tier, language, speaker, stop);
    }
    std::vector<Segment> diarize(const std::filesystem::path& audioPath, std::stop_token stop) override {
        // Audio under one second gives no turns and loads no speaker models. Otherwise the turns
        // come back sorted by start and labelled "Speaker N".
        return diarizer_->diarizedSegments(audioPath, stop);
    }
    void prepareModel(models::WhisperModelTier tier) override { transcriber_->prepareModel(tier); }
    // The returned model set is dropped: the call only downloads and loads the network. No stop
    // token is passed, so it waits for the load to end. Progress reaches this caller only when it
    // starts the load, and a failed load throws here.
    void prepareDiarizer(const models::DownloadProgress& progress) override { diarizer_->loadedModels(progress); }

private:
    std::shared_ptr<Transcriber> transcriber_;
    std::shared_ptr<Diarizer> diarizer_;
};

} // namespace

std::shared_ptr<PipelineEngines> makePipelineEngines(std::shared_ptr<Transcriber> transcriber,
                                                     std::shared_ptr<Diarizer> diarizer) {
    return std::make_shared<DefaultPipelineEngines>(std::move(transcriber), std::move(diarizer));
}

} // namespace talvoro::engines
