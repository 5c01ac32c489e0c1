/*
 * Finds names that lose bytes in decoding and recovers a URL path's raw bytes.
 */
#include "core/file_names.h"

#include <QFile>
#include <QUrl>

namespace framory {

bool file_name_survives_decoding(const QByteArray& raw) { return QFile::encodeName(QFile::decodeName(raw)) == raw; }

bool shows_lost_bytes(const QString& path) { return path.contains(QChar::ReplacementCharacter); }

bool shows_lost_bytes(std::string_view utf8_path) { return utf8_path.find("\xEF\xBF\xBD") != std::string_view::npos; }

QByteArray local_file_bytes(const QUrl& url) {
    // The fully encoded path is plain ASCII, so toLatin1 loses nothing before the escapes become
    // bytes.
    return QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
}

}  // namespace framory
