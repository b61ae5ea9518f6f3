/* Runs a program as its child and, once it has ended, writes how it ended ("exit status N" or "signal N") into a
 * record file: RECORD PROGRAM [ARG...]. The program's process id is written into RECORD.pid once it is started.
 * Each file appears whole (written beside it, then renamed). Termination signals are passed on to the program,
 * this process is ended when its parent ends, and the program is killed when this process dies, so that whoever
 * ends this process, or the one that started it, ends the program with it. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile pid_t program;

static void pass_on(int signal_number) {
    if (program > 0) kill(program, signal_number);
}

static void write_whole(const char* path, const char* text) {
    char partial[4096];
    snprintf(partial, sizeof partial, "%s.partial", path);
    FILE* out = fopen(partial, "w");
    if (!out) return;
    fputs(text, out);
    if (fclose(out) == 0) rename(partial, path);
}

static void write_record(const char* record, int status) {
    char text[256];
    if (WIFEXITED(status))
        snprintf(text, sizeof text, "exit status %d\n", WEXITSTATUS(status));
    else
        snprintf(text, sizeof text, "signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
    write_whole(record, text);
}

static void write_pid(const char* record, pid_t pid) {
    char path[4096], text[32];
    snprintf(path, sizeof path, "%s.pid", record);
    snprintf(text, sizeof text, "%d\n", (int)pid);
    write_whole(path, text);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s RECORD PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) return 1;
    pid_t self = getpid();
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(1);
        execv(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    program = child;
    write_pid(argv[1], child);
    struct sigaction action = {.sa_handler = pass_on};
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGHUP, &action, NULL);

    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 1;
    write_record(argv[1], status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
