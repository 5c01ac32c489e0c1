// The narrow device layer under the macOS camera backend (ICCBackend): what the backend needs of
// Apple's ImageCaptureCore, as plain C++. It stands for the framework's device browser
// (ICDeviceBrowser), camera devices (ICCameraDevice) and their files (ICCameraFile), and for the
// three delegate protocols through which the framework calls back (browser, device and camera,
// download). Every decision about sessions, captures and vendor modes is the backend's; this
// layer only carries requests down and callbacks up.
//
// Callbacks may arrive on any thread: the backend brings each one to the main thread before it
// touches its state. The backend hands each delegate to the layer, which holds it weakly, as the
// framework holds its delegates.
//
// The implementation over ImageCaptureCore (Objective-C++ objects that forward the framework's
// callbacks to these delegates, and image_capture_core_platform() below) is not written: it needs
// the macOS SDK and cannot be compiled on this machine. Tests run the backend over a simulated
// device.
#pragma once

#include "tether/backends/byte_io.h"
#include "tether/backends/main_queue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framory::tether::icc {

// The framework's result codes the backend tells apart, by name; the layer maps each of
// ImageCaptureCore's ICReturn... constants of the same name here, and every other code to OTHER.
enum class ReturnCode {
    CONNECTION_SESSION_ALREADY_OPEN,           // ICReturnConnectionSessionAlreadyOpen
    COMMUNICATION_TIMED_OUT,                   // ICReturnCommunicationTimedOut
    DEVICE_FAILED_TO_OPEN_SESSION,             // ICReturnDeviceFailedToOpenSession
    CONNECTION_FAILED_TO_OPEN,                 // ICReturnConnectionFailedToOpen
    CONNECTION_FAILED_TO_OPEN_DEVICE,          // ICReturnConnectionFailedToOpenDevice
    CONNECTION_NOT_AUTHORIZED_TO_OPEN_DEVICE,  // ICReturnConnectionNotAuthorizedToOpenDevice
    OTHER,
};

// An NSError from the framework.
struct DeviceError {
    ReturnCode kind = ReturnCode::OTHER;
    std::int64_t code = 0;    // the error's numeric code
    std::string description;  // its localized description
};

// Transport types (the framework's ICTransportType... texts) and capability names.
inline constexpr std::string_view TRANSPORT_TYPE_USB = "ICTransportTypeUSB";
inline constexpr std::string_view TRANSPORT_TYPE_MASS_STORAGE = "ICTransportTypeMassStorage";
inline constexpr std::string_view TRANSPORT_TYPE_TCPIP = "ICTransportTypeTCPIP";
inline constexpr std::string_view CAN_TAKE_PICTURE = "ICCameraDeviceCanTakePicture";
inline constexpr std::string_view CAN_TAKE_PICTURE_ON_CAMERA = "ICCameraDeviceCanTakePictureUsingShutterReleaseOnCamera";

// The device kinds the browser is asked for; the layer maps them to ICDeviceTypeMaskCamera and
// ICDeviceLocationTypeMaskLocal.
inline constexpr unsigned DEVICE_TYPE_MASK_CAMERA = 1u << 0;
inline constexpr unsigned DEVICE_LOCATION_MASK_LOCAL = 1u << 1;

// The completion selector the layer hands the framework with every download request.
inline constexpr std::string_view DOWNLOAD_SELECTOR = "didDownloadFile:error:options:contextInfo:";

class CameraDevice;
using DevicePtr = std::shared_ptr<CameraDevice>;

// An item on the camera's card (ICCameraItem): a file or a folder.
struct CameraItem {
    bool is_folder = false;
    std::optional<std::string> name;
    std::optional<std::uint32_t> ptp_object_handle;
    std::optional<std::int64_t> file_size;
    bool is_raw = false;
    std::string uti;                            // uniform type identifier
    std::optional<double> exif_creation_date;   // seconds since 1970
    std::optional<double> creation_date;        // seconds since 1970
    bool was_added_after_content_catalog_completed = false;
    std::weak_ptr<CameraDevice> device;
    std::shared_ptr<const void> native;         // the framework's object, for the layer
};
using ItemPtr = std::shared_ptr<const CameraItem>;

// The options of one download request (ICDownloadsDirectoryURL, ICSaveAsFilename, ICOverwrite,
// ICDownloadSidecarFiles).
struct DownloadOptions {
    std::filesystem::path downloads_directory;
    std::string save_as_filename;
    bool overwrite = false;
    bool download_sidecar_files = false;
};

// What the framework answers with a finished download (ICSavedFilename, ICDownloadsDirectoryURL).
struct DownloadAnswer {
    std::optional<std::string> saved_filename;
    std::optional<std::filesystem::path> downloads_directory;
};

