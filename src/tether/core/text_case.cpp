/*
 * Both mappings pass through QString, so letters outside ASCII change case too: "É" becomes "é"
 * and back.
 */
#include "tether/core/text_case.h"

#include <QString>

namespace framory::tether {

namespace {
QString qtext(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

std::string lower_text(std::string_view text) { return qtext(text).toLower().toStdString(); }
std::string upper_text(std::string_view text) { return qtext(text).toUpper().toStdString(); }

}  // namespace framory::tether
