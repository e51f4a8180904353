// Number texts that read the same whatever the process locale (GTK sets it from the environment,
// so printf's "%f" would write "2,5" under a comma locale).
#pragma once

#include <string>

namespace velq {

// `value` with exactly `decimals` digits after a "." (rounded to nearest), e.g. 2.54 -> "2.5".
std::string fixed_decimal_text(double value, int decimals);

}  // namespace velq
