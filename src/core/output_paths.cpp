/*
 * Turns file paths, archive members' paths and URLs into the folders and names that movies are
 * written under, by work on strings alone. OutputFolderName spells each form of a folder's name,
 * and the other functions put a parent folder before it. Where files come one at a time,
 * ClaimOutputFolder tries those forms against the caller's FolderClaims and records its choice, so
 * the answers depend on the order of calls. The form it returns gives the claimed folder only when
 * OutputFolderName gets the same file name with it.
 */
#include "output_paths.h"

#include <ctype.h>
#include <string.h>

#include "movie_start.h"

static std::string BaseName(const std::string &file) {
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string ProjectorStem(const std::string &file) {
  std::string name = BaseName(file);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;  // ".hidden" has no extension
  std::string stem = name.substr(0, dot);
  if (stem == "." || stem == "..") return name;
  return stem;
}

// 1 when part (a name's part before its first dot, without the spaces that
// end it) is a name Windows keeps for a device.
static int WindowsDeviceName(std::string part) {
  while (!part.empty() && part.back() == ' ') part.pop_back();
  for (char &c : part)
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
  static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char *device : kDevices)
    if (part == device) return 1;
  if (part.size() < 4 || (part.compare(0, 3, "COM") != 0 && part.compare(0, 3, "LPT") != 0)) return 0;
  // The superscript digits are two bytes each in UTF-8, so what follows "COM" or "LPT" is compared
  // as a string. "COM10" leaves "10", which is no device.
  std::string digit = part.substr(3);
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
         digit == "\xC2\xB3";
}

std::string PortableName(const std::string &name) {
  std::string portable = name;
  for (char &c : portable) {
    unsigned char byte = (unsigned char)c;
    // The test on the unsigned byte keeps UTF-8 bytes from 0x80 up as they are: as a signed char
    // they would be negative, and so below 0x20.
    if (byte < 0x20 || byte == 0x7f || strchr("/\\:<>\"|?*", c)) c = '_';
  }
  // This comes before the device check, so "nul." is "nul_" by then and gets no second '_'. It
  // also turns "." and ".." into "_" and "__", so no result can name the folder itself or its
  // parent.
  for (size_t end = portable.size(); end > 0 && (portable[end - 1] == '.' || portable[end - 1] == ' '); --end)
    portable[end - 1] = '_';
  if (portable.empty()) return "_";
  size_t dot = portable.find('.');
  size_t partEnd = dot == std::string::npos ? portable.size() : dot;
  // The '_' goes in before the first dot, after any spaces there: "aux .txt" gives "aux _.txt".
  // The result can thus be a byte longer than name, so a limit on length has to be checked on the
  // result.
  if (WindowsDeviceName(portable.substr(0, partEnd))) portable.insert(partEnd, "_");
  return portable;
}

std::string PortablePath(const std::string &path) {
  std::string portable;
  for (size_t begin = 0; begin < path.size();) {
    size_t slash = path.find('/', begin);
    size_t end = slash == std::string::npos ? path.size() : slash;
    if (!portable.empty()) portable += '/';
    // An empty part becomes "_" and is not dropped: "a//b" gives "a/_/b" and "/a" gives "_/a". A
    // '/' at the very end adds nothing, since the loop stops there.
    portable += PortableName(path.substr(begin, end - begin));
    begin = end + 1;
  }
  return portable;
}

std::string UrlOutputPath(const std::string &url) {
  size_t end = url.find_first_of("?#");
  std::string rest = url.substr(0, end);
  size_t scheme = rest.find("://");
  if (scheme != std::string::npos && rest.find('/') > scheme) rest.erase(0, scheme + 3);
  size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash), path = slash == std::string::npos ? "" : rest.substr(slash + 1);
  size_t at = host.rfind('@');
  if (at != std::string::npos) host.erase(0, at + 1);
  size_t colon = host.rfind(':');
  // The last colon starts a port unless a ']' follows it, as inside an IPv6 address: "[::1]:80"
  // loses ":80", while "[::1]" stays whole until PortableName makes it "[__1]".
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) host.erase(colon);
  // This has to look at the host before PortableName does, which would make "_" of an empty one.
  if (host.empty() || host == "." || host == "..") return std::string();
  std::string placed = PortableName(host);
  if (placed.size() > kUrlPartLimit) return std::string();
  if (path.empty() || path.back() == '/') path += "index.html";
  for (size_t begin = 0; begin < path.size();) {
    size_t partEnd = path.find('/', begin);
    if (partEnd == std::string::npos) partEnd = path.size();
    std::string part = path.substr(begin, partEnd - begin);
    // ".." is left out without going up a folder: "a/../b" is placed as "a/b".
    if (!part.empty() && part != "." && part != "..") {
      std::string portable = PortableName(part);
      if (portable.size() > kUrlPartLimit || placed.size() + 1 + portable.size() > kUrlPathLimit) return std::string();
      placed += "/" + portable;
    }
    begin = partEnd + 1;
  }
  // A path with nothing but dropped parts, such as "/..", leaves the host alone, which is to be a
  // folder and not the movie's file.
  return placed.find('/') == std::string::npos ? placed + "/index.html" : placed;
}

