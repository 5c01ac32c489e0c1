// A vertical scroll area that asks its parent layout for its content's natural size and accepts
// any height down to 0: it takes the content's height when there is room and scrolls when there
// is not. Changes of the content's layout are passed up to every ancestor's layout, at most once
// per pass of the event loop (the adjustment panel shows and hides rows in bursts).
#pragma once

#include <QScrollArea>

namespace framory {

class ContentSizedScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit ContentSizedScrollArea(QWidget* content, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool geometry_refresh_pending() const { return refresh_pending_; }

private:
    void queue_geometry_refresh();
    void refresh_geometry();

    bool refresh_pending_ = false;
};

}  // namespace framory
