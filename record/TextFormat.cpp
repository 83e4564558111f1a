#include "record/TextFormat.h"

#include <array>
#include <string_view>

#include "platform/Clock.h"

namespace vorbex {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view MonthName(int month) {
  // The clock gives 1 to 12; anything else would index outside the table.
  if (month < 1 || month > 12) return "???";
  return kMonthNames[static_cast<std::size_t>(month - 1)];
}

std::uint16_t ToWord(int value) { return static_cast<std::uint16_t>(value < 0 ? 0 : value); }

}  // namespace

std::string TwoDigits(std::uint16_t n) {
  std::string text;
  text += static_cast<char>('0' + n / 10);
  text += static_cast<char>('0' + n % 10);
  return text;
}

std::string FourDigits(std::uint16_t n) {
  return TwoDigits(static_cast<std::uint16_t>(n / 100)) +
         TwoDigits(static_cast<std::uint16_t>(n % 100));
}

std::string FormatTimestamp() {
  // The date is read before the time, as the DOS calls were made.
  const platform::Date date = platform::ReadDate();
  const platform::Time time = platform::ReadTime();

  std::string dateText = std::string(MonthName(date.month)) + " " + TwoDigits(ToWord(date.day)) +
                         "," + FourDigits(ToWord(date.year));
  dateText = dateText.substr(0, 16);

  // Hours 0 and 12 both show as 00: the 12-hour figure is hour mod 12.
  std::string timeText = TwoDigits(ToWord(time.hour % 12)) + ":" + TwoDigits(ToWord(time.minute)) +
                         " " + static_cast<char>(time.hour / 12 == 0 ? 'A' : 'P') + "M";

  return (dateText + " " + timeText).substr(0, 40);
}

}  // namespace vorbex
