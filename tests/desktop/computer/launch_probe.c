/* launch_probe: started by the platform's launcher in a test. Writes to the file named by LAUNCH_PROBE_REPORT
 * what it inherited: "<session leader pid> <own pid>" on the first line, then one line per open descriptor with
 * the number and what it refers to. */
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  const char* path = getenv("LAUNCH_PROBE_REPORT");
  if (!path) return 2;
  /* Read the descriptors before opening the report, which would add one. */
  char lines[64][300];
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return 3;
  int own = dirfd(fds);
  struct dirent* entry;
  while ((entry = readdir(fds)) && count < 64) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd == own) continue;
    char link[256], target[256] = "";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0) target[n] = '\0';
    snprintf(lines[count++], sizeof lines[0], "%d %s", fd, target);
  }
  closedir(fds);
  FILE* report = fopen(path, "we");
  if (!report) return 4;
  fprintf(report, "%d %d\n", (int)getsid(0), (int)getpid());
  for (int i = 0; i < count; ++i) fprintf(report, "%s\n", lines[i]);
  fclose(report);
  return 0;
}
