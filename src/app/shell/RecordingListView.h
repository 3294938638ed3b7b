#pragma once
// A plain list of the recordings for the Transcripts tab, shown until the
// full transcript browser takes the tab's place.
#include <QListWidget>

namespace talvoro {

class TranscriptViewModel;

class RecordingListView : public QListWidget {
    Q_OBJECT
public:
    explicit RecordingListView(TranscriptViewModel& transcripts, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reload();
    void showSelection();

    TranscriptViewModel& transcripts_;
};

} // namespace talvoro
