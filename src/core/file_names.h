// File names the toolkit cannot spell. On a UTF-8 system a name holding bytes that are not
// UTF-8 (a Latin-1 "caf\xE9.jpg" from an old camera card or a network share) does not survive
// into a QString: each stray byte becomes U+FFFD and the decoded path names no file. Such a
// path can be neither opened nor kept in the workspace, so it is refused by name instead.
#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

class QUrl;

namespace framory {

// Why a file whose path lost bytes in decoding cannot be loaded (the text of a load failure).
inline constexpr std::string_view UNSPELLABLE_NAME_REASON =
    "the file or folder name is not valid UTF-8 text; rename it to load it";

// Whether the raw bytes of a path decode to a QString that encodes back to the same bytes.
bool file_name_survives_decoding(const QByteArray& raw);

// Whether text decoded from a path shows bytes lost in decoding (U+FFFD, in UTF-16 or UTF-8).
bool shows_lost_bytes(const QString& path);
bool shows_lost_bytes(std::string_view utf8_path);

// The raw bytes of a local file URL's path: "file:///a/caf%E9.jpg" gives "/a/caf\xE9.jpg", where
// QUrl::toLocalFile loses the stray byte.
QByteArray local_file_bytes(const QUrl& url);

}  // namespace framory
