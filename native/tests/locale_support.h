#pragma once
// The process under a locale that writes "1,5" (as the desktop program is
// when the user's desktop says so), for the life of the object.
#include <clocale>
#include <cstring>
#include <string>

namespace fennlow::test {

class CommaLocale {
 public:
  CommaLocale() : old_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "de_DE.UTF-8"); }
  ~CommaLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  static bool active() { return std::strcmp(std::localeconv()->decimal_point, ",") == 0; }

 private:
  std::string old_;
};

}  // namespace fennlow::test
