// A label that shows as much of its text as fits, eliding the middle ("/Users/…/Captures"). It
// asks for the full text's width but accepts any width down to 0; callers bound it with a
// maximum width.
#pragma once

#include <QLabel>
#include <QString>

namespace framory {

class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(const QString& text = QString(), QWidget* parent = nullptr);

    // Stores the full text (a null text is stored as the empty one) and shows what fits.
    void setText(const QString& text);
    // The complete text, not the elided one on screen.
    QString fullText() const { return full_text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_elided_text();

    QString full_text_;
};

}  // namespace framory
