/* Tindrel's version, for the version record and whatever else shows it. */
#ifndef TINDREL_VERSION_H
#define TINDREL_VERSION_H

#define TINDREL_VERSION_MAJOR 6
#define TINDREL_VERSION_MINOR 0
#define TINDREL_VERSION_PATCH 0
#define TINDREL_VERSION_BUILD 0

/* "6, 0, 0, 0": the four numbers as the version record's strings give them. */
#define TINDREL_STRINGIZE(x) #x
#define TINDREL_VERSION_STRING(a, b, c, d) \
  TINDREL_STRINGIZE(a) ", " TINDREL_STRINGIZE(b) ", " TINDREL_STRINGIZE(c) ", " TINDREL_STRINGIZE(d)
#define TINDREL_VERSION_TEXT                                                     \
  TINDREL_VERSION_STRING(TINDREL_VERSION_MAJOR, TINDREL_VERSION_MINOR, \
                         TINDREL_VERSION_PATCH, TINDREL_VERSION_BUILD)

/* "6.0.0.0": the same four numbers as the command line shows them. */
#define TINDREL_DOTTED_STRING(a, b, c, d) \
  TINDREL_STRINGIZE(a) "." TINDREL_STRINGIZE(b) "." TINDREL_STRINGIZE(c) "." TINDREL_STRINGIZE(d)
#define TINDREL_DOTTED_VERSION                                                   \
  TINDREL_DOTTED_STRING(TINDREL_VERSION_MAJOR, TINDREL_VERSION_MINOR, \
                        TINDREL_VERSION_PATCH, TINDREL_VERSION_BUILD)

#endif
