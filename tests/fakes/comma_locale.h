// Switches the process to a locale whose decimal point is a comma for one scope, as GTK does
// for a person whose environment names one.
#pragma once

#include <clocale>
#include <string>

namespace velq::fakes {

class CommaLocale {
 public:
  CommaLocale() {
    old_ = std::setlocale(LC_ALL, nullptr);
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;

  // False when the machine has no such locale (scripts/setup.sh generates it).
  bool active() const { return active_; }

 private:
  std::string old_;
  bool active_ = false;
};

}  // namespace velq::fakes
