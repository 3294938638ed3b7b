/*
 * Lays out the recordings pane (search field, list, transcription queue panel and import zone) and
 * turns user actions into signals that carry recording ids. setRecordings, setQueue and
 * setSearchText push state in from outside. While setRecordings moves the view's current row,
 * applying_ is set, so the resulting currentChanged is not echoed back as selectRequested. A timer
 * advances the delegate's spinner and repaints only the transcribing rows; it runs only while a
 * shown row is transcribing. Context menus and focus reports come through an event filter on the
 * list and its viewport.
 */
#include "app/transcripts/RecordingSidebar.h"

#include "app/transcripts/RecordingRowDelegate.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/transcripts/TranscriptViewTexts.h"
#include "app/common/ActivityBar.h"
#include "app/common/CurrentItemFocus.h"
#include "app/common/ElidingLabel.h"
#include "app/common/KeyboardMenus.h"
#include "app/common/TextSize.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace talvoro {

namespace Style = TranscriptStyle;

namespace {

// The search field on its tinted rounded rectangle.
class SearchBox : public QWidget {
public:
    explicit SearchBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Only the background is painted; the child line edit sits on it with a transparent base.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::primary(palette(), 0.05));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

// A panel on a tinted rounded rectangle.
class TintedPanel : public QWidget {
public:
    // The fill colour is fixed at construction and painted with no outline.
    TintedPanel(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill_);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QColor fill_;
};

// The import button: symbol and two lines inside a dashed rounded border;
// the whole area takes clicks.
class ImportDropZone : public QPushButton {
public:
    explicit ImportDropZone(QWidget* parent) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("importDropZone"));
        setAccessibleName(QStringLiteral("Import audio or video…"));
        setAccessibleDescription(QStringLiteral("or drop files here"));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The height fits the symbol and both text lines; the minimum width fits the wider line
        // plus both margins.
        const Lines lines = measure();
        setFixedHeight(int(std::ceil(lines.height)));
        setMinimumWidth(int(std::ceil(lines.width)));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        // The light tint shows while the button is hovered or pressed.
        if (isDown() || underMouse())
            painter.fillPath([&] { QPainterPath p; p.addRoundedRect(box, 10, 10); return p; }(),
                             Style::primary(palette(), 0.04));
        QPen dashed(Style::withOpacity(Style::secondary(palette()), 0.4), 1.5);
        // Qt counts dash lengths in pen widths, so dividing by the 1.5 width gives 5-pixel dashes
        // and 4-pixel gaps.
        dashed.setDashPattern({5 / 1.5, 4 / 1.5});
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, 10, 10);
        if (hasFocus()) {
            painter.setPen(QPen(Style::withOpacity(Style::indigo(), 0.7), 1.5));
            // The focus ring sits 2 pixels inside the dashed border, with a smaller radius to
            // match.
            painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 8, 8);
        }
        const Lines lines = measure();
        double y = lines.margin;
        Style::paintGlyph(painter, Style::Glyph::importDoc,
                          QRectF(width() / 2.0 - lines.glyph / 2, y, lines.glyph, lines.glyph),
                          Style::secondary(palette()));
        // The walk down matches the height sum in Lines. At unit 1 the symbol starts at 13, the
        // title at 13 + 15 + 3 = 31, and the note at 31 + 16 + 3 = 50. The note ends at 64, and
        // the bottom margin brings the total to 77.
        y += lines.glyph - lines.unit + lines.gap;
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(lines.title);
        painter.drawText(QRectF(0, y, width(), lines.titleHeight), Qt::AlignCenter, titleText());
        y += lines.titleHeight + lines.gap;
        painter.setPen(Style::secondary(palette()));
        painter.setFont(lines.note);
        painter.drawText(QRectF(0, y, width(), lines.noteHeight), Qt::AlignCenter, noteText());
    }

