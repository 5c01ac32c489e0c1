/*
 * Splits a version text into its parts with one regular expression, writes the parts back in
 * normal form, and orders two versions part by part. Epoch, release, pre, post and dev numbers
 * stay digit strings without leading zeros, so their length decides first and text order second,
 * and no number can overflow. The comparison relies on that form, which try_parse establishes
 * through number().
 */
#include "services/pep440.h"

#include <algorithm>
#include <cctype>
#include <regex>

namespace framory {

namespace {

// Groups: 1 epoch, 2 release, 3 pre letter, 4 pre number, 5 post number after "-", 6 post
// letter, 7 post number, 8 dev, 9 dev number, 10 local part.
const std::regex& version_pattern() {
    // Built on the first call and reused. It ignores case, so letters captured from a match must
    // be lowered before they are compared or stored.
    static const std::regex pattern(
        R"(^\s*v?(?:([0-9]+)!)?([0-9]+(?:\.[0-9]+)*))"
        R"((?:[-_.]?(alpha|a|beta|b|preview|pre|c|rc)[-_.]?([0-9]+)?)?)"
        R"((?:(?:-([0-9]+))|(?:[-_.]?(post|rev|r)[-_.]?([0-9]+)?))?)"
        R"((?:[-_.]?(dev)[-_.]?([0-9]+)?)?)"
        R"((?:\+([a-z0-9]+(?:[-_.][a-z0-9]+)*))?\s*$)",
        std::regex::ECMAScript | std::regex::icase);
    return pattern;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "007" becomes "7" and "000" becomes "0". The result is a copy, so the view may point into a
// temporary.
Pep440Version::Number number(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    if (first == std::string_view::npos) return "0";
    return std::string(digits.substr(first));
}

// Correct only without leading zeros: "9" is below "10" because it is shorter, and "12" is below
// "15" by text order at equal length.
std::strong_ordering compare_numbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() <=> b.size();
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

bool all_digits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Two numeric segments go through number() first, since local parts are stored with their leading
// zeros: "01" and "1" compare equal.
std::strong_ordering compare_local_segment(const std::string& a, const std::string& b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    // A numeric segment sorts after any alphanumeric one.
    if (a_num != b_num) return a_num ? std::strong_ordering::greater : std::strong_ordering::less;
    if (a_num) return compare_numbers(number(a), number(b));
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

// A part of the sort key that may be minus or plus infinity.
struct KeyPart {
    int rank = 0;  // -1: below every value, 1: above every value, 0: compare value
    std::string value;

    static KeyPart below() { return {-1, {}}; }
    static KeyPart above() { return {1, {}}; }
    static KeyPart of(std::string v) { return {0, std::move(v)}; }
};

// Two infinities of the same sign are equal whatever their value text, so a part missing on both
// sides lets the next part decide.
std::strong_ordering compare_parts(const KeyPart& a, const KeyPart& b) {
    if (a.rank != b.rank) return a.rank <=> b.rank;
    if (a.rank != 0) return std::strong_ordering::equal;
    return compare_numbers(a.value, b.value);
}

}  // namespace

Pep440Version Pep440Version::parse(std::string_view text) {
    std::optional<Pep440Version> version = try_parse(text);
    if (!version) throw InvalidVersion("Invalid version: '" + std::string(text) + "'");
    return *version;
}

std::optional<Pep440Version> Pep440Version::try_parse(std::string_view text) {
    // The match results hold iterators into this string, so it has to outlive every use of m.
    const std::string subject(text);
    std::smatch m;
    if (!std::regex_match(subject, m, version_pattern())) return std::nullopt;

    Pep440Version v;
    if (m[1].matched) v.epoch_ = number(m[1].str());
    const std::string release = m[2].str();
    // "1.02.0" gives "1", "2", "0". For the last piece dot is npos, and substr cuts the oversized
    // length back to the end of the text.
    for (std::size_t start = 0;;) {
        const std::size_t dot = release.find('.', start);
        v.release_.push_back(number(std::string_view(release).substr(start, dot - start)));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (m[3].matched) {
        // The spellings fold to "a", "b" or "rc", the letters that the ranking in operator<=>
        // expects. A letter without a number counts as number 0, so "1.0rc" equals "1.0rc0".
        std::string letter = lower(m[3].str());
        if (letter == "alpha") letter = "a";
        else if (letter == "beta") letter = "b";
        else if (letter == "c" || letter == "pre" || letter == "preview") letter = "rc";
        v.pre_ = std::make_pair(letter, m[4].matched ? number(m[4].str()) : Number("0"));
    }
    // "1.0-3" and "1.0.post3" both give post 3, and "1.0.rev" gives post 0.
    if (m[5].matched) v.post_ = number(m[5].str());
    else if (m[6].matched) v.post_ = m[7].matched ? number(m[7].str()) : Number("0");
    if (m[8].matched) v.dev_ = m[9].matched ? number(m[9].str()) : Number("0");
    if (m[10].matched) {
        const std::string local = lower(m[10].str());
        std::string segment;
        for (const char c : local) {
            if (c == '.' || c == '-' || c == '_') {
                v.local_.push_back(segment);
                segment.clear();
            } else {
                segment += c;
            }
        }
        // The last segment has no separator behind it, so it is added after the loop. The pattern
        // rules out empty segments.
        v.local_.push_back(segment);
    }
    return v;
}

std::string Pep440Version::to_string() const {
    std::string out;
    // Zero is the implied epoch and is left out, so "0!1.0" is written as "1.0".
    if (epoch_ != "0") out += epoch_ + "!";
    for (std::size_t i = 0; i < release_.size(); ++i) out += (i ? "." : "") + release_[i];
    if (pre_) out += pre_->first + pre_->second;
    if (post_) out += ".post" + *post_;
    if (dev_) out += ".dev" + *dev_;
    if (!local_.empty()) {
        out += "+";
        for (std::size_t i = 0; i < local_.size(); ++i) out += (i ? "." : "") + local_[i];
    }
    return out;
}

// Compares epoch, release, pre, post, dev and local part in that order; the first difference
// decides. A missing part ranks below or above real values depending on which part it is.
std::strong_ordering Pep440Version::operator<=>(const Pep440Version& other) const {
    if (auto c = compare_numbers(epoch_, other.epoch_); c != 0) return c;

    // The release without its trailing zeros: "1.0.0" equals "1".
    auto trimmed = [](const std::vector<Number>& release) {
        std::size_t n = release.size();
        while (n > 0 && release[n - 1] == "0") --n;
        return n;
    };
    const std::size_t n_a = trimmed(release_);
    const std::size_t n_b = trimmed(other.release_);
    for (std::size_t i = 0; i < std::min(n_a, n_b); ++i) {
        if (auto c = compare_numbers(release_[i], other.release_[i]); c != 0) return c;
    }
    // The shared components are equal here, and the longer trimmed release ends in a non-zero
    // number, so "1.0.1" is above "1".
    if (n_a != n_b) return n_a <=> n_b;

    // A development release without a pre- or post-release sorts before the pre-releases of
    // the same release; a final release sorts after them.
    auto pre_key = [](const Pep440Version& v) -> std::pair<KeyPart, KeyPart> {
        if (!v.pre_ && !v.post_ && v.dev_) return {KeyPart::below(), {}};
        // Post-releases without a pre part land here too: "1.0.post1" ties with "1.0" on this key
        // and the post key below separates them.
        if (!v.pre_) return {KeyPart::above(), {}};
        // "a" < "b" < "rc": compare the letters by length-free text order through a rank.
        const int letter_rank = v.pre_->first == "a" ? 0 : v.pre_->first == "b" ? 1 : 2;
        return {KeyPart::of(std::to_string(letter_rank)), KeyPart::of(v.pre_->second)};
    };
    const auto pre_a = pre_key(*this);
    const auto pre_b = pre_key(other);
    if (auto c = compare_parts(pre_a.first, pre_b.first); c != 0) return c;
    if (auto c = compare_parts(pre_a.second, pre_b.second); c != 0) return c;

    // No post part sorts first: "1.0" is below "1.0.post1".
    const KeyPart post_a = post_ ? KeyPart::of(*post_) : KeyPart::below();
    const KeyPart post_b = other.post_ ? KeyPart::of(*other.post_) : KeyPart::below();
    if (auto c = compare_parts(post_a, post_b); c != 0) return c;

    // No dev part sorts last: "1.0b1.dev2" is below "1.0b1", and "1.0.post1.dev2" is below
    // "1.0.post1" though above "1.0".
    const KeyPart dev_a = dev_ ? KeyPart::of(*dev_) : KeyPart::above();
    const KeyPart dev_b = other.dev_ ? KeyPart::of(*other.dev_) : KeyPart::above();
    if (auto c = compare_parts(dev_a, dev_b); c != 0) return c;

    // No local part sorts before any local part.
    if (local_.empty() || other.local_.empty()) return !local_.empty() <=> !other.local_.empty();
    for (std::size_t i = 0; i < std::min(local_.size(), other.local_.size()); ++i) {
        if (auto c = compare_local_segment(local_[i], other.local_[i]); c != 0) return c;
    }
    // When the shared segments are equal the longer local part wins: "+abc" is below "+abc.1".
    return local_.size() <=> other.local_.size();
}

}  // namespace framory
