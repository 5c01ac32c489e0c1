/*
 * Lists one folder on a worker thread and hands its supported images to listeners through signals,
 * in natural order. run() wraps scan(), turning a standard exception into an error signal. scan()
 * first reads the whole directory, separating image names from counted RAW files, and announces
 * nothing until that listing has succeeded. It then sorts by NaturalSortKey and emits progress and
 * a path image by image. The cancelled flag is consulted only in that last loop, so a cancel
 * during the listing takes effect after the sort.
 */
#include "ui_widgets/image_loader_thread.h"

#include "core/logging_config.h"

#include <QFile>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace framory {
namespace {

Logger& log() {
    // The logger is looked up once, on the first call; C++ makes other threads wait for that
    // initialisation, so the worker thread may be the one to trigger it.
    static Logger& logger = get_logger("ui_widgets.image_loader");
    return logger;
}

QStringList lower_cased(const QStringList& endings) {
    QStringList out;
    out.reserve(endings.size());
    for (const QString& e : endings) out.append(e.toLower());
    return out;
}

// The ending of the list that the lower-case name ends with, or a null text.
QString matching_ending(const QString& name, const QStringList& endings) {
    for (const QString& e : endings) {
        if (name.endsWith(e)) return e;
    }
    return {};
}

QString join_path(const QString& folder, const QString& name) {
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

}  // namespace

// "a/Img012.jpg" becomes the parts "img", "12", ".jpg". For "7.jpg" the first digit flushes a
// still empty text run, giving "", "7", ".jpg". Text therefore sits at even indexes and digits at
// odd ones, which operator< relies on.
NaturalSortKey::NaturalSortKey(const QString& path) {
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole text.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const std::u32string name = path.mid(slash + 1).toLower().toStdU32String();
    std::u32string run;
    bool in_digits = false;
    auto flush = [&] {
        if (in_digits) {
            // Value as a plain digit text: leading zeros dropped, every digit in ASCII.
            std::u32string value;
            for (char32_t c : run) {
                const int d = QChar::digitValue(c);
                // A run of zeros only, such as "000", leaves an empty value, which is shorter than
                // any other number and so sorts lowest.
                if (value.empty() && d == 0) continue;
                value.push_back(static_cast<char32_t>(U'0' + d));
            }
            parts_.push_back(std::move(value));
        } else {
            parts_.push_back(run);
        }
        run.clear();
    };
    for (char32_t c : name) {
        const bool digit = QChar::isDigit(c) && QChar::digitValue(c) >= 0;
        if (digit != in_digits) {
            flush();
            in_digits = digit;
        }
        run.push_back(c);
    }
    flush();
    // A name ending in digits still ends with an (empty) text run.
    if (in_digits) parts_.emplace_back();
}

bool operator<(const NaturalSortKey& a, const NaturalSortKey& b) {
    const std::size_t n = std::min(a.parts_.size(), b.parts_.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::u32string& x = a.parts_[i];
        const std::u32string& y = b.parts_[i];
        if (x == y) continue;
        // With leading zeros gone, the longer run is the larger number: "9" comes before "10"
        // although '9' > '1' as text. Runs of equal length fall through to the code-point
        // comparison, which is also numeric order for ASCII digits.
        if (i % 2 == 1 && x.size() != y.size()) return x.size() < y.size();  // digit runs: by value
        return x < y;
    }
    return a.parts_.size() < b.parts_.size();
}

bool operator==(const NaturalSortKey& a, const NaturalSortKey& b) { return a.parts_ == b.parts_; }

NaturalSortKey natural_sort_key(const QString& path) { return NaturalSortKey(path); }

ImageLoaderThread::ImageLoaderThread(QString folder_path_, QStringList supported_extensions_,
                                     std::optional<QStringList> raw_extensions_, QObject* parent)
    : QThread(parent),
      folder_path(std::move(folder_path_)),
      supported_extensions(std::move(supported_extensions_)),
      raw_extensions(raw_extensions_.value_or(QStringList())) {}

void ImageLoaderThread::run() {
    // An exception leaving run() would terminate the program. The throw abandons scan(), so
    // finished is not emitted on this path.
    try {
        scan();
    } catch (const std::exception& e) {
        log().error("Folder scan of {} failed: {}", folder_path.toStdString(), e.what());
        emit error(QString::fromUtf8(e.what()));
    }
}

void ImageLoaderThread::scan() {
    namespace fs = std::filesystem;
    const QStringList supported = lower_cased(supported_extensions);
    const QStringList raw = lower_cased(raw_extensions);

    QStringList images;
    int raw_count = 0;
    QSet<QString> raw_found;
    std::error_code ec;
    const fs::path folder(QFile::encodeName(folder_path).toStdString());
    // Given an error_code, opening and incrementing report failure through ec instead of throwing.
    // Either failure ends the loop and is handled after it, so a half-read folder announces no
    // images.
    fs::directory_iterator it(folder, ec);
    const fs::directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec so that one entry whose type cannot be read is skipped without ending
        // the listing.
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;  // follows links; folders and the rest skipped
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
        const QString lower = name.toLower();
        // Supported endings are tested first: an ending present in both lists counts as an image,
        // not as RAW.
        if (!matching_ending(lower, supported).isNull()) {
            images.append(name);
        } else if (!raw.isEmpty()) {
            const QString ending = matching_ending(lower, raw);
            if (!ending.isNull()) {
                ++raw_count;
                raw_found.insert(ending);
            }
        }
    }
    if (ec) {
        const QString message = QStringLiteral("Error reading directory %1: %2")
                                    .arg(folder_path, QString::fromLocal8Bit(ec.message().c_str()));
        log().error("{}", message.toStdString());
        emit error(message);
        return;
    }

    std::vector<std::pair<NaturalSortKey, QString>> keyed;
    keyed.reserve(static_cast<std::size_t>(images.size()));
    for (const QString& name : images) keyed.emplace_back(natural_sort_key(name), name);
    // Keys are computed once per name above, not per comparison. Names with equal keys, such as
    // img01.jpg and img1.jpg, keep the order the directory gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const int total = static_cast<int>(keyed.size());
    emit progress(0, total);
    for (int i = 0; i < total && !cancelled.load(); ++i) {
        emit progress(i + 1, total);
        emit image_found(join_path(folder_path, keyed[static_cast<std::size_t>(i)].second));
    }
    if (raw_count > 0) emit raw_files_found(raw_count, raw_found);
    emit finished();
}

}  // namespace framory
