// Number and value texts identical to Python's, for texts that users see or files store.
#pragma once

#include <string>

namespace framory {

// "{:.Nf}": fixed with N decimals, exact binary value rounded half to even ("-0.00" kept).
std::string format_fixed(double v, int decimals);
// "{:+.Nf}": the same with a sign always ("+0.50", "-1.25").
std::string format_fixed_signed(double v, int decimals);
// str(float) / repr(float): the shortest text that reads back to the same double, with ".0"
// on whole values ("1.0", "0.6", "-0.0", "1e-05", "1e+16", "inf", "nan").
std::string py_float_repr(double v);
// str(bool): "True" / "False".
inline const char* py_bool_text(bool b) { return b ? "True" : "False"; }

}  // namespace framory
