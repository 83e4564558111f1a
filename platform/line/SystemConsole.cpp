/*
 * Decides whether a device is a kernel console by comparing its path and number with each line of
 * a console list. The list is read as text first, so the matching also works on a string without
 * any file.
 */
#include "platform/line/SystemConsole.h"

#include <sys/sysmacros.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace vorbex::platform::line {
namespace {

constexpr unsigned kConsoleMajor = 5;
constexpr unsigned kConsoleMinor = 1;

// A listed device number, "major:minor", as the line's last word.
bool NumberMatches(const std::string& word, dev_t deviceNumber) {
  const std::size_t colon = word.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == word.size()) return false;
  char* end = nullptr;
  // For "4:64" the first parse must stop exactly at the colon and the second at the end, so
  // "4x:64" and "4:64x" both fail.
  const unsigned long major = std::strtoul(word.c_str(), &end, 10);
  if (end != word.c_str() + colon) return false;
  const unsigned long minor = std::strtoul(word.c_str() + colon + 1, &end, 10);
  if (*end != '\0') return false;
  return major == ::major(deviceNumber) && minor == ::minor(deviceNumber);
}

bool LineNamesDevice(const std::string& line, const std::string& devicePath, dev_t deviceNumber) {
  std::istringstream words(line);
  std::string name;
  if (!(words >> name)) return false;
  if (devicePath == "/dev/" + name) return true;
  std::string word;
  // The flags can contain spaces, so the number is found as the last word; a line with only a name
  // leaves this empty and matches no number.
  std::string last;
  while (words >> word) last = word;
  return NumberMatches(last, deviceNumber);
}

}  // namespace

bool ListedAsConsole(std::string_view consoles, const std::string& devicePath, dev_t deviceNumber) {
  // Checked before the list, so it holds even when the list is empty.
  if (::major(deviceNumber) == kConsoleMajor && ::minor(deviceNumber) == kConsoleMinor) return true;
  std::istringstream lines{std::string(consoles)};
  std::string line;
  while (std::getline(lines, line)) {
    if (LineNamesDevice(line, devicePath, deviceNumber)) return true;
  }
  return false;
}

bool IsSystemConsole(const std::string& devicePath, dev_t deviceNumber,
                     const std::string& consoleList) {
  std::ifstream in(consoleList);
  const std::string consoles((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  return ListedAsConsole(consoles, devicePath, deviceNumber);
}

}  // namespace vorbex::platform::line
