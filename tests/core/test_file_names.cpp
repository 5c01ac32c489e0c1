// Paths whose bytes do not survive decoding into text, and the bytes a file URL carries.
#include "core/file_names.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace framory {
namespace {

TEST(FileNames, StrayBytesAreToldApartFromUtf8Names) {
    const struct {
        QByteArray raw;
        bool survives;
    } cases[] = {
        {"/photos/plain.jpg", true},
        {"/photos/caf\xC3\xA9.jpg", true},      // UTF-8 "café"
        {"/photos/caf\xE9.jpg", false},         // Latin-1 "café"
        {"/photos/\xFF\xFE.jpg", false},
        {"/photos/dossier\xE9/plain.jpg", false},  // the folder's name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        EXPECT_EQ(file_name_survives_decoding(c.raw), c.survives);
        const QUrl url = QUrl::fromEncoded("file://" + c.raw.toPercentEncoding("/"));
        EXPECT_EQ(local_file_bytes(url), c.raw) << "the URL keeps every byte";
        EXPECT_EQ(shows_lost_bytes(url.toLocalFile()), !c.survives);
        EXPECT_EQ(shows_lost_bytes(url.toLocalFile().toStdString()), !c.survives);
    }
}

}  // namespace
}  // namespace framory
