/* Runs a command and writes the peak resident set of that command alone:
 *   peak_rss REPORT COMMAND [ARGS...]
 * writes "PEAK_KIB EXIT_STATUS OWN_PEAK_KIB" to the file REPORT.
 * A child's maximum resident set as wait4 reports it is the larger of its
 * own and that of the process it was forked from, carried through exec: a
 * command spawned by a large parent (the whole-file bench) reports the
 * parent's size. This program is small, and the command is forked from it,
 * so the figure is the command's own. OWN_PEAK_KIB is this program's own
 * high-water mark (VmHWM, which exec does not carry), to show that it lies
 * below. */
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s REPORT COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage child;
  if (wait4(pid, &status, 0, &child) != pid) return 1;
  long own_kib = -1;
  FILE* status_file = fopen("/proc/self/status", "r");
  if (status_file != NULL) {
    char line[256];
    while (fgets(line, sizeof line, status_file) != NULL) {
      if (strncmp(line, "VmHWM:", 6) == 0) sscanf(line + 6, "%ld", &own_kib);
    }
    fclose(status_file);
  }
  FILE* report = fopen(argv[1], "w");
  if (report == NULL) return 1;
  fprintf(report, "%ld %d %ld\n", child.ru_maxrss,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128, own_kib);
  if (fclose(report) != 0) return 1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
