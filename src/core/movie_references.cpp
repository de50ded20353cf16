#include "movie_references.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "inner_movies.h"
#include "json.h"

enum {
  kDefineButtonTag = 7,
  kDoActionTag = 12,
  kPlaceObject2Tag = 26,
  kDefineButton2Tag = 34,
  kDefineSpriteTag = 39,
  kImportAssetsTag = 57,
  kDoInitActionTag = 59,
  kImportAssets2Tag = 71,
  kDoAbcDefineTag = 72,
  kDoAbcTag = 82,
};

enum {
  kActionGetUrl = 0x83,
  kActionConstantPool = 0x88,
  kActionPush = 0x96,
};

const char *const kLoadExtensions[] = {
    ".swf", ".spl", ".swz", ".dcr", ".dir", ".dxr", ".cst", ".cct", ".xml", ".txt", ".json", ".flv", ".f4v",
    ".mp4", ".mp3", ".wav", ".jpg", ".jpeg", ".png", ".gif", ".php", ".asp", ".aspx", ".jsp", ".cgi", nullptr,
};

static const char *const kSchemes[] = {"http://", "https://", "file://", "rtmp://", "ftp://", nullptr};
static const char *const kTargets[] = {"_root", "_parent", "_global", "_blank", "_self", "_top", nullptr};

static unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c + 32) : c; }

// 1 when text[0..length) ends (at) with the lower-case word, in any case.
static int EqualNoCase(const char *text, size_t length, const char *word) {
  size_t size = strlen(word);
  if (size != length) return 0;
  for (size_t i = 0; i < size; ++i)
    if (Lower((unsigned char)text[i]) != (unsigned char)word[i]) return 0;
  return 1;
}

int NamesAFile(const char *text, size_t length) {
  if (length == 0 || length > kLoadNameLimit) return 0;
  for (size_t i = 0; i < length; ++i)
    if ((unsigned char)text[i] < 0x20) return 0;
  for (int t = 0; kTargets[t]; ++t)
    if (EqualNoCase(text, length, kTargets[t])) return 0;
  if (length > 6 && memcmp(text, "_level", 6) == 0) {
    size_t i = 6;
    while (i < length && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == length) return 0;
  }
  for (int s = 0; kSchemes[s]; ++s) {
    size_t size = strlen(kSchemes[s]);
    if (length >= size && EqualNoCase(text, size, kSchemes[s])) return 1;
  }
  size_t path = 0;
  while (path < length && text[path] != '?' && text[path] != '#') ++path;
  for (int e = 0; kLoadExtensions[e]; ++e) {
    size_t size = strlen(kLoadExtensions[e]);
    if (path > size && EqualNoCase(text + path - size, size, kLoadExtensions[e])) return 1;
  }
  return 0;
}

// A name the movie gives: kept once, while there is room.
static void TakeName(MovieParts *parts, const char *text, size_t length) {
  if (parts->loads.size() >= kLoadsLimit) {
    parts->loadsCut = 1;
    return;
  }
  std::string name(text, length);
  if (!parts->loadsSeen.insert(name).second) return;
  parts->loads.push_back(name);
}

static void TakeCandidate(MovieParts *parts, const char *text, size_t length) {
  if (NamesAFile(text, length)) TakeName(parts, text, length);
}

// The NUL-ended string at bytes[at..size): its length, or -1 when it has
// no NUL there.
static long StringAt(const unsigned char *bytes, size_t at, size_t size) {
  if (at >= size) return -1;
  const void *nul = memchr(bytes + at, 0, size - at);
  return nul ? (long)((const unsigned char *)nul - (bytes + at)) : -1;
}

// The values of a Push record: its strings are candidates.
static void ReadPush(MovieParts *parts, const unsigned char *ops, size_t length) {
  // The size of each type's value (0: a string, -1: not a type).
  static const int kValueSize[10] = {0, 4, 0, 0, 1, 1, 8, 4, 1, 2};
  size_t at = 0;
  while (at < length) {
    unsigned type = ops[at++];
    if (type >= 10) return;
    if (type == 0) {
      long text = StringAt(ops, at, length);
      if (text < 0) return;
      TakeCandidate(parts, (const char *)ops + at, (size_t)text);
      at += (size_t)text + 1;
      continue;
    }
    if (type == 2 || type == 3) continue;  // null, undefined: no value
    at += (size_t)kValueSize[type];
  }
}