private:
    static QString titleText() { return QStringLiteral("Import audio or video…"); }
    static QString noteText() { return QStringLiteral("or drop files here"); }

    // The symbol and two lines, each as tall as its text at the current font.
    struct Lines {
        double unit = TextSize::scale();
        double margin = 13 * unit, gap = 3 * unit, glyph = 16 * unit;
        QFont title = Style::font(12, QFont::Medium), note = Style::font(11);
        double titleHeight = std::max(16 * unit, std::ceil(QFontMetricsF(title).height()));
        double noteHeight = std::max(14 * unit, std::ceil(QFontMetricsF(note).height()));
        double height = margin + glyph - unit + gap + titleHeight + gap + noteHeight + margin;
        double width = std::max(QFontMetricsF(title).horizontalAdvance(titleText()),
                                QFontMetricsF(note).horizontalAdvance(noteText())) + 2 * margin;
    };
    // A new Lines is built on each call, so paint measures with the fonts current at that time.
    static Lines measure() { return {}; }
};

} // namespace

RecordingSidebar::RecordingSidebar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("recordingSidebar"));
    setAccessibleName(QStringLiteral("Recordings"));
    // Drops are accepted on the pane itself; the search field and list turn them down, so they
    // reach the pane's own handlers.
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(10);

    auto* searchBox = new SearchBox(this);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(8, 5, 8, 5);
    searchRow->setSpacing(6);
    searchRow->addWidget(Style::glyphLabel(Style::Glyph::magnifier, Style::secondary(palette()), 11, searchBox));
    search_ = new QLineEdit(searchBox);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(QStringLiteral("Search"));
    search_->setAccessibleName(QStringLiteral("Search recordings"));
    search_->setFrame(false);
    search_->setFont(Style::font(13));
    search_->setClearButtonEnabled(true);
    // A file dropped on the field is imported by the pane, not typed in.
    search_->setAcceptDrops(false);
    // The transparent base lets the SearchBox tint show through.
    QPalette searchPalette = search_->palette();
    searchPalette.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(searchPalette);
    searchRow->addWidget(search_, 1);
    column->addWidget(searchBox);
    // textEdited fires only for user edits, so a setSearchText call does not echo back as this
    // signal.
    connect(search_, &QLineEdit::textEdited, this, &RecordingSidebar::searchTextEdited);

    model_ = new RecordingListModel(this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("recordingList"));
    list_->setAccessibleName(QStringLiteral("Recording list"));
    list_->setModel(model_);
    delegate_ = new RecordingRowDelegate(list_);
    list_->setItemDelegate(delegate_);
    // Uniform sizes let the view use one size hint for all rows, which holds because sizeHint
    // ignores the index.
    list_->setSpacing(1); // one point around each row: two between rows
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setMouseTracking(true);
    // The row menus open from a right click (at the viewport) and from the
    // Menu key or Shift+F10 (at the list).
    list_->installEventFilter(this);
    list_->viewport()->installEventFilter(this);
    list_->setUniformItemSizes(true);
    list_->setAcceptDrops(false);
    QPalette listPalette = list_->palette();
    listPalette.setColor(QPalette::Base, Qt::transparent);
    list_->setPalette(listPalette);
    // With no fill and a transparent base, the pane's darkened background shows behind the rows.
    list_->viewport()->setAutoFillBackground(false);
    column->addWidget(list_, 1);
    // As a child of the viewport, the label lies over the list area; its geometry is refitted in
    // setRecordings.
    empty_ = Style::plainLabel(QStringLiteral("No recordings"), Style::font(12), list_->viewport());
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setContentsMargins(0, 40, 0, 0);
    Style::setForeground(empty_, Style::tertiary(palette()));
    empty_->hide();

    // Keyboard and mouse moves of the current row request that recording. Moves caused by
    // setRecordings, and moves onto a disabled row, request nothing.
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        if (!applying_ && current.isValid() && (current.flags() & Qt::ItemIsEnabled))
            emit selectRequested(current.data(RecordingListModel::IdRole).toString());
    });
    // Clicking the row that is already current changes nothing in the selection model, so clicks
    // also request the recording.
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (!applying_ && index.isValid() && (index.flags() & Qt::ItemIsEnabled))
            emit selectRequested(index.data(RecordingListModel::IdRole).toString());
    });

    queuePanel_ = new TintedPanel(Style::withOpacity(Style::indigo(), 0.08), this);
    queuePanel_->setObjectName(QStringLiteral("transcriptionQueuePanel"));
    auto* queueColumn = new QVBoxLayout(queuePanel_);
    queueColumn->setContentsMargins(8, 8, 8, 8);
    queueColumn->setSpacing(5);
    auto* queueHead = new QHBoxLayout;
    queueHead->setSpacing(5);
    queueHead->addWidget(Style::glyphLabel(Style::Glyph::waveform, palette().color(QPalette::WindowText), 11, queuePanel_));
    queueHead->addWidget(Style::plainLabel(QStringLiteral("Transcription"), Style::font(11, QFont::DemiBold), queuePanel_));
    queueHead->addStretch(1);
    auto* cancelAll = new QPushButton(QStringLiteral("Cancel All"), queuePanel_);
    cancelAll->setFlat(true);
    cancelAll->setFont(Style::font(10));
    cancelAll->setAccessibleName(QStringLiteral("Cancel All"));
    cancelAll->setCursor(Qt::PointingHandCursor);
    Style::setForeground(cancelAll, Style::secondary(palette()));
    connect(cancelAll, &QPushButton::clicked, this, &RecordingSidebar::cancelAllRequested);
    queueHead->addWidget(cancelAll);
    queueColumn->addLayout(queueHead);
    // A long title is cut with "…" at the panel's edge, read out whole.
    queueTitle_ = new ElidingLabel(Qt::ElideRight, queuePanel_);
    queueTitle_->setTextFormat(Qt::PlainText);
    queueTitle_->setFont(Style::font(11));
    queueTitle_->setAccessibleDescription(QStringLiteral("Transcribing recording"));
    queueColumn->addWidget(queueTitle_);
    queueStatus_ = new QWidget(queuePanel_);
    auto* statusRow = new QHBoxLayout(queueStatus_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    queueProgress_ = new ActivityBar(Style::indigo(), queueStatus_);
    queueProgress_->setFixedHeight(5);
    queueProgress_->setAccessibleName(QStringLiteral("Transcription progress"));
    statusRow->addWidget(queueProgress_);
    queuePhase_ = Style::wrappedLabel(QString(), Style::font(10), queueStatus_);
    queuePhase_->setAccessibleDescription(QStringLiteral("Transcription phase"));
    // A long phase with its percentage beside a bar wraps rather than losing
    // the percentage at the pane's edge.
    Style::setForeground(queuePhase_, Style::secondary(palette()));
    statusRow->addWidget(queuePhase_, 1);
    queueColumn->addWidget(queueStatus_);
    queueCount_ = Style::plainLabel(QString(), Style::font(10), queuePanel_);
    queueCount_->setAccessibleDescription(QStringLiteral("Queued recordings"));
    Style::setForeground(queueCount_, Style::secondary(palette()));
    queueColumn->addWidget(queueCount_);
    queuePanel_->hide();
    column->addWidget(queuePanel_);

    dropZone_ = new ImportDropZone(this);
    connect(dropZone_, &QPushButton::clicked, this, &RecordingSidebar::importRequested);
    column->addWidget(dropZone_);

    // At 30 degrees every 80 ms, the spinner makes a full turn in 12 ticks, or 960 ms.
    spinner_ = new QTimer(this);
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        spinnerAngle_ = (spinnerAngle_ + 30) % 360;
        delegate_->setSpinnerAngle(spinnerAngle_);
        // Only the transcribing rows' rectangles are repainted, not the whole viewport.
        for (int row = 0; row < model_->rowCount(); ++row) {
            const QModelIndex index = model_->index(row);
            if (index.data(RecordingListModel::TranscribingRole).toBool())
                list_->viewport()->update(list_->visualRect(index));
        }
    });
}

