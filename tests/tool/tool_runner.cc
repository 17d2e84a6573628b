#include "tool/tool_runner.h"

#include <filesystem>

#include "platform/platform.h"

namespace lorvan::test {

// The tool's standard streams are in text mode on Windows, where a line
// ends in CR LF; the tool never prints a CR of its own (texts show it as
// \r), so the tests read every line ending as LF.
namespace {
std::string AsLines(std::string text) {
#ifdef _WIN32
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
#else
  return text;
#endif
}
// Wine now and then fails to start a process at the first attempt.
std::unique_ptr<platform::ChildProcess> Start(
    const std::vector<std::string>& argv, const TempDir& dir,
    const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  for (int attempt = 0;; ++attempt) {
    auto child = platform::StartChildProcess(argv, dir.path("out"), dir.path("err"), environment);
    if (child != nullptr || attempt == 3) return child;
    platform::SleepMilliseconds(50);
  }
}

}  // namespace

std::string ToolPath() {
  const std::filesystem::path self(platform::CurrentProgramPath());
  return (self.parent_path() / LORVAN_TOOL_FILE_NAME).string();
}

ToolRun RunTool(const std::vector<std::string>& arguments, uint32_t timeout_ms) {
  TempDir dir;
  std::vector<std::string> argv{ToolPath()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ToolRun run;
  auto child = Start(argv, dir);
  if (child == nullptr) {
    run.err = "the tool could not be started: " + argv[0];
    return run;
  }
  if (!child->Wait(timeout_ms, &run.status)) {
    child->Kill();
    run.status = -1;
  }
  child.reset();
  run.out = AsLines(ReadBytes(dir.path("out")));
  run.err = AsLines(ReadBytes(dir.path("err")));
  return run;
}

Background::Background(const std::string& program, const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  child_ = Start(argv, dir_, environment);
}

std::string Background::Out() const { return AsLines(ReadBytes(dir_.path("out"))); }
std::string Background::Err() const { return AsLines(ReadBytes(dir_.path("err"))); }

bool Background::PollOnce(uint32_t ms) {
  int status = 0;
  const bool ended = child_ == nullptr || child_->Wait(ms, &status);
  if (ended) platform::SleepMilliseconds(ms);
  return ended;
}

int Background::Wait(uint32_t timeout_ms) {
  int status = -1;
  if (child_ == nullptr || !child_->Wait(timeout_ms, &status)) return -1;
  return status;
}

}  // namespace lorvan::test
