// lorvan: command-line tool over the log service.
//
//   lorvan demo DIR   create (or reopen) the five logs in DIR, print each
//                     log's header fields and close the service.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "logfile/log_header.h"
#include "lorvan.h"

namespace {

const char* const kLogNames[kLvKindCount] = {"system", "security", "traffic", "packet", "audit"};

std::string LogPath(const std::string& dir, uint32_t kind) {
  return (std::filesystem::path(dir) / (std::string(kLogNames[kind]) + ".log")).string();
}

void PrintHeader(const std::string& path, uint32_t kind) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  lorvan::logfile::LogHeader header{};
  bool ok = file != nullptr && lorvan::logfile::ReadHeader(file, &header);
  if (file != nullptr) std::fclose(file);
  if (!ok) {
    std::printf("%-8s  %s: no readable header\n", kLogNames[kind], path.c_str());
    return;
  }
  std::printf("%-8s  kind=%u max_size=%u slack=%u records=%u wrap=%u last_record=%llu max_age=%u\n",
              kLogNames[kind], header.kind, header.max_size, header.slack, header.record_count,
              header.wrap_index, static_cast<unsigned long long>(header.last_record_number),
              header.max_age);
}

int Demo(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  std::string paths[kLvKindCount];
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) paths[kind] = LogPath(dir, kind);

  std::printf("lorvan %08lx: opening logs in %s\n", static_cast<unsigned long>(LvGetVersion()),
              dir.c_str());
  ILorvan* service = LvCreateLorvan(nullptr, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                                    paths[3].c_str(), paths[4].c_str(), 1);
  if (service == nullptr) {
    std::fprintf(stderr, "lorvan: the service could not be created\n");
    return 1;
  }
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) {
    uint32_t size = 0;
    uint64_t first = 0;
    service->GetFirstRecordNumber(kind, &first);
    int32_t have_size = service->GetLogFileSize(kind, &size);
    std::printf("%-8s  %s: %u records, first number %llu, file size %s%u\n", kLogNames[kind],
                paths[kind].c_str(), service->GetRecordCount(kind),
                static_cast<unsigned long long>(first), have_size ? "" : "unknown ", size);
  }
  LvDeleteLorvan(service);
  std::printf("headers after close:\n");
  for (uint32_t kind = 0; kind < kLvKindCount; ++kind) PrintHeader(paths[kind], kind);
  return 0;
}

void Usage() { std::fprintf(stderr, "usage: lorvan demo DIR\n"); }

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "demo") == 0) return Demo(argv[2]);
  Usage();
  return 2;
}
