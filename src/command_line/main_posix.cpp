// tindrel: the command line. It reads the options into the settings, then
// extracts the movies of each FILE in turn; one FILE's failure does not stop
// the others. Exit status: 0 when everything worked, 1 when anything
// failed, 2 for a usage error.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <locale.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "extract_posix.h"
#include "jobs_posix.h"
#include "new_file_posix.h"
#include "report_posix.h"
#include "version.h"

enum { kExitFailure = 1, kExitUsage = 2, kMostJobs = 1024 };

// Long options without a short form.
enum {
  kOptionJson = 256,
  kOptionProgress,
  kOptionNoProgress,
  kOptionCheck,
  kOptionNoCheck,
  kOptionCompleteOnly,
  kOptionMaxVersion,
  kOptionMaxOutput,
  kOptionMain,
  kOptionArchives,
  kOptionJsonLines,
  kOptionUnique,
  kOptionKeepDamaged,
  kOptionBundle,
  kOptionByUrl,
};

static const struct option kLongOptions[] = {
    {"output-dir", required_argument, nullptr, 'o'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"check", no_argument, nullptr, kOptionCheck},
    {"no-check", no_argument, nullptr, kOptionNoCheck},
    {"complete-only", no_argument, nullptr, kOptionCompleteOnly},
    {"keep-damaged", no_argument, nullptr, kOptionKeepDamaged},
    {"main", no_argument, nullptr, kOptionMain},
    {"bundle", no_argument, nullptr, kOptionBundle},
    {"recursive", no_argument, nullptr, 'r'},
    {"jobs", required_argument, nullptr, 'j'},
    {"archives", no_argument, nullptr, kOptionArchives},
    {"unique", no_argument, nullptr, kOptionUnique},
    {"by-url", no_argument, nullptr, kOptionByUrl},
    {"max-version", required_argument, nullptr, kOptionMaxVersion},
    {"max-output", required_argument, nullptr, kOptionMaxOutput},
    {"quiet", no_argument, nullptr, 'q'},
    {"json", no_argument, nullptr, kOptionJson},
    {"json-lines", no_argument, nullptr, kOptionJsonLines},
    {"progress", no_argument, nullptr, kOptionProgress},
    {"no-progress", no_argument, nullptr, kOptionNoProgress},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

static const char kUsage[] = "Usage: tindrel [OPTION]... FILE...\n";

static const char kHelp[] =
    "Finds every SWF movie in each FILE (a Flash projector, a disk image, any\n"
    "file) and writes each to its own numbered file, 00000001.swf and on,\n"
    "beside FILE; an existing file is never overwritten. Reports each movie's\n"
    "number, offset (hexadecimal), SWF version and state (complete,\n"
    "playable, truncated or damaged) with what it is, and their count.\n"
    "\n"
    "  -o, --output-dir=DIR  write the movies of FILE to DIR/NAME/, NAME being\n"
    "                        FILE's name without its last extension\n"
    "  -n, --dry-run         find and report, write nothing\n"
    "  -j, --jobs=N          handle N FILEs (and files found) at a time, the\n"
    "                        report in the same order (default: the cores)\n"
    "  -r, --recursive       a FILE that is a folder stands for every regular\n"
    "                        file under it (links inside are not followed), to\n"
    "                        DIR/RELATIVE/NAME/ (-o is needed but with -n);\n"
    "                        archives are read too\n"
    "      --archives        read an archive (zip, 7z, RAR, tar, ISO, cab) member\n"
    "                        by member, each to DIR/ARCHIVE/MEMBER/\n"
    "      --unique          write no movie whose SHA-256 was written before\n"
    "                        in this run (one FILE at a time)\n"
    "      --by-url          with -r and -o, write each movie of a browser cache\n"
    "                        entry to DIR/HOST/PATH, by the address it came from\n"
    "                        (one FILE at a time; one file an address)\n"
    "      --no-check        do not examine the movies (by default each is\n"
    "                        examined, and a whole one written as exactly its\n"
    "                        stored bytes); --check examines them\n"
    "      --complete-only   write only complete and playable movies\n"
    "      --keep-damaged    write damaged movies too (by default, with the\n"
    "                        check, they are reported but not written: they are\n"
    "                        almost always bytes that only begin like a movie)\n"
    "      --main            write only FILE's main movie, as NAME.swf beside\n"
    "                        FILE (or in DIR): the one its projector names (by\n"
    "                        a trailer, a Linux header, or a macOS app's movie\n"
    "                        file), or else the largest complete one\n"
    "      --bundle          also write FILE's main movie with the files it\n"
    "                        loads that lie beside it, as NAME.ruf (a bundle\n"
    "                        that Ruffle opens) where --main writes NAME.swf\n"
    "      --max-version=N   accept SWF versions up to N (1 to 255, default 60;\n"
    "                        from 13 on, LZMA-compressed movies, ZWS, too)\n"
    "      --max-output=SIZE\n"
    "                        write at most SIZE bytes of movies for each FILE\n"
    "                        (K, M, G, T: times 1024; 0: no bound; by default\n"
    "                        8 times FILE's size plus 16M)\n"
    "  -q, --quiet           no report; failures are still told\n"
    "      --json            the report as one JSON document\n"
    "      --json-lines      the report as JSON Lines: one object a line, for each\n"
    "                        movie, failure and file as it is known, and a summary\n"
    "      --progress        show progress on standard error\n"
    "      --no-progress     never show it (by default: on a terminal, for a\n"
    "                        FILE of 64 MiB or more)\n"
    "  -h, --help            show this help and end\n"
    "  -V, --version         show the version and end\n"
    "\n"
    "Exit status: 0 when every FILE was read and every movie written, 1 when\n"
    "anything failed, 2 for a usage error. See tindrel(1).\n";

// The option getopt_long stopped at: a short one by its letter (it may
// stand inside a group such as -nx), a long one as it was written.
static const char *OffendingOption(char **argv, char *shortForm) {
  if (optopt == 0 || optopt > 255) return argv[optind - 1];  // long options only have values above 255
  shortForm[0] = '-';
  shortForm[1] = (char)optopt;
  shortForm[2] = '\0';
  return shortForm;
}

// A size such as 300, 64K, 2G (powers of 1024 up to T); 1 and *bytes set,
// or 0 when the text is not one.
static int ReadSize(const char *text, uint64_t *bytes) {
  static const char kUnits[] = "KMGT";
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  char *end;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno == ERANGE) return 0;
  if (*end != '\0') {
    const char *unit = strchr(kUnits, *end == 'k' ? 'K' : *end);
    if (!unit || end[1] != '\0') return 0;
    for (const char *u = kUnits; u <= unit; ++u) {
      if (value > UINT64_MAX / 1024) return 0;
      value *= 1024;
    }
  }
  *bytes = value;
  return 1;
}