std::string MainMovieFolder(const std::string &file, const char *outputDir) {
  if (!outputDir) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  }
  std::string prefix = outputDir;
  // An empty outputDir stays empty, since a '/' added to it would name the root folder.
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return prefix;
}

std::string OutputPrefix(const std::string &file, const char *outputDir) {
  std::string folder = MainMovieFolder(file, outputDir);
  return outputDir ? folder + ProjectorStem(file) + '/' : folder;
}

std::string OutputFolderName(const std::string &file, int form) {
  if (form == 0) return ProjectorStem(file);
  std::string name = BaseName(file);
  return form == 1 ? name : name + "." + std::to_string(form);
}

std::string FoundFileOutputPrefix(const std::string &path, const std::string &relative, int form,
                                  const char *outputDir) {
  if (!outputDir) return OutputPrefix(path, nullptr);
  std::string prefix = MainMovieFolder(path, outputDir);
  size_t slash = relative.rfind('/');
  if (slash != std::string::npos) prefix.append(relative, 0, slash + 1);
  return prefix + OutputFolderName(BaseName(relative), form) + '/';
}

// 1 when name is a movie file's, as MovieFileName makes them: eight
// upper-case hexadecimal digits and ".swf".
static int IsMovieFileName(const std::string &name) {
  // The length is tested first because compare throws when its start, 8, is past the name's end.
  if (name.size() != kMovieNameLength || name.compare(8, 4, ".swf") != 0) return 0;
  for (int i = 0; i < 8; ++i)
    if (!isdigit((unsigned char)name[i]) && !(name[i] >= 'A' && name[i] <= 'F')) return 0;
  return 1;
}

int ClaimOutputFolder(FolderClaims *claims, const std::string &relative, int wanted) {
  size_t slash = relative.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
  std::string name = BaseName(relative);
  int form = wanted;
  std::string folder = OutputFolderName(name, form);
  // From form 2 on each name differs from the last, so the loop ends. With "game" given, a file
  // named just "game" gets form 2, "game.2", as its form 1 is "game" again. "00000001.swf.exe"
  // goes to form 1 at once, its stem being a movie file's name.
  while (claims->given.count(parent + folder) || IsMovieFileName(folder)) {
    form = form == 0 ? 1 : form + 1;
    folder = OutputFolderName(name, form);
  }
  claims->given.insert(parent + folder);
  for (size_t at = relative.find('/'); at != std::string::npos; at = relative.find('/', at + 1))
    claims->given.insert(relative.substr(0, at));
  return form;
}

std::string ClaimMemberFolder(FolderClaims *claims, const std::string &archiveFolder, const std::string &safePath) {
  size_t slash = safePath.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : safePath.substr(0, slash + 1);
  std::string at = archiveFolder.empty() ? safePath : archiveFolder + "/" + safePath;
  // The claim is made with archiveFolder in front, but the result leaves it out: "a/game.exe" in
  // "in" claims "in/a/game" and returns "a/game".
  return parent + OutputFolderName(safePath.substr(parent.size()), ClaimOutputFolder(claims, at, 0));
}

const char kMacProjectorMovie[] = "Contents/Resources/movie.swf";

int MacProjectorMovie(const std::string &path, std::string *app) {
  static const std::string kTail = std::string(".app/") + kMacProjectorMovie;
  // The size test keeps the subtraction from wrapping. The 4 added below keeps ".app":
  // "Pong.app/Contents/Resources/movie.swf" has 37 bytes and the tail 33, so *app gets the first
  // 8, "Pong.app".
  if (path.size() <= kTail.size() || path.compare(path.size() - kTail.size(), kTail.size(), kTail) != 0) return 0;
  *app = path.substr(0, path.size() - kTail.size() + 4);
  std::string name = BaseName(*app);
  return name.size() > 4;  // a name before ".app"
}
