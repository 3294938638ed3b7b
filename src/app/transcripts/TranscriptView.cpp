/*
 * Builds the Transcripts tab as a horizontal splitter with the recording sidebar on the left and a
 * stack of detail pages on the right, and keeps both in step with the models through
 * TranscriptViewBinding. Each changed signal from the binding asks for a render on the next
 * event-loop pass. A render takes one fresh snapshot, pushes it into the sidebar, picks exactly
 * one detail page from it and opens, keeps or closes the split dialog. User actions from the
 * sidebar and detail widgets go straight to a model or to the binding. The view's own state is
 * limited to dialog presentation: the import, trim, delete, rename and split dialogs are held
 * through QPointer, delete themselves on close, and a new one of a kind replaces or is refused
 * while one is open.
 */
#include "app/transcripts/TranscriptView.h"

#include "app/common/ScrollingPage.h"
#include "app/common/TextSize.h"
#include "app/common/AppState.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/transcripts/ModelStageCard.h"
#include "app/transcripts/NoRecordingsState.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/PlayerBar.h"
#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/TranscribingState.h"
#include "app/transcripts/TranscriptPane.h"
#include "app/transcripts/TranscriptModels.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/transcripts/TranscriptViewBinding.h"
#include "app/transcripts/TrimSheet.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace talvoro {

namespace Style = TranscriptStyle;
namespace Texts = TranscriptViewTexts;
using Snapshot = TranscriptViewSnapshot;

namespace {

// The import panel's filters. Qt's panel drops wildcard MIME types such as
// "audio/*", so the first, chosen filter names every extension the media
// layer decodes; the narrower ones and "All files" follow.
QStringList importNameFilters()
{
    static const char* const decodable =
        "*.wav *.mp3 *.m4a *.aac *.flac *.ogg *.oga *.opus *.wma *.aif *.aiff *.caf *.amr *.mka "
        "*.mp4 *.m4v *.mov *.mkv *.webm *.avi *.wmv *.mpg *.mpeg *.3gp";
    QStringList filters{QStringLiteral("Audio and video files (%1)").arg(QLatin1String(decodable))};
    const QMimeDatabase types;
    // Each of these MIME types adds the filter string from the local MIME database. A type the
    // database does not know, or one with no patterns, is skipped, so the list never carries an
    // empty filter.
    for (const char* name : {"video/mp4", "audio/mp4", "audio/x-wav", "audio/mpeg"}) {
        const QMimeType type = types.mimeTypeForName(QLatin1String(name));
        if (type.isValid() && !type.filterString().isEmpty())
            filters << type.filterString();
    }
    // "All files" stays last, so any file can still be picked and left for the import to report.
    filters << QStringLiteral("All files (*)");
    return filters;
}

// Searches the filtered list first, then the selected recording, so a recording that the current
// search hides but that is still selected keeps its title. An id found in neither gives an empty
// string.
QString titleOf(const Snapshot& snapshot, const QString& id)
{
    for (const SidebarRecording& recording : snapshot.filteredRecordings)
        if (recording.id == id)
            return recording.title;
    if (snapshot.selectedRecording && snapshot.selectedRecording->id == id)
        return snapshot.selectedRecording->title;
    return {};
}

} // namespace

