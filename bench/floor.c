/* The floor for the updater's typical run: the same system calls in the same
 * order, and nothing else. Started as ./floor from an install folder holding
 * brelwick.exe, brelwick.exe.old, brelwick.exe~ and dorn.exe, with HOME set
 * and $HOME/Documents/tolvimera/user.ini holding "brelwick_restart=Y" (the
 * benchmark lays this out). Built statically: no loader, no C++ runtime. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

static char Dir[PATH_MAX], Ini[PATH_MAX], Settings[PATH_MAX], Partial[PATH_MAX];

static const char *In(const char *Name) {
  static char Path[4][PATH_MAX];
  static int Next;
  char *Out = Path[Next++ % 4];
  snprintf(Out, PATH_MAX, "%s%s", Dir, Name);
  return Out;
}

int main(void) {
  struct stat Info;
  /* A write past the file-size limit fails rather than ending the run. */
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  /* The folder of the name it was started by, made absolute. */
  const char *Name = (const char *)getauxval(AT_EXECFN);
  if (Name == NULL || getcwd(Dir, sizeof Dir) == NULL) return 1;
  while (strncmp(Name, "./", 2) == 0) Name += 2;
  snprintf(Dir + strlen(Dir), sizeof Dir - strlen(Dir), "/%s", Name);
  strrchr(Dir, '/')[1] = 0;

  /* Backup recovery: both executables are there. */
  stat(In("brelwick.exe"), &Info);
  stat(In("dorn.exe"), &Info);
  /* Staged swap, the install folder locked: the backup goes only when the
   * executable is another file, the staged executable is flushed, and the
   * swap is flushed to its folder before the key is written. */
  struct stat Other;
  int Held = open(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Held < 0 || flock(Held, LOCK_EX | LOCK_NB) != 0) return 2;
  /* What a run cut short left of a copy. */
  unlink(In("brelwick.exe.partial"));
  unlink(In("brelwick.exe.old.partial"));
  if (stat(In("brelwick.exe.old"), &Info) == 0 && stat(In("brelwick.exe"), &Other) == 0 &&
      Info.st_ino != Other.st_ino && unlink(In("brelwick.exe.old")) != 0)
    return 2;
  if (stat(In("brelwick.exe~"), &Info) == 0 && stat(In("brelwick.exe"), &Other) == 0 &&
      Info.st_ino != Other.st_ino) {
    /* The staged executable's bytes on the disk first. */
    int Staged = open(In("brelwick.exe~"), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    fstat(Staged, &Info);
    fsync(Staged);
    close(Staged);
    renameat2(AT_FDCWD, In("brelwick.exe"), AT_FDCWD, In("brelwick.exe.old"), RENAME_NOREPLACE);
    renameat2(AT_FDCWD, In("brelwick.exe~"), AT_FDCWD, In("brelwick.exe"), RENAME_NOREPLACE);
    int Install = open(Dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(Install);
    close(Install);
  }
  close(Held);

  /* Restart flag: the same atomic, flushed rewrite. */
  const char *Home = getenv("HOME");
  char UserDirs[PATH_MAX];
  snprintf(UserDirs, sizeof UserDirs, "%s/.config/user-dirs.dirs", Home);
  int Config = open(UserDirs, O_RDONLY | O_CLOEXEC);
  if (Config >= 0) close(Config);
  snprintf(Settings, sizeof Settings, "%s/Documents/tolvimera", Home);
  snprintf(Ini, sizeof Ini, "%s/user.ini", Settings);
  snprintf(Partial, sizeof Partial, "%s/user.ini.partial", Settings);
  lstat(Ini, &Info);
  /* Our own runs one at a time. */
  int Lock = open(Settings, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Lock < 0 || flock(Lock, LOCK_EX | LOCK_NB) != 0) return 3;
  /* One read, checked: the size and times before and after, a second pass. */
  int Read = open(Ini, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat After;
  if (Read < 0 || fstat(Read, &Info) != 0) return 3;
  char *Text = malloc(Info.st_size + 1);
  char *Again = malloc(Info.st_size + 1);
  ssize_t Size = pread(Read, Text, Info.st_size + 1, 0);
  if (Size < 0 || pread(Read, Text + Size, 1, Size) != 0 || fstat(Read, &After) != 0 ||
      pread(Read, Again, Size, 0) != Size || memcmp(Text, Again, Size) != 0)
    return 4;
  close(Read);
  if (faccessat(AT_FDCWD, Ini, W_OK, AT_EACCESS) != 0) return 5;
  char *Key = memmem(Text, Size, "brelwick_restart=Y", 18);
  if (Key == NULL) return 6;
  size_t Value = Key - Text + 17;
  int Out = open(Settings, O_TMPFILE | O_WRONLY | O_CLOEXEC, Info.st_mode & 07777);
  if (Out < 0) return 7;
  char Self[64];
  snprintf(Self, sizeof Self, "/proc/self/fd/%d", Out);
  access(Self, F_OK);
  fchown(Out, Info.st_uid, Info.st_gid);
  fchmod(Out, Info.st_mode & 07777);
  if (write(Out, Text, Value) < 0 || write(Out, "N", 1) < 0 ||
      write(Out, Text + Value + 1, Size - Value - 1) < 0 || fsync(Out) != 0)
    return 8;
  unlink(Partial);
  if (linkat(AT_FDCWD, Self, AT_FDCWD, Partial, AT_SYMLINK_FOLLOW) != 0) return 9;
  close(Out);
  if (rename(Partial, Ini) != 0) return 10;
  int Folder = open(Settings, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(Folder);
  close(Folder);
  close(Lock);

  /* Relaunch: the same detached start, nothing of ours inherited. */
  posix_spawnattr_t Attributes;
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_init(&Attributes);
  posix_spawn_file_actions_init(&Actions);
  sigset_t None, All;
  sigemptyset(&None);
  sigfillset(&All);
  posix_spawnattr_setsigmask(&Attributes, &None);
  posix_spawnattr_setsigdefault(&Attributes, &All);
  posix_spawnattr_setflags(&Attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addchdir_np(&Actions, Dir);
  posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
  char *Program = (char *)In("brelwick.exe");
  char *Argv[] = {Program, NULL};
  pid_t Child;
  posix_spawn(&Child, Program, &Actions, &Attributes, Argv, environ);
  return 0;
}
