// The registry on POSIX: values below HKEY_LOCAL_MACHINE come from a
// Windows .reg export named by the environment variable LORVAN_REGISTRY.
//
// Both export formats are read: "Windows Registry Editor Version 5.00"
// (usually UTF-16LE with a byte-order mark; string data held as UTF-16LE)
// and "REGEDIT4" (narrow text and data).  Values are answered the way the
// ANSI registry calls answer them: string data in narrow characters, REG_SZ
// data with its terminating NUL counted in the size.  The parsed file is
// kept and read again whenever its identity, size or times change.
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "platform/platform.h"

namespace lorvan::platform {
namespace {

struct Value {
  uint32_t type = kRegNone;
  std::string data;
};

// Key path (lower case, below HKEY_LOCAL_MACHINE) -> value name (lower case) -> value.
using Hive = std::map<std::string, std::map<std::string, Value>>;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return a.size() == b.size() && Lower(a) == Lower(b); }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

void AppendUtf8(std::string& out, uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// UTF-16LE bytes to narrow (UTF-8) bytes; a lone surrogate becomes '?', an
// odd last byte is dropped.
std::string Utf16ToNarrow(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8;
  };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += '?';
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// The file's text as narrow characters, whatever its encoding.
std::string DecodeFile(const std::string& raw) {
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
    return Utf16ToNarrow(std::string_view(raw).substr(2));
  }
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
  return raw;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses a quoted string at the start of `text` (which begins with '"'),
// undoing the \\ and \" escapes.  Advances `text` past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view& text) {
  if (text.empty() || text.front() != '"') return std::nullopt;
  std::string out;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
      out += text[++i];
    } else if (c == '"') {
      text.remove_prefix(i + 1);
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;  // no closing quote
}

// "01,02,ff" -> bytes.  Empty is an empty value.
std::optional<std::string> ParseHexBytes(std::string_view text) {
  std::string out;
  text = Trim(text);
  if (text.empty()) return out;
  for (;;) {
    const size_t comma = text.find(',');
    const std::string_view item = Trim(text.substr(0, comma));
    if (item.empty() && comma == std::string_view::npos && !out.empty()) break;  // trailing comma
    if (item.empty() || item.size() > 2) return std::nullopt;
    int byte = 0;
    for (char c : item) {
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      byte = byte * 16 + digit;
    }
    out += static_cast<char>(byte);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// Narrow UTF-8 text to the ANSI code page (Windows-1252 here), as the ANSI
// registry calls answer string data; characters it lacks become '?'.
std::string Utf8ToAnsi(const std::string& utf8) {
  if (utf8.empty()) return utf8;
  const int length = static_cast<int>(utf8.size());
  const int units = MultiByteToWide(kCodePageUtf8, utf8.data(), length, nullptr, 0);
  if (units <= 0) return utf8;
  std::u16string wide(static_cast<size_t>(units), u'\0');
  MultiByteToWide(kCodePageUtf8, utf8.data(), length, wide.data(), units);
  const int bytes = WideToMultiByte(kCodePageAnsi, wide.data(), units, nullptr, 0);
  if (bytes <= 0) return utf8;
  std::string ansi(static_cast<size_t>(bytes), '\0');
  WideToMultiByte(kCodePageAnsi, wide.data(), units, ansi.data(), bytes);
  return ansi;
}

// The data after '=': a value, or nullopt for data this parser cannot read.
// `deleted` is set for the "-" form that removes a value.
std::optional<Value> ParseData(std::string_view text, bool unicode, bool& deleted) {
  deleted = false;
  text = Trim(text);
  if (text == "-") {
    deleted = true;
    return std::nullopt;
  }
  if (!text.empty() && text.front() == '"') {
    std::optional<std::string> s = ParseQuoted(text);
    if (!s || !Trim(text).empty()) return std::nullopt;
    Value value;
    value.type = kRegSz;
    // A version 5 file's text is Unicode (read here as UTF-8); REGEDIT4
    // files are already in the ANSI code page.
    value.data = unicode ? Utf8ToAnsi(*s) : *s;
    value.data += '\0';
    return value;
  }
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string prefix = Lower(Trim(text.substr(0, colon)));
  const std::string_view body = text.substr(colon + 1);
  if (prefix == "dword") {
    const std::string_view digits = Trim(body);
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    uint32_t number = 0;
    for (char c : digits) {
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      number = number * 16 + static_cast<uint32_t>(digit);
    }
    Value value;
    value.type = kRegDword;
    for (int i = 0; i < 4; ++i) value.data += static_cast<char>((number >> (8 * i)) & 0xFF);
    return value;
  }
  uint32_t type = 0;
  if (prefix == "hex") {
    type = kRegBinary;
  } else if (prefix.size() > 5 && prefix.compare(0, 4, "hex(") == 0 && prefix.back() == ')' && prefix.size() <= 13) {
    for (char c : std::string_view(prefix).substr(4, prefix.size() - 5)) {
      const int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      type = type * 16 + static_cast<uint32_t>(digit);
    }
  } else {
    return std::nullopt;
  }
  std::optional<std::string> bytes = ParseHexBytes(body);
  if (!bytes) return std::nullopt;
  Value value;
  value.type = type;
  // Version 5 files hold string data as UTF-16LE; the ANSI calls answer it
  // in narrow characters.
  if (unicode && (type == kRegSz || type == kRegExpandSz || type == kRegMultiSz)) {
    value.data = Utf8ToAnsi(Utf16ToNarrow(*bytes));
  } else {
    value.data = std::move(*bytes);
  }
  return value;
}

// True when the line ends in a backslash outside quotes: the next line goes on with it.
bool Continues(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (quoted && line[i] == '\\' && i + 1 < line.size()) {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    }
  }
  return !quoted && !line.empty() && line.back() == '\\';
}

// A key path below HKEY_LOCAL_MACHINE in the form lookups use.
std::string NormalizeSubkey(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return Lower(path);
}

Hive Parse(const std::string& raw) {
  Hive hive;
  const std::string text = DecodeFile(raw);
  bool seen_header = false;
  bool unicode = false;
  std::optional<std::string> key;  // the current key; none while outside HKEY_LOCAL_MACHINE
  size_t pos = 0;
  std::string logical;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view physical = Trim(std::string_view(text).substr(pos, end - pos));
    pos = end + 1;
    if (logical.empty() && !physical.empty() && physical.front() == ';') continue;  // a comment
    if (Continues(physical)) {
      physical.remove_suffix(1);
      logical.append(physical);
      if (pos < text.size()) continue;
    } else {
      logical.append(physical);
    }
    const std::string line = std::move(logical);
    logical.clear();
    const std::string_view view = Trim(line);
    if (view.empty() || view.front() == ';') continue;
    if (!seen_header) {
      if (view == "Windows Registry Editor Version 5.00") {
        unicode = true;
      } else if (view != "REGEDIT4") {
        return hive;  // not a registry file
      }
      seen_header = true;
      continue;
    }
    if (view.front() == '[') {
      key.reset();
      if (view.back() != ']' || view.size() < 2) continue;
      std::string_view path = view.substr(1, view.size() - 2);
      const bool remove = !path.empty() && path.front() == '-';
      if (remove) path.remove_prefix(1);
      const size_t slash = path.find('\\');
      const std::string_view root = path.substr(0, slash);
      if (!EqualsIgnoreCase(root, "HKEY_LOCAL_MACHINE") && !EqualsIgnoreCase(root, "HKLM")) continue;
      const std::string below = NormalizeSubkey(slash == std::string_view::npos ? std::string_view() : path.substr(slash));
      if (remove) {
        for (auto it = hive.begin(); it != hive.end();) {
          const bool under = it->first == below || below.empty() ||
                             (it->first.size() > below.size() && it->first.compare(0, below.size(), below) == 0 &&
                              it->first[below.size()] == '\\');
          it = under ? hive.erase(it) : std::next(it);
        }
        continue;
      }
      key = below;
      hive[below];  // the key exists even with no values
      continue;
    }
    if (!key) continue;
    std::string_view rest = view;
    std::string name;
    if (rest.front() == '@') {
      rest.remove_prefix(1);
    } else if (rest.front() == '"') {
      std::optional<std::string> quoted = ParseQuoted(rest);
      if (!quoted) continue;
      name = *quoted;
    } else {
      continue;
    }
    rest = Trim(rest);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    bool deleted = false;
    std::optional<Value> value = ParseData(rest, unicode, deleted);
    auto& values = hive[*key];
    if (deleted) {
      values.erase(Lower(name));
    } else if (value) {
      values[Lower(name)] = std::move(*value);
    }
  }
  return hive;
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};

  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

struct Cache {
  std::mutex mutex;
  std::string path;
  FileIdentity identity;
  bool loaded = false;
  std::string raw;
  Hive hive;
};

Cache& TheCache() {
  static Cache* cache = new Cache;  // never destroyed: usable from late destructors
  return *cache;
}

bool ReadWhole(const char* path, std::string& out) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  out.clear();
  char buffer[16 * 1024];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// A file changed within the last two seconds may change again without its
// times moving (coarse file system clocks): its content is compared too.
bool RecentlyModified(const timespec& modified) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - modified.tv_sec < 2;
}

}  // namespace