void RecordingSidebar::setRecordings(std::vector<SidebarRecording> filtered, bool libraryEmpty,
                                     const std::optional<QString>& selectedID)
{
    // Model and selection updates below raise currentChanged; the flag keeps them from emitting
    // selectRequested.
    applying_ = true;
    // This is computed before filtered is moved into the model.
    const bool anyTranscribing =
        std::any_of(filtered.begin(), filtered.end(), [](const SidebarRecording& r) { return r.isTranscribing; });
    model_->setRecordings(std::move(filtered));
    // The model keeps the selected id even when that row is absent or disabled; the delegate reads
    // it through SelectedRole.
    model_->setSelectedID(selectedID);
    const QModelIndex selected = selectedID ? model_->indexForID(*selectedID) : QModelIndex();
    if (selected.isValid()) {
        list_->selectionModel()->setCurrentIndex(selected, QItemSelectionModel::ClearAndSelect);
    } else {
        // With no matching row, only the selection is cleared; the view's current index is left as
        // it was.
        list_->selectionModel()->clearSelection();
    }
    applying_ = false;
    // This depends on libraryEmpty, not on an empty filtered list, so a search with no hits shows
    // a blank list without the label.
    empty_->setVisible(libraryEmpty);
    // The label is refitted to the viewport on each call.
    empty_->setGeometry(list_->viewport()->rect());
    // The timer runs only while the pane is visible and some shown row is transcribing.
    if (anyTranscribing && isVisible() != false)
        spinner_->start();
    else
        spinner_->stop();
}

