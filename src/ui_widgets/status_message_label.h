// The status bar's message text. It shows the current status message and doubles as the door
// to the run's history: a left-button click asks for it through `activated`.
#pragma once

#include <QLabel>

namespace framory {

class StatusMessageLabel : public QLabel {
    Q_OBJECT
public:
    explicit StatusMessageLabel(const QString& text = {}, QWidget* parent = nullptr);

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace framory
