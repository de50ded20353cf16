#include "extract_jobs_posix.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "extract_folder_posix.h"
#include "extract_input_posix.h"
#include "extract_posix.h"
#include "jobs_posix.h"

static void AppendNumber(std::string *work, uint64_t value) { work->append((const char *)&value, sizeof value); }

static void AppendText(std::string *work, const std::string &text) {
  AppendNumber(work, text.size());
  *work += text;
}

static void WriteJob(JobKind kind, const std::vector<FoundFile> &files, std::string *work, std::vector<int> *fds) {
  work->assign(1, (char)kind);
  fds->clear();
  AppendNumber(work, files.size());
  for (const FoundFile &file : files) {
    AppendNumber(work, (uint64_t)(int64_t)file.error);
    AppendNumber(work, file.size);
    AppendNumber(work, (uint64_t)file.entry.stemShared);
    AppendNumber(work, file.fd >= 0);
    AppendText(work, file.entry.path);
    AppendText(work, file.entry.relative);
    if (file.fd >= 0) fds->push_back(file.fd);
  }
}

// Reads work from *at on; 0 when it holds less than is asked for.
static int TakeNumber(const std::string &work, size_t *at, uint64_t *value) {
  if (work.size() - *at < sizeof *value) return 0;
  memcpy(value, work.data() + *at, sizeof *value);
  *at += sizeof *value;
  return 1;
}

static int TakeText(const std::string &work, size_t *at, std::string *text) {
  uint64_t length;
  if (!TakeNumber(work, at, &length) || work.size() - *at < length) return 0;
  text->assign(work, *at, (size_t)length);
  *at += (size_t)length;
  return 1;
}

// The job WriteJob wrote: 1 with its kind and files, or 0 when it is not
// whole (every descriptor is then closed).
static int ReadJob(const std::string &work, const std::vector<int> &fds, JobKind *kind, std::vector<FoundFile> *files) {
  files->clear();
  size_t at = 1, used = 0;
  uint64_t count = 0;
  int whole = work.size() >= 1 && (work[0] == kNamedFiles || work[0] == kFoundFiles) && TakeNumber(work, &at, &count);
  if (whole) *kind = (JobKind)work[0];
  for (uint64_t i = 0; whole && i < count; ++i) {
    FoundFile file = {};
    uint64_t error = 0, stemShared = 0, open = 0;
    whole = TakeNumber(work, &at, &error) && TakeNumber(work, &at, &file.size) && TakeNumber(work, &at, &stemShared) &&
            TakeNumber(work, &at, &open) && TakeText(work, &at, &file.entry.path) &&
            TakeText(work, &at, &file.entry.relative) && (!open || used < fds.size());
    file.error = (int)(int64_t)error;
    file.entry.stemShared = (int)stemShared;
    file.fd = whole && open ? fds[used++] : -1;
    if (whole) files->push_back(file);
  }
  if (whole && used == fds.size()) return 1;
  for (int fd : fds) close(fd);
  files->clear();
  return 0;
}

// One file of a job, as a worker or the parent does it.
static int ExtractJobFile(Report *report, const Buffers *buffers, JobKind kind, const FoundFile *file) {
  return kind == kNamedFiles ? ExtractNamedFile(report, buffers, file->entry.path.c_str(), file->entry.stemShared,
                                                file->fd, file->size, file->error, file->entry.relative)
                             : ExtractFoundFile(report, buffers, &file->entry, file->fd, file->size, file->error);
}

// In a worker: the job it was made for, then every later one the parent
// hands it, each input's report sent as it is done, until there are no
// more. A job that is not whole has no input done: the parent tells each.
[[noreturn]] static void Work(Report *report, const Buffers *buffers, Jobs *jobs, std::string work,
                              std::vector<int> fds) {
  BeginWorkerReport(report, jobs->workerSocket);
  for (;;) {
    JobKind kind;
    std::vector<FoundFile> files;
    ReadJob(work, fds, &kind, &files);  // none when it is not whole
    for (FoundFile &file : files) {
      int ok = ExtractJobFile(report, buffers, kind, &file);
      if (file.fd >= 0) close(file.fd);
      EndInputReport(report, ok);
    }
    EndWork(jobs, &report->outbox);
    if (!NextWork(jobs, &work, &fds)) _exit(0);
  }
}

int HandOverFiles(Report *report, const Buffers *buffers, Jobs *jobs, JobKind kind,
                  const std::vector<FoundFile> &files, uint64_t size) {
  std::string work;
  std::vector<int> fds;
  WriteJob(kind, files, &work, &fds);
  std::vector<std::string> names;
  for (const FoundFile &file : files) names.push_back(file.entry.path);
  int got = HandOver(jobs, size, work, fds, names);
  if (got == 1) Work(report, buffers, jobs, work, fds);
  if (got == 0) return 1;
  // No worker could be made (a limit of processes, of memory, of open
  // files): the files are done here, in their turn, as one at a time.
  int ok = 1;
  for (const FoundFile &file : files) ok &= ExtractJobFile(report, buffers, kind, &file);
  return ok;
}
