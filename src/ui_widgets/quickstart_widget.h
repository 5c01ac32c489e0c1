// The empty-state card shown in place of the image view while the workspace holds no images:
// the logo, a tagline and how to get started. Also used inside the "Quick Start Guide" window.
#pragma once

#include <QString>
#include <QWidget>

class QFrame;
class QLabel;

namespace framory {

// The program's logo among the delivered resources.
QString logo_resource_path();
// The card's two key hints, with the keys in the running platform's display form.
QString quickstart_instruction_text();
QString quickstart_hint_text();

class QuickstartWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int CARD_WIDTH = 460;
    // The card's least height; it grows when its wrapped texts need more.
    static constexpr int CARD_HEIGHT = 260;
    static constexpr int LOGO_WIDTH = 240;

    explicit QuickstartWidget(QWidget* parent = nullptr);
    // With the logo read from another file; without a readable logo the card shows only its
    // texts, centred.
    QuickstartWidget(const QString& logo_path, QWidget* parent);

    QFrame* card() const { return card_; }
    QLabel* logo_label() const { return logo_label_; }
    QLabel* tagline_label() const { return tagline_label_; }
    QLabel* instruction_label() const { return instruction_label_; }
    QLabel* hint_label() const { return hint_label_; }

private:
    QFrame* card_ = nullptr;
    QLabel* logo_label_ = nullptr;
    QLabel* tagline_label_ = nullptr;
    QLabel* instruction_label_ = nullptr;
    QLabel* hint_label_ = nullptr;
};

}  // namespace framory