int ReadRegistryValue(const char* subkey, const char* value_name, uint32_t* type, void* data, uint32_t* size) {
  if (subkey == nullptr || size == nullptr) return -1;
  const char* path = std::getenv("LORVAN_REGISTRY");
  if (path == nullptr || *path == '\0') return -1;
  struct stat status {};
  if (stat(path, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  FileIdentity identity;
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.size = status.st_size;
  identity.modified = status.st_mtim;
  identity.changed = status.st_ctim;

  Cache& cache = TheCache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const bool same_file = cache.loaded && cache.path == path;
  if (!same_file || !(cache.identity == identity) || RecentlyModified(identity.modified)) {
    std::string raw;
    if (!ReadWhole(path, raw)) return -1;
    if (!same_file || raw != cache.raw) {
      cache.hive = Parse(raw);
      cache.raw = std::move(raw);
    }
    cache.path = path;
    cache.identity = identity;
    cache.loaded = true;
  }

  const auto key = cache.hive.find(NormalizeSubkey(subkey));
  if (key == cache.hive.end()) return -1;
  const auto found = key->second.find(Lower(value_name != nullptr ? value_name : ""));
  if (found == key->second.end()) return -1;
  const Value& value = found->second;
  const uint32_t needed = static_cast<uint32_t>(value.data.size());
  if (type != nullptr) *type = value.type;
  if (data == nullptr) {
    *size = needed;
    return 0;
  }
  if (needed > *size) {
    *size = needed;
    return -1;
  }
  if (needed > 0) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return 0;
}

}  // namespace lorvan::platform
