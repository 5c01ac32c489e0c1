#include "ui_widgets/status_message_label.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

namespace framory {
namespace {

// Status texts quote file names, and a file name may look like markup: it is shown as it
// stands, never read as markup that could load a local file (a pipe would block the window).
TEST(StatusMessageLabel, ShowsMarkupInFileNamesAsText) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("big.png"));
    ASSERT_TRUE(QImage(400, 400, QImage::Format_RGB32).save(picture));
    StatusMessageLabel label(QStringLiteral("Ready"));
    const int plain_height = label.sizeHint().height();
    const QString text = QStringLiteral("Could not load <img src=\"%1\">.jpg: Failed").arg(picture);
    label.setText(text);
    EXPECT_EQ(label.text(), text);
    EXPECT_LT(label.sizeHint().height(), plain_height + 10) << "the picture was loaded and laid out";
}

}  // namespace
}  // namespace framory
