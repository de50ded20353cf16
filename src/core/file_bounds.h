// What one FILE may cost, whatever it holds, in every front end: a FILE
// named on the command line, found by -r, or chosen on the web page has
// one record of its bounds, made where it is opened, and every input it gives (its members, and theirs, at any depth)
// spends from it. So an archive cannot widen a bound by holding its movies
// in many members, nor by holding archives.
#pragma once
#include <stdint.h>

// One bound: what it allows (UINT64_MAX: nothing is counted), what is left
// of it, and whether it was reached, which is told once.
struct Bound {
  uint64_t limit;
  uint64_t left;
  int reached;
};

struct FileBounds {
  Bound unpacked;  // the bytes its archives may unpack, spooled or passed over, and each entry's cost
  Bound work;      // the work its movies' checks may do
  Bound output;    // the bytes its movies' files may take
  // The bytes that reading its archives again for its bundles' members
  // (--bundle) may unpack, each entry's cost too: apart from unpacked, so
  // that bundles never leave a member of the scan unread, and once for the
  // FILE, so that a bundle of each of many movies cannot each unpack the
  // archive anew.
  Bound bundling;
};

// A bound of limit, none of it spent.
static inline Bound FreshBound(uint64_t limit) {
  Bound bound = {limit, limit, 0};
  return bound;
}

// Takes count from what is left: 1; or 0, leaving it as it is, when less
// is left. A bound without a limit always gives.
static inline int Spend(Bound *bound, uint64_t count) {
  if (bound->limit == UINT64_MAX) return 1;
  if (count > bound->left) return 0;
  bound->left -= count;
  return 1;
}
