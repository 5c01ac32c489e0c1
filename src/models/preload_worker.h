// A pool job that renders the working preview of one image ahead of its selection.
#pragma once

#include <QRunnable>

#include <memory>
#include <string>

namespace framory {

class ModelCore;

class PreloadWorker : public QRunnable {
public:
    // The model is held weakly: a job that outlives it does no work. The job reports its end
    // through the core's notifier, which reaches the model only while the model exists.
    // for_view: the preview the view waits for (see ModelCore::preload_render).
    PreloadWorker(std::weak_ptr<ModelCore> model, std::string path, bool for_view = false);
    PreloadWorker(const PreloadWorker&) = delete;
    PreloadWorker& operator=(const PreloadWorker&) = delete;

    void run() override;

private:
    std::weak_ptr<ModelCore> model_;
    std::string path_;
    bool for_view_;
};

}  // namespace framory
