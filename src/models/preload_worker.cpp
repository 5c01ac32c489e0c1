#include "models/preload_worker.h"

#include "core/logging_config.h"
#include "models/image_model_core.h"

#include <exception>
#include <mutex>

namespace framory {

namespace {
// Taken once by each job's constructor and once as its run starts: the pool hands a job to its
// thread inside Qt, where a race checker cannot see the hand-over; the lock makes it visible.
std::mutex handover;
}  // namespace

PreloadWorker::PreloadWorker(std::weak_ptr<ModelCore> model, std::string path, bool for_view)
    : model_(std::move(model)), path_(std::move(path)), for_view_(for_view) {
    setAutoDelete(true);
    const std::lock_guard published(handover);
}

void PreloadWorker::run() {
    { const std::lock_guard received(handover); }
    const auto model = model_.lock();
    if (!model || !model->model_alive.load()) {
        image_model_log().debug("PreloadWorker: model is gone, skipping {}", path_);
        return;
    }
    bool success = false;
    try {
        success = model->preload_render(path_, for_view_).has_value();
    } catch (const std::exception& e) {
        image_model_log().error("PreloadWorker: Error during preload for {}: {}", path_, e.what());
    }
    model->notifier.preload_finished(path_, success);
}

}  // namespace framory
