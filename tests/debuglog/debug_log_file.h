// Reading the debug log file back in tests: messages split at their
// prefixes, texts split into lines.
#ifndef LORVAN_TESTS_DEBUGLOG_DEBUG_LOG_FILE_H_
#define LORVAN_TESTS_DEBUGLOG_DEBUG_LOG_FILE_H_

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace lorvan::test {

// The whole file in text mode ("" when it cannot be read).
inline std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct LoggedMessage {
  std::string prefix;  // "MM/DD hh:mm:ss.mmm [pid:tid] "
  std::string text;    // the message as logged, line ends included
};

// A message begins at a line that starts with the prefix.
inline std::vector<LoggedMessage> SplitMessages(const std::string& content) {
  static const std::regex kPrefix(R"(^\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d \[\d+:\d+\] )");
  std::vector<LoggedMessage> messages;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    end = end == std::string::npos ? content.size() : end + 1;
    const std::string line = content.substr(start, end - start);
    std::smatch match;
    if (std::regex_search(line, match, kPrefix)) {
      messages.push_back({match.str(0), line.substr(match.length(0))});
    } else if (!messages.empty()) {
      messages.back().text += line;
    }
    start = end;
  }
  return messages;
}

inline std::vector<std::string> MessageTexts(const std::string& path) {
  std::vector<std::string> texts;
  for (auto& message : SplitMessages(ReadTextFile(path))) texts.push_back(message.text);
  return texts;
}

// Lines without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_DEBUGLOG_DEBUG_LOG_FILE_H_
