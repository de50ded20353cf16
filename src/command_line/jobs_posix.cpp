#include "jobs_posix.h"

#include "io_posix.h"
#include "report_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

void StartJobs(Jobs *jobs, int limit, const char *separator) {
  jobs->limit = limit < 1 ? 1 : limit;
  jobs->separator = separator;
  jobs->running.clear();
  jobs->reportsShown = 0;
  jobs->ok = 1;
  jobs->counted = nullptr;
  jobs->shownTo = nullptr;
  jobs->filesStarted = jobs->filesDone = jobs->bytesStarted = jobs->bytesDone = 0;
  jobs->allStarted = 0;
}

static void ShowJobsProgress(Jobs *jobs) {
  if (!jobs->shownTo) return;
  CollectionProgress progress = {jobs->filesDone, jobs->filesStarted, jobs->bytesDone, jobs->bytesStarted,
                                 jobs->allStarted};
  ShowCollectionProgress(jobs->shownTo, &progress);
}

// Marks the job of pid as ended.
static void JobEnded(Jobs *jobs, pid_t pid, int status) {
  for (RunningJob &job : jobs->running)
    if (job.pid == pid) {
      job.ended = 1;
      job.status = status;
    }
}

// Waits for the oldest job and puts out its report.
static void FinishOldest(Jobs *jobs) {
  RunningJob job = jobs->running.front();
  jobs->running.erase(jobs->running.begin());
  int status = job.status;
  while (!job.ended && waitpid(job.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) jobs->ok = 0;
  off_t size = lseek(job.output, 0, SEEK_END);
  if (size > 0) {
    if (jobs->reportsShown++ && *jobs->separator) fputs(jobs->separator, stdout);
    fflush(stdout);
    char buffer[1 << 16];
    LineHead head = {};
    for (off_t at = 0; at < size;) {
      ssize_t got = pread(job.output, buffer, sizeof buffer, at);
      if (got <= 0) break;
      fwrite(buffer, 1, (size_t)got, stdout);
      if (jobs->counted) CountReportLines(jobs->counted, buffer, (size_t)got, &head);
      at += got;
    }
  }
  close(job.output);
  ++jobs->filesDone;
  jobs->bytesDone += job.size;
  ShowJobsProgress(jobs);
}

void DrainJobs(Jobs *jobs) {
  while (!jobs->running.empty()) FinishOldest(jobs);
  fflush(stdout);
}

// Jobs whose child has not ended.
static int StillRunning(const Jobs *jobs) {
  int count = 0;
  for (const RunningJob &job : jobs->running) count += !job.ended;
  return count;
}

int BeginJob(Jobs *jobs, uint64_t size) {
  // A slot is free once any child ends; its report waits for those before
  // it, a few times the limit of them at most (each holds a descriptor).
  while (StillRunning(jobs) >= jobs->limit) {
    int status;
    pid_t pid = waitpid(-1, &status, 0);
    if (pid > 0) JobEnded(jobs, pid, status);
    else if (errno != EINTR) break;
  }
  while (!jobs->running.empty() && jobs->running.front().ended) FinishOldest(jobs);
  while ((int)jobs->running.size() >= 4 * jobs->limit) FinishOldest(jobs);
  int output = UnnamedTemporaryFile();
  if (output < 0) return -1;
  fflush(stdout);  // nothing of the parent's is written twice
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(output, 1);
    close(output);
    return 1;
  }
  if (pid < 0) {
    int error = errno;
    close(output);
    DrainJobs(jobs);  // the caller tells the failure in its turn
    errno = error;
    return -1;
  }
  jobs->running.push_back({pid, output, size, 0, 0});
  ++jobs->filesStarted;
  jobs->bytesStarted += size;
  ShowJobsProgress(jobs);
  return 0;
}

void EndJob(int ok) {
  int written = fflush(stdout) == 0 && !ferror(stdout);
  _exit(ok && written ? 0 : 1);
}

int EndJobs(Jobs *jobs) {
  jobs->allStarted = 1;
  ShowJobsProgress(jobs);
  DrainJobs(jobs);
  if (jobs->shownTo) EndCollectionProgress(jobs->shownTo);
  return jobs->ok;
}

int UsableCores() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#endif
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? (int)online : 1;
}
