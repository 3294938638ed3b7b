#pragma once
// A line that shows a message (a failure, a status) or nothing at all.
#include <QString>

#include <optional>

class QLabel;

namespace talvoro {

// Shows the message, or hides the line without one. The message is also the
// line's accessible name: a screen reader reads the message itself, and
// hears of each new one (QLabel announces no change of its text).
void showMessage(QLabel* line, const std::optional<QString>& message);

} // namespace talvoro
