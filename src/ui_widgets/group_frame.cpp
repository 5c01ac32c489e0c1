#include "ui_widgets/group_frame.h"

#include <QHBoxLayout>
#include <QString>

namespace framory {

// Qt style sheets write the namespace separator of a class name as "--".
const QString GroupFrame::STYLE =
    QStringLiteral("framory--GroupFrame { border: 1px solid %1; border-radius: 9px; background-color: %2; }")
        .arg(QLatin1String(GroupFrame::BORDER_COLOR), QLatin1String(GroupFrame::BACKGROUND_COLOR));

GroupFrame::GroupFrame(QWidget* parent) : QFrame(parent) { setStyleSheet(STYLE); }

QHBoxLayout* GroupFrame::hbox() {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(CONTENT_MARGINS);
    layout->setSpacing(SPACING);
    return layout;
}

}  // namespace framory
