/*
 * Builds the resolver that turns one captured file into a download request. Each call reads the
 * settings afresh, looks for a number already given to the same camera, destination and stem, lets
 * plan choose folder and name, then remembers the number and reserves the name. Copies of the
 * resolver share one memo and one set of reservations.
 */
#include "tether/core/policy.h"

#include "tether/core/naming.h"

#include <list>
#include <memory>
#include <string>
#include <tuple>

namespace framory::tether {
namespace {

using PairKey = std::tuple<std::string, std::string, std::string>;

// The most recent sequence number per pair key, newest last.
class PairMemo {
public:
    std::optional<std::int64_t> find(const PairKey& key) const {
        for (const auto& [k, number] : entries_) {
            if (k == key) return number;
        }
        return std::nullopt;
    }

    // Removing the old entry first keeps keys unique and moves this one to the newest end, so the
    // longest unused pairs drop out first.
    void remember(const PairKey& key, std::int64_t number) {
        entries_.remove_if([&](const auto& entry) { return entry.first == key; });
        entries_.emplace_back(key, number);
        while (entries_.size() > PAIR_MEMO_SIZE) entries_.pop_front();
    }

private:
    std::list<std::pair<PairKey, std::int64_t>> entries_;
};

struct PolicyState {
    SettingsProvider settings;
    PairMemo memo;
    PathReservations reservations;
};

}  // namespace

FilenameResolver build_resolver(SettingsProvider settings) {
    auto state = std::make_shared<PolicyState>();
    state->settings = std::move(settings);
    return [state](const CaptureContext& capture) -> std::optional<DownloadRequest> {
        const Settings current = state->settings();
        NameContext context;
        context.original_name = capture.original_name;
        context.extension = capture.extension;
        context.captured_at = capture.captured_at;
        context.is_raw = capture.is_raw;
        context.camera_model = capture.camera.model;
        context.camera_name = capture.camera.name;
        context.serial = capture.camera.serial;
        context.vendor_id = capture.camera.vendor_id;

        PairKey key{capture.camera.camera_id, current.destination.string(), context.stem()};
        // IMG_0001.DNG after IMG_0001.JPG finds the number given to their common stem and skips
        // numbering.
        const NamePlan planned = plan(current.destination, context, current.naming, true, state->memo.find(key),
                                      &state->reservations);
        state->memo.remember(key, planned.sequence);

        DownloadRequest request;
        request.directory = planned.folder;
        request.filename = planned.filename;
        // Must follow plan, which would otherwise find this name taken and add a suffix.
        request.reservation = state->reservations.reserve(planned.folder, planned.filename);
        return request;
    };
}

}  // namespace framory::tether
