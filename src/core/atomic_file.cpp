#include "core/atomic_file.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

namespace framory {

bool write_all(QIODevice& device, std::string_view data, std::string* error) {
    // A write the system takes only in part (a full disk) answers no error; the next write of
    // the rest fails with the cause.
    const char* next = data.data();
    auto left = static_cast<qint64>(data.size());
    while (left > 0) {
        const qint64 written = device.write(next, left);
        if (written <= 0) {
            if (error) *error = device.errorString().toStdString();
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool write_file_atomically(const std::string& path, std::string_view data, std::string* error) {
    QSaveFile file(QString::fromStdString(path));
    // Unbuffered: every write reaches the file at once, so a failing one says why.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    if (!write_all(file, data, error)) {
        file.cancelWriting();
        return false;
    }
    // Data still in the write buffer reaches the file only now; commit() would replace the
    // target even when this last write fails (disk full), so check it here.
    if (!file.flush()) {
        if (error) *error = file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

std::optional<std::string> read_file_bytes(const std::string& path, std::string* error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString().toStdString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString().toStdString();
        return std::nullopt;
    }
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace framory
