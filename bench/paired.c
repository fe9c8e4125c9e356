/* Times two commands in pairs, so that a machine that speeds up or slows
 * down between runs moves both sides of every ratio alike:
 *   paired RUNS RESET "A and its arguments" "B and its arguments"
 * Each pair runs A and B once each (which goes first alternates), each run
 * after `bash RESET` lays its files out afresh, and only the run itself is
 * timed. Prints the median seconds of A and of B, then the median, 10th and
 * 90th percentile of the per-pair ratio A / B. */
#define _GNU_SOURCE
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static int Run(char **Argv) {
  pid_t Child;
  int Status;
  if (posix_spawnp(&Child, Argv[0], NULL, NULL, Argv, environ) != 0) return -1;
  if (waitpid(Child, &Status, 0) != Child) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

/* Splits a command at blanks (the benchmark's commands hold no quoted ones). */
static char **Words(char *Line) {
  static char *Slots[2][32];
  static int Next;
  char **Out = Slots[Next++ % 2];
  int Count = 0;
  for (char *Word = strtok(Line, " "); Word && Count < 31; Word = strtok(NULL, " "))
    Out[Count++] = Word;
  Out[Count] = NULL;
  return Out;
}

static double Timed(char **Reset, char **Argv) {
  struct timespec Start, End;
  if (Run(Reset) != 0) {
    fprintf(stderr, "paired: the reset failed\n");
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &Start);
  const int Status = Run(Argv);
  if (Status != 0) {
    /* A run that stopped early would be timed as a fast one. */
    fprintf(stderr, "paired: %s ended with status %d\n", Argv[0], Status);
    exit(1);
  }
  clock_gettime(CLOCK_MONOTONIC, &End);
  return (double)(End.tv_sec - Start.tv_sec) + (double)(End.tv_nsec - Start.tv_nsec) / 1e9;
}

static int Ascending(const void *A, const void *B) {
  const double X = *(const double *)A, Y = *(const double *)B;
  return (X > Y) - (X < Y);
}

static double At(double *Values, int Count, double Share) {
  qsort(Values, (size_t)Count, sizeof *Values, Ascending);
  return Values[(int)(Share * (Count - 1) + 0.5)];
}

int main(int Count, char **Arguments) {
  if (Count != 5 || atoi(Arguments[1]) < 1) {
    fprintf(stderr, "usage: paired RUNS RESET \"A ...\" \"B ...\"\n");
    return 2;
  }
  const int Runs = atoi(Arguments[1]);
  char *Reset[] = {"bash", Arguments[2], NULL};
  char **A = Words(Arguments[3]), **B = Words(Arguments[4]);
  double *TimesA = calloc((size_t)Runs, sizeof(double));
  double *TimesB = calloc((size_t)Runs, sizeof(double));
  double *Ratios = calloc((size_t)Runs, sizeof(double));
  for (int Warm = 0; Warm < 10; ++Warm) {
    Timed(Reset, A);
    Timed(Reset, B);
  }
  for (int I = 0; I < Runs; ++I) {
    if (I % 2 == 0) {
      TimesA[I] = Timed(Reset, A);
      TimesB[I] = Timed(Reset, B);
    } else {
      TimesB[I] = Timed(Reset, B);
      TimesA[I] = Timed(Reset, A);
    }
    Ratios[I] = TimesA[I] / TimesB[I];
  }
  const double MedianA = At(TimesA, Runs, 0.5), MedianB = At(TimesB, Runs, 0.5);
  const double Low = At(Ratios, Runs, 0.1), Middle = At(Ratios, Runs, 0.5),
               High = At(Ratios, Runs, 0.9);
  printf("%.6f %.6f %.3f %.3f %.3f\n", MedianA, MedianB, Middle, Low, High);
  return 0;
}
