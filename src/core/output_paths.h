// Where a front end puts a FILE's movies. Paths are POSIX paths: only
// '/' separates their parts.
#pragma once
#include <set>
#include <string>

// FILE's name without its folder and without its last extension ("intro"
// for "games/intro.exe"). A name that would leave "", "." or ".." (such as
// "..." or "..exe") is kept whole, so that no FILE can lead out of DIR.
std::string ProjectorStem(const std::string &file);

// name as a file or folder name that every system can hold and that a zip
// made on one unpacks on any (Windows refuses or changes the rest): each
// '/', '\\', ':', '<', '>', '"', '|', '?', '*' and control character
// becomes '_', as do the dots and spaces that end it; a name Windows keeps
// for a device (CON, PRN, AUX, NUL, COM0 to COM9, LPT0 to LPT9, with ¹ ² ³
// too, in any case, alone or before a dot) gets '_' after that part
// ("nul.txt" gives "nul_.txt"); "" gives "_". Bytes are kept as they are
// otherwise: a UTF-8 name stays UTF-8.
std::string PortableName(const std::string &name);

// path ("a/b/c", parts separated by '/') with each part a PortableName,
// so that every folder on the way is one every system can hold; "" gives
// "".
std::string PortablePath(const std::string &path);

// Where --by-url puts a movie that came from url, under its output folder,
// as web-game archives lay out what a site served ("HOST/PATH"): without
// the scheme, user, port, query and fragment; each part a PortableName
// (so '<', '>', ':', '"', '|', '?', '*' and control characters become
// '_'); "." and ".." and empty parts left out, so that it never leads out
// of the folder; "index.html" for a path that ends in '/' or is empty.
// Empty when url names no host, or when a part would be over
// kUrlPartLimit bytes or the whole over kUrlPathLimit: no system makes
// such a file, and the movie is better where it would go without an
// address than lost.
enum { kUrlPartLimit = 255, kUrlPathLimit = 1024 };
std::string UrlOutputPath(const std::string &url);

// The folder of FILE's movies, as the prefix of their paths: "" or ending
// in '/'. Without outputDir (none), FILE's own folder, as Tindrel.exe does;
// with it, outputDir/<ProjectorStem>/.
std::string OutputPrefix(const std::string &file, const char *outputDir);

// The folder of FILE's main movie with --main, as a prefix: FILE's own, or
// outputDir itself.
std::string MainMovieFolder(const std::string &file, const char *outputDir);

// The name of the folder of FILE's movies, in one of its forms: 0, its
// ProjectorStem; 1, its whole name (without its folder); N >= 2, its whole
// name and ".N".
std::string OutputFolderName(const std::string &file, int form);

// The folder of the movies of a FILE met under a folder named on the
// command line with -r, as a prefix ending in '/' (or "" beside a file at
// the working folder's top): path and relative as the walk gives them
// (relative is the path under that folder). Without outputDir (none),
// FILE's own folder, as for a FILE named directly; with it,
// outputDir/RELATIVE_FOLDER/NAME/, NAME being the file's name in form
// (see OutputFolderName): the walk gives 1 when another regular file of
// its folder has the same stem, or another file or subfolder has the stem
// as its name, else 0; so two files of one folder never share an output
// folder, nor does a file with a subfolder's: "x/game.exe" and
// "y/game.exe" go to DIR/x/game/ and DIR/y/game/; "game.exe" and
// "game.bin" side by side to DIR/game.exe/ and DIR/game.bin/.
std::string FoundFileOutputPrefix(const std::string &path, const std::string &relative, int form,
                                  const char *outputDir);

// A macOS projector is a folder NAME.app whose movie is a plain file in it.
extern const char kMacProjectorMovie[];  // "Contents/Resources/movie.swf"

// 1 when path is a macOS projector's movie, ".../NAME.app/" then
// kMacProjectorMovie, with *app set to the projector's path (".../NAME.app"),
// by which its movies are placed and named as a FILE's; else 0.
int MacProjectorMovie(const std::string &path, std::string *app);

// The output folders given so far, where files come one at a time and
// none can be seen ahead: an archive's members, the files of several
// folders named with -r. Each is kept as its path under the output folder
// they share, without the final '/'.
struct FolderClaims {
  std::set<std::string> given;
};

// Chooses the folder of the movies of the file at relative ("a/b/game.exe":
// its folders, as they lie under the shared output folder, and its name),
// wanted first in form `wanted` (0 or 1, see OutputFolderName): that
// form unless its folder was given before, or has a movie file's name
// ("00000001.swf", which a folder of movies holds); else the whole name
// unless that was; else the whole name and ".2", ".3" and so on, the
// first not given.
// The form chosen is given, and so is each folder on the way to it ("a",
// "a/b"), so that no later file takes a folder's name: the first to come
// keeps its folder. The form, for OutputFolderName.
int ClaimOutputFolder(FolderClaims *claims, const std::string &relative, int wanted);

// The folder of the movies of an archive's member, under the folder of its
// archive's (without the final '/'): the member's safe path (see
// SafeMemberPath) with its name in the form that ClaimOutputFolder gives
// among the members so far, without its last extension unless an earlier
// member took that folder: "a/game.exe" gives "a/game", then "a/game.bin"
// gives "a/game.bin". One FILE's archives share claims, each claim made
// at archiveFolder, the folder of the member's archive under the FILE's
// ("" for the FILE's own), so that a member of an archive inside it never
// shares a folder with a member of the archive around it.
std::string ClaimMemberFolder(FolderClaims *claims, const std::string &archiveFolder, const std::string &safePath);
