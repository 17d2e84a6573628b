// lorvan: the command-line tool of the lorvan logging library.
//
//   lorvan demo DIR          run the log service on DIR and write samples
//   lorvan info FILE...      header, record numbers and times of each file
//   lorvan dump FILE...      the live records, decoded
//   lorvan check FILE...     every problem of each file, with its offset
//   lorvan ext FILE          an extension file's slots and entries
//   lorvan tail FILE...      the newest records; -f follows new ones
//
// Every command but demo opens its files read-only and shared and never
// changes a byte of them.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "options.h"

namespace {

constexpr const char kUsage[] =
    "usage: lorvan COMMAND [OPTIONS] [FILE...]\n"
    "\n"
    "commands:\n"
    "  demo DIR                 run the log service on DIR: write a sample of every kind and\n"
    "                           an extension log, read them back, print the headers\n"
    "  info FILE...             kind, header fields, size, record numbers and write times\n"
    "  dump FILE...             the live records in record-number order, every field decoded;\n"
    "                           several logs merged by write time [--from N] [--to N] [--last N]\n"
    "                           [--since TIME] [--until TIME] [--reverse] [-o text|short|json]\n"
    "                           [--json]; dump FILE --cursor-file CURSOR prints only the\n"
    "                           records after the last run's\n"
    "  check FILE...            header, record index, slots, padding and every line;\n"
    "                           exit 0 sound, 1 damaged, 2 unreadable\n"
    "  ext FILE                 an extension file's header, slots and entries [--json]\n"
    "  tail FILE...             the newest records [-n N] [--since TIME] [--until TIME]\n"
    "                           [-o text|short|json] [--json]; -f follows new ones, of several\n"
    "                           files merged by write time [--interval MS]; tail FILE\n"
    "                           --cursor-file CURSOR [-f] goes on after the last run's record\n"
    "\n"
    "\"lorvan --version\" (or \"lorvan COMMAND --version\") prints the version.\n"
    "\"lorvan COMMAND --help\" describes a command.  Files are opened read-only and shared:\n"
    "no command but demo changes a byte, even of a log a service is writing.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace lorvan::tool;
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
      std::strcmp(argv[1], "help") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? kExitUnreadable : kExitOk;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    PrintVersion();
    return kExitOk;
  }
  const std::string command = argv[1];
  const Arguments arguments(argv + 2, argv + argc);
  if (command == "demo") return RunDemo(arguments, argv[0]);
  if (command == "info") return RunInfo(arguments);
  if (command == "dump") return RunDump(arguments);
  if (command == "check") return RunCheck(arguments);
  if (command == "ext") return RunExt(arguments);
  if (command == "tail") return RunTail(arguments);
  std::fprintf(stderr, "lorvan: unknown command \"%s\"\n\n%s", command.c_str(), kUsage);
  return kExitUnreadable;
}
