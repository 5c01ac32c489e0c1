// A small settings popup of the adjustment panel: a framed panel shown as a popup window beside
// the control that opened it, closed by a click outside or a focus loss.
#pragma once

#include <QFrame>
#include <QString>

namespace framory {

class PopoutWidget : public QFrame {
    Q_OBJECT
public:
    static const QString STYLE;

    explicit PopoutWidget(QWidget* parent = nullptr);

    // Places the popup beside widget (below it, or above when there is no room) and shows it.
    void show_near(QWidget* widget);
};

}  // namespace framory