void ReadActionNames(MovieParts *parts, const unsigned char *bytes, size_t size) {
  size_t at = 0;
  while (at < size && !parts->loadsCut) {
    unsigned code = bytes[at++];
    if (code < 0x80) continue;  // no operands; 0 ends a list but code after it is read too
    if (size - at < 2) return;
    size_t length = (size_t)bytes[at] | (size_t)bytes[at + 1] << 8;
    at += 2;
    if (length > size - at) return;  // a record cut, or bytes planted behind a jump
    const unsigned char *ops = bytes + at;
    at += length;
    if (code == kActionConstantPool && length >= 2) {
      uint32_t count = (uint32_t)ops[0] | (uint32_t)ops[1] << 8;
      size_t p = 2;
      for (uint32_t i = 0; i < count; ++i) {
        long text = StringAt(ops, p, length);
        if (text < 0) break;
        TakeCandidate(parts, (const char *)ops + p, (size_t)text);
        p += (size_t)text + 1;
      }
    } else if (code == kActionPush) {
      ReadPush(parts, ops, length);
    } else if (code == kActionGetUrl) {
      long url = StringAt(ops, 0, length);
      if (url > 0) TakeCandidate(parts, (const char *)ops, (size_t)url);
    }
  }
}

// An ABC variable-length integer of at most five bytes: 1 with *value, or
// 0 when the bytes end first.
static int ReadU30(const unsigned char *bytes, size_t size, size_t *at, uint64_t *value) {
  *value = 0;
  for (int i = 0; i < 5; ++i) {
    if (*at >= size) return 0;
    unsigned char byte = bytes[(*at)++];
    *value |= (uint64_t)(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return 1;
  }
  return 1;
}

void ReadAbcNames(MovieParts *parts, const unsigned char *bytes, size_t size) {
  size_t at = 4;  // minor and major version
  if (size < at) return;
  uint64_t count, skipped;
  for (int pool = 0; pool < 2; ++pool) {  // int, uint: a variable-length integer each
    if (!ReadU30(bytes, size, &at, &count)) return;
    for (uint64_t i = 1; i < count; ++i)
      if (!ReadU30(bytes, size, &at, &skipped)) return;
  }
  if (!ReadU30(bytes, size, &at, &count)) return;  // doubles: eight bytes each
  if (count > 1 && (count - 1) > (size - at) / 8) return;
  if (count > 1) at += (size_t)(count - 1) * 8;
  if (!ReadU30(bytes, size, &at, &count)) return;
  // The candidates, by their index in the pool; those that name a
  // namespace ("http://adobe.com/AS3/2006/builtin") are no address a movie
  // loads, and are dropped once the namespace pool says which they are.
  struct Candidate {
    uint64_t index;
    size_t at, length;
  };
  std::vector<Candidate> candidates;
  for (uint64_t i = 1; i < count; ++i) {
    uint64_t length;
    if (!ReadU30(bytes, size, &at, &length) || length > size - at) break;
    if (NamesAFile((const char *)bytes + at, (size_t)length) && candidates.size() < kLoadsLimit * 4)
      candidates.push_back({i, at, (size_t)length});
    at += (size_t)length;
  }
  uint64_t namespaces = 0, index;
  if (ReadU30(bytes, size, &at, &namespaces))
    for (uint64_t i = 1; i < namespaces && at < size; ++i) {
      ++at;  // its kind
      if (!ReadU30(bytes, size, &at, &index)) break;
      // The candidates are in the order of their indices: one look each,
      // however many namespaces a movie lists.
      auto named = std::lower_bound(candidates.begin(), candidates.end(), index,
                                    [](const Candidate &candidate, uint64_t i) { return candidate.index < i; });
      if (named != candidates.end() && named->index == index) named->length = 0;
    }
  for (const Candidate &candidate : candidates)
    if (candidate.length) TakeName(parts, (const char *)bytes + candidate.at, candidate.length);
}

// count bits at *bit of bytes (bits of them), most significant first; the
// bits past the end read as 0.
static uint32_t ReadBits(const unsigned char *bytes, uint64_t bits, uint64_t *bit, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i, ++*bit)
    value = value << 1 | (*bit < bits ? (bytes[*bit / 8] >> (7 - *bit % 8)) & 1 : 0);
  return value;
}

// The size in bytes of the MATRIX record at bytes[0..size), or 0 when it
// does not fit.
static size_t MatrixSize(const unsigned char *bytes, size_t size) {
  uint64_t bit = 0, bits = (uint64_t)size * 8;
  for (int field = 0; field < 3; ++field) {
    // Scale and rotate: a flag, then a size and two values; translate: always.
    if (field < 2 && !ReadBits(bytes, bits, &bit, 1)) continue;
    uint64_t valueBits = ReadBits(bytes, bits, &bit, 5);
    bit += 2 * valueBits;
  }
  return bit <= bits ? (size_t)((bit + 7) / 8) : 0;
}

// DefineButton: its records (flags, id, depth, MATRIX), the 0 that ends
// them, then its actions to the end.
static void ReadButtonActions(MovieParts *parts, const unsigned char *body, size_t size) {
  size_t at = 2;
  while (at < size && body[at] != 0) {
    at += 5;
    if (at >= size) return;
    size_t matrix = MatrixSize(body + at, size - at);
    if (matrix == 0) return;
    at += matrix;
  }
  if (at < size) ReadActionNames(parts, body + at + 1, size - at - 1);
}

