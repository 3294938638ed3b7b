#include "app/common/MessageLine.h"

#include <QLabel>

namespace talvoro {

void showMessage(QLabel* line, const std::optional<QString>& message)
{
    line->setText(message.value_or(QString()));
    line->setAccessibleName(message.value_or(QString()));
    line->setVisible(message.has_value());
}

} // namespace talvoro