void RecordingSidebar::setSearchText(const QString& text)
{
    // An equal text is not set again, which leaves the field's cursor, selection and undo history
    // untouched.
    if (search_->text() != text)
        search_->setText(text);
}

void RecordingSidebar::setQueue(const QueueState& state)
{
    // The panel follows isActive. The title and the bar row show only while a recording is
    // running.
    queuePanel_->setVisible(state.isActive);
    queueTitle_->setVisible(state.runningTitle.has_value());
    queueStatus_->setVisible(state.runningTitle.has_value());
    queueTitle_->setText(state.runningTitle.value_or(QString()));
    queuePhase_->setText(state.phaseDescription);
    // The fraction maps onto 0 to 1000, with at least 0.01 so some bar always shows. For example,
    // 0.4267 gives 426, 0 gives 10, and 1.3 gives 1000.
    if (state.downloadFraction) {
        queueProgress_->setRange(0, 1000);
        queueProgress_->setValue(int(std::clamp(std::max(0.01, *state.downloadFraction), 0.0, 1.0) * 1000));
        queueProgress_->setMaximumWidth(64); // the phase text beside it keeps its room
    } else {
        // A range of 0 to 0 makes Qt show a busy bar with no value; it is kept narrow.
        queueProgress_->setRange(0, 0);
        queueProgress_->setMaximumWidth(16);
    }
    // The count label is hidden at zero, but its text is still updated.
    queueCount_->setVisible(state.queuedCount > 0);
    queueCount_->setText(TranscriptViewTexts::queueCountText(state.queuedCount));
}

QMenu* RecordingSidebar::contextMenuFor(const QModelIndex& index)
{
    // Invalid and disabled rows, such as the transcribing one, get no menu, so callers must check
    // for null.
    if (!index.isValid() || !(index.flags() & Qt::ItemIsEnabled))
        return nullptr;
    const QString id = index.data(RecordingListModel::IdRole).toString();
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so each request builds a new menu with no lasting
    // state.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("Recording actions"));
    menu->addAction(QStringLiteral("Rename…"), this, [this, id] { emit renameRequested(id); });
    // The second action depends on the row's state: a transcribed row offers Delete Transcript,
    // any other row offers Transcribe. The id is captured by value.
    if (index.data(RecordingListModel::TranscribedRole).toBool())
        menu->addAction(QStringLiteral("Delete Transcript"), this, [this, id] { emit deleteTranscriptRequested(id); });
    else
        menu->addAction(QStringLiteral("Transcribe"), this, [this, id] { emit transcribeRequested(id); });
    menu->addAction(QStringLiteral("Delete Recording…"), this, [this, id] { emit deleteRecordingRequested(id); });
    return menu;
}

bool RecordingSidebar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && watched == list_) reportCurrentItemFocus(*list_);
    // Right clicks arrive at the viewport and keyboard menu requests at the list; both are
    // consumed even when the row offers no menu.
    if (event->type() == QEvent::ContextMenu && (watched == list_ || watched == list_->viewport())) {
        const auto place = KeyboardMenus::placeIn(*list_, static_cast<const QContextMenuEvent&>(*event));
        if (QMenu* menu = contextMenuFor(place.index))
            KeyboardMenus::open(*menu, place);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void RecordingSidebar::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags that carry URLs are accepted; any other drag is refused at the pane.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void RecordingSidebar::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void RecordingSidebar::dropEvent(QDropEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // A drop with no URLs is refused. Any non-empty list is passed on as it is, with no filtering
    // here by file type or scheme.
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(urls);
}

void RecordingSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The window colour darkened by 4 percent sets the pane apart from the rest of the window; the
    // list and search box draw over it.
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(104));
}

} // namespace talvoro
