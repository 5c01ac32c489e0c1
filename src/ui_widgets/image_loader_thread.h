// The scan of one added folder: lists its files (not its subfolders) on a thread of its own, picks
// out the supported images, counts the camera RAW files it skips, sorts the images in natural
// order and announces them one by one with progress. It loads no image: each announced path goes
// to the window's intake. Also the natural sort key, usable for any list of paths.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace framory {

// Sort key of a path's file name: the lower-cased name split into alternating runs of non-digits
// and decimal digits (starting and ending with a non-digit run, possibly empty), digit runs
// compared by value whatever their length. img2.jpg < IMG10.jpg; img01.jpg and img1.jpg are equal.
class NaturalSortKey {
public:
    explicit NaturalSortKey(const QString& path);

    friend bool operator<(const NaturalSortKey& a, const NaturalSortKey& b);
    friend bool operator==(const NaturalSortKey& a, const NaturalSortKey& b);

private:
    // Text runs as code points; digit runs as their value in ASCII digits without leading zeros.
    std::vector<std::u32string> parts_;
};

NaturalSortKey natural_sort_key(const QString& path);

class ImageLoaderThread : public QThread {
    Q_OBJECT
public:
    // Endings with their dot (".jpg"), any case. The caller connects the signals and starts the thread.
    ImageLoaderThread(QString folder_path, QStringList supported_extensions,
                      std::optional<QStringList> raw_extensions = std::nullopt, QObject* parent = nullptr);

    const QString folder_path;
    const QStringList supported_extensions;
    const QStringList raw_extensions;
    // Set from any thread; read once per announced image.
    std::atomic<bool> cancelled{false};

    // No image is announced after the one in progress; skipped RAW files and finished still follow.
    void cancel() { cancelled.store(true); }

signals:
    void progress(int current, int total);
    void image_found(const QString& path);
    // Endings found, lower case with their dot.
    void raw_files_found(int count, const QSet<QString>& endings);
    // The scan completed. The class's own signal, distinct from QThread's end notification
    // (connect &QThread::finished for that), and never emitted after error.
    void finished();
    // The scan failed; nothing follows.
    void error(const QString& message);

protected:
    void run() override;

private:
    void scan();
};

}  // namespace framory
