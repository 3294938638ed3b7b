#pragma once
// Which tab the main window shows. One instance per process, shared by the
// main window, the tray panel and the Transcripts tab; main thread only.
#include <QObject>
#include <QString>

#include <optional>

namespace talvoro {

enum class AppTab { record, transcripts };

QString rawValue(AppTab tab);
std::optional<AppTab> appTabFromRawValue(const QString& text);

class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(talvoro::AppTab tab READ tab WRITE setTab NOTIFY tabChanged)
public:
    explicit AppState(QObject* parent = nullptr);

    AppTab tab() const { return tab_; }
    // Setting the tab it already holds notifies nobody.
    void setTab(AppTab tab);

signals:
    void tabChanged(talvoro::AppTab tab);

private:
    AppTab tab_ = AppTab::record;
};

} // namespace talvoro
