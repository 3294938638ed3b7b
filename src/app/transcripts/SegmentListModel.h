#pragma once
// The loaded transcript's rows as a Qt item model, so the segment list can be
// painted by a delegate (a one-hour transcript has about a thousand rows).
// The model holds a copy of what the transcript model publishes; edits made
// in place are handed on through signals, never stored here.
#include <QAbstractListModel>
#include <QByteArray>
#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace talvoro {

struct SegmentListItem {
    int id = 0; // the segment's index in the transcript
    double start = 0.0;
    // UTF-8, as stored: a segment may be megabytes long, twice that in
    // UTF-16. Only the part a row shows is converted, and the whole text only
    // for the editor or a copy.
    QByteArray text;
    QString speakerKey;  // the raw key as the transcript holds it
    QString displayName; // the user's name for the key, else the key
    QColor colour;
    int speakerSegmentCount = 0; // segments sharing speakerKey
    friend bool operator==(const SegmentListItem& a, const SegmentListItem& b)
    {
        // A text republished unchanged is the same shared bytes: no need to
        // compare megabytes on every update of the tab.
        return a.id == b.id && a.start == b.start && (a.text.isSharedWith(b.text) || a.text == b.text) &&
               a.speakerKey == b.speakerKey && a.displayName == b.displayName && a.colour == b.colour &&
               a.speakerSegmentCount == b.speakerSegmentCount;
    }
};

class SegmentListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        StartRole,
        TextRole, // the whole text
        SpeakerKeyRole,
        DisplayNameRole,
        ColourRole,
        IsCurrentRole,
        SegmentCountRole,
        ShownTextRole, // the text cut to what a row lays out
    };

    // Characters of a segment's text that a row shows: a segment of
    // megabytes (or one long word) would otherwise take minutes to lay out.
    static constexpr qsizetype shownTextLimit = 5000;

    explicit SegmentListModel(QObject* parent = nullptr);

    // Same length: changed rows are updated in place, so open editors stay
    // open; another length resets the model.
    void setItems(std::vector<SegmentListItem> items);
    const std::vector<SegmentListItem>& items() const { return items_; }
    void setCurrentID(std::optional<int> id);
    std::optional<int> currentID() const { return currentID_; }
    QModelIndex indexForID(int id) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // TextRole hands the typed text on, DisplayNameRole the typed name.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void textSubmitted(int id, const QString& text);
    void renameSubmitted(const QString& speakerKey, const QString& name);

private:
    std::vector<SegmentListItem> items_;
    std::optional<int> currentID_;
};

} // namespace talvoro
