#pragma once
// A line that shows a message (a failure, a status) or nothing at all.
#include <QString>

#include <optional>

namespace talvoro {

class WrappingLabel;

// Shows the message, or hides the line without one. A screen reader reads
// the message itself as the line's name, and hears of each new one.
void showMessage(WrappingLabel* line, const std::optional<QString>& message);

} // namespace talvoro
