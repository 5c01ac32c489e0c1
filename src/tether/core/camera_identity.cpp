/*
 * Resolves a label by falling through a chain of returns. The trimmed texts are first accepted
 * only when specific; after the USB table has had its turn, the same texts are tried again and
 * generic wording is allowed.
 */
#include "tether/core/camera_identity.h"

#include "tether/core/events.h"

#include <QString>

#include <array>
#include <string_view>

namespace framory::tether {
namespace {

struct KnownCamera {
    int vendor_id;
    int product_id;
    std::string_view label;
};

// Bodies that present themselves to the platform as a generic USB camera.
constexpr std::array<KnownCamera, 2> KNOWN_USB_CAMERAS{{
    {0x054C, 0x0957, "Sony α5100"},
    {0x04B0, 0x0431, "Nikon D5300"},
}};

QString trimmed(const std::string& text) { return QString::fromStdString(text).trimmed(); }

// Compares the whole text, ignoring case: "USB Camera" is generic, "Camera X1" is not.
bool is_generic(const QString& text) {
    const QString lower = text.toLower();
    return lower == QLatin1String("camera") || lower == QLatin1String("usb camera");
}

}  // namespace

std::string display_name(const CameraInfo& camera) {
    const QString model = trimmed(camera.model);
    if (!model.isEmpty() && !is_generic(model)) return model.toStdString();
    // Both ids must match, and a match here wins even over a specific device name, which is tested
    // only afterwards.
    for (const auto& known : KNOWN_USB_CAMERAS) {
        if (known.vendor_id == camera.vendor_id && known.product_id == camera.product_id) {
            return std::string(known.label);
        }
    }
    const QString name = trimmed(camera.name);
    if (!name.isEmpty() && !is_generic(name)) return name.toStdString();
    if (!model.isEmpty()) return model.toStdString();
    if (!name.isEmpty()) return name.toStdString();
    return "Connected camera";
}

}  // namespace framory::tether
