// A rounded frame that encloses one cluster of controls (a segmented button group, a toolbar
// cluster). Its style rule names the class itself, so frames inside it, labels among them, get
// no border.
#pragma once

#include <QFrame>
#include <QMargins>
#include <QString>

class QHBoxLayout;

namespace framory {

class GroupFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr QMargins CONTENT_MARGINS{3, 3, 3, 3};
    static constexpr int SPACING = 3;
    static constexpr const char* BORDER_COLOR = "#41474d";
    static constexpr const char* BACKGROUND_COLOR = "#252a2f";
    static const QString STYLE;

    explicit GroupFrame(QWidget* parent = nullptr);

    // Installs a horizontal layout with CONTENT_MARGINS and SPACING on the frame and returns it.
    QHBoxLayout* hbox();
};

}  // namespace framory
