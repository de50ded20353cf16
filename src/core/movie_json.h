// A movie as JSON members, the same for every front end: what it is (its
// number, place, header and state) and what it holds (whether it is the
// main movie, its SHA-256 and its facts). A front end puts what became of
// its file between the two.
#pragma once
#include <string>

#include "movie_survey.h"

// "number" to "state_detail", without braces or a comma after them.
void AppendMovieJson(std::string *out, const FoundMovie *movie);

// ",\"main\":…" to the facts' last member, each null where the check did
// not reach it.
void AppendMovieFactsJson(std::string *out, const FoundMovie *movie);
