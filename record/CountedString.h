// A text field with a fixed maximum length: assigning longer text keeps
// only its first characters up to the maximum.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorbex {

template <std::size_t Maximum>
class CountedString {
 public:
  CountedString() = default;
  CountedString(std::string_view text) { Assign(text); }  // NOLINT: implicit by design
  CountedString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  void Assign(std::string_view text) { text_.assign(text.substr(0, Maximum)); }
  std::string_view View() const { return text_; }
  const std::string& Str() const { return text_; }
  std::size_t Length() const { return text_.size(); }
  bool Empty() const { return text_.empty(); }
  char At(std::size_t index) const { return index < text_.size() ? text_[index] : '\0'; }
  // In-place change of one character (used to upper-case option text).
  void Set(std::size_t index, char c) { text_[index] = c; }

  static constexpr std::size_t kMaximum = Maximum;

  friend bool operator==(const CountedString& a, std::string_view b) { return a.text_ == b; }

 private:
  std::string text_;
};

}  // namespace vorbex
