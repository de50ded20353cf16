// A movie as JSON members, the same for every front end: what it is (its
// number, place, header and state) and what it holds (whether it is the
// main movie, its SHA-256 and its facts). A front end puts what became of
// its file between the two.
#pragma once
#include <string>

#include "inner_movies.h"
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
