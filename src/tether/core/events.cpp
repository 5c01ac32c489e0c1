/*
 * Translates the transport and camera-state enumerations to and from their text forms through one
 * constexpr table per enumeration. Both directions of a translation scan the same table, so an
 * entry added there serves both at once. The rest derives display text from a camera's identity
 * and reads an event's type name out of the variant.
 */
#include "tether/core/events.h"

#include <fmt/format.h>

namespace framory::tether {
namespace {

constexpr std::array<std::pair<Transport, std::string_view>, 4> TRANSPORT_TEXTS{{
    {Transport::USB, "usb"},
    {Transport::MASS_STORAGE, "mass_storage"},
    {Transport::TCPIP, "tcpip"},
    {Transport::OTHER, "other"},
}};

constexpr std::array<std::pair<CameraState, std::string_view>, 4> STATE_TEXTS{{
    {CameraState::DETECTED, "detected"},
    {CameraState::OPENING, "opening"},
    {CameraState::READY, "ready"},
    {CameraState::ERROR, "error"},
}};

template <typename E, std::size_t N>
std::string_view text_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
    for (const auto& [member, text] : table) {
        if (member == value) return text;
    }
    // A value with no row in the table yields an empty view.
    return {};
}

// Matching is exact and case-sensitive: "usb" finds Transport::USB, "Usb" gives nullopt.
template <typename E, std::size_t N>
std::optional<E> member_of(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view text) {
    for (const auto& [member, member_text] : table) {
        if (member_text == text) return member;
    }
    return std::nullopt;
}

}  // namespace

std::string_view to_text(Transport transport) { return text_of(TRANSPORT_TEXTS, transport); }
std::optional<Transport> transport_from_text(std::string_view text) { return member_of(TRANSPORT_TEXTS, text); }
std::string_view to_text(CameraState state) { return text_of(STATE_TEXTS, state); }
std::optional<CameraState> camera_state_from_text(std::string_view text) { return member_of(STATE_TEXTS, text); }

// Returns a reference into this record, so it must not outlive the CameraInfo.
const std::string& CameraInfo::label() const {
    if (!model.empty()) return model;
    if (!name.empty()) return name;
    return camera_id;
}

std::string CameraInfo::usb_ids() const { return fmt::format("{:04x}:{:04x}", vendor_id, product_id); }

std::string_view event_type_name(const Event& event) {
    return std::visit([](const auto& record) { return std::decay_t<decltype(record)>::TYPE_NAME; }, event);
}

}  // namespace framory::tether
