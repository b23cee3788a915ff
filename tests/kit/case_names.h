// Names for the cases of a table of parameterised tests, from each case's
// `name`: GoogleTest takes letters, digits and underscores only.
#pragma once

#include <cctype>
#include <string>

namespace rcdrop::test {

// The text with every character but a letter or a digit as '_'.
inline std::string test_name(const std::string& text) {
  std::string name = text;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// For INSTANTIATE_TEST_SUITE_P: the case's name as a test name.
struct case_name {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return test_name(info.param.name);
  }
};

}  // namespace rcdrop::test
