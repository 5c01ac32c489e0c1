// The colour chip of the film base in force, beside the film-base picker. While a base is set it
// doubles as the base's clear button: pointing at it shows "×" and a left click asks to clear.
#pragma once

#include <QLabel>
#include <QString>

class QEnterEvent;
class QMouseEvent;

namespace framory {

class FilmBaseSwatch : public QLabel {
    Q_OBJECT
public:
    explicit FilmBaseSwatch(QWidget* parent = nullptr);

    bool has_base() const { return has_base_; }
    // Sets whether a base is shown and the tool tip shown while the pointer is not over a base.
    void set_base_state(bool has_base, const QString& tooltip);

signals:
    void clear_requested();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool has_base_ = false;
    QString normal_tooltip_;
};

}  // namespace framory
