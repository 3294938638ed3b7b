/*
 * Sets the text, empty when there is none, and shows the line only when there is a message.
 */
#include "app/common/MessageLine.h"

#include "app/common/WrappingLabel.h"

namespace talvoro {

void showMessage(WrappingLabel* line, const std::optional<QString>& message)
{
    line->setText(message.value_or(QString()));
    line->setVisible(message.has_value());
}

} // namespace talvoro