// DefineButton2: its condition records from the action offset (counted
// from the offset's own field), where the byte before ends the button
// records; each a size (0 for the last, which runs to the end), the
// conditions, then its actions.
static void ReadButton2Actions(MovieParts *parts, const unsigned char *body, size_t size) {
  if (size < 5) return;
  size_t offset = (size_t)body[3] | (size_t)body[4] << 8;
  if (offset == 0) return;
  size_t at = 3 + offset;
  if (at >= size || body[at - 1] != 0) return;
  while (at + 4 <= size && !parts->loadsCut) {
    size_t record = (size_t)body[at] | (size_t)body[at + 1] << 8;
    size_t end = record == 0 || record > size - at ? size : at + record;
    if (record != 0 && record < 4) return;
    ReadActionNames(parts, body + at + 4, end - at - 4);
    if (record == 0) return;
    at = end;
  }
}

static void TakeCodeTagAt(MovieParts *parts, uint32_t code, const unsigned char *body, size_t size, int depth);

// DefineSprite: an id, a frame count, then tags of its own to their End.
static void ReadSpriteTags(MovieParts *parts, const unsigned char *body, size_t size, int depth) {
  if (depth >= kSpriteDepth) return;
  size_t at = 4;
  while (at + 2 <= size && !parts->loadsCut) {
    uint32_t header = (uint32_t)body[at] | (uint32_t)body[at + 1] << 8;
    at += 2;
    uint32_t code = header >> 6;
    uint64_t length = header & 0x3F;
    if (length == 0x3F) {
      if (size - at < 4) return;
      length = (uint32_t)body[at] | (uint32_t)body[at + 1] << 8 | (uint32_t)body[at + 2] << 16 |
               (uint32_t)body[at + 3] << 24;
      at += 4;
    }
    if (code == 0) return;
    size_t take = length < size - at ? (size_t)length : size - at;  // a cut tag as far as it goes
    if (IsCodeTag(code)) TakeCodeTagAt(parts, code, body + at, take, depth + 1);
    at += take;
  }
}

// ImportAssets: the library movie's address, exact, that the filter of
// candidates need not pass.
static void ReadImportUrl(MovieParts *parts, const unsigned char *body, size_t size) {
  long url = StringAt(body, 0, size);
  if (url <= 0 || url > kLoadNameLimit) return;
  for (long i = 0; i < url; ++i)
    if (body[i] < 0x20) return;
  TakeName(parts, (const char *)body, (size_t)url);
}

static void TakeCodeTagAt(MovieParts *parts, uint32_t code, const unsigned char *body, size_t size, int depth) {
  switch (code) {
    case kDoActionTag: ReadActionNames(parts, body, size); return;
    case kDoInitActionTag:
      if (size > 2) ReadActionNames(parts, body + 2, size - 2);
      return;
    case kDoAbcDefineTag: ReadAbcNames(parts, body, size); return;
    case kDoAbcTag: {
      long name = StringAt(body, 4, size);  // after the flags
      if (name >= 0) ReadAbcNames(parts, body + 4 + name + 1, size - 4 - (size_t)name - 1);
      return;
    }
    case kImportAssetsTag:
    case kImportAssets2Tag: ReadImportUrl(parts, body, size); return;
    case kDefineButtonTag: ReadButtonActions(parts, body, size); return;
    case kDefineButton2Tag: ReadButton2Actions(parts, body, size); return;
    case kDefineSpriteTag: ReadSpriteTags(parts, body, size, depth); return;
  }
}

int IsCodeTag(uint32_t code) {
  switch (code) {
    case kDoActionTag:
    case kDoInitActionTag:
    case kDoAbcDefineTag:
    case kDoAbcTag:
    case kImportAssetsTag:
    case kImportAssets2Tag:
    case kDefineButtonTag:
    case kDefineButton2Tag:
    case kDefineSpriteTag: return 1;
  }
  return 0;
}

void TakeCodeTag(MovieParts *parts, uint32_t code, const unsigned char *body, size_t size) {
  TakeCodeTagAt(parts, code, body, size, 0);
}

int LoadNameIsAddress(const std::string &name) {
  size_t i = 0;
  while (i < name.size() && ((name[i] >= 'a' && name[i] <= 'z') || (name[i] >= 'A' && name[i] <= 'Z') ||
                             (i > 0 && ((name[i] >= '0' && name[i] <= '9') || name[i] == '+' || name[i] == '-' ||
                                        name[i] == '.'))))
    ++i;
  return i >= 2 && i < name.size() && name[i] == ':';  // "C:" is a drive
}

