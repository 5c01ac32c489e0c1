#include "models/preload_worker.h"

#include "core/logging_config.h"
#include "models/image_model_core.h"

#include <exception>

namespace framory {

PreloadWorker::PreloadWorker(std::weak_ptr<ModelCore> model, std::string path)
    : model_(std::move(model)), path_(std::move(path)) {
    setAutoDelete(true);
}

void PreloadWorker::run() {
    const auto model = model_.lock();
    if (!model || !model->model_alive.load()) {
        image_model_log().debug("PreloadWorker: model is gone, skipping {}", path_);
        return;
    }
    bool success = false;
    try {
        success = model->preload_render(path_).has_value();
    } catch (const std::exception& e) {
        image_model_log().error("PreloadWorker: Error during preload for {}: {}", path_, e.what());
    }
    model->notifier.preload_finished(path_, success);
}

}  // namespace framory