// ICDeviceBrowserDelegate.
class BrowserDelegate {
public:
    virtual ~BrowserDelegate() = default;
    virtual void did_add_device(const DevicePtr& device, bool more_coming) = 0;
    virtual void did_remove_device(const DevicePtr& device, bool more_going) = 0;
    virtual void did_enumerate_local_devices() = 0;
};

// ICDeviceDelegate and ICCameraDeviceDelegate. The callbacks the backend has no use for are
// answered and do nothing.
class CameraDelegate {
public:
    virtual ~CameraDelegate() = default;
    virtual void did_open_session(const DevicePtr& device, const std::optional<DeviceError>& error) = 0;
    virtual void did_close_session(const DevicePtr& device, const std::optional<DeviceError>& error) = 0;
    virtual void did_remove_device(const DevicePtr& device) = 0;
    virtual void device_did_become_ready(const DevicePtr& device) = 0;
    virtual void did_encounter_error(const DevicePtr& device, const std::optional<DeviceError>& error) = 0;
    virtual void did_add_items(const DevicePtr& device, const std::vector<ItemPtr>& items) = 0;
    virtual void did_remove_items(const DevicePtr&, const std::vector<ItemPtr>&) {}
    virtual void did_receive_thumbnail(const DevicePtr&, const ItemPtr&, const std::optional<DeviceError>&) {}
    virtual void did_receive_metadata(const DevicePtr&, const ItemPtr&, const std::optional<DeviceError>&) {}
    virtual void did_rename_items(const DevicePtr&, const std::vector<ItemPtr>&) {}
    virtual void did_change_capability(const DevicePtr& device) = 0;
    // The event container's bytes; no value when the framework gave none.
    virtual void did_receive_ptp_event(const DevicePtr& device, const std::optional<Bytes>& event) = 0;
    virtual void did_become_ready_with_complete_content_catalog(const DevicePtr& device) = 0;
    virtual void did_remove_access_restriction(const DevicePtr&) {}
    virtual void did_enable_access_restriction(const DevicePtr& device) = 0;
};

// ICCameraDeviceDownloadDelegate.
class DownloadDelegate {
public:
    virtual ~DownloadDelegate() = default;
    virtual void did_download_file(const ItemPtr& file, const std::optional<DeviceError>& error,
                                   const DownloadAnswer& answer) = 0;
    virtual void did_receive_download_progress(const ItemPtr& file, std::int64_t downloaded_bytes,
                                               std::int64_t max_bytes) = 0;
};

// The data phase received, the response container, and the error (none on success). May run on
// any thread.
using PtpCompletion =
    std::function<void(const Bytes& data, const Bytes& response, const std::optional<DeviceError>& error)>;

// ICCameraDevice.
class CameraDevice {
public:
    virtual ~CameraDevice() = default;

    // The device's type has the ICDeviceTypeCamera bit.
    virtual bool is_camera() const = 0;
    virtual std::optional<std::string> uuid_string() const = 0;
    virtual std::optional<std::string> name() const = 0;
    virtual std::optional<std::string> product_kind() const = 0;
    virtual std::optional<std::string> serial_number_string() const = 0;
    virtual std::optional<int> usb_vendor_id() const = 0;
    virtual std::optional<int> usb_product_id() const = 0;
    virtual std::optional<std::string> transport_type() const = 0;
    virtual std::vector<std::string> capabilities() const = 0;

    virtual void set_delegate(std::weak_ptr<CameraDelegate> delegate) = 0;
    // Throws when the device refuses it.
    virtual void set_autolaunch_application_path(const std::string& path) = 0;
    virtual void request_open_session() = 0;
    virtual void request_close_session() = 0;
    // One pass-through PTP transaction; throws when the request cannot be made (the completion
    // then never runs).
    virtual void request_send_ptp_command(const Bytes& command, const Bytes& out_data, PtpCompletion completion) = 0;
    // Throws when the request cannot be made.
    virtual void request_download_file(const ItemPtr& file, const DownloadOptions& options,
                                       std::weak_ptr<DownloadDelegate> delegate) = 0;
};

// ICDeviceBrowser.
class DeviceBrowser {
public:
    virtual ~DeviceBrowser() = default;
    virtual void set_delegate(std::weak_ptr<BrowserDelegate> delegate) = 0;
    virtual void set_browsed_device_type_mask(unsigned mask) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // The number of devices the browser lists now.
    virtual std::size_t device_count() const = 0;
};

// What the backend runs on: a way to make the browser, and the main thread.
struct Platform {
    std::function<std::unique_ptr<DeviceBrowser>()> make_browser;
    std::shared_ptr<MainQueue> main_queue;
};

// The ImageCaptureCore layer with a QtMainQueue. Defined by the Objective-C++ layer over the
// framework, which is not written (see the top of this file).
Platform image_capture_core_platform();

}  // namespace framory::tether::icc
