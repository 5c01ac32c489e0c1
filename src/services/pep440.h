// Version texts compared as Python packaging compares them (PEP 440): "0.1.13" < "0.1.14",
// "1.0b1" < "1.0rc1" < "1.0" < "1.0.post1", "1.0.dev3" before all of them, a leading "v", an
// epoch ("1!2.0") and a local part ("+abc.1") understood, trailing zeros of the release ignored
// ("1.0" == "1"). Numbers may be of any length.
#pragma once

#include <compare>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace framory {

// Thrown by Pep440Version::parse; what() is "Invalid version: '<text>'".
class InvalidVersion : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Pep440Version {
public:
    // Throws InvalidVersion when the text is not a PEP 440 version (surrounding white space is
    // allowed; letters in any case).
    static Pep440Version parse(std::string_view text);
    // No value instead of an exception.
    static std::optional<Pep440Version> try_parse(std::string_view text);

    // The normalised form: "v1.0-BETA.2" -> "1.0b2".
    std::string to_string() const;

    std::strong_ordering operator<=>(const Pep440Version& other) const;
    bool operator==(const Pep440Version& other) const { return (*this <=> other) == 0; }

    // A run of digits without leading zeros ("0" for zero), compared by value.
    using Number = std::string;

private:
    Number epoch_ = "0";
    std::vector<Number> release_;
    // Pre-release: "a", "b" or "rc" with its number.
    std::optional<std::pair<std::string, Number>> pre_;
    std::optional<Number> post_;
    std::optional<Number> dev_;
    // Local segments, lower case; digit-only segments compare as numbers.
    std::vector<std::string> local_;
};

}  // namespace framory
