// A section of the window's side column that folds under its header: the header is a checkable
// tool button with a disclosure arrow whose title is elided in the middle to the button's width.
#pragma once

#include <QString>
#include <QToolButton>
#include <QWidget>

namespace framory {

class SectionHeaderButton : public QToolButton {
    Q_OBJECT
public:
    // Width kept free beside the title for the disclosure arrow.
    static constexpr int ARROW_ALLOWANCE = 22;

    explicit SectionHeaderButton(const QString& title = QString(), QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void update_elided_text();

    QString title_;
};

class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    // expanding: while open, the section takes the free height of its column; otherwise its height
    // follows the content.
    CollapsibleSection(const QString& title, QWidget* content, bool expanded = true, bool expanding = false,
                       QWidget* parent = nullptr);

    static const QString& header_style();

    SectionHeaderButton* header() const { return header_; }
    QWidget* content() const { return content_; }

    bool is_expanded() const;
    // The title and the tool tip show as written (a file name may look like markup).
    void set_title(const QString& title, const QString& tooltip = QString());
    void set_expanded(bool expanded, bool emit_signal = true);
    void toggle();

signals:
    void toggled(bool expanded);

private:
    SectionHeaderButton* header_;
    QWidget* content_;
    bool expanding_;
};

}  // namespace framory
