// Starts one program and reports its own resource usage, for the benchmark.
//   bench-launch REPORT_FILE PROGRAM [ARG...]
// Runs PROGRAM as a child (same standard files, environment and directory),
// waits for it, writes "exit_code user_s system_s maxrss_kib wakes" to
// REPORT_FILE (wakes: the times it gave up the processor to wait)
// and exits with the child's exit code (128 + N after signal N).
//
// Why not let the Python script wait for the program itself: Linux carries a
// process's peak resident size across exec, and a child forked from the
// Python interpreter starts with the interpreter's pages, so its ru_maxrss
// would be the interpreter's ~15 MiB. Forked from this small program, the
// child's peak is its own (or this program's few hundred KiB, whichever is
// larger).
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-launch REPORT_FILE PROGRAM [ARG...]\n");
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    std::perror(argv[2]);
    _exit(127);
  }
  // A stop request to the process group is for the program: stay to report.
  signal(SIGTERM, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("wait4");
      return 2;
    }
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  std::fprintf(report, "%d %ld.%06ld %ld.%06ld %ld %ld\n", code,
               static_cast<long>(usage.ru_utime.tv_sec), static_cast<long>(usage.ru_utime.tv_usec),
               static_cast<long>(usage.ru_stime.tv_sec), static_cast<long>(usage.ru_stime.tv_usec),
               usage.ru_maxrss, usage.ru_nvcsw);
  std::fclose(report);
  return code;
}