// binding_ is a child of this view, so it is destroyed with it, and every connection made to it
// below goes with it.
TranscriptView::TranscriptView(AppState& appState, TranscriptModels& models, QWidget* parent)
    : QWidget(parent), appState_(appState), binding_(new TranscriptViewBinding(models, this))
{
    setObjectName(QStringLiteral("transcriptView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    // Non-collapsible children plus a 1-pixel handle mean neither side can be dragged to zero
    // width.
    splitter_->setChildrenCollapsible(false);
    splitter_->setHandleWidth(1);
    layout->addWidget(splitter_);

    sidebar_ = new RecordingSidebar(splitter_);
    sidebar_->setMinimumWidth(TextSize::pixels(230));
    sidebar_->setMaximumWidth(TextSize::pixels(320));
    detailStack_ = new QStackedWidget(splitter_);
    detailStack_->setMinimumWidth(TextSize::pixels(480));
    splitter_->addWidget(sidebar_);
    splitter_->addWidget(detailStack_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // 10000 is wider than any window, so the splitter gives the detail side all the width left
    // after the sidebar's scaled 252 pixels. The sidebar's scaled 230 to 320 minimum and maximum
    // still bound any drag.
    splitter_->setSizes({TextSize::pixels(252), 10000});

    noRecordings_ = new NoRecordingsState(detailStack_);
    selectPlaceholder_ = Style::plainLabel(QStringLiteral("Select a recording"), Style::font(13), detailStack_);
    selectPlaceholder_->setAlignment(Qt::AlignCenter);
    Style::setForeground(selectPlaceholder_, Style::secondary(palette()));
    stageCard_ = new ModelStageCard(detailStack_);
    transcribing_ = new TranscribingState(detailStack_);
    pane_ = new TranscriptPane(detailStack_);
    noTranscript_ = new NoTranscriptState(detailStack_);
    // The states of free text scroll where the window is too small for
    // them; the transcript pane's list scrolls by itself.
    for (QWidget* page : std::initializer_list<QWidget*>{noRecordings_, stageCard_, noTranscript_})
        detailStack_->addWidget(new ScrollingPage(page, detailStack_));
    for (QWidget* page : std::initializer_list<QWidget*>{selectPlaceholder_, transcribing_, pane_})
        detailStack_->addWidget(page);

    // Signals are connected before the first render, and render runs directly rather than
    // scheduled, so the tab has content as soon as it is built.
    connectSidebar();
    connectDetail();
    connect(binding_, &TranscriptViewBinding::changed, this, &TranscriptView::scheduleRender);
    render();
}

TranscriptView::~TranscriptView() = default;

QWidget* TranscriptView::mainControl() const { return sidebar_->list(); }

void TranscriptView::showEvent(QShowEvent* event)
{
    // The base handler runs first, then the library reload starts.
    QWidget::showEvent(event);
    // The list is reloaded on every visit to the tab, off the GUI thread:
    // the folder may hold thousands of manifests.
    binding_->models().library().reloadRecordings();
    // Shows the current snapshot at once. The reloaded list arrives later through the library's
    // change signals and is drawn by a scheduled render.
    renderNow();
}

// Coalesces a burst of changes. The first call sets the flag and posts one zero-delay timer; later
// calls in the same pass return early. For example, three changed signals in one pass give one
// timer and one render.
void TranscriptView::scheduleRender()
{
    if (renderScheduled_)
        return;
    renderScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // A renderNow in the meantime has already cleared the flag, so the pending timer then does
        // nothing instead of rendering twice.
        if (renderScheduled_)
            render();
    });
}

void TranscriptView::renderNow()
{
    render();
}

// The flag is cleared first, so a change signalled during this render schedules a new one. The
// snapshot is taken before anything else because the sidebar, the detail page and the split dialog
// all read this same snapshot_.
void TranscriptView::render()
{
    renderScheduled_ = false;
    snapshot_ = binding_->snapshot();
    renderSidebar();
    renderDetail();
    updateSplitDialog();
}

void TranscriptView::renderSidebar()
{
    const Snapshot& s = snapshot_;
    sidebar_->setSearchText(s.searchText);
    sidebar_->setRecordings(s.filteredRecordings, s.libraryEmpty,
                            s.selectedRecording ? std::optional<QString>(s.selectedRecording->id) : std::nullopt);
    // The queue shows as active while a recording transcribes or any wait. The running title is
    // filled in only when one is transcribing.
    RecordingSidebar::QueueState queue;
    queue.isActive = s.transcribingID.has_value() || s.queuedCount > 0;
    if (s.transcribingID)
        queue.runningTitle = s.transcribingTitle.value_or(QString());
    queue.phaseDescription = s.phaseDescription;
    // The download fraction is passed only in the two download phases; in every other phase it
    // stays at QueueState's default.
    if (s.phase == Snapshot::RunPhase::downloadingModel || s.phase == Snapshot::RunPhase::downloadingDiarizer)
        queue.downloadFraction = s.downloadFraction;
    queue.queuedCount = s.queuedCount;
    sidebar_->setQueue(queue);
}

// Climbs from the content to the stack's direct child. For an unwrapped page, such as the
// transcript pane, the loop does not run. For a wrapped one, it stops at its ScrollingPage. The
// content must lie inside detailStack_.
void TranscriptView::showDetailPage(QWidget* content)
{
    QWidget* page = content;
    while (page->parentWidget() && page->parentWidget() != detailStack_)
        page = page->parentWidget();
    detailStack_->setCurrentWidget(page);
}

// The cases are checked in this order: empty library, no selection, selected recording being
// transcribed, transcript rows present or loading, and otherwise no transcript. For example, a
// selected recording whose run is downloading the model shows the model-stage card even if it
// already has segments. In the idle or transcribing phase it shows the transcribing page instead.
void TranscriptView::renderDetail()
{
    const Snapshot& s = snapshot_;
    Detail next;
    if (s.libraryEmpty)
        next = Detail::noRecordings;
    else if (!s.selectedRecording)
        next = Detail::selectRecording;
    else if (s.transcribingID == s.selectedRecording->id)
        next = s.phase == Snapshot::RunPhase::idle || s.phase == Snapshot::RunPhase::transcribing ? Detail::transcribing
                                                                                                    : Detail::modelStage;
    else if (!s.segments.empty() || s.transcriptLoading)
        next = Detail::transcript;
    else
        next = Detail::noTranscript;

    const std::optional<QString> recordingID =
        s.selectedRecording ? std::optional<QString>(s.selectedRecording->id) : std::nullopt;
    // The pane keeps its current segment only while it goes on showing the same recording's
    // transcript. Any other page, a different recording, or a return to the transcript from
    // another page makes it forget the current segment.
    if (next != Detail::transcript || recordingID != shownRecordingID_ || detail_ != Detail::transcript)
        pane_->forgetCurrentSegment();
    // Both values are stored for the next render's comparison above.
    shownRecordingID_ = recordingID;
    detail_ = next;

    // Only these two pages need no recording. Every later case required selectedRecording, so the
    // dereference below always has a value.
    switch (next) {
    case Detail::noRecordings: showDetailPage(noRecordings_); return;
    case Detail::selectRecording: showDetailPage(selectPlaceholder_); return;
    default: break;
    }
    const Snapshot::Recording& recording = *s.selectedRecording;
    const QString meta = Texts::detailMeta(recording.createdAt, recording.duration, s.speakerCount);
    switch (next) {
    case Detail::modelStage: {
        // loadingModel falls through to preparation. idle and transcribing never reach this case,
        // because they chose the transcribing page.
        const Texts::ModelStage stage = s.phase == Snapshot::RunPhase::downloadingModel ? Texts::ModelStage::whisperDownload
                                        : s.phase == Snapshot::RunPhase::downloadingDiarizer
                                            ? Texts::ModelStage::speakerDetectionDownload
                                            : Texts::ModelStage::whisperPreparation;
        stageCard_->setStage(stage, Texts::modelStageTexts(stage, s.modelChoice, s.approximateSize), s.downloadFraction);
        showDetailPage(stageCard_);
        return;
    }
    case Detail::transcribing:
        transcribing_->setState(recording.title, meta, s.lastExportName);
        showDetailPage(transcribing_);
        return;
    case Detail::transcript:
        pane_->header()->setRecording(recording.title, meta);
        // Re-transcription is offered only while the selected recording is not already waiting in
        // the queue.
        pane_->header()->setRetranscribeEnabled(!s.selectedIsQueued);
        pane_->setMessages(s.errorMessage, s.statusMessage);
        pane_->segmentModel()->setItems(s.segments);
        pane_->setCurrentSegment(s.currentSegmentID, s.isPlaying);
        pane_->playerBar()->setState(s.isPlaying, s.playbackTime, s.playbackDuration, recording.duration);
        // The export bar on the transcript page is always enabled.
        pane_->exportBar()->setState(true, s.lastExportName);
        showDetailPage(pane_);
        return;
    case Detail::noTranscript: {
        NoTranscriptState::State state;
        state.prompt = Texts::transcribePrompt(recording.duration);
        state.modelChoice = s.modelChoice;
        state.languageChoice = s.languageChoice;
        // isIdle reflects the whole queue, not this recording: any run in progress makes it false.
        state.isIdle = s.phase == Snapshot::RunPhase::idle;
        state.isQueued = s.selectedIsQueued;
        state.modelHint = Texts::modelHint(s.modelChoice, s.modelDownloaded);
        state.errorMessage = s.errorMessage;
        noTranscript_->setState(state);
        showDetailPage(noTranscript_);
        return;
    }
    // All six Detail values are handled above, so this return is never reached with a valid value.
    default: return;
    }
}

// Sidebar actions that need no view state go straight to the library, the queue or the binding.
// Rename and delete go through the view because they first open a confirming dialog.
void TranscriptView::connectSidebar()
{
    TranscriptModels& models = binding_->models();
    connect(sidebar_, &RecordingSidebar::searchTextEdited, &models.library(), &TranscriptLibrary::setSearchText);
    connect(sidebar_, &RecordingSidebar::selectRequested, binding_, &TranscriptViewBinding::select);
    connect(sidebar_, &RecordingSidebar::renameRequested, this,
            [this](const QString& id) { setRenameCandidate(id); });
    connect(sidebar_, &RecordingSidebar::transcribeRequested, &models.queue(),
            &TranscriptionQueue::enqueueTranscription);
    connect(sidebar_, &RecordingSidebar::deleteTranscriptRequested, binding_, &TranscriptViewBinding::deleteTranscript);
    connect(sidebar_, &RecordingSidebar::deleteRecordingRequested, this,
            [this](const QString& id) { setDeleteCandidate(id); });
    connect(sidebar_, &RecordingSidebar::cancelAllRequested, &models.queue(), &TranscriptionQueue::cancelTranscription);
    connect(sidebar_, &RecordingSidebar::importRequested, this, [this] { setImporting(true); });
    connect(sidebar_, &RecordingSidebar::filesDropped, binding_, &TranscriptViewBinding::importFiles);
}

void TranscriptView::connectDetail()
{
    TranscriptModels& models = binding_->models();
    TranscriptionQueue& queue = models.queue();
    OpenTranscript& open = models.openTranscript();
    TranscriptPlayback& playback = models.playback();
    connect(noRecordings_, &NoRecordingsState::startRecordingRequested, this,
            [this] { appState_.setTab(AppTab::record); });
    connect(noRecordings_, &NoRecordingsState::importRequested, this, [this] { setImporting(true); });

    connect(noTranscript_, &NoTranscriptState::modelChosen, &queue, &TranscriptionQueue::setModelChoice);
    connect(noTranscript_, &NoTranscriptState::languageChosen, &queue, &TranscriptionQueue::setLanguageChoice);
    // Reads snapshot_ when the signal fires, not when it is connected, so it always queues the
    // recording selected at the time of the click. It does nothing without a selection. The queue
    // is captured as a pointer because the reference above is local to this function.
    auto enqueueSelected = [this, queue = &queue] {
        if (snapshot_.selectedRecording)
            queue->enqueueTranscription(snapshot_.selectedRecording->id);
    };
    connect(noTranscript_, &NoTranscriptState::transcribeRequested, this, enqueueSelected);
    connect(noTranscript_, &NoTranscriptState::trimRequested, this, [this] { setTrimming(true); });
    // A signal-to-signal connection, which re-emits settingsRequested for the window that owns
    // this view.
    connect(noTranscript_, &NoTranscriptState::manageModelsRequested, this, &TranscriptView::settingsRequested);

    connect(stageCard_, &ModelStageCard::cancelRequested, &queue, &TranscriptionQueue::cancelTranscription);
    connect(transcribing_, &TranscribingState::cancelRequested, &queue, &TranscriptionQueue::cancelTranscription);

    DetailHeader* header = pane_->header();
    connect(header, &DetailHeader::summarizeRequested, &open, &OpenTranscript::summarizeInClaude);
    connect(header, &DetailHeader::trimRequested, this, [this] { setTrimming(true); });
    connect(header, &DetailHeader::retranscribeRequested, this, enqueueSelected);
    connect(pane_->segmentList(), &SegmentListView::playRequested, &playback, &TranscriptPlayback::startPlayback);
    connect(pane_->segmentList(), &SegmentListView::splitRequested, binding_, &TranscriptViewBinding::requestSplit);
    connect(pane_->segmentModel(), &SegmentListModel::textSubmitted, &open, &OpenTranscript::updateSegmentText);
    connect(pane_->segmentModel(), &SegmentListModel::renameSubmitted, binding_, &TranscriptViewBinding::renameSpeaker);
    connect(pane_->playerBar(), &PlayerBar::toggleRequested, &playback, &TranscriptPlayback::togglePlayback);
    connect(pane_->playerBar(), &PlayerBar::seekRequested, &playback, &TranscriptPlayback::seek);
    // The transcript pane's export bar and the transcribing page's export bar drive the same three
    // OpenTranscript actions.
    for (ExportBar* bar : {pane_->exportBar(), transcribing_->exportBar()}) {
        connect(bar, &ExportBar::exportRequested, &open, &OpenTranscript::exportTranscript);
        connect(bar, &ExportBar::copyRequested, &open, &OpenTranscript::copyTranscript);
        connect(bar, &ExportBar::revealRequested, &open, &OpenTranscript::revealLastExport);
    }
}

// Each state below is read from the QPointer, which becomes null once its dialog has deleted
// itself on close.
bool TranscriptView::isImporting() const { return !importer_.isNull(); }
bool TranscriptView::isTrimming() const { return !trimSheet_.isNull(); }
TrimSheet* TranscriptView::trimSheet() const { return trimSheet_.data(); }
QFileDialog* TranscriptView::importer() const { return importer_.data(); }

// Returns the first open dialog in a fixed order: import, trim, delete, rename, split. It returns
// nullptr when none is open. The casts give the braced list a single element type.
QWidget* TranscriptView::openDialog() const
{
    for (QWidget* dialog : {static_cast<QWidget*>(importer_.data()), static_cast<QWidget*>(trimSheet_.data()),
                            deleteDialog_.data(), renameDialog_.data(), splitDialog_.data()})
        if (dialog)
            return dialog;
    return nullptr;
}

// false closes the importer, which deletes itself and nulls importer_. true while one is already
// open does nothing, so there is never more than one importer.
void TranscriptView::setImporting(bool importing)
{
    if (!importing) {
        if (importer_)
            importer_->close();
        return;
    }
    if (importer_)
        return;
    auto* dialog = new QFileDialog(this, QStringLiteral("Import audio or video"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(importNameFilters());
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAccessibleName(QStringLiteral("Import audio or video"));
    // Qt's panel opens at a size drawn for a small font: it grows with the
    // desktop's, as far as the screen allows.
    if (const QScreen* screen = this->screen())
        dialog->resize(QSize(TextSize::pixels(560), TextSize::pixels(400))
                           .expandedTo(dialog->sizeHint())
                           .boundedTo(screen->availableGeometry().size() * 0.9));
    // Each chosen file is imported on its own, in the panel's order. Qt's own
    // panel reports only filesSelected, a native one both urlsSelected and
    // filesSelected: listening to filesSelected alone imports each file once.
    connect(dialog, &QFileDialog::filesSelected, binding_, [binding = binding_](const QStringList& files) {
        QList<QUrl> urls;
        for (const QString& file : files)
            urls.append(QUrl::fromLocalFile(file));
        binding->importFiles(urls);
    });
    // Stored before open(), so isImporting() is already true when open() returns.
    importer_ = dialog;
    dialog->open();
}

// false closes an open sheet. true does nothing while a sheet is open or when no recording is
// selected. The sheet gets the title and duration as they are at opening.
void TranscriptView::setTrimming(bool trimming)
{
    if (!trimming) {
        if (trimSheet_)
            trimSheet_->close();
        return;
    }
    if (trimSheet_ || !snapshot_.selectedRecording)
        return;
    const Snapshot::Recording& recording = *snapshot_.selectedRecording;
    auto* sheet = new TrimSheet(recording.title, recording.duration, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The trim request goes straight from the sheet to OpenTranscript; the view plays no part
    // after opening.
    connect(sheet, &TrimSheet::trimRequested, &binding_->models().openTranscript(), &OpenTranscript::createTrimmedCopy);
    trimSheet_ = sheet;
    sheet->open();
}

// Replaces any open box, or with nullopt just closes it. The old box is disconnected before
// closing because its finished handler would otherwise clear the candidate and act on its own
// click.
void TranscriptView::setDeleteCandidate(const std::optional<QString>& id)
{
    if (deleteDialog_) {
        // A box being replaced deletes nothing.
        deleteDialog_->disconnect(this);
        deleteDialog_->close();
    }
    // The candidate is set only after the old box is closed, so the old box cannot consume the new
    // id.
    deleteCandidate_ = id;
    if (!id)
        return;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(Texts::deleteDialogTitle(titleOf(snapshot_, *id)));
    box->setInformativeText(QStringLiteral("Removes the recording with all audio tracks, the transcript and speaker "
                                           "names. The files are moved to the Trash."));
    box->setAccessibleName(QStringLiteral("Delete recording"));
    QPushButton* remove = box->addButton(QStringLiteral("Delete Recording"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel is both default and escape, so Enter or Esc keeps the recording.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The box emits finished before the button's own clicked reaches any
    // later listener, so the choice is read from the box as it finishes.
    connect(box, &QDialog::finished, this, [this, box, remove] {
        // The candidate is cleared however the box closes. The deletion runs only if the Delete
        // Recording button closed it.
        const std::optional<QString> candidate = std::exchange(deleteCandidate_, std::nullopt);
        if (candidate && box->clickedButton() == remove)
            binding_->deleteRecording(*candidate);
    });
    deleteDialog_ = box;
    box->open();
}

// nullopt clears the candidate and closes the dialog. Otherwise the draft starts from the title
// the snapshot shows for the id, and a new dialog replaces any open one.
void TranscriptView::setRenameCandidate(const std::optional<QString>& id)
{
    if (!id) {
        renameCandidate_.reset();
        if (renameDialog_)
            renameDialog_->close();
        return;
    }
    renameDraft_ = titleOf(snapshot_, *id);
    renameCandidate_ = id;
    if (renameDialog_)
        renameDialog_->close();
    auto* dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Rename Recording"));
    dialog->setAccessibleName(QStringLiteral("Rename Recording"));
    auto* column = new QVBoxLayout(dialog);
    auto* heading = Style::plainLabel(QStringLiteral("Rename Recording"), Style::font(13, QFont::DemiBold), dialog);
    column->addWidget(heading);
    auto* field = new QLineEdit(renameDraft_, dialog);
    field->setPlaceholderText(QStringLiteral("Title"));
    field->setAccessibleName(QStringLiteral("Title"));
    field->setMinimumWidth(TextSize::pixels(280));
    field->selectAll();
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* rename = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    rename->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    // textEdited fires only on user edits, so the draft follows what the user typed.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { renameDraft_ = text; });
    connect(buttons, &QDialogButtonBox::accepted, dialog, [this, dialog] {
        // The title goes on untrimmed; the model trims it and ignores an
        // empty or unchanged one. A draft left as shown is no rename either:
        // a long stored title is shown cut, and must not be cut by this.
        if (renameCandidate_ && renameDraft_ != titleOf(snapshot_, *renameCandidate_))
            binding_->renameRecording(*renameCandidate_, renameDraft_);
        // The candidate is cleared before accept(). The finished handler below clears it again,
        // which changes nothing.
        renameCandidate_.reset();
        dialog->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // Cancel, Esc and closing the window all end here, leaving no rename candidate behind.
    connect(dialog, &QDialog::finished, this, [this] { renameCandidate_.reset(); });
    renameDialog_ = dialog;
    dialog->open();
    // Focus is set after open(), with the whole title selected, so the first keystroke replaces
    // it.
    field->setFocus();
}

// Runs on every render and mirrors the model's split request. No request closes the box. The same
// kind and seconds as the box on screen leave it open. Anything else replaces it. For example, a
// split at 12.5 s followed by a cut at 12.5 s differs in kind, so the box is rebuilt.
void TranscriptView::updateSplitDialog()
{
    const std::optional<Snapshot::SplitRequest>& request = snapshot_.splitRequest;
    if (!request) {
        shownSplit_.reset();
        if (splitDialog_)
            splitDialog_->close();
        return;
    }
    if (splitDialog_ && shownSplit_ && shownSplit_->kind == request->kind && shownSplit_->seconds == request->seconds)
        return;
    // Disconnected before closing, so the replaced box neither clears the model's request nor
    // performs one.
    if (splitDialog_) {
        splitDialog_->disconnect(this);
        splitDialog_->close();
    }
    shownSplit_ = request;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A cut is shown as a warning with a destructive button and Cancel as the default. A split is
    // a question with the confirm button as the default.
    box->setIcon(request->kind == Texts::SplitKind::truncate ? QMessageBox::Warning : QMessageBox::Question);
    box->setTextFormat(Qt::PlainText);
    box->setText(Texts::splitDialogTitle(request->kind, request->seconds));
    box->setInformativeText(Texts::splitDialogMessage(request->kind));
    box->setAccessibleName(Texts::splitDialogTitle(request->kind, request->seconds));
    QPushButton* confirm = box->addButton(Texts::splitConfirmButton(request->kind),
                                          request->kind == Texts::SplitKind::truncate ? QMessageBox::DestructiveRole
                                                                                      : QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(request->kind == Texts::SplitKind::truncate ? cancel : confirm);
    // A copy taken now, so the finished handler acts on what this box showed.
    const Snapshot::SplitRequest shown = *request;
    // finished comes before the button's clicked reaches a later listener:
    // the box itself says which button closed it.
    connect(box, &QDialog::finished, this, [this, shown, box, confirm] {
        // Cleared on every close, so the next render compares against nothing and may open a fresh
        // box.
        shownSplit_.reset();
        if (box->clickedButton() == confirm) {
            // The request the dialog showed is the one carried out, whatever
            // the closing did to the model's request meanwhile.
            QTimer::singleShot(0, binding_, [binding = binding_, shown] { binding->performSplit(shown); });
        } else {
            // Clearing the model's request makes the next render find none and leave the dialog
            // closed.
            binding_->clearSplitRequest();
        }
    });
    splitDialog_ = box;
    box->open();
}

} // namespace talvoro
