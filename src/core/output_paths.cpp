#include "output_paths.h"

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

std::string MainMovieFolder(const std::string &file, const char *outputDir) {
  if (!outputDir) {
    size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
  }
  std::string prefix = outputDir;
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

int ClaimOutputFolder(FolderClaims *claims, const std::string &relative, int wanted) {
  size_t slash = relative.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash + 1);
  std::string name = BaseName(relative);
  int form = wanted;
  while (claims->given.count(parent + OutputFolderName(name, form))) form = form == 0 ? 1 : form + 1;
  claims->given.insert(parent + OutputFolderName(name, form));
  for (size_t at = relative.find('/'); at != std::string::npos; at = relative.find('/', at + 1))
    claims->given.insert(relative.substr(0, at));
  return form;
}

std::string ClaimMemberFolder(FolderClaims *claims, const std::string &safePath) {
  size_t slash = safePath.rfind('/');
  std::string parent = slash == std::string::npos ? std::string() : safePath.substr(0, slash + 1);
  return parent + OutputFolderName(safePath.substr(parent.size()), ClaimOutputFolder(claims, safePath, 0));
}

const char kMacProjectorMovie[] = "Contents/Resources/movie.swf";

int MacProjectorMovie(const std::string &path, std::string *app) {
  static const std::string kTail = std::string(".app/") + kMacProjectorMovie;
  if (path.size() <= kTail.size() || path.compare(path.size() - kTail.size(), kTail.size(), kTail) != 0) return 0;
  *app = path.substr(0, path.size() - kTail.size() + 4);
  std::string name = BaseName(*app);
  return name.size() > 4;  // a name before ".app"
}
