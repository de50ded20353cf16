// A movie as JSON members, the same for every front end: what it is (its
// number, place, header and state), what it holds (whether it is the main
// movie, its SHA-256 and its facts) and what it loads. A front end puts
// what became of its file between the first two.
#pragma once
#include <string>
#include <vector>

#include "inner_movies.h"
#include "movie_references.h"
#include "movie_survey.h"

// "number" to "holds", without braces or a comma after them: the movie as
// its survey found it, at place (its id, its offset in the FILE or none,
// the movie it is inside and the movies inside it, and where a browser
// cache's body holds it, the address it came from and the encoding its
// bytes were decoded from); place none for a file's own movie.
void AppendMovieJson(std::string *out, const FoundMovie *movie, const MoviePlace *place);

// ",\"main\":…" to the facts' last member, each null where the check did
// not reach it.
void AppendMovieFactsJson(std::string *out, const FoundMovie *movie);

// 1 when the movie's names are listed (MovieParts::loads, resolved by its
// front end): it is complete or playable; the others' code may be cut.
int MovieListsLoads(const FoundMovie *movie);

// ",\"loads\":[...],\"loads_cut\":…": each name with its "name_hex",
// "found" and "found_hex" (null where it was not found), and whether there
// were more names than listed; both null (loads none) for a movie whose
// names are not listed.
void AppendMovieLoadsJson(std::string *out, const std::vector<LoadedName> *loads, int cut);

// "loads 3 files, 1 missing", what a movie's line says of its names, each
// counted, addresses too ("loads 1 file", "loads 256 files or more, ...");
// empty when it lists none.
std::string LoadsBrief(const std::vector<LoadedName> *loads, int cut);
