// Camera diagnostics shared by every backend: a DiagnosticSession watches a backend's events (it is
// installed as the backend's sink, with no capture policy), turns them into capability checks, and
// exports a privacy-preserving report: a ZIP archive with "summary.json", "trace.jsonl" and
// "README.txt". ReportSanitizer takes local paths out of the report and replaces persistent
// identifiers (serial numbers, device ids) by anonymous ones salted per report, so identifiers
// match within one report and never across reports.
#pragma once

#include "tether/core/events.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framory::tether {

inline constexpr int DIAGNOSTICS_SCHEMA_VERSION = 1;
inline constexpr std::string_view RAW_PROTOCOL_OMITTED = "<omitted; export with raw protocol enabled>";

enum class CheckStatus { PASS, FAIL, NOT_ADVERTISED, NOT_TESTED };
// "pass", "fail", "not_advertised", "not_tested".
std::string_view to_text(CheckStatus status);

// One line of the report.
struct DiagnosticCheck {
    std::string capability;
    CheckStatus status = CheckStatus::NOT_TESTED;
    std::string detail;
    std::string camera_id;    // empty for the backend as a whole
    std::string native_code;  // empty in every check made here

    static constexpr std::array<std::string_view, 5> FIELD_NAMES{"capability", "status", "detail", "camera_id",
                                                                 "native_code"};
    auto fields() const { return std::tie(capability, status, detail, camera_id, native_code); }
    bool operator==(const DiagnosticCheck&) const = default;
};

class ReportSanitizer {
public:
    // salt: the given bytes, or 32 fresh random bytes when empty.
    explicit ReportSanitizer(std::string salt = {});

    // The value with local paths redacted and identifiers anonymised; key is the key it stands under.
    // An identifier found under its key anywhere in the value is also replaced where a text
    // quotes it (a backend's identification line naming the serial number).
    nlohmann::ordered_json sanitize(const nlohmann::ordered_json& value, std::string_view key = {}) const;
    // "anon-" and the first 16 hexadecimal digits of SHA-256(salt + text).
    std::string identifier(std::string_view text) const;

private:
    nlohmann::ordered_json sanitize_value(const nlohmann::ordered_json& value, std::string_view key,
                                          const std::vector<std::string>& quoted) const;
    std::string sanitize_text(const std::string& text, const std::vector<std::string>& quoted) const;

    std::string salt_;
    std::string home_;
};

class DiagnosticSession {
public:
    // backend_name: "icc_macos", "windows_wpd" or "fake".
    explicit DiagnosticSession(std::string backend_name, std::shared_ptr<const ReportSanitizer> sanitizer = nullptr);
    ~DiagnosticSession();
    DiagnosticSession(const DiagnosticSession&) = delete;
    DiagnosticSession& operator=(const DiagnosticSession&) = delete;

    // The backend's sink.
    void observe(const Event& event);
    void set_check(std::string capability, CheckStatus status, std::string detail = {}, std::string camera_id = {},
                   std::string native_code = {});

    const std::vector<DiagnosticCheck>& checks() const { return checks_; }
    std::size_t event_count() const;

    nlohmann::ordered_json summary();
    nlohmann::ordered_json sanitized_trace(const std::vector<nlohmann::ordered_json>& extra = {},
                                           bool include_raw_protocol = false) const;
    // Writes the archive (a destination not ending in ".zip" gets that extension) and returns the
    // path written. File errors propagate to the caller.
    std::filesystem::path export_report(const std::filesystem::path& destination,
                                        const std::vector<nlohmann::ordered_json>& extra = {},
                                        bool include_raw_protocol = false);

    // The destination export_report writes to: leading "~" expanded, extension made ".zip".
    static std::filesystem::path report_path(const std::filesystem::path& destination);

private:
    struct Data;
    std::string backend_name_;
    std::shared_ptr<const ReportSanitizer> sanitizer_;
    std::unique_ptr<Data> data_;
    std::vector<DiagnosticCheck> checks_;
};

// A date-time in ISO 8601: local wall-clock time, microseconds only when not zero.
std::string iso_local(DateTime moment);
// The current UTC time in ISO 8601 with the offset "+00:00".
std::string iso_utc_now();

}  // namespace framory::tether
