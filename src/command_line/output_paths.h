// Where the command line puts a FILE's movies. Paths are POSIX paths: only
// '/' separates their parts.
#pragma once
#include <string>

// FILE's name without its folder and without its last extension ("intro"
// for "games/intro.exe"). A name that would leave "", "." or ".." (such as
// "..." or "..exe") is kept whole, so that no FILE can lead out of DIR.
std::string ProjectorStem(const std::string &file);

// The folder of FILE's movies, as the prefix of their paths: "" or ending
// in '/'. Without outputDir (none), FILE's own folder, as Tindrel.exe does;
// with it, outputDir/<ProjectorStem>/.
std::string OutputPrefix(const std::string &file, const char *outputDir);

// The folder of FILE's main movie with --main, as a prefix: FILE's own, or
// outputDir itself.
std::string MainMovieFolder(const std::string &file, const char *outputDir);