// A standard descriptor that is closed (as by `>&-`) gets /dev/null, the
// wrong way round, as gnulib's stdopen does: using it then fails as it
// would have (the report told as not written), and no file opened here
// takes its number, where a report or a worker would write into it.
static int OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened == fd) continue;
    if (opened >= 0) close(opened);
    return 0;
  }
  return 1;
}

static int UsageError(const char *message, const char *what) {
  fprintf(stderr, "tindrel: %s", message);
  if (what) fprintf(stderr, " '%s'", what);
  fprintf(stderr, "\n%sTry 'tindrel --help' for more information.\n", kUsage);
  return kExitUsage;
}

int main(int argc, char **argv) {
  if (!OpenStandardDescriptors()) return kExitFailure;
  setlocale(LC_CTYPE, "");  // names are quoted on standard error by the user's encoding
  Settings settings = {};
  settings.rules = RulesUpToVersion(kDefaultHighestVersion);
  settings.check = 1;
  settings.progress = kProgressAuto;
  int jobCount = UsableCores();
  char shortForm[3];
  opterr = 0;  // the messages are ours
  for (;;) {
    int option = getopt_long(argc, argv, ":o:nrj:qhV", kLongOptions, nullptr);
    if (option == -1) break;
    switch (option) {
      case 'o':
        if (*optarg == '\0') return UsageError("--output-dir takes a folder, not", optarg);
        settings.outputDir = optarg;
        break;
      case 'n': settings.dryRun = 1; break;
      case kOptionCheck: settings.check = 1; break;
      case kOptionNoCheck: settings.check = 0; break;
      case kOptionCompleteOnly: settings.completeOnly = 1; break;
      case kOptionKeepDamaged: settings.keepDamaged = 1; break;
      case kOptionMain: settings.mainOnly = 1; break;
      case kOptionBundle: settings.bundle = 1; break;
      case 'r': settings.recursive = settings.archives = 1; break;
      case kOptionArchives: settings.archives = 1; break;
      case kOptionUnique: settings.unique = 1; break;
      case kOptionByUrl: settings.byUrl = 1; break;
      case 'j': {
        char *end;
        long count = strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || count < 1 || count > kMostJobs)
          return UsageError("--jobs takes 1 to 1024, not", optarg);
        jobCount = (int)count;
        break;
      }
      case kOptionMaxVersion: {
        char *end;
        long version = strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || version < 1 || version > 255)
          return UsageError("--max-version takes 1 to 255, not", optarg);
        settings.rules = RulesUpToVersion((uint8_t)version);
        break;
      }
      case kOptionMaxOutput:
        if (!ReadSize(optarg, &settings.maxOutput))
          return UsageError("--max-output takes a size such as 500M, not", optarg);
        settings.maxOutputGiven = 1;
        break;
      case 'q': settings.quiet = 1; break;
      case kOptionJson: settings.json = 1; break;
      case kOptionJsonLines: settings.json = settings.jsonLines = 1; break;
      case kOptionProgress: settings.progress = kProgressOn; break;
      case kOptionNoProgress: settings.progress = kProgressOff; break;
      case 'h':
        fputs(kUsage, stdout);
        fputs(kHelp, stdout);
        return fflush(stdout) == 0 ? 0 : kExitFailure;
      case 'V':
        puts("tindrel " TINDREL_DOTTED_VERSION);
        return fflush(stdout) == 0 ? 0 : kExitFailure;
      case ':': return UsageError("option requires an argument:", OffendingOption(argv, shortForm));
      default: return UsageError("unrecognized option", OffendingOption(argv, shortForm));
    }
  }
  if (optind >= argc) return UsageError("missing FILE", nullptr);
  // The files under a folder would share its folders: each gets its own in DIR.
  if (settings.recursive && !settings.outputDir && !settings.dryRun)
    return UsageError("-r needs an output folder: give one with", "-o DIR");
  // Addresses are laid out under one output folder, which only -r and -o give.
  if (settings.byUrl && (!settings.recursive || !settings.outputDir))
    return UsageError("--by-url needs", "-r -o DIR");
  if (settings.byUrl && settings.mainOnly) return UsageError("--by-url cannot go with", "--main");
  // Which movies are whole, or the largest, only the check can tell.
  if (!settings.check && (settings.completeOnly || settings.mainOnly || settings.bundle))
    return UsageError("--no-check cannot go with", settings.mainOnly ? "--main"
                                                   : settings.bundle ? "--bundle"
                                                                     : "--complete-only");

  Buffers buffers;
  void *block = nullptr;
  buffers.block = posix_memalign(&block, kCacheLineSize, kBlockBufferSize) == 0 ? (unsigned char *)block : nullptr;
  buffers.secondBlock = nullptr;
  buffers.copy = (unsigned char *)malloc(kCopyBlockSize);
  buffers.decoded = (unsigned char *)malloc(kDecodeBufferSize);
  buffers.metadata = (char *)malloc(kMetadataLimit);
  if (!buffers.block || !buffers.copy || !buffers.decoded || !buffers.metadata) {
    fprintf(stderr, "tindrel: %s\n", strerror(ENOMEM));
    return kExitFailure;
  }
  // Several inputs are handled jobCount at a time, by as many workers, each
  // job's report put out in turn; one progress line each would be a muddle.
  Jobs jobs;
  // With --unique, which copy is kept is decided one input after another,
  // in the order given, so that the first is kept whatever the timing.
  // So with --by-url, where the first copy of an address is kept.
  int parallel = jobCount > 1 && (argc - optind > 1 || settings.recursive) && !settings.unique && !settings.byUrl;
  // One input at a time, with two or more jobs allowed: a large one is
  // scanned in two halves at once (where there is no room, in one).
  void *secondBlock = nullptr;
  if (jobCount > 1 && !parallel && posix_memalign(&secondBlock, kCacheLineSize, kBlockBufferSize) == 0)
    buffers.secondBlock = (unsigned char *)secondBlock;
  ProgressChoice wantsProgress = settings.progress;
  Report report;
  if (parallel) {
    StartJobs(&jobs, jobCount, &report);
    settings.progress = kProgressOff;  // each file's own
  }
  PrepareForNewFiles();
  BeginReport(&report, &settings, argc - optind);
  // The whole collection's progress, where a person watches.
  if (parallel && (wantsProgress == kProgressOn ||
                   (wantsProgress == kProgressAuto && !settings.quiet && !settings.json && isatty(2))))
    jobs.shownTo = &report;
  int ok = 1;
  for (int i = optind; i < argc; ++i) ok &= ExtractProjector(&report, &buffers, parallel ? &jobs : nullptr, argv[i]);
  if (parallel) ok &= EndJobs(&jobs);
  ok &= EndReport(&report, ok);
  free(buffers.block);
  free(buffers.secondBlock);
  free(buffers.copy);
  free(buffers.decoded);
  free(buffers.metadata);
  return ok ? 0 : kExitFailure;
}
