/*
 * Starts the built CLI with posix_spawn in a process group of its own, with standard input on
 * /dev/null and standard output and error on two pipes. It then polls both pipes until each
 * reaches end of file. After each read it passes all text gathered so far to the caller's
 * callback, which can signal the program or close its output through CliControl. Once both pipes
 * are done it reaps the child and reports a death by signal as 128 plus the signal number. The two
 * helpers scan each /proc entry's NUL-separated command line for a substring.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "cli_runner.h"

// The test process's own environment, copied as the base of the child's environment.
extern char** environ;

namespace sonorive::test {

CliRun run_cli(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& env,
    const std::function<void(const std::string&, const std::string&, CliControl&)>& on_output) {
    // A map keeps one value per name, so a later duplicate in environ overrides an earlier one,
    // and the child's environment comes out sorted by name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string kv = *e;
        const size_t eq = kv.find('=');
        // Entries with no '=' are dropped.
        if (eq != std::string::npos) {
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    // An empty value removes the name. For example, {"LANG", ""} leaves LANG out of the child
    // entirely rather than setting it to empty.
    for (const auto& [k, v] : env) {
        if (v.empty()) {
            vars.erase(k);
        } else {
            vars[k] = v;
        }
    }
    // envp points into these strings, so env_text must stay alive and unchanged until posix_spawn
    // has returned.
    std::vector<std::string> env_text;
    for (const auto& [k, v] : vars) {
        env_text.push_back(k + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& s : env_text) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);

    // SONORIVE_CLI comes from the build. posix_spawn does no PATH search, so it must be a usable
    // path as it stands.
    std::vector<std::string> cmd{SONORIVE_CLI};
    cmd.insert(cmd.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : cmd) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these pipe ends from staying open in the child or in any other process
    // started later. A stray write end would keep the read loop below from ever seeing end of
    // file.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads from /dev/null, so a program that reads input gets end of file at once
    // instead of waiting on the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // Its own process group, like a job the terminal would signal as a whole.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child's own pid its process group id.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signal blocked, whatever the test runner has blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn reports failure through its return value, not errno.
    const int rc = ::posix_spawn(&pid, cmd[0].c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        throw std::runtime_error("cannot start " + cmd[0]);
    }

    CliControl control;
    // Only to the program: its FFmpeg children run in process groups of their own, so the
    // terminal's Ctrl-C does not reach them either (except in the instant a child is being
    // started, which a test that signals right at a status line would hit).
    control.interrupt = [pid] { ::kill(pid, SIGINT); };
    control.signal = [pid](int sig) { ::kill(pid, sig); };
    bool close_out = false;
    // This only sets a flag. The descriptor is closed in the loop after the callback returns,
    // because the callback runs while the poll set still lists that descriptor.
    control.close_output = [&close_out] { close_out = true; };
    CliRun run;
    int fds[2] = {out_pipe[0], err_pipe[0]};
    char buf[65536];
    // A pipe that hit end of file or an error is marked -1 and left out of the next poll set.
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[2];
        nfds_t n = 0;
        for (int fd : fds) {
            if (fd >= 0) {
                p[n++] = pollfd{fd, POLLIN, 0};
            }
        }
        // A timeout of -1 waits with no limit, so a program that never closes its output keeps the
        // test waiting.
        if (::poll(p, n, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (nfds_t k = 0; k < n; ++k) {
            // POLLHUP and POLLERR also lead to a read. That read returns 0 or an error and closes
            // the descriptor, so a hung-up pipe is not polled forever.
            if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
            // fds[0] is standard output. This is decided before a close below can reset it.
            const bool is_out = p[k].fd == fds[0];
            if (got <= 0) {
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                ::close(p[k].fd);
                (is_out ? fds[0] : fds[1]) = -1;
                continue;
            }
            (is_out ? run.out : run.err).append(buf, static_cast<size_t>(got));
            if (on_output) {
                on_output(run.out, run.err, control);
            }
            // Later writes by the program to standard output meet a pipe with no reader, as when a
            // downstream reader quits.
            if (close_out && fds[0] >= 0) {
                ::close(fds[0]);
                fds[0] = -1;
                // The remaining entries of this round are served by the next poll.
                break;  // the poll set names the closed descriptor
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // For example, a program killed by SIGINT (2) reports 130, as a shell would.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Returns false when /proc cannot be listed, because the error_code form of the iterator yields no
// entries.
bool any_process_mentions(std::string_view needle) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string cmdline;
        try {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            // An entry that is not a process has no cmdline file. The stream then just fails and
            // leaves cmdline empty, which matches no non-empty needle.
            continue;  // the process ended while its command line was read (ESRCH)
        }
        // Arguments are separated by NUL bytes, so a needle with no NUL can only match inside one
        // argument. The calling test process is scanned too.
        if (cmdline.find(needle) != std::string::npos) {
            return true;
        }
    }
    return false;
}

int processes_mentioning(std::string_view needle, std::string_view program) {
    namespace fs = std::filesystem;
    int count = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        std::string cmdline;
        try {
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        // The first NUL ends argv[0]. An empty cmdline gives an empty name, which only an empty
        // program prefix matches.
        const std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
        // For "/usr/bin/ffmpeg" this gives "ffmpeg". With no slash, rfind returns npos, npos + 1
        // wraps to 0, and the whole argv[0] is used.
        const std::string name = argv0.substr(argv0.rfind('/') + 1);
        if (name.starts_with(program) && cmdline.find(needle) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace sonorive::test
