// A pool job that renders the working preview of one image ahead of its selection.
#pragma once

#include <QObject>
#include <QRunnable>
#include <QString>

#include <memory>
#include <string>

namespace framory {

class ModelCore;

// The job's signal holder: created with the job on the user-interface thread, released with
// deleteLater when the job is done.
class PreloadSignals : public QObject {
    Q_OBJECT

signals:
    void finished(const QString& path, bool success);
};

class PreloadWorker : public QRunnable {
public:
    // The model is held weakly: a job that outlives it does no work and still reports finished.
    PreloadWorker(std::weak_ptr<ModelCore> model, std::string path);
    ~PreloadWorker() override;
    PreloadWorker(const PreloadWorker&) = delete;
    PreloadWorker& operator=(const PreloadWorker&) = delete;

    PreloadSignals* signal_holder() const { return signals_; }
    void run() override;

private:
    std::weak_ptr<ModelCore> model_;
    std::string path_;
    PreloadSignals* signals_;
};

}  // namespace framory