int RelativeLoadPath(const std::string &folder, const std::string &name, std::string *path) {
  std::string wanted = name.substr(0, name.find_first_of("?#"));
  if (LoadNameIsAddress(wanted)) return 0;
  std::replace(wanted.begin(), wanted.end(), '\\', '/');
  if (wanted.empty() || wanted[0] == '/') return 0;
  if (wanted.size() >= 2 && wanted[1] == ':') return 0;  // a drive: absolute on Windows
  std::vector<std::string> parts;
  std::string whole = folder + wanted;
  size_t from = 0;
  for (;;) {
    size_t slash = whole.find('/', from);
    std::string part = whole.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part == "..") {
      if (parts.empty()) return 0;  // out of the folder
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (parts.empty()) return 0;
  path->clear();
  for (size_t i = 0; i < parts.size(); ++i) *path += (i ? "/" : "") + parts[i];
  return 1;
}

std::string BundlePathOf(const std::string &name) {
  std::string path;
  return RelativeLoadPath("", name, &path) ? "content/" + path : std::string();
}

LoadLookup StartLoadedName(LoadedName *load, const std::string &folder, const std::string &name, std::string *path) {
  load->name = name;
  load->hasFound = 0;
  load->found.clear();
  load->inBundle = BundlePathOf(name);
  if (LoadNameIsAddress(name)) return kLookForAddress;
  return RelativeLoadPath(folder, name, path) ? kLookForPath : kLookNowhere;
}

// Text to show in a bundle's own names: valid UTF-8, with '_' for each byte
// that is not part of it, for a control character and for '/'.
static std::string BundleText(const std::string &text) {
  std::string out;
  const unsigned char *bytes = (const unsigned char *)text.data();
  for (size_t i = 0; i < text.size();) {
    size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
    if (length == 0 || bytes[i] < 0x20 || bytes[i] == 0x7F || bytes[i] == '/') {
      out += '_';
      ++i;
      continue;
    }
    out.append(text, i, length);
    i += length;
  }
  return out.empty() ? "_" : out;
}

std::string TomlString(const std::string &text) {
  std::string out = "\"";
  const unsigned char *bytes = (const unsigned char *)text.data();
  for (size_t i = 0; i < text.size();) {
    unsigned char c = bytes[i];
    size_t length = Utf8SequenceLength(bytes + i, text.size() - i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += (char)c;
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04X", c);
      out += escape;
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out + "\"";
}

// A path's bytes as a URL's: unreserved characters as they are, every
// other byte percent-encoded.
static std::string UrlPath(const std::string &path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("-._~/", c)) {
      out += (char)c;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void PlanBundle(BundlePlan *plan, const std::string &name, const std::vector<LoadedName> &loads,
                const std::string &sourceUrl, int air, const std::vector<std::string> &saves) {
  std::string stem = BundleText(name);
  std::string main = "content/" + stem + ".swf";
  plan->members.clear();
  plan->toml = "[bundle]\nname = " + TomlString(stem) + "\nurl = " + TomlString("file:///" + UrlPath(stem) + ".swf") +
               "\n";
  if (!sourceUrl.empty() || air) {
    plan->toml += "\n[player]\n";
    if (!sourceUrl.empty()) plan->toml += "spoof_url = " + TomlString(sourceUrl) + "\n";
    if (air) plan->toml += "runtime = \"air\"\n";
  }
  plan->missing.clear();
  plan->members.push_back({"ruffle-bundle.toml", -2});
  plan->members.push_back({main, -1});
  std::vector<BundleMember> found;
  for (size_t i = 0; i < loads.size(); ++i) {
    const LoadedName &load = loads[i];
    if (!load.hasFound) {
      plan->missing += load.name + "\n";
    } else if (load.inBundle.empty()) {
      plan->missing += load.name + " (found as " + load.found + ", but asked for outside the bundle)\n";
    } else if (load.inBundle != main) {
      found.push_back({load.inBundle, (int)i});
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const BundleMember &a, const BundleMember &b) { return a.path < b.path; });
  for (size_t i = 0; i < found.size(); ++i)
    if (i == 0 || found[i].path != found[i - 1].path) plan->members.push_back(found[i]);
  std::vector<BundleMember> saved;
  for (size_t i = 0; i < saves.size(); ++i) saved.push_back({"saves/" + BundleText(saves[i]) + ".sol", -3 - (int)i});
  std::stable_sort(saved.begin(), saved.end(),
                   [](const BundleMember &a, const BundleMember &b) { return a.path < b.path; });
  for (size_t i = 0; i < saved.size(); ++i)
    if (i == 0 || saved[i].path != saved[i - 1].path) plan->members.push_back(saved[i]);
  if (!plan->missing.empty()) plan->members.push_back({"missing.txt", -2});
}
